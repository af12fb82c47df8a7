#include "utils/csvwriter.h"
#include "utils/writeall.h"

#include <QSaveFile>

#include <stdexcept>

namespace {

bool needsQuotes(const QString &field)
{
    for (const QChar c : field) {
        const ushort u = c.unicode();
        if (u == ',' || u == '"' || u == '\r' || u == '\n')
            return true;
    }
    return false;
}

void appendField(QByteArray &out, const QString &field)
{
    if (!needsQuotes(field)) {
        out.append(field.toUtf8());
        return;
    }
    out.append('"');
    QString doubled = field;
    doubled.replace(QLatin1Char('"'), QLatin1String("\"\""));
    out.append(doubled.toUtf8());
    out.append('"');
}

[[noreturn]] void throwWriteError(const QString &path, const QString &reason)
{
    throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, reason).toStdString());
}

} // namespace

QByteArray csv_row(const QStringList &fields)
{
    QByteArray out;
    for (int i = 0; i < fields.size(); ++i) {
        if (i)
            out.append(',');
        appendField(out, fields[i]);
    }
    out.append("\r\n");
    return out;
}

void write_csv(const QString &path, const QList<QStringList> &rows)
{
    QSaveFile file(path);
    // Unbuffered: the data goes out in large blocks anyway, and a failed
    // write then reports the system's reason (disk full and the like).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throwWriteError(path, file.errorString());
    constexpr int kChunk = 1 << 20;
    QByteArray buffer("\xEF\xBB\xBF");
    buffer.reserve(kChunk + 4096);
    const auto flush = [&] {
        if (!write_all(file, buffer)) {
            const QString reason = file.errorString();
            file.cancelWriting();
            throwWriteError(path, reason);
        }
        buffer.resize(0); // keeps the reserved capacity
    };
    for (const QStringList &row : rows) {
        buffer.append(csv_row(row));
        if (buffer.size() >= kChunk)
            flush();
    }
    flush();
    if (!file.commit())
        throwWriteError(path, file.errorString());
}

QString csv_guard_formula(const QString &text)
{
    if (text.isEmpty()) return text;
    switch (text.at(0).unicode()) {
    case '=': case '+': case '-': case '@': case '\t': case '\r':
        return QLatin1Char('\'') + text;
    default:
        return text;
    }
}
