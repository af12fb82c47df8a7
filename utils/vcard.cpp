/*
 * Turns contacts into vCard text and writes it to disk in chunks. Each text passes through
 * escape_text, UTF-8 encoding and fold_line in that order, so the octet limit also counts the
 * added backslashes. Writer gathers cards in m_buffer, hands them to the save file once about 1
 * MiB has piled up, and commit() flushes the rest before the rename.
 */
#include "utils/vcard.h"

#include "utils/writeall.h"

#include <stdexcept>

namespace vcard {

namespace {

constexpr int kMaxOctets = 75;
constexpr int kChunk = 1 << 20;

[[noreturn]] void throwWriteError(const QString &path, const QString &reason)
{
    throw std::runtime_error(QStringLiteral("cannot write %1: %2").arg(path, reason).toStdString());
}

} // namespace

QString escape_text(const QString &text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        switch (c.unicode()) {
        case '\\': out += QLatin1String("\\\\"); break;
        case ',': out += QLatin1String("\\,"); break;
        case ';': out += QLatin1String("\\;"); break;
        case '\r':
            // CRLF is one break, so its LF is skipped here and yields no second \n.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) ++i;
            out += QLatin1String("\\n");
            break;
        case '\n': out += QLatin1String("\\n"); break;
        default: out += c;
        }
    }
    return out;
}

QByteArray fold_line(const QByteArray &line)
{
    QByteArray out;
    out.reserve(line.size() + line.size() / 60 * 3 + 2);
    int start = 0;
    int room = kMaxOctets;  // the first line has all 75; later ones start with a space
    // 160 ASCII octets come out as 75, 74 and 11, while exactly 75 stay on one line. The strict >
    // also keeps line.at(end) within the array.
    while (line.size() - start > room) {
        int end = start + room;
        // Back to the start of a character: continuation bytes are 10xxxxxx.
        while (end > start && (uchar(line.at(end)) & 0xC0) == 0x80) --end;
        out.append(line.constData() + start, end - start);
        out.append("\r\n ");
        start = end;
        room = kMaxOctets - 1;
    }
    out.append(line.constData() + start, line.size() - start);
    out.append("\r\n");
    return out;
}

QByteArray card(Kind kind, const QString &value, const QString &name)
{
    // A name of blanks alone falls back to the value; any other name is kept untrimmed.
    const QString shown = name.trimmed().isEmpty() ? value : name;
    QByteArray out("BEGIN:VCARD\r\nVERSION:4.0\r\n");
    out += fold_line("FN:" + escape_text(shown).toUtf8());
    out += fold_line((kind == Kind::Email ? "EMAIL:" : "TEL:") + escape_text(value).toUtf8());
    out += "END:VCARD\r\n";
    return out;
}

Writer::Writer(const QString &path) : m_path(path), m_file(path)
{
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) throwWriteError(path, m_file.errorString());
    m_buffer.reserve(kChunk + 4096);
}

void Writer::fail()
{
    // Read before cancelling, so that cancelWriting() cannot affect the reason reported.
    const QString reason = m_file.errorString();
    m_file.cancelWriting();
    throwWriteError(m_path, reason);
}

void Writer::flush()
{
    if (!write_all(m_file, m_buffer)) fail();
    // Keeps the reserved capacity for the next chunk, which clear() would release.
    m_buffer.resize(0);
}

void Writer::add(Kind kind, const QString &value, const QString &name)
{
    m_buffer += card(kind, value, name);
    if (m_buffer.size() >= kChunk) flush();
}

void Writer::commit()
{
    flush();
    if (!m_file.commit()) throwWriteError(m_path, m_file.errorString());
}

} // namespace vcard
