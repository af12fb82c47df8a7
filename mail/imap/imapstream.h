#pragma once
// Cuts the byte stream of an IMAP server into complete responses, fed chunk
// by chunk as the socket delivers them: a line up to LF (a CR before it
// dropped); a line that ends in a "{n}" announcement is followed by CRLF and
// the next n bytes, and then the response goes on with its next line.
#include <QByteArray>
#include <optional>
#include <stdexcept>

namespace imap {

// Limits that keep a hostile or broken server from exhausting memory.
// Response text outside literals: room for the SEARCH answer of a mailbox of
// a million messages.
constexpr int kMaxLineBytes = 16 << 20;
constexpr qint64 kMaxLiteralBytes = 64ll << 20;  // one literal, and all of one response's

// The stream broke a limit; the connection cannot go on.
class StreamError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ResponseAssembler {
public:
    void feed(const QByteArray &bytes) { feed(bytes.constData(), bytes.size()); }
    void feed(const char *data, qint64 size);
    // The next complete response, or nothing until more bytes are fed.
    // Throws StreamError when the response breaks a limit.
    std::optional<QByteArray> next();
    void reset();

private:
    void compact();

    QByteArray m_buf;      // bytes fed and not yet taken
    int m_pos = 0;         // first byte of m_buf not yet taken
    QByteArray m_resp;     // the response being assembled
    int m_partStart = 0;   // where its current line part starts
    int m_textBytes = 0;   // its text outside literals
    qint64 m_literalBytes = 0;
    qint64 m_need = 0;     // literal bytes still to come
    bool m_inLiteral = false;
};

} // namespace imap
