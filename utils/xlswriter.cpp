#include "utils/xlswriter.h"
#include "utils/writeall.h"

#include <QHash>
#include <QSaveFile>

#include <algorithm>
#include <vector>

// Layout of what save() writes:
//
// The BIFF8 stream: workbook globals (BOF, CODEPAGE 1200, WINDOW1, DATE1904,
// four FONTs, the 21 XFs Excel expects - 15 style XFs, the one cell XF that
// every cell uses, 5 style XFs of the built-in number styles -, their STYLE
// records, BOUNDSHEET, SST with CONTINUE records, EXTSST, EOF), then the
// worksheet (BOF, DIMENSIONS, blocks of up to 32 ROW records each followed
// by the LABELSST cells of those rows, WINDOW2, EOF).
//
// The compound file (version 3, 512-byte sectors): header, the stream's
// sectors, the directory sector (Root Entry + "Workbook"), the FAT sectors
// and, when more than 109 FAT sectors are needed, DIFAT sectors. A stream
// under 4,096 bytes goes into the mini stream instead (64-byte mini sectors,
// kept in the root entry's stream, with one mini FAT sector): readers look
// for a stream of that size there, so it is not padded up to the cutoff.

namespace {

// ---------------------------------------------------------------- bytes

inline void put8(QByteArray &b, quint8 v) { b.append(char(v)); }
inline void put16(QByteArray &b, quint16 v) { put_le16(b, v); }
inline void put32(QByteArray &b, quint32 v) { put_le32(b, v); }
inline void set16(QByteArray &b, int pos, quint16 v)
{
    b[pos] = char(v & 0xFF);
    b[pos + 1] = char(v >> 8);
}
inline void set32(QByteArray &b, int pos, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        b[pos + i] = char((v >> (8 * i)) & 0xFF);
}

// ---------------------------------------------------------------- BIFF8

enum : quint16 {
    kEof = 0x000A,
    kDate1904 = 0x0022,
    kFont = 0x0031,
    kContinue = 0x003C,
    kWindow1 = 0x003D,
    kCodepage = 0x0042,
    kBoundsheet = 0x0085,
    kXf = 0x00E0,
    kSst = 0x00FC,
    kLabelSst = 0x00FD,
    kExtSst = 0x00FF,
    kDimensions = 0x0200,
    kRow = 0x0208,
    kWindow2 = 0x023E,
    kStyle = 0x0293,
    kBof = 0x0809,
};

constexpr int kMaxRecordData = 8224;   // data bytes of one BIFF8 record
constexpr int kCellXf = 15;            // the XF of every cell
// A version-3 compound file holds streams up to 2 GB; QByteArray stops a
// little earlier, so the stream is kept below that.
constexpr qint64 kMaxStreamSize = 0x7FFF0000;

// Appends a whole record.
void record(QByteArray &s, quint16 type, const QByteArray &data)
{
    put16(s, type);
    put16(s, quint16(data.size()));
    s.append(data);
}

QByteArray bof(quint16 kind)
{
    QByteArray d;
    put16(d, 0x0600);  // BIFF8
    put16(d, kind);    // 0x0005 workbook globals, 0x0010 worksheet
    put16(d, 0x0DBB);  // build
    put16(d, 0x07CC);  // year
    put32(d, 0);       // file history flags
    put32(d, 0x00000006); // lowest BIFF version that can read all records
    return d;
}

bool isLatin1(const QString &text)
{
    for (const QChar c : text)
        if (c.unicode() > 0xFF)
            return false;
    return true;
}

// Characters of text[from, to) as 8-bit or UTF-16LE code units.
void putChars(QByteArray &s, const QString &text, int from, int to, bool wide)
{
    const ushort *p = text.utf16() + from;
    const int n = to - from;
    const int at = s.size();
    s.resize(at + (wide ? 2 * n : n));
    char *out = s.data() + at;
    if (!wide) {
        for (int i = 0; i < n; ++i)
            out[i] = char(p[i]);
    } else {
        for (int i = 0; i < n; ++i) {
            out[2 * i] = char(p[i] & 0xFF);
            out[2 * i + 1] = char(p[i] >> 8);
        }
    }
}

// A ShortXLUnicodeString (sheet and font names: at most 255 characters).
void putShortString(QByteArray &d, const QString &text)
{
    const bool wide = !isLatin1(text);
    put8(d, quint8(text.size()));
    put8(d, wide ? 1 : 0);
    putChars(d, text, 0, text.size(), wide);
}

QByteArray font()
{
    QByteArray d;
    put16(d, 200);    // height: 10 points in twips
    put16(d, 0);      // not italic, not struck out
    put16(d, 0x7FFF); // automatic colour
    put16(d, 400);    // normal weight
    put16(d, 0);      // no super-/subscript
    put8(d, 0);       // no underline
    put8(d, 0);       // family
    put8(d, 0);       // character set
    put8(d, 0);
    putShortString(d, QStringLiteral("Arial"));
    return d;
}

QByteArray xf(quint16 fontIndex, quint16 formatIndex, bool style, quint8 usedAttributes)
{
    QByteArray d;
    put16(d, fontIndex);
    put16(d, formatIndex);
    // locked; a style XF has the style bit and parent 0xFFF, a cell XF the
    // parent style XF 0 (Normal).
    put16(d, style ? 0xFFF5 : 0x0001);
    put8(d, 0x20);           // aligned at the bottom, general horizontal
    put8(d, 0);              // no rotation
    put8(d, 0);              // no indent
    put8(d, usedAttributes);
    put32(d, 0);             // no borders
    put32(d, 0);
    put16(d, 0x20C0);        // pattern colours: system foreground/background
    return d;
}

QByteArray builtinStyle(quint16 xfIndex, quint8 styleId)
{
    QByteArray d;
    put16(d, quint16(0x8000 | xfIndex));
    put8(d, styleId);
    put8(d, 0xFF);
    return d;
}

// Builds SST and its CONTINUE records: a string's header (character count,
// option flags) and its first character stay in one record; a string that
// goes on in a CONTINUE record has the option byte repeated at its start,
// and a surrogate pair is never split.
class SstWriter {
public:
    explicit SstWriter(QByteArray &s) : s_(s) {}

    void begin(quint32 total, quint32 unique)
    {
        start(kSst);
        put32(s_, total);
        put32(s_, unique);
    }

    // Appends one string; returns {stream offset, offset in its record}.
    std::pair<quint32, quint16> add(const QString &text)
    {
        const bool wide = !isLatin1(text);
        const int cs = wide ? 2 : 1;
        const int n = text.size();
        if (room() < 3 + unitsAt(text, 0) * cs)
            next();
        checkSize(3 + qint64(n) * cs);
        const std::pair<quint32, quint16> where(quint32(s_.size()), quint16(s_.size() - start_));
        put16(s_, quint16(n));
        put8(s_, wide ? 1 : 0);
        int i = 0;
        while (i < n) {
            if (room() < unitsAt(text, i) * cs) {
                next();
                put8(s_, wide ? 1 : 0);
            }
            int end = std::min(n, i + room() / cs);
            if (end < n && text.at(end - 1).isHighSurrogate() && text.at(end).isLowSurrogate())
                --end;
            putChars(s_, text, i, end, wide);
            i = end;
        }
        return where;
    }

    void finish() { set16(s_, start_ + 2, quint16(used())); }

private:
    // Code units of the character at i: 2 for a surrogate pair.
    static int unitsAt(const QString &text, int i)
    {
        if (i >= text.size())
            return 0;
        if (i + 1 < text.size() && text.at(i).isHighSurrogate() && text.at(i + 1).isLowSurrogate())
            return 2;
        return 1;
    }
    int used() const { return s_.size() - start_ - 4; }
    int room() const { return kMaxRecordData - used(); }
    void start(quint16 type)
    {
        start_ = s_.size();
        put16(s_, type);
        put16(s_, 0);
    }
    void next()
    {
        finish();
        start(kContinue);
    }
    void checkSize(qint64 more) const
    {
        // Record headers add 4 bytes every 8,224: allow for them generously.
        if (s_.size() + more + more / 1024 + 64 > kMaxStreamSize)
            throw XlsLimitError("the workbook would be larger than the 2 GB an .xls file can hold");
    }

    QByteArray &s_;
    int start_ = 0;
};

// ---------------------------------------------------------------- OLE2

constexpr int kSector = 512;
constexpr int kMiniSector = 64;
constexpr int kMiniCutoff = 4096;
constexpr int kHeaderDifat = 109;
constexpr quint32 kDifSect = 0xFFFFFFFC;
constexpr quint32 kFatSect = 0xFFFFFFFD;
constexpr quint32 kEndOfChain = 0xFFFFFFFE;
constexpr quint32 kFreeSect = 0xFFFFFFFF;
constexpr quint32 kNoStream = 0xFFFFFFFF;

qint64 ceilDiv(qint64 a, qint64 b) { return (a + b - 1) / b; }

QByteArray dirEntry(const QString &name, quint8 type, quint32 child, quint32 start, quint32 size)
{
    QByteArray d;
    for (const QChar c : name)
        put16(d, c.unicode());
    d.append(64 - d.size(), '\0');
    put16(d, quint16((name.size() + 1) * 2)); // with the terminating zero
    put8(d, type);
    put8(d, 1);              // black
    put32(d, kNoStream);     // left sibling
    put32(d, kNoStream);     // right sibling
    put32(d, child);
    d.append(16, '\0');      // CLSID
    put32(d, 0);             // state bits
    d.append(16, '\0');      // creation and modification times
    put32(d, start);
    put32(d, size);
    put32(d, 0);             // high half of the size
    return d;
}

QByteArray unusedDirEntry()
{
    QByteArray d(128, '\0');
    set32(d, 68, kNoStream);
    set32(d, 72, kNoStream);
    set32(d, 76, kNoStream);
    return d;
}

void padTo(QByteArray &b, int multiple, char fill = '\0')
{
    const int rest = b.size() % multiple;
    if (rest)
        b.append(multiple - rest, fill);
}

// Writes the compound file holding stream as "Workbook". Returns false when a
// write fails (the device's errorString() tells why).
bool writeCompound(QIODevice &out, const QByteArray &stream)
{
    const qint64 n = stream.size();
    const bool mini = n < kMiniCutoff;

    // Sectors in file order: data (the stream, or the mini stream's
    // container), [mini FAT], directory, FAT, DIFAT.
    const qint64 dataBytes = mini ? ceilDiv(n, kMiniSector) * kMiniSector : n;
    const qint64 dataSectors = ceilDiv(dataBytes, kSector);
    const qint64 miniFatSectors = mini ? 1 : 0;
    const qint64 fixedSectors = dataSectors + miniFatSectors + 1;
    qint64 fatSectors = 1, difatSectors = 0;
    for (;;) {
        const qint64 total = fixedSectors + fatSectors + difatSectors;
        const qint64 needFat = ceilDiv(total, kSector / 4);
        const qint64 needDifat = needFat > kHeaderDifat ? ceilDiv(needFat - kHeaderDifat, kSector / 4 - 1) : 0;
        if (needFat == fatSectors && needDifat == difatSectors)
            break;
        fatSectors = needFat;
        difatSectors = needDifat;
    }
    const quint32 miniFatStart = quint32(dataSectors);
    const quint32 dirStart = quint32(dataSectors + miniFatSectors);
    const quint32 fatStart = dirStart + 1;
    const quint32 difatStart = quint32(fatStart + fatSectors);
    const qint64 totalSectors = fixedSectors + fatSectors + difatSectors;

    QByteArray header;
    header.reserve(kSector);
    header.append("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
    header.append(16, '\0');        // CLSID
    put16(header, 0x003E);          // minor version
    put16(header, 0x0003);          // major version 3: 512-byte sectors
    put16(header, 0xFFFE);          // little-endian
    put16(header, 9);               // sector size 2^9
    put16(header, 6);               // mini sector size 2^6
    header.append(6, '\0');
    put32(header, 0);               // directory sectors (always 0 in version 3)
    put32(header, quint32(fatSectors));
    put32(header, dirStart);
    put32(header, 0);               // transaction signature
    put32(header, kMiniCutoff);
    put32(header, mini ? miniFatStart : kEndOfChain);
    put32(header, quint32(miniFatSectors));
    put32(header, difatSectors ? difatStart : kEndOfChain);
    put32(header, quint32(difatSectors));
    for (int i = 0; i < kHeaderDifat; ++i)
        put32(header, i < fatSectors ? fatStart + quint32(i) : kFreeSect);
    if (!write_all(out, header))
        return false;

    // The data sectors.
    if (!write_all(out, stream))
        return false;
    QByteArray tail;
    tail.append(int((dataSectors * kSector) - n), '\0');

    if (mini) {
        QByteArray miniFat;
        const int miniSectors = int(dataBytes / kMiniSector);
        for (int i = 0; i < miniSectors; ++i)
            put32(miniFat, i + 1 < miniSectors ? quint32(i + 1) : kEndOfChain);
        padTo(miniFat, kSector, '\xFF');
        tail.append(miniFat);
    }

    QByteArray dir;
    dir.append(dirEntry(QStringLiteral("Root Entry"), 5, 1, mini ? 0 : kEndOfChain, mini ? quint32(dataBytes) : 0));
    dir.append(dirEntry(QStringLiteral("Workbook"), 2, kNoStream, 0, quint32(n)));
    dir.append(unusedDirEntry());
    dir.append(unusedDirEntry());
    tail.append(dir);

    QByteArray fat;
    fat.reserve(int(fatSectors * kSector));
    for (qint64 i = 0; i < dataSectors; ++i)
        put32(fat, i + 1 < dataSectors ? quint32(i + 1) : kEndOfChain);
    if (mini)
        put32(fat, kEndOfChain);  // the mini FAT
    put32(fat, kEndOfChain);      // the directory
    for (qint64 i = 0; i < fatSectors; ++i)
        put32(fat, kFatSect);
    for (qint64 i = 0; i < difatSectors; ++i)
        put32(fat, kDifSect);
    Q_ASSERT(fat.size() == totalSectors * 4);
    padTo(fat, kSector, '\xFF');
    tail.append(fat);

    for (qint64 d = 0; d < difatSectors; ++d) {
        QByteArray difat;
        for (int i = 0; i < kSector / 4 - 1; ++i) {
            const qint64 k = kHeaderDifat + d * (kSector / 4 - 1) + i;
            put32(difat, k < fatSectors ? fatStart + quint32(k) : kFreeSect);
        }
        put32(difat, d + 1 < difatSectors ? difatStart + quint32(d + 1) : kEndOfChain);
        tail.append(difat);
    }
    Q_ASSERT(kSector + stream.size() + tail.size() == (totalSectors + 1) * kSector);
    return write_all(out, tail);
}

} // namespace

XlsWorkbook::XlsWorkbook(const QString &sheetName) : sheetName_(sheetName)
{
    static const QString forbidden = QStringLiteral(":\\/?*[]");
    if (sheetName.isEmpty() || sheetName.size() > 31 || sheetName.startsWith(QLatin1Char('\''))
        || sheetName.endsWith(QLatin1Char('\''))
        || std::any_of(sheetName.begin(), sheetName.end(), [](QChar c) { return forbidden.contains(c); }))
        throw std::invalid_argument("a sheet name has 1 to 31 characters, none of : \\ / ? * [ ] "
                                    "and no apostrophe at either end");
}

void XlsWorkbook::write(int row, int col, const QString &text)
{
    if (row < 0 || col < 0)
        throw std::out_of_range("negative row or column");
    if (row >= kMaxRows)
        throw XlsLimitError(QStringLiteral("an .xls sheet holds at most 65,536 rows (65,535 below a header row); "
                                           "row %1 is beyond that")
                                .arg(row + 1)
                                .toStdString());
    if (col >= kMaxColumns)
        throw XlsLimitError(QStringLiteral("an .xls sheet holds at most 256 columns; column %1 is beyond that")
                                .arg(col + 1)
                                .toStdString());
    if (text.size() > kMaxCellChars)
        throw XlsLimitError(QStringLiteral("an .xls cell holds at most 32,767 characters; "
                                           "the text for row %1, column %2 has %3")
                                .arg(row + 1)
                                .arg(col + 1)
                                .arg(text.size())
                                .toStdString());
    if (text.isEmpty()) {
        if (row < rows_.size() && col < rows_[row].size())
            rows_[row][col].clear();
        return;
    }
    if (row >= rows_.size())
        rows_.resize(row + 1);
    QVector<QString> &r = rows_[row];
    if (col >= r.size())
        r.resize(col + 1);
    r[col] = text;
}

QString XlsWorkbook::text(int row, int col) const
{
    if (row < 0 || col < 0 || row >= rows_.size() || col >= rows_[row].size())
        return QString();
    return rows_[row][col];
}

QByteArray XlsWorkbook::biffStream() const
{
    // The shared string table: each distinct text once, in order of first use;
    // cellSst holds each non-blank cell's string index in row-major order.
    QHash<QString, quint32> index;
    std::vector<const QString *> strings;
    std::vector<quint32> cellSst;
    qint64 sstBytes = 0;
    quint32 total = 0;
    int firstRow = -1, lastRow = -1, firstCol = kMaxColumns, lastCol = -1;
    for (int r = 0; r < rows_.size(); ++r) {
        const QVector<QString> &row = rows_[r];
        for (int c = 0; c < row.size(); ++c) {
            if (row[c].isEmpty())
                continue;
            ++total;
            if (firstRow < 0)
                firstRow = r;
            lastRow = r;
            firstCol = std::min(firstCol, c);
            lastCol = std::max(lastCol, c);
            const auto it = index.constFind(row[c]);
            if (it != index.constEnd()) {
                cellSst.push_back(it.value());
            } else {
                cellSst.push_back(quint32(strings.size()));
                index.insert(row[c], quint32(strings.size()));
                strings.push_back(&row[c]);
                sstBytes += 3 + qint64(row[c].size()) * (isLatin1(row[c]) ? 1 : 2);
            }
        }
    }
    index.clear();

    QByteArray s;
    // The whole stream in one allocation when the estimate holds: globals,
    // SST with a record header, an option byte and a few unused bytes about
    // every 8,000 bytes, cells.
    const qint64 estimate = 4096 + sstBytes + 10 * (sstBytes / 8000 + 1) + qint64(total) * 14
                            + qint64(rows_.size()) * 20 + 64;
    if (estimate > kMaxStreamSize)
        throw XlsLimitError("the workbook would be larger than the 2 GB an .xls file can hold");
    s.reserve(int(estimate));
    record(s, kBof, bof(0x0005));
    {
        QByteArray d;
        put16(d, 1200); // UTF-16
        record(s, kCodepage, d);
    }
    {
        QByteArray d;
        put16(d, 0);      // window position
        put16(d, 0);
        put16(d, 0x3A5C); // window size in twips
        put16(d, 0x2310);
        put16(d, 0x0038); // horizontal and vertical scroll bars, sheet tabs
        put16(d, 0);      // active sheet
        put16(d, 0);      // first visible tab
        put16(d, 1);      // selected sheets
        put16(d, 600);    // width of the tab bar, per mille
        record(s, kWindow1, d);
    }
    record(s, kDate1904, QByteArray(2, '\0'));
    for (int i = 0; i < 4; ++i)
        record(s, kFont, font());
    // Style XFs 0-14 (Normal and the fourteen that Excel writes after it),
    // cell XF 15, style XFs 16-20 for the built-in number styles.
    record(s, kXf, xf(0, 0, true, 0x00));
    for (int i = 1; i <= 14; ++i)
        record(s, kXf, xf(i <= 2 ? 1 : i <= 4 ? 2 : 0, 0, true, 0xF4));
    record(s, kXf, xf(0, 0, false, 0x00));
    const quint16 builtinFormats[5] = {43, 41, 44, 42, 9};
    for (const quint16 f : builtinFormats)
        record(s, kXf, xf(1, f, true, 0xF8));
    record(s, kStyle, builtinStyle(16, 3)); // Comma
    record(s, kStyle, builtinStyle(17, 6)); // Comma [0]
    record(s, kStyle, builtinStyle(18, 4)); // Currency
    record(s, kStyle, builtinStyle(19, 7)); // Currency [0]
    record(s, kStyle, builtinStyle(0, 0));  // Normal
    record(s, kStyle, builtinStyle(20, 5)); // Percent

    const int boundsheetAt = s.size();
    {
        QByteArray d;
        put32(d, 0); // stream offset of the sheet's BOF, set below
        put8(d, 0);  // visible
        put8(d, 0);  // worksheet
        putShortString(d, sheetName_);
        record(s, kBoundsheet, d);
    }

    // SST, with one EXTSST entry for the first string of every bucket.
    const quint32 unique = quint32(strings.size());
    // At least 8 strings a bucket and at most 128 buckets (while the bucket
    // size fits its 16-bit field).
    const quint32 perBucket = std::min<quint32>(0xFFFF, std::max<quint32>(8, quint32(ceilDiv(unique, 128))));
    QByteArray extsst;
    put16(extsst, quint16(perBucket));
    {
        SstWriter sst(s);
        sst.begin(total, unique);
        for (quint32 i = 0; i < unique; ++i) {
            const auto where = sst.add(*strings[i]);
            if (i % perBucket == 0) {
                put32(extsst, where.first);
                put16(extsst, where.second);
                put16(extsst, 0);
            }
        }
        sst.finish();
    }
    record(s, kExtSst, extsst);
    record(s, kEof, QByteArray());

    // The worksheet.
    set32(s, boundsheetAt + 4, quint32(s.size()));
    record(s, kBof, bof(0x0010));
    {
        QByteArray d;
        put32(d, firstRow < 0 ? 0 : quint32(firstRow));
        put32(d, quint32(lastRow + 1));
        put16(d, firstRow < 0 ? 0 : quint16(firstCol));
        put16(d, quint16(lastCol + 1));
        put16(d, 0);
        record(s, kDimensions, d);
    }
    std::size_t nextCell = 0;
    for (int blockStart = 0; blockStart < rows_.size(); blockStart += 32) {
        const int blockEnd = std::min<int>(rows_.size(), blockStart + 32);
        for (int r = blockStart; r < blockEnd; ++r) {
            const QVector<QString> &row = rows_[r];
            int first = -1, last = -1;
            for (int c = 0; c < row.size(); ++c) {
                if (!row[c].isEmpty()) {
                    if (first < 0)
                        first = c;
                    last = c;
                }
            }
            if (first < 0)
                continue;
            put16(s, kRow);
            put16(s, 16);
            put16(s, quint16(r));
            put16(s, quint16(first));
            put16(s, quint16(last + 1));
            put16(s, 0x00FF); // height in twips (default height in use)
            put16(s, 0);
            put16(s, 0);
            put16(s, 0x0100);
            put16(s, kCellXf);
        }
        for (int r = blockStart; r < blockEnd; ++r) {
            const QVector<QString> &row = rows_[r];
            for (int c = 0; c < row.size(); ++c) {
                if (row[c].isEmpty())
                    continue;
                const quint32 isst = cellSst[nextCell++];
                const char cell[14] = {char(kLabelSst & 0xFF), char(kLabelSst >> 8), 10, 0,
                                       char(r & 0xFF), char(r >> 8), char(c), 0,
                                       char(kCellXf), 0,
                                       char(isst & 0xFF), char((isst >> 8) & 0xFF),
                                       char((isst >> 16) & 0xFF), char(isst >> 24)};
                s.append(cell, 14);
            }
        }
    }
    {
        QByteArray d;
        put16(d, 0x06B6); // grid, headers, zeros, default header colour, outline, selected, page view off
        put16(d, 0);      // top row
        put16(d, 0);      // left column
        put16(d, 64);     // header colour: automatic
        put16(d, 0);
        put16(d, 0);      // zoom in page break preview: default
        put16(d, 0);      // zoom in normal view: default
        put32(d, 0);
        record(s, kWindow2, d);
    }
    record(s, kEof, QByteArray());
    return s;
}

void XlsWorkbook::save(const QString &path) const
{
    const QByteArray stream = biffStream();
    QSaveFile file(path);
    // Unbuffered: the data goes out in large blocks anyway, and a failed
    // write then reports the system's reason (disk full and the like).
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw_write_error(path, file.errorString());
    if (!writeCompound(file, stream)) {
        const QString reason = file.errorString();
        file.cancelWriting();
        throw_write_error(path, reason);
    }
    if (!file.commit())
        throw_write_error(path, file.errorString());
}
