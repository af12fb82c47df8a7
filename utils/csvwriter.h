#pragma once
// Writer of RFC 4180 CSV files for spreadsheet programs: UTF-8 with a
// byte-order mark (so the encoding is recognised), CRLF after every row,
// fields separated by commas and quoted when they hold a comma, a double
// quote, CR or LF (a double quote inside is doubled). Values are written
// exactly as given; nothing is added to or taken from them.
#include "utils/chunkedfile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// One row as its CSV bytes, CRLF included.
QByteArray csv_row(const QStringList &fields);

// Writes a CSV file row by row, for many rows. The same file as write_csv.
class CsvWriter {
public:
    // Throws std::runtime_error("cannot write <path>: <reason>").
    explicit CsvWriter(const QString &path);
    void writeRow(const QStringList &fields);
    // Puts the file in place; without it nothing is left on disk.
    void commit();

private:
    ChunkedFile m_out;
};

// Writes rows (a header row first, when there is one) to path. The file is
// written beside the target under a temporary name and renamed into place
// once complete, so a failure leaves any earlier file of that name as it was
// and no partial file behind. Throws std::runtime_error("cannot write <path>:
// <reason>") on failure.
void write_csv(const QString &path, const QList<QStringList> &rows);

// Mail headers and bodies are outside input: a cell that begins with "=", "+",
// "-", "@", a tab or a carriage return would be run as a formula by
// spreadsheet programs. Such a text gets a leading apostrophe, the usual
// guard, which those programs show as plain text.
QString csv_guard_formula(const QString &text);
