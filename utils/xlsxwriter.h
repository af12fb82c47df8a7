#pragma once
// Writer of Excel workbooks (.xlsx, Office Open XML) with one worksheet of
// text cells, through libxlsxwriter in its constant-memory mode: rows are
// written top to bottom and each row goes to disk once the next one starts,
// so a sheet of a million rows needs no more memory than one row.
//
// Every cell is a text cell (an inline string), so texts that look like
// numbers ("01234", "+1 555 0100") keep their leading zeros and punctuation,
// and a text beginning with "=" is never read as a formula.
#include <QString>
#include <QStringList>

#include <stdexcept>

struct lxw_workbook;
struct lxw_worksheet;

// A write beyond what an .xlsx sheet holds: more than 1,048,576 rows or
// 16,384 columns, or a text longer than 32,767 characters. The message names
// the limit and can be shown to the user as it is.
class XlsxLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class XlsxWriter {
public:
    static constexpr int kMaxRows = 1048576;    // a header row included
    static constexpr int kMaxColumns = 16384;
    static constexpr int kMaxCellChars = 32767; // UTF-16 code units a text cell

    // Starts a workbook with one worksheet, to be saved under path. The file
    // is written beside the target under a temporary name and renamed into
    // place by commit(), so a failure leaves any earlier file of that name as
    // it was and no partial file behind. The sheet name must be 1 to 31
    // characters without : \ / ? * [ ] and not begin or end with an
    // apostrophe (std::invalid_argument otherwise). zip64 allows a file or a
    // sheet of more than 4 GB (see needsZip64); some programs other than
    // spreadsheets cannot read such files, so it is off unless needed.
    // Throws std::runtime_error("cannot write <path>: <reason>").
    XlsxWriter(const QString &path, const QString &sheetName, bool zip64 = false);
    // Without commit() the temporary file is removed.
    ~XlsxWriter();
    XlsxWriter(const XlsxWriter &) = delete;
    XlsxWriter &operator=(const XlsxWriter &) = delete;

    // Writes the next row, cells left to right from column 0. An empty text
    // leaves its cell blank. Throws XlsxLimitError (nothing of the row is
    // written then) for a row or column beyond the sheet or a text that is
    // too long, std::runtime_error for a failed write.
    void writeRow(const QStringList &cells);
    int rowsWritten() const { return m_rows; }

    // Finishes the file and puts it in place under the path given.
    // Throws std::runtime_error("cannot write <path>: <reason>").
    void commit();

    // Whether a sheet holding this many UTF-16 code units of text in this
    // many cells may pass the 4 GB that a zip entry holds without ZIP64.
    static bool needsZip64(qint64 textUnits, qint64 cells);

    // The text as it goes into the file's XML: "_xHHHH_" is the format's
    // escape for a character, so a text that holds such a sequence literally
    // (or a shorter one, "_xH_" to "_xHHH_", which some readers take too)
    // gets its underscore escaped, and the two non-characters U+FFFE and
    // U+FFFF, which XML cannot hold, are escaped. (Control characters are
    // escaped by the library.)
    static QString escaped(const QString &text);

private:
    [[noreturn]] void fail(const QString &reason);
    void discard();

    QString m_path;      // where the file ends up (a symbolic link resolved)
    QString m_tempPath;  // where it is written first
    lxw_workbook *m_book = nullptr;
    lxw_worksheet *m_sheet = nullptr;
    int m_rows = 0;
    bool m_done = false;
};
