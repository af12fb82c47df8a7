/*
 * Moves fed bytes from m_buf into m_resp, switching between line text and literal bytes until a
 * line ends without an announcement. When bytes run out, next() keeps its progress in the members
 * and resumes there, so the caller feeds a chunk and calls next() until it returns nothing. Both
 * limits are tested before the bytes in question are stored.
 */
#include "mail/imap/imapstream.h"

#include <QString>

namespace imap {
namespace {

// The size announced by a literal at the end of a response line ("... {123}").
std::optional<qint64> literalSize(const QByteArray &line)
{
    if (!line.endsWith('}')) return std::nullopt;
    const int open = line.lastIndexOf('{');
    if (open < 0 || open + 2 > line.size() - 1) return std::nullopt;
    qint64 n = 0;
    for (int i = open + 1; i < line.size() - 1; ++i) {
        const char c = line[i];
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + (c - '0');
        // Stopping early keeps n from overflowing on a long run of digits.
        if (n > kMaxLiteralBytes) return n;  // refused below
    }
    return n;
}

} // namespace

void ResponseAssembler::feed(const char *data, qint64 size)
{
    m_buf.append(data, int(size));
}

void ResponseAssembler::reset()
{
    *this = ResponseAssembler();
}

void ResponseAssembler::compact()
{
    // Taken bytes are dropped once they are all taken or make up a good part
    // of the buffer, so a long stream of small responses stays cheap.
    if (m_pos == m_buf.size()) {
        m_buf.clear();
        m_pos = 0;
    } else if (m_pos > (64 << 10) && m_pos > m_buf.size() / 2) {
        m_buf.remove(0, m_pos);
        m_pos = 0;
    }
}

std::optional<QByteArray> ResponseAssembler::next()
{
    while (true) {
        if (m_inLiteral) {
            const int avail = m_buf.size() - m_pos;
            const int take = int(qMin<qint64>(m_need, avail));
            m_resp.append(m_buf.constData() + m_pos, take);
            m_pos += take;
            m_need -= take;
            if (m_need > 0) {
                compact();
                return std::nullopt;
            }
            m_inLiteral = false;
            // The next line part starts here, so a literal ending in "{5}" or CR is not mistaken
            // for line text.
            m_partStart = m_resp.size();
            continue;
        }
        const int nl = m_buf.indexOf('\n', m_pos);
        const int end = nl >= 0 ? nl : m_buf.size();
        const int take = end - m_pos;
        if (m_textBytes + take > kMaxLineBytes) throw StreamError("a response line exceeds the size limit");
        m_resp.append(m_buf.constData() + m_pos, take);
        m_textBytes += take;
        if (nl < 0) {
            // The partial line now sits in m_resp, so its bytes are not searched for LF again.
            m_pos = m_buf.size();
            compact();
            return std::nullopt;
        }
        m_pos = nl + 1;
        if (m_resp.size() > m_partStart && m_resp.endsWith('\r')) m_resp.chop(1);
        // A short tail is enough, as "{67108864}" takes ten bytes, and it spares copying a long
        // line.
        const std::optional<qint64> lit = literalSize(m_resp.mid(qMax(m_partStart, m_resp.size() - 24)));
        if (!lit) {
            QByteArray out;
            out.swap(m_resp);
            m_partStart = 0;
            m_textBytes = 0;
            m_literalBytes = 0;
            compact();
            return out;
        }
        m_literalBytes += *lit;
        if (*lit > kMaxLiteralBytes || m_literalBytes > kMaxLiteralBytes)
            throw StreamError(QStringLiteral("the server announced a literal of %1 bytes, beyond the size limit")
                                  .arg(*lit).toStdString());
        // The parser's readLiteral expects this CRLF after the size.
        m_resp.append("\r\n");
        // Reserves at most 16 MB ahead, since an announcement alone proves no data.
        m_resp.reserve(m_resp.size() + int(qMin<qint64>(*lit, 16 << 20)));
        m_need = *lit;
        m_inLiteral = true;
    }
}

} // namespace imap
