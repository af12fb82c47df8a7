#include "mail/web/weblinks.h"

const QString url_site_base = QStringLiteral("https://www.sorvadel.invalid");
const QString url_versioncheck = url_site_base + QStringLiteral("/0ux7");
const QString url_download = url_site_base + QStringLiteral("/download-sorvadel/");
const QString url_support = url_site_base + QStringLiteral("/sorvadel-support/");
const QString url_helpcategory = url_site_base + QStringLiteral("/category/sorvadel-documents/");
const QString url_helpcategoryfeed = url_site_base + QStringLiteral("/category/sorvadel-documents/feed/");
const QString url_followus = url_site_base + QStringLiteral("/ls6m");
const QString url_eula = url_site_base + QStringLiteral("/sorvadel-eula/");
const QString url_translations = url_site_base + QStringLiteral("/sorvadel-translation/");
