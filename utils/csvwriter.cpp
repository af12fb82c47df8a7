#include "utils/csvwriter.h"
#include "utils/writeall.h"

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

namespace {
constexpr int kChunk = 1 << 20;
}

CsvWriter::CsvWriter(const QString &path) : m_path(path), m_file(path), m_buffer("\xEF\xBB\xBF")
{
    // Unbuffered: the data goes out in large blocks anyway, and a failed
    // write then reports the system's reason (disk full and the like).
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throwWriteError(path, m_file.errorString());
    m_buffer.reserve(kChunk + 4096);
}

void CsvWriter::fail()
{
    const QString reason = m_file.errorString();
    m_file.cancelWriting();
    throwWriteError(m_path, reason);
}

void CsvWriter::flush()
{
    if (!write_all(m_file, m_buffer)) fail();
    m_buffer.resize(0); // keeps the reserved capacity
}

void CsvWriter::writeRow(const QStringList &fields)
{
    m_buffer.append(csv_row(fields));
    if (m_buffer.size() >= kChunk) flush();
}

void CsvWriter::commit()
{
    flush();
    if (!m_file.commit()) throwWriteError(m_path, m_file.errorString());
}

void write_csv(const QString &path, const QList<QStringList> &rows)
{
    CsvWriter out(path);
    for (const QStringList &row : rows) out.writeRow(row);
    out.commit();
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
