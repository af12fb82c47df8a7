#pragma once
// Address-book cards in vCard 4.0 (RFC 6350): one card per contact, with its
// formatted name (FN) and its e-mail address (EMAIL) or phone number (TEL).
// UTF-8, CRLF line ends, text values escaped (backslash, comma, semicolon,
// line breaks) and lines folded at 75 octets without splitting a character.
// N is optional in version 4.0 and is left out: a display name cannot be
// split into family and given names without guessing.
#include <QByteArray>
#include <QSaveFile>
#include <QString>

namespace vcard {

enum class Kind { Email, Phone };

// A text value with RFC 6350's escapes: "\" as "\\", "," as "\,", ";" as
// "\;", a line break (CRLF, LF or CR) as "\n".
QString escape_text(const QString &text);

// A content line (without its line break) folded: each physical line at most
// 75 octets, continuation lines starting with one space, CRLF between them
// and at the end. A UTF-8 sequence is never split.
QByteArray fold_line(const QByteArray &line);

// One card, from BEGIN:VCARD to END:VCARD with its CRLF: FN is the name,
// else the value itself.
QByteArray card(Kind kind, const QString &value, const QString &name);

// Writes cards one after another to a file that appears only once complete
// (written beside it under a temporary name, then renamed).
class Writer {
public:
    // Throws std::runtime_error("cannot write <path>: <reason>").
    explicit Writer(const QString &path);
    void add(Kind kind, const QString &value, const QString &name);
    // Puts the file in place; without it nothing is left on disk.
    void commit();

private:
    void flush();
    [[noreturn]] void fail();

    QString m_path;
    QSaveFile m_file;
    QByteArray m_buffer;
};

} // namespace vcard
