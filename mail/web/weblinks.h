#pragma once
#include <QString>

// The maker's web addresses, all built from one site base address.
extern const QString url_site_base;
extern const QString url_versioncheck;
extern const QString url_download;
extern const QString url_support;
extern const QString url_helpcategory;
extern const QString url_helpcategoryfeed;
extern const QString url_followus;
extern const QString url_eula;
extern const QString url_translations;
