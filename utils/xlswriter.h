#pragma once
// Writer of Excel 97-2003 workbooks (.xls): one worksheet of text cells, as
// BIFF8 records in the "Workbook" stream of an OLE2 compound file.
//
// Every cell is a shared-string text cell (LABELSST), so texts that look like
// numbers ("01234", "+1 555 0100") keep their leading zeros and punctuation.
// Texts are stored as 8-bit (Latin-1) strings when every character is below
// U+0100 and as UTF-16LE otherwise; characters outside the BMP are kept as
// surrogate pairs, which is how the format counts characters (UTF-16 code
// units).
#include <QString>
#include <QVector>
#include <stdexcept>

// A write beyond what the .xls format can hold: a row past the 65,536th, a
// column past the 256th, a text longer than 32,767 characters, or a workbook
// stream larger than a version-3 compound file allows. The message names the
// limit and can be shown to the user as it is.
class XlsLimitError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class XlsWorkbook {
public:
    static constexpr int kMaxRows = 65536;       // rows 0..65535, a header row included
    static constexpr int kMaxColumns = 256;      // columns 0..255
    static constexpr int kMaxCellChars = 32767;  // UTF-16 code units a text cell

    // A workbook with one worksheet. The name must be 1 to 31 characters
    // without : \ / ? * [ ] and not begin or end with an apostrophe
    // (std::invalid_argument otherwise).
    explicit XlsWorkbook(const QString &sheetName);

    // Sets the text of a cell (0-based row and column). A cell may be written
    // any number of times; the last write wins. An empty text leaves the cell
    // blank. Throws XlsLimitError for a row, column or text beyond the
    // format's limits (nothing is changed then), std::out_of_range for a
    // negative row or column.
    void write(int row, int col, const QString &text);

    // The text of a cell, empty for a blank one.
    QString text(int row, int col) const;

    // The BIFF8 "Workbook" stream: workbook globals (with the shared string
    // table) followed by the worksheet. Throws XlsLimitError when the stream
    // would not fit in a compound file.
    QByteArray biffStream() const;

    // The whole compound file as it is saved.
    QByteArray toBytes() const;

    // Saves the workbook under path. The file is written beside the target
    // under a temporary name and renamed into place once complete, so a
    // failure leaves any earlier file of that name as it was and no partial
    // file behind. Throws std::runtime_error("cannot write <path>: <reason>")
    // on failure, XlsLimitError as biffStream() does.
    void save(const QString &path) const;

private:
    QString sheetName_;
    QVector<QVector<QString>> rows_; // rows_[r][c]; an empty text is a blank cell
};
