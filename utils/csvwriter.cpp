/*
 * Builds CSV rows as UTF-8 bytes and collects them in a ChunkedFile, which puts the file in place
 * only at commit(). write_csv() is a CsvWriter run over a whole list. None of the writers calls
 * csv_guard_formula(), so a cell is guarded only if the caller did it.
 */
#include "utils/csvwriter.h"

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
    // The field a"b comes out as "a""b".
    out.append('"');
    QString doubled = field;
    doubled.replace(QLatin1Char('"'), QLatin1String("\"\""));
    out.append(doubled.toUtf8());
    out.append('"');
}

} // namespace

QByteArray csv_row(const QStringList &fields)
{
    QByteArray out;
    // An empty field leaves nothing between its commas (a,,b), and an empty list gives a bare
    // CRLF.
    for (int i = 0; i < fields.size(); ++i) {
        if (i)
            out.append(',');
        appendField(out, fields[i]);
    }
    out.append("\r\n");
    return out;
}

CsvWriter::CsvWriter(const QString &path) : m_out(path, "\xEF\xBB\xBF") {}

void CsvWriter::writeRow(const QStringList &fields)
{
    m_out.append(csv_row(fields));
}

void CsvWriter::commit()
{
    m_out.commit();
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
    // Only the first character counts: =1+1 becomes '=1+1, while a=1 stays as it is.
    switch (text.at(0).unicode()) {
    case '=': case '+': case '-': case '@': case '\t': case '\r':
        return QLatin1Char('\'') + text;
    default:
        return text;
    }
}
