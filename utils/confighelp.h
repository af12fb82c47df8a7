#pragma once
#include "utils/json2file.h"

#include <QString>

// The stored value of fieldname, or defaultvalue (after one diagnostic line on
// standard error) when the file or the key cannot be read. Never throws.
ordered_json get_value(const QString &filename, const std::string &fieldname,
                       const ordered_json &defaultvalue = "");
// Stores one value and rewrites the file. Throws std::runtime_error.
void set_value(const QString &filename, const std::string &fieldname, const ordered_json &value);

// Convenience readers for the common types: a stored value of another JSON
// type counts as missing and gives the default.
QString get_string(const QString &filename, const std::string &fieldname, const QString &defaultvalue = QString());
bool get_bool(const QString &filename, const std::string &fieldname, bool defaultvalue);

// App password in the platform's credential store, with the fallback to an
// old imapapppass member of the file. Never throw.
QString get_apppass(const QString &filename);
void set_apppass(const QString &filename, const QString &password);

// JSON string <-> QString (UTF-8).
QString qstr(const ordered_json &j);   // throws std::runtime_error when j is not a string
ordered_json jstr(const QString &s);
