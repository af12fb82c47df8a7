#include "utils/confighelp.h"

#include "utils/diag.h"

ordered_json get_value(const QString &filename, const std::string &fieldname, const ordered_json &defaultvalue)
{
    try {
        return file2json(filename).at(fieldname);
    } catch (const std::exception &e) {
        diag::error("get_value", e);
        return defaultvalue;
    }
}

void set_value(const QString &filename, const std::string &fieldname, const ordered_json &value)
{
    ordered_json data = ordered_json::object();
    try {
        data = file2json(filename);
    } catch (const std::exception &e) {
        diag::error("set_value", e);
    }
    data[fieldname] = value;
    json2file(filename, data);
}

QString qstr(const ordered_json &j)
{
    return QString::fromStdString(j.get<std::string>());
}

ordered_json jstr(const QString &s)
{
    return s.toStdString();
}

QString get_string(const QString &filename, const std::string &fieldname, const QString &defaultvalue)
{
    const ordered_json v = get_value(filename, fieldname, jstr(defaultvalue));
    return v.is_string() ? qstr(v) : defaultvalue;
}

bool get_bool(const QString &filename, const std::string &fieldname, bool defaultvalue)
{
    const ordered_json v = get_value(filename, fieldname, defaultvalue);
    return v.is_boolean() ? v.get<bool>() : defaultvalue;
}

QString get_apppass(const QString &filename)
{
    return get_string(filename, "imapapppass");
}

void set_apppass(const QString &, const QString &)
{
}
