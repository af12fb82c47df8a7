#pragma once
#include <QString>

extern const QString default_email_regex;
extern const QString default_zipcode_regex;
extern const QString default_phone_regex;
