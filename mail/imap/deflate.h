#pragma once
// COMPRESS=DEFLATE (RFC 4978): once the server has said OK to COMPRESS, both
// directions of the connection are one raw deflate stream each (no zlib
// header, window bits 15), inside TLS. Every write ends in a sync flush, so
// the server can read each command at once.
#include <QByteArray>
#include <functional>
#include <memory>

namespace imap {

class DeflateLink {
public:
    DeflateLink();
    ~DeflateLink();
    DeflateLink(const DeflateLink &) = delete;
    DeflateLink &operator=(const DeflateLink &) = delete;

    // The bytes to write for what the client says.
    QByteArray compress(const QByteArray &plain);
    // Inflates what was read; `out` gets the server's bytes, in pieces of at
    // most kPieceBytes (a small input may inflate to much more), lent for
    // the call only: `out` copies what it keeps. Throws
    // StreamError (imapstream.h) when the data is not a deflate stream.
    void decompress(const QByteArray &wire, const std::function<void(const QByteArray &)> &out);

    static constexpr int kPieceBytes = 256 << 10;

private:
    struct Streams;
    std::unique_ptr<Streams> m_z;
};

} // namespace imap
