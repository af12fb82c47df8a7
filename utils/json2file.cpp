#include "utils/json2file.h"

#include <QFile>
#include <stdexcept>

void json2file(const QString &filename, const ordered_json &data)
{
    QFile f(filename);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(f.errorString().toStdString());
    f.write(QByteArray::fromStdString(data.dump(4, ' ', true)));
}

ordered_json file2json(const QString &filename)
{
    QFile f(filename);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(f.errorString().toStdString());
    return ordered_json::parse(f.readAll().toStdString());
}
