#include "mail/imap/deflate.h"

#include "mail/imap/imapstream.h"

#include <zlib.h>

namespace imap {

struct DeflateLink::Streams {
    z_stream out{};
    z_stream in{};
    bool ended = false;  // the server's stream said it was at its end
    QByteArray piece;    // inflated output, one piece at a time (made once)
};

DeflateLink::DeflateLink() : m_z(std::make_unique<Streams>())
{
    // Negative window bits: raw deflate, as RFC 4978 asks.
    if (deflateInit2(&m_z->out, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK
        || inflateInit2(&m_z->in, -15) != Z_OK)
        throw StreamError("the compression library cannot start");
}

DeflateLink::~DeflateLink()
{
    deflateEnd(&m_z->out);
    inflateEnd(&m_z->in);
}

QByteArray DeflateLink::compress(const QByteArray &plain)
{
    QByteArray out;
    z_stream &z = m_z->out;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.constData()));
    z.avail_in = uInt(plain.size());
    char buf[16384];
    do {
        z.next_out = reinterpret_cast<Bytef *>(buf);
        z.avail_out = sizeof buf;
        if (deflate(&z, Z_SYNC_FLUSH) == Z_STREAM_ERROR) throw StreamError("compressing a command failed");
        out.append(buf, int(sizeof buf - z.avail_out));
    } while (z.avail_out == 0);
    return out;
}

void DeflateLink::decompress(const QByteArray &wire, const std::function<void(const QByteArray &)> &out)
{
    z_stream &z = m_z->in;
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(wire.constData()));
    z.avail_in = uInt(wire.size());
    QByteArray &piece = m_z->piece;
    if (piece.isEmpty()) piece = QByteArray(kPieceBytes, Qt::Uninitialized);
    // Until all input is taken and zlib holds nothing more back (a full
    // piece may have left output inside).
    bool full = false;
    while (z.avail_in > 0 || full) {
        if (m_z->ended) throw StreamError("the server sent data after the end of its compressed stream");
        z.next_out = reinterpret_cast<Bytef *>(piece.data());
        z.avail_out = uInt(piece.size());
        const int rc = inflate(&z, Z_SYNC_FLUSH);
        if (rc == Z_STREAM_END) m_z->ended = true;
        else if (rc != Z_OK && rc != Z_BUF_ERROR)
            throw StreamError(std::string("the server's compressed data cannot be read: ") + (z.msg ? z.msg : "error"));
        const int produced = piece.size() - int(z.avail_out);
        full = z.avail_out == 0;
        // Lent, not copied: the receiver copies what it keeps.
        if (produced > 0) out(QByteArray::fromRawData(piece.constData(), produced));
        else if (rc == Z_BUF_ERROR) break;  // nothing more to do with what came
    }
}

} // namespace imap
