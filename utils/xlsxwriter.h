#pragma once
// Writer of Excel workbooks (.xlsx, Office Open XML) with one worksheet,
// streamed: rows are written top to bottom, turned into the sheet's XML and
// deflated into the zip package as they come, so a sheet of a million rows
// needs no more memory than a few hundred kilobytes of buffers.
//
// The package holds what a spreadsheet needs and nothing else: the content
// types, the relationships, the workbook, a stylesheet with the default
// style (Calibri 11, so the default column width is the usual 8.43) and the
// sheet.
//
// A text is written as a text cell (an inline string), so texts that look
// like numbers ("01234", "+1 555 0100") keep their leading zeros and
// punctuation, and a text beginning with "=" is never read as a formula. A
// number given as a number is written as a numeric cell.
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <stdexcept>

class QFile;
class ZipStream;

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
    // apostrophe (std::invalid_argument otherwise). zip64 allows a sheet of
    // more than 4 GB (see needsZip64; without it such a sheet fails to
    // save). Its ZIP64 records get into the file only where a size passes
    // 4 GB, so a file that stays smaller opens also where they are not read
    // (LibreOffice 7.4, some programs other than spreadsheets).
    // Throws std::runtime_error("cannot write <path>: <reason>").
    XlsxWriter(const QString &path, const QString &sheetName, bool zip64 = false);
    // Without commit() the temporary file is removed.
    ~XlsxWriter();
    XlsxWriter(const XlsxWriter &) = delete;
    XlsxWriter &operator=(const XlsxWriter &) = delete;

    // A cell: a text, or a number (finite) for a numeric cell.
    class Cell {
    public:
        Cell(const QString &text) : m_text(text) {}
        Cell(double number) : m_number(number), m_isNumber(true) {}
        bool isNumber() const { return m_isNumber; }
        const QString &text() const { return m_text; }
        double number() const { return m_number; }

    private:
        QString m_text;
        double m_number = 0;
        bool m_isNumber = false;
    };

    // Writes the next row, cells left to right from column 0. An empty text
    // leaves its cell blank. Throws XlsxLimitError (nothing of the row is
    // written then) for a row or column beyond the sheet or a text that is
    // too long, std::runtime_error for a failed write.
    void writeRow(const QStringList &cells);
    // The same for a row that holds numbers too; a number that is infinite
    // or not a number throws std::invalid_argument (nothing written).
    void writeCells(const QVector<Cell> &cells);
    int rowsWritten() const { return m_rows; }

    // Finishes the file and puts it in place under the path given.
    // Throws std::runtime_error("cannot write <path>: <reason>").
    void commit();

    // Whether a sheet holding this many UTF-16 code units of text in this
    // many cells may pass the 4 GB that a zip entry holds without ZIP64.
    static bool needsZip64(qint64 textUnits, qint64 cells);

    // The text with the format's own escapes, before XML's: "_xHHHH_" stands
    // for a character, so a text that holds such a sequence literally (or a
    // shorter one, "_xH_" to "_xHHH_", which some readers take too) gets its
    // underscore escaped, and the characters XML cannot hold (the controls
    // but tab and line feed, the non-characters U+FFFE and U+FFFF) and the
    // carriage return (which XML would read as a line feed) are escaped.
    static QString escaped(const QString &text);

private:
    template<typename Row>
    void write(const Row &row);
    void writeText(int column, const QString &text);
    void writeNumber(int column, double number);
    void flushXml();
    [[noreturn]] void fail(const QString &reason);
    void discard();

    QString m_path;      // where the file ends up (a symbolic link resolved)
    QString m_tempPath;  // where it is written first
    std::unique_ptr<QFile> m_file;
    std::unique_ptr<ZipStream> m_zip;
    QByteArray m_xml;    // the sheet's XML not yet deflated
    char *m_at = nullptr; // where the next byte of it goes
    QVector<QByteArray> m_columnNames; // "A", "B", ... as far as used
    char m_rowNumber[12] = {}; // the row's number, as the cells' references end
    int m_rowDigits = 0;
    int m_rows = 0;
    bool m_done = false;
};
