/*
 * Streams a single worksheet, row by row, into an .xlsx package written under a temporary name
 * beside the target. The constructor stores the fixed parts and opens the sheet's zip entry; rows
 * then become XML in a memory buffer that flushXml hands to the compressor, and commit closes the
 * XML and the archive and renames the file into place. Rows must arrive in order, because their
 * XML is appended and not revisited. A write error goes through fail, which removes the temporary
 * file before throwing, and destruction without a commit removes it too, so the target changes
 * only at the final rename.
 */
#include "utils/xlsxwriter.h"

#include "utils/writeall.h"
#include "utils/zipstream.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

// Compares code units directly, so digits of other scripts, which QChar::isDigit would accept, do
// not count.
bool isHex(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// "_x", one to four hexadecimal digits and "_" at position i. The format's
// escape has four digits; LibreOffice also reads shorter ones.
bool escapeAt(const QString &text, int i)
{
    // The shortest form is four units, such as "_x1_"; this bound also makes the two reads that
    // follow valid.
    if (i + 4 > text.size() || text.at(i) != QLatin1Char('_') || text.at(i + 1) != QLatin1Char('x')) return false;
    // k stops after four digits or at the first non-digit. "_x41_" ends with k at 4, on the
    // closing underscore, and matches; "_x00410_" ends with k at 6, on a "0", and does not.
    int k = i + 2;
    while (k < text.size() && k < i + 6 && isHex(text.at(k))) ++k;
    return k > i + 2 && k < text.size() && text.at(k) == QLatin1Char('_');
}

// Reserves a fresh name beside the target: created empty here, so no other
// file is ever overwritten, and with the permissions a new file gets.
QString reserveTempFile(const QString &target, QString *error)
{
    // The name is taken in the target's own directory, which keeps the later rename within one
    // file system.
    const QFileInfo info(target);
    const QDir dir = info.dir();
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The random number is padded to eight hexadecimal digits: for report.txt and 0x1F the
        // name is ".report.txt.0000001f.tmp".
        const QString name = QStringLiteral(".%1.%2.tmp")
                                 .arg(info.fileName().left(200))
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        QFile f(dir.filePath(name));
        // NewOnly makes the existence check and the creation one step, so two writers cannot both
        // reserve the same name. The file closes when f goes out of scope but stays on disk as the
        // reservation.
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return f.fileName();
        // A name already taken is worth another draw; other failures, such as a missing directory,
        // would repeat, so they are reported at once.
        if (f.exists()) continue;
        *error = f.errorString();
        return QString();
    }
    *error = QStringLiteral("no free temporary name");
    return QString();
}

// Needs the file still open, since fsync works on its handle. On Windows it reports success
// without touching the file.
bool syncToDisk(QFile &f, QString *error)
{
#ifdef Q_OS_WIN
    Q_UNUSED(f);
    Q_UNUSED(error);
    return true;
#else
    if (::fsync(f.handle()) != 0) {
        *error = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    return true;
#endif
}

// Puts from in the place of to, replacing it in one step.
bool replaceFile(const QString &from, const QString &to, QString *error)
{
#ifdef Q_OS_WIN
    // The temporary strings behind both utf16() pointers live until the end of the full
    // expression, so the pointers stay valid during the call. Without MOVEFILE_REPLACE_EXISTING
    // the move would fail whenever the target exists.
    if (MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *error = QStringLiteral("cannot replace the file (error %1)").arg(GetLastError());
    return false;
#else
    // POSIX rename replaces an existing target atomically: other processes see either the old file
    // or the new one.
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
#endif
}

// zlib's level: on a sheet's XML, whose markup repeats, levels 1 and 2 take
// the same time (a third of what the default level 6 takes) and 2 packs a
// little tighter; see bench/README.md.
constexpr int kDeflateLevel = 2;

// The sheet's XML is gathered up to this size before it is deflated.
constexpr int kXmlChunk = 1 << 20;
// Bytes of XML a cell may take: a text's UTF-16 unit becomes at most 7
// bytes ("_x0001_"; "&amp;" 5, UTF-8 3, a surrogate pair 4 for two), the
// markup around it (and the row's end) fewer than 96; a number at most 24 digits and signs.
constexpr int kCellMarkup = 96;
// 1,048,576 + 32,767 * 7 + 96 = 1,278,041 bytes. The part beyond kXmlChunk lets one cell of the
// greatest length follow a full chunk, and an emptied buffer has room for such a cell as well.
constexpr int kXmlSize = kXmlChunk + XlsxWriter::kMaxCellChars * 7 + kCellMarkup;

const char kXmlDeclaration[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";
const char kMainNs[] = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
const char kRelNs[] = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// The part names here must match the entries the constructor adds; a reader learns from this list
// what kind of content each part holds.
QByteArray contentTypes()
{
    // Starting from a QByteArray makes each + a concatenation; two plain literals cannot be added.
    return QByteArray(kXmlDeclaration) +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
           "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
           "<Override PartName=\"/xl/styles.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
           "</Types>";
}

// Readers start here: this relationship leads them to the workbook part.
QByteArray packageRels()
{
    return QByteArray(kXmlDeclaration) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"" + kRelNs + "/officeDocument\" Target=\"xl/workbook.xml\"/>"
           "</Relationships>";
}

// rId1 is the id that the sheet element in workbook() refers to, so the two must change together.
QByteArray workbookRels()
{
    return QByteArray(kXmlDeclaration) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" Type=\"" + kRelNs + "/worksheet\" Target=\"worksheets/sheet1.xml\"/>"
           "<Relationship Id=\"rId2\" Type=\"" + kRelNs + "/styles\" Target=\"styles.xml\"/>"
           "</Relationships>";
}

QByteArray workbook(const QString &sheetName)
{
    // The name lands inside a quoted attribute, so quotation marks must be escaped as well as &, <
    // and >, which toHtmlEscaped does: R&D becomes R&amp;D.
    const QString name = XlsxWriter::escaped(sheetName).toHtmlEscaped();
    return QByteArray(kXmlDeclaration) + "<workbook xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs + "\">" +
           "<bookViews><workbookView xWindow=\"240\" yWindow=\"15\" windowWidth=\"16095\" windowHeight=\"9660\"/>"
           "</bookViews><sheets><sheet name=\"" + name.toUtf8() + "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
}

// The default style only: Calibri 11, no fill, no border.
QByteArray styles()
{
    // Cells are written without a style index and so take the first cellXfs entry. Two fills are
    // listed because Excel reserves the first two for "none" and "gray125".
    return QByteArray(kXmlDeclaration) + "<styleSheet xmlns=\"" + kMainNs + "\">" +
           "<fonts count=\"1\"><font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
           "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\"/></cellStyleXfs>"
           "<cellXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/></cellXfs>"
           "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
           "<dxfs count=\"0\"/><tableStyles count=\"0\" defaultTableStyle=\"TableStyleMedium9\" "
           "defaultPivotStyle=\"PivotStyleLight16\"/></styleSheet>";
}

// Leaves sheetData and worksheet open; the rows follow, and kSheetEnd closes both elements at
// commit.
QByteArray sheetStart()
{
    return QByteArray(kXmlDeclaration) + "<worksheet xmlns=\"" + kMainNs + "\" xmlns:r=\"" + kRelNs + "\">" +
           "<sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
           "<sheetFormatPr defaultRowHeight=\"15\"/><sheetData>";
}

const char kSheetEnd[] = "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" "
                         "header=\"0.3\" footer=\"0.3\"/></worksheet>";

// Returns the position after the copied bytes, so calls can be chained through m_at. Nothing is
// checked here: the caller must have made room.
inline char *put(char *at, const char *text, size_t size)
{
    std::memcpy(at, text, size);
    return at + size;
}

// For string literals: N counts the terminating NUL, which is left out. An array without a NUL
// would lose its last character here and needs the overload with a size.
template<size_t N>
inline char *put(char *at, const char (&text)[N])
{
    return put(at, text, N - 1);
}

// Also covers control characters that are later written as escapes; for those the attribute that
// preserves spaces is merely superfluous.
inline bool isXmlSpace(ushort u)
{
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\v' || u == '\f';
}

// Bytes of ASCII that need more than themselves: 1 for XML's &, <, >;
// 2 for what the format escapes (controls but tab and line feed), 3 for the
// underscore, which may start an escape.
struct AsciiClass {
    unsigned char kind[128] = {};
    constexpr AsciiClass()
    {
        // The order matters: the whole control range is marked first, then tab and line feed are
        // cleared. Carriage return stays marked because an XML parser would turn a raw one into a
        // line feed.
        for (int c = 0; c < 0x20; ++c) kind[c] = 2;
        kind[int('\t')] = kind[int('\n')] = 0;
        kind[int('&')] = kind[int('<')] = kind[int('>')] = 1;
        kind[int('_')] = 3;
    }
};
constexpr AsciiClass kAscii;

// Writes text as UTF-8 with XML's escapes at `at`, which has room for 7
// bytes a unit. With `plain` false, returns nullptr at the first character
// the format escapes (the caller writes escaped(text) instead); a lone
// surrogate becomes "?", as QString::toUtf8 makes it.
char *putText(char *at, const QString &text, bool plain)
{
    // Works on UTF-16 units and does not check the buffer's end. On nullptr some bytes may already
    // have been written at the old position; the caller starts again from there and overwrites
    // them.
    const ushort *p = text.utf16();
    const int n = text.size();
    for (int i = 0; i < n; ++i) {
        const ushort u = p[i];
        if (u < 0x80) {
            switch (kAscii.kind[u]) {
            case 0: *at++ = char(u); break;
            case 1: at = u == '&' ? put(at, "&amp;") : u == '<' ? put(at, "&lt;") : put(at, "&gt;"); break;
            case 2:
                // With plain set the text has been through escaped(), which leaves none of these
                // characters behind.
                if (!plain) return nullptr;
                *at++ = char(u);
                break;
            default:
                // In the plain pass the underscores of escapes such as "_x0001_" must go out
                // untouched, or they would be escaped a second time.
                if (!plain && escapeAt(text, i)) return nullptr;
                *at++ = '_';
            }
        } else if (u < 0x800) {
            *at++ = char(0xC0 | (u >> 6));
            *at++ = char(0x80 | (u & 0x3F));
        } else if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(p[i + 1])) {
            // The ++i consumes the low half of the pair. D83D DE00 gives U+1F600, written as F0 9F
            // 98 80.
            const uint c = QChar::surrogateToUcs4(u, p[++i]);
            *at++ = char(0xF0 | (c >> 18));
            *at++ = char(0x80 | ((c >> 12) & 0x3F));
            *at++ = char(0x80 | ((c >> 6) & 0x3F));
            *at++ = char(0x80 | (c & 0x3F));
        } else if (QChar::isSurrogate(u)) {
            *at++ = '?';
        } else if (u >= 0xFFFE && !plain) {
            // U+FFFE and U+FFFF are not allowed in XML 1.0, so they too go through escaped().
            return nullptr;
        } else {
            *at++ = char(0xE0 | (u >> 12));
            *at++ = char(0x80 | ((u >> 6) & 0x3F));
            *at++ = char(0x80 | (u & 0x3F));
        }
    }
    return at;
}

// This and the following pairs of overloads let the write template treat a plain string and a Cell
// alike.
const QString &textOf(const QString &cell)
{
    return cell;
}

const QString &textOf(const XlsxWriter::Cell &cell)
{
    return cell.text();
}

bool isNumber(const QString &)
{
    return false;
}

bool isNumber(const XlsxWriter::Cell &cell)
{
    return cell.isNumber();
}

// Needed for the template to compile; it is not reached at run time, since isNumber is false for
// strings.
double numberOf(const QString &)
{
    return 0;
}

double numberOf(const XlsxWriter::Cell &cell)
{
    return cell.number();
}

} // namespace

XlsxWriter::XlsxWriter(const QString &path, const QString &sheetName, bool zip64)
{
    static const QString kBadChars = QStringLiteral(":\\/?*[]");
    bool nameOk = !sheetName.isEmpty() && sheetName.size() <= 31 && !sheetName.startsWith(QLatin1Char('\'')) &&
                  !sheetName.endsWith(QLatin1Char('\''));
    for (const QChar c : sheetName)
        if (kBadChars.contains(c)) nameOk = false;
    // Thrown before anything is created, so a bad name leaves nothing to clean up.
    if (!nameOk) throw std::invalid_argument("invalid sheet name");

    // A symbolic link keeps pointing at the file it named: the link's target
    // is what gets replaced.
    const QFileInfo info(path);
    m_path = info.isSymLink() ? info.symLinkTarget() : path;

    QString error;
    m_tempPath = reserveTempFile(m_path, &error);
    if (m_tempPath.isEmpty()) throw_write_error(path, error);
    // The temporary file is going to replace the target, so it takes over the permissions of an
    // existing one; otherwise the rename would reset them.
    if (QFileInfo::exists(m_path)) QFile::setPermissions(m_tempPath, QFile::permissions(m_path));

    // Unbuffered, so written bytes go straight to the system and none wait in QFile when commit
    // calls fsync on the handle.
    m_file.reset(new QFile(m_tempPath));
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
        fail(m_file->errorString());
    m_xml = QByteArray(kXmlSize, Qt::Uninitialized);
    m_at = m_xml.data();
    // A destructor does not run for an object whose constructor throws, so zip errors have to
    // reach fail() here for the temporary file to be removed.
    try {
        m_zip.reset(new ZipStream(m_file.get(), kDeflateLevel));
        m_zip->add("[Content_Types].xml", contentTypes());
        m_zip->add("_rels/.rels", packageRels());
        m_zip->add("xl/workbook.xml", workbook(sheetName));
        m_zip->add("xl/_rels/workbook.xml.rels", workbookRels());
        m_zip->add("xl/styles.xml", styles());
        // The sheet's entry stays open until commit ends it. Whether it uses zip64 is settled now,
        // before its size is known; needsZip64 gives the estimate for that choice.
        m_zip->begin("xl/worksheets/sheet1.xml", zip64);
    } catch (const ZipStream::Error &e) {
        fail(QString::fromStdString(e.what()));
    }
    const QByteArray start = sheetStart();
    m_at = put(m_at, start.constData(), size_t(start.size()));
}

XlsxWriter::~XlsxWriter()
{
    if (!m_done) discard();
}

// The zip stream goes first because it was given a pointer to the file. The file is closed before
// removal because Windows normally refuses to delete an open one. Setting m_done makes later
// writes and commits throw std::logic_error.
void XlsxWriter::discard()
{
    m_zip.reset();
    if (m_file) {
        m_file->close();
        m_file.reset();
    }
    if (!m_tempPath.isEmpty()) QFile::remove(m_tempPath);
    m_done = true;
}

// Callers rely on this not returning: after discard, m_zip and m_file are empty, and the
// statements after a call would use them.
void XlsxWriter::fail(const QString &reason)
{
    discard();
    throw_write_error(m_path, reason);
}

QString XlsxWriter::escaped(const QString &text)
{
    // Must pick the same characters as putText does with plain false; one that only putText
    // rejected would be written raw in the second pass.
    const auto special = [&](int i) {
        const ushort u = text.at(i).unicode();
        return (u < 0x20 && u != '\t' && u != '\n') || u == 0xFFFE || u == 0xFFFF || (u == '_' && escapeAt(text, i));
    };
    int i = 0;
    while (i < text.size() && !special(i)) ++i;
    // Ordinary text is returned as it is, without building a new string.
    if (i == text.size()) return text;
    QString out = text.left(i);
    // Escaping the underscore alone is enough to make a literal look-alike harmless: "_x0041_"
    // becomes "_x005F_x0041_", which reads back as the original text. U+0001 becomes "_x0001_".
    for (; i < text.size(); ++i) {
        if (!special(i))
            out += text.at(i);
        else if (text.at(i) == QLatin1Char('_'))
            out += QLatin1String("_x005F_");
        else
            out += QStringLiteral("_x%1_").arg(QString::number(text.at(i).unicode(), 16).toUpper(), 4, QLatin1Char('0'));
    }
    return out;
}

bool XlsxWriter::needsZip64(qint64 textUnits, qint64 cells)
{
    // A UTF-16 code unit becomes at most 7 bytes of XML ("_x0001_"), a
    // cell's markup takes about 60 bytes. With a margin for everything else
    // in the sheet.
    const qint64 estimate = textUnits * 7 + cells * 64;
    // The limit is 4 GiB less 64 MiB, or 4,227,858,432 bytes. With 500 million units, 10 million
    // cells give 4.14 billion and false, 12 million give 4.27 billion and true.
    return estimate > (qint64(1) << 32) - (qint64(64) << 20);
}

void XlsxWriter::writeRow(const QStringList &cells)
{
    write(cells);
}

void XlsxWriter::writeCells(const QVector<Cell> &cells)
{
    write(cells);
}

template<typename Row>
void XlsxWriter::write(const Row &cells)
{
    if (m_done || !m_zip) throw std::logic_error("XlsxWriter: write after commit or failure");
    // m_rows counts the rows accepted so far, so the row being written has the number m_rows + 1.
    if (m_rows >= kMaxRows)
        throw XlsxLimitError(QStringLiteral("an .xlsx sheet holds at most 1,048,576 rows (1,048,575 below a header "
                                            "row); row %1 is beyond that")
                                 .arg(m_rows + 1)
                                 .toStdString());
    if (cells.size() > kMaxColumns)
        throw XlsxLimitError(QStringLiteral("an .xlsx sheet holds at most 16,384 columns; column %1 is beyond that")
                                 .arg(cells.size())
                                 .toStdString());
    // The whole row is checked before anything changes, so after a rejected row the caller can
    // carry on with another under the same row number.
    bool any = false;
    for (int c = 0; c < cells.size(); ++c) {
        if (isNumber(cells.at(c))) {
            if (!std::isfinite(numberOf(cells.at(c))))
                throw std::invalid_argument("XlsxWriter: a number cell must be finite");
            any = true;
            continue;
        }
        const QString &text = textOf(cells.at(c));
        if (text.size() > kMaxCellChars)
            throw XlsxLimitError(QStringLiteral("an .xlsx cell holds at most 32,767 characters; the text for row %1, "
                                                "column %2 has %3")
                                     .arg(m_rows + 1)
                                     .arg(c + 1)
                                     .arg(text.size())
                                     .toStdString());
        any = any || !text.isEmpty();
    }
    // Blank rows are counted as well, which keeps later row numbers right: "a", a blank row and
    // "b" come out as rows 1 and 3.
    ++m_rows;
    if (!any) return; // a row without cells is left out, as spreadsheets do

    // Column names are worked out once and kept for later rows. The letters run from 1 to 26 with
    // no zero, hence the n - 1: 28 gives B, then n = 1 gives A, making "AB"; 703 gives "AAA".
    while (m_columnNames.size() < cells.size()) {
        QByteArray name;
        for (int n = m_columnNames.size() + 1; n > 0; n = (n - 1) / 26) name.prepend(char('A' + (n - 1) % 26));
        m_columnNames.append(name);
    }
    // to_chars writes no terminating NUL, so the length is kept; the row tag and the row's cells
    // share these digits.
    m_rowDigits = int(std::to_chars(m_rowNumber, m_rowNumber + sizeof m_rowNumber, m_rows).ptr - m_rowNumber);

    // After this check the buffer holds at most kXmlChunk bytes, so the row's opening tag fits in
    // the space beyond it.
    if (m_at - m_xml.constData() > kXmlChunk) flushXml();
    m_at = put(m_at, "<row r=\"");
    m_at = put(m_at, m_rowNumber, size_t(m_rowDigits));
    m_at = put(m_at, "\">");
    // Blank cells are skipped without shifting the others, because each written cell carries its
    // own reference, such as "C5".
    for (int c = 0; c < cells.size(); ++c) {
        if (isNumber(cells.at(c)))
            writeNumber(c, numberOf(cells.at(c)));
        else if (!textOf(cells.at(c)).isEmpty())
            writeText(c, textOf(cells.at(c)));
    }
    m_at = put(m_at, "</row>");
}

// The text must not be empty, since its first and last characters are read; write() skips empty
// ones.
void XlsxWriter::writeText(int column, const QString &text)
{
    // Room for the worst case is made before the first byte, as neither put nor putText checks.
    // kCellMarkup also leaves space for the row's closing tag.
    if (m_at - m_xml.constData() + qint64(text.size()) * 7 + kCellMarkup > kXmlSize) flushXml();
    const QByteArray &name = m_columnNames.at(column);
    m_at = put(m_at, "<c r=\"");
    m_at = put(m_at, name.constData(), size_t(name.size()));
    m_at = put(m_at, m_rowNumber, size_t(m_rowDigits));
    // Spaces at either end are kept only when the text says so.
    if (isXmlSpace(text.front().unicode()) || isXmlSpace(text.back().unicode()))
        m_at = put(m_at, "\" t=\"inlineStr\"><is><t xml:space=\"preserve\">");
    else
        m_at = put(m_at, "\" t=\"inlineStr\"><is><t>");
    // The common case takes a single pass. m_at moves only once a pass has succeeded, so the
    // second one starts at the same place, and 7 bytes a unit still suffice because an escape is 7
    // characters long.
    char *end = putText(m_at, text, false);
    if (!end) end = putText(m_at, escaped(text), true);
    m_at = put(end, "</t></is></c>");
}

// Expects a finite number, which write() has checked; to_chars would spell out infinity or NaN as
// words. Below 1e15 the conversion to long long is exact, and negative zero becomes 0. The 24
// characters hold even the longest shortest form, such as -2.2250738585072014e-308.
void XlsxWriter::writeNumber(int column, double number)
{
    if (m_at - m_xml.constData() + kCellMarkup > kXmlSize) flushXml();
    const QByteArray &name = m_columnNames.at(column);
    m_at = put(m_at, "<c r=\"");
    m_at = put(m_at, name.constData(), size_t(name.size()));
    m_at = put(m_at, m_rowNumber, size_t(m_rowDigits));
    m_at = put(m_at, "\"><v>");
    // Whole numbers as integers, others in the fewest digits that read back
    // as the same double.
    if (number == std::trunc(number) && std::fabs(number) < 1e15)
        m_at = std::to_chars(m_at, m_at + 24, static_cast<long long>(number)).ptr;
    else
        m_at = std::to_chars(m_at, m_at + 24, number).ptr;
    m_at = put(m_at, "</v></c>");
}

void XlsxWriter::flushXml()
{
    try {
        m_zip->write(m_xml.constData(), m_at - m_xml.constData());
    } catch (const ZipStream::Error &e) {
        fail(QString::fromStdString(e.what()));
    }
    // Reached only when the write succeeded; the whole buffer is free again.
    m_at = m_xml.data();
}

void XlsxWriter::commit()
{
    if (m_done || !m_zip) throw std::logic_error("XlsxWriter: commit after commit or failure");
    // Empties the buffer first, because rows may have filled it too far for the closing markup;
    // the second flush sends that markup.
    flushXml();
    m_at = put(m_at, kSheetEnd);
    flushXml();
    try {
        // The sheet's entry has to be ended before the archive itself can be finished.
        m_zip->end();
        m_zip->finish();
    } catch (const ZipStream::Error &e) {
        fail(QString::fromStdString(e.what()));
    }
    QString error;
    // Synced before the rename, so that after a crash the target's name does not refer to data
    // that had not reached the disk.
    if (!syncToDisk(*m_file, &error)) fail(error);
    // Closed before the rename because Windows normally refuses to move an open file.
    m_file->close();
    m_zip.reset();
    m_file.reset();
    if (!replaceFile(m_tempPath, m_path, &error)) fail(error);
    // Set last: until the rename has succeeded, the destructor still has a temporary file to
    // remove.
    m_done = true;
}
