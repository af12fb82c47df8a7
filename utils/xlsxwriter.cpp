#include "utils/xlsxwriter.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <xlsxwriter.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

[[noreturn]] void throwWriteError(const QString &path, const QString &reason)
{
    throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, reason).toStdString());
}

bool isHex(QChar c)
{
    const ushort u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
}

// "_x", one to four hexadecimal digits and "_" at position i. The format's
// escape has four digits; LibreOffice also reads shorter ones.
bool escapeAt(const QString &text, int i)
{
    if (i + 4 > text.size() || text.at(i) != QLatin1Char('_') || text.at(i + 1) != QLatin1Char('x')) return false;
    int k = i + 2;
    while (k < text.size() && k < i + 6 && isHex(text.at(k))) ++k;
    return k > i + 2 && k < text.size() && text.at(k) == QLatin1Char('_');
}

// Reserves a fresh name beside the target: created empty here, so no other
// file is ever overwritten, and with the permissions a new file gets.
QString reserveTempFile(const QString &target, QString *error)
{
    const QFileInfo info(target);
    const QDir dir = info.dir();
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString name = QStringLiteral(".%1.%2.tmp")
                                 .arg(info.fileName().left(200))
                                 .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return f.fileName();
        if (f.exists()) continue;
        *error = f.errorString();
        return QString();
    }
    *error = QStringLiteral("no free temporary name");
    return QString();
}

bool syncToDisk(const QString &path, QString *error)
{
#ifdef Q_OS_WIN
    Q_UNUSED(path);
    Q_UNUSED(error);
    return true;
#else
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString();
        return false;
    }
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
    if (MoveFileExW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(to).utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *error = QStringLiteral("cannot replace the file (error %1)").arg(GetLastError());
    return false;
#else
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
    *error = QString::fromLocal8Bit(std::strerror(errno));
    return false;
#endif
}

} // namespace

XlsxWriter::XlsxWriter(const QString &path, const QString &sheetName, bool zip64)
{
    static const QString kBadChars = QStringLiteral(":\\/?*[]");
    bool nameOk = !sheetName.isEmpty() && sheetName.size() <= 31 && !sheetName.startsWith(QLatin1Char('\'')) &&
                  !sheetName.endsWith(QLatin1Char('\''));
    for (const QChar c : sheetName)
        if (kBadChars.contains(c)) nameOk = false;
    if (!nameOk) throw std::invalid_argument("invalid sheet name");

    // A symbolic link keeps pointing at the file it named: the link's target
    // is what gets replaced.
    const QFileInfo info(path);
    m_path = info.isSymLink() ? info.symLinkTarget() : path;

    QString error;
    m_tempPath = reserveTempFile(m_path, &error);
    if (m_tempPath.isEmpty()) throwWriteError(path, error);
    if (QFileInfo::exists(m_path)) QFile::setPermissions(m_tempPath, QFile::permissions(m_path));

    // The library's own scratch file (the sheet's XML before it is zipped)
    // goes beside the target too, where there is room for the result.
    const QByteArray tmpdir = QFile::encodeName(QFileInfo(m_tempPath).absolutePath());
    lxw_workbook_options options{};
    options.constant_memory = LXW_TRUE;
    options.tmpdir = const_cast<char *>(tmpdir.constData());
    options.use_zip64 = zip64 ? LXW_TRUE : LXW_FALSE;
    m_book = workbook_new_opt(QFile::encodeName(m_tempPath).constData(), &options);
    if (!m_book) fail(QStringLiteral("the workbook could not be created"));
    m_sheet = workbook_add_worksheet(m_book, sheetName.toUtf8().constData());
    if (!m_sheet) fail(QStringLiteral("the worksheet could not be created"));
}

XlsxWriter::~XlsxWriter()
{
    if (!m_done) discard();
}

void XlsxWriter::discard()
{
    if (m_book) {
        workbook_close(m_book); // frees it; the file it wrote is removed below
        m_book = nullptr;
    }
    if (!m_tempPath.isEmpty()) QFile::remove(m_tempPath);
    m_done = true;
}

void XlsxWriter::fail(const QString &reason)
{
    discard();
    throwWriteError(m_path, reason);
}

QString XlsxWriter::escaped(const QString &text)
{
    int i = 0;
    for (; i < text.size(); ++i) {
        const ushort u = text.at(i).unicode();
        if (u == 0xFFFE || u == 0xFFFF || (u == '_' && escapeAt(text, i))) break;
    }
    if (i == text.size()) return text;
    QString out = text.left(i);
    for (; i < text.size(); ++i) {
        const ushort u = text.at(i).unicode();
        if (u == 0xFFFE || u == 0xFFFF)
            out += QStringLiteral("_x%1_").arg(QString::number(u, 16).toUpper());
        else if (u == '_' && escapeAt(text, i))
            out += QLatin1String("_x005F_");
        else
            out += text.at(i);
    }
    return out;
}

bool XlsxWriter::needsZip64(qint64 textUnits, qint64 cells)
{
    // A UTF-16 code unit becomes at most 3 bytes of UTF-8 (a surrogate pair
    // 4 for two), an escaped character up to 7; a cell's markup takes about
    // 60 bytes. With a margin for everything else in the sheet.
    const qint64 estimate = textUnits * 7 + cells * 64;
    return estimate > (qint64(1) << 32) - (qint64(64) << 20);
}

void XlsxWriter::writeRow(const QStringList &cells)
{
    if (m_done || !m_sheet) throw std::logic_error("XlsxWriter: write after commit or failure");
    if (m_rows >= kMaxRows)
        throw XlsxLimitError(QStringLiteral("an .xlsx sheet holds at most 1,048,576 rows (1,048,575 below a header "
                                            "row); row %1 is beyond that")
                                 .arg(m_rows + 1)
                                 .toStdString());
    if (cells.size() > kMaxColumns)
        throw XlsxLimitError(QStringLiteral("an .xlsx sheet holds at most 16,384 columns; column %1 is beyond that")
                                 .arg(cells.size())
                                 .toStdString());
    for (int c = 0; c < cells.size(); ++c)
        if (cells.at(c).size() > kMaxCellChars)
            throw XlsxLimitError(QStringLiteral("an .xlsx cell holds at most 32,767 characters; the text for row %1, "
                                                "column %2 has %3")
                                     .arg(m_rows + 1)
                                     .arg(c + 1)
                                     .arg(cells.at(c).size())
                                     .toStdString());
    for (int c = 0; c < cells.size(); ++c) {
        if (cells.at(c).isEmpty()) continue;
        const QByteArray utf8 = escaped(cells.at(c)).toUtf8();
        const lxw_error err =
            worksheet_write_string(m_sheet, lxw_row_t(m_rows), lxw_col_t(c), utf8.constData(), nullptr);
        if (err != LXW_NO_ERROR) fail(QString::fromUtf8(lxw_strerror(err)));
    }
    ++m_rows;
}

void XlsxWriter::commit()
{
    if (m_done || !m_book) throw std::logic_error("XlsxWriter: commit after commit or failure");
    // The rows so far went to the library's scratch file, whose writes it
    // does not check: a full disk would otherwise give a cut-off sheet.
    if (FILE *scratch = m_sheet->optimize_tmpfile) {
        errno = 0;
        if (std::fflush(scratch) != 0 || std::ferror(scratch))
            fail(QString::fromLocal8Bit(std::strerror(errno ? errno : EIO)));
    }
    errno = 0;
    const lxw_error err = workbook_close(m_book);
    m_book = nullptr;
    if (err != LXW_NO_ERROR) {
        // The library names the step that failed; a full disk or a failing
        // device, when that was the cause, is said too.
        const int sysErr = errno;
        QString reason = QString::fromUtf8(lxw_strerror(err));
        if (sysErr == ENOSPC || sysErr == EFBIG || sysErr == EIO || sysErr == EROFS
#ifdef EDQUOT
            || sysErr == EDQUOT
#endif
        )
            reason += QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(sysErr));
        fail(reason);
    }
    QString error;
    if (!syncToDisk(m_tempPath, &error) || !replaceFile(m_tempPath, m_path, &error)) fail(error);
    m_done = true;
}
