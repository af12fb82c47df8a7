#pragma once
// Messages for comparing two ways of reading them: the fixtures of
// tests/mail/fixtures and varied MIME messages made from a seed.
#include <QByteArray>
#include <QList>

namespace mimecorpus {

// The raw fixture messages (tests/mail/fixtures/*.eml), by name.
QList<QByteArray> fixtures();

// `count` messages, the same for the same seed: mostly multiparts (mixed,
// alternative, related, now and then a digest) nested up to three deep, with
// text parts in every transfer encoding (uuencode and Latin-1 8-bit among
// them), HTML, binary attachments before and after the text, text/plain
// attachments, dispositions in any case ("Attachment", "ATTACHMENT"),
// forwarded messages (multipart or not), parts without Content-Type,
// folded and upper-cased headers, a second Content-Type, boundaries that
// begin with the enclosing one's, preambles and epilogues, blanks after a
// boundary, a missing closing boundary, a multipart without boundary. Texts
// hold e-mail addresses, zip codes and phone numbers. CRLF line ends, but
// every tenth message LF.
// Binary attachments hold 200 bytes and up to attachmentBytes more.
QList<QByteArray> generated(int count, quint32 seed, int attachmentBytes = 3000);

// Messages made as above and then damaged: lines dropped, repeated (boundary
// lines too), cut, empty lines and lines that are no header put in, the
// message cut off.
QList<QByteArray> damaged(int count, quint32 seed);

} // namespace mimecorpus
