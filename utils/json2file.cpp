#include "utils/json2file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString &filename, const QString &why)
{
    throw std::runtime_error(QStringLiteral("%1: %2").arg(filename, why).toStdString());
}

} // namespace

void json2file(const QString &filename, const ordered_json &data)
{
    std::string text;
    try {
        // Four-space indent, members in insertion order, ASCII only with
        // lower-case \u escapes (surrogate pairs above U+FFFF), no line end
        // after the closing brace.
        text = data.dump(4, ' ', true);
    } catch (const nlohmann::json::exception &e) {
        fail(filename, QStringLiteral("cannot encode the configuration: %1").arg(QString::fromUtf8(e.what())));
    }
#ifdef Q_OS_WIN
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 8);
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    text.swap(crlf);
#endif

    // A first start may find no user data folder yet: make it, parents included.
    const QString folder = QFileInfo(filename).absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder))
        fail(filename, QStringLiteral("cannot create the folder %1").arg(folder));

    // Written beside the target and renamed over it on commit, so a crash
    // leaves either the old file or the new one, never half of one.
    QSaveFile f(filename);
    if (!f.open(QIODevice::WriteOnly))
        fail(filename, QStringLiteral("cannot open for writing: %1").arg(f.errorString()));
    const qint64 size = static_cast<qint64>(text.size());
    if (f.write(text.data(), size) != size) {
        const QString why = f.errorString();
        f.cancelWriting();
        fail(filename, QStringLiteral("cannot write: %1").arg(why));
    }
    if (!f.commit())
        fail(filename, QStringLiteral("cannot replace the file: %1").arg(f.errorString()));
}

ordered_json file2json(const QString &filename)
{
    QFile f(filename);
    if (!f.open(QIODevice::ReadOnly))
        fail(filename, QStringLiteral("cannot open: %1").arg(f.errorString()));
    const QByteArray bytes = f.readAll();
    if (f.error() != QFileDevice::NoError)
        fail(filename, QStringLiteral("cannot read: %1").arg(f.errorString()));
    try {
        // The parser checks the UTF-8 itself and rejects any invalid sequence.
        return ordered_json::parse(bytes.constBegin(), bytes.constEnd());
    } catch (const nlohmann::json::exception &e) {
        fail(filename, QStringLiteral("not valid UTF-8 JSON: %1").arg(QString::fromUtf8(e.what())));
    }
}
