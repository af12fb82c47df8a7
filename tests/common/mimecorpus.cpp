#include "mimecorpus.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

namespace mimecorpus {

QList<QByteArray> fixtures()
{
    QList<QByteArray> out;
    const QDir dir(QStringLiteral(SORVADEL_SOURCE_DIR "/tests/mail/fixtures"));
    for (const QString &name : dir.entryList({QStringLiteral("*.eml")}, QDir::Files, QDir::Name)) {
        QFile f(dir.filePath(name));
        if (f.open(QIODevice::ReadOnly)) out << f.readAll();
    }
    return out;
}

namespace {

class Maker {
public:
    Maker(quint32 seed, int attachmentBytes) : m_rng(seed), m_attachmentBytes(attachmentBytes) {}

    QByteArray message()
    {
        ++m_serial;
        QByteArray head = "From: " + person() + "\r\nTo: " + person() + ",\r\n " + person() + "\r\n";
        if (chance(40)) head += "Cc: " + person() + "\r\n";
        head += "Subject: " + pick({"Order ", "=?UTF-8?B?w5xiZXI=?= ", "Re: call ", "Fwd: "}) + words(4) + "\r\n";
        head += "Message-ID: <" + QByteArray::number(m_serial) + "." + QByteArray::number(m_rng.generate()) + "@corpus>\r\n";
        head += "MIME-Version: 1.0\r\n";
        return head + entity(0, false, true);
    }

private:
    bool chance(int percent) { return int(m_rng.bounded(100)) < percent; }
    QByteArray pick(std::initializer_list<const char *> options)
    {
        const int i = int(m_rng.bounded(int(options.size())));
        return QByteArray(*(options.begin() + i));
    }
    QByteArray person()
    {
        static const char *const names[] = {"ann", "bob", "Carol.Ortiz", "dave", "erin", "Frank"};
        return QByteArray(names[m_rng.bounded(6)]) + QByteArray::number(m_rng.bounded(50)) + "@"
               + pick({"example.com", "Example.ORG", "mail.example.net"});
    }
    QByteArray words(int n)
    {
        static const char *const w[] = {"meeting", "invoice", "zip", "call", "office", "report", "tomorrow",
                                        "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "stra\xC3\x9F" "e"};
        QByteArray out;
        for (int i = 0; i < n; ++i) out += QByteArray(i ? " " : "") + w[m_rng.bounded(10)];
        return out;
    }
    // A text of some lines with values in it.
    QByteArray text(int lines)
    {
        QByteArray out;
        for (int i = 0; i < lines; ++i) {
            out += words(6);
            switch (m_rng.bounded(4)) {
            case 0: out += " write to " + person(); break;
            case 1: out += " call 555-" + QByteArray::number(100 + m_rng.bounded(900)) + "-" + QByteArray::number(1000 + m_rng.bounded(9000)); break;
            case 2: out += " zip " + QByteArray::number(10000 + m_rng.bounded(89999)); break;
            default: break;
            }
            out += "\r\n";
        }
        return out;
    }
    QByteArray binary(int size)
    {
        QByteArray b(size, '\0');
        for (char &c : b) c = char(m_rng.bounded(256));
        return b;
    }
    static QByteArray base64Lines(const QByteArray &bytes)
    {
        const QByteArray b = bytes.toBase64();
        QByteArray out;
        for (int i = 0; i < b.size(); i += 76) out += b.mid(i, 76) + "\r\n";
        return out;
    }
    static QByteArray quotedPrintable(const QByteArray &in)
    {
        QByteArray out;
        int col = 0;
        for (char ch : in) {
            const auto c = static_cast<unsigned char>(ch);
            QByteArray piece;
            if (c == '\r') continue;
            if (c == '\n') {
                out += "\r\n";
                col = 0;
                continue;
            }
            if (c == '=' || c >= 0x7f) piece = "=" + QByteArray::number(c, 16).toUpper().rightJustified(2, '0');
            else piece = QByteArray(1, ch);
            if (col + piece.size() > 74) {
                out += "=\r\n";
                col = 0;
            }
            out += piece;
            col += piece.size();
        }
        return out;
    }
    static QByteArray uuencode(const QByteArray &in)
    {
        QByteArray out = "begin 644 notes.txt\r\n";
        for (int i = 0; i < in.size(); i += 45) {
            const QByteArray chunk = in.mid(i, 45);
            out += char(32 + chunk.size());
            for (int k = 0; k < chunk.size(); k += 3) {
                const auto b = [&](int j) { return k + j < chunk.size() ? static_cast<unsigned char>(chunk[k + j]) : 0; };
                const unsigned v = (unsigned(b(0)) << 16) | (unsigned(b(1)) << 8) | unsigned(b(2));
                for (int s = 18; s >= 0; s -= 6) {
                    const unsigned six = (v >> s) & 63;
                    out += char(six ? 32 + six : '`');
                }
            }
            out += "\r\n";
        }
        return out + "`\r\nend\r\n";
    }

    // A MIME entity: its Content-* header lines, the empty line, its body.
    QByteArray entity(int depth, bool inDigest, bool top)
    {
        const int roll = int(m_rng.bounded(100));
        if ((top && roll < 88) || (!top && depth < 3 && roll < 25)) return multipart(depth);
        if (depth < 3 && roll < (top ? 92 : 33)) return forwarded(depth);
        return leaf(inDigest);
    }

    QByteArray multipart(int depth)
    {
        const QByteArray sub = chance(6) ? "digest" : pick({"mixed", "mixed", "alternative", "related"});
        // Now and then the boundary of the enclosing multipart with
        // something added, as some mail programs make them.
        const QByteArray boundary = !m_boundary.isEmpty() && chance(10)
                                        ? m_boundary + pick({"a", "_alt", "0"})
                                        : pick({"=_b", "b", "----=_Part_", "simple"}) + QByteArray::number(m_serial) + "_"
                                              + QByteArray::number(depth) + "_" + QByteArray::number(m_rng.bounded(1000));
        const QByteArray outer = m_boundary;
        m_boundary = boundary;
        QByteArray head = "Content-Type: " + (chance(15) ? QByteArray("Multipart/") + sub.toUpper() : "multipart/" + sub);
        if (chance(3)) {
            head += "\r\n";  // no boundary at all
            return head + "\r\n" + text(3);
        }
        head += chance(30) ? QByteArray(";\r\n\tboundary=\"") + boundary + "\"" : "; boundary=\"" + boundary + "\"";
        head += "\r\n";
        QByteArray body;
        if (chance(30)) body += "This is a multi-part message in MIME format.\r\n";
        const int n = 1 + int(m_rng.bounded(4));
        for (int i = 0; i < n; ++i) {
            body += "--" + boundary + (chance(5) ? "  " : "") + "\r\n";
            if (sub == "digest" && chance(50)) body += "\r\n" + message();  // a digest part without header
            else body += entity(depth + 1, sub == "digest", false);
            if (!body.endsWith("\r\n") || chance(85)) body += "\r\n";  // else the content's own line end is the boundary's
        }
        if (!chance(4)) body += "--" + boundary + "--\r\n";
        if (chance(20)) body += "epilogue " + text(1);
        m_boundary = outer;
        return head + "\r\n" + body;
    }

    QByteArray forwarded(int depth)
    {
        QByteArray head = "Content-Type: message/rfc822\r\n";
        if (chance(40)) head += "Content-Disposition: " + pick({"inline", "attachment; filename=\"fw.eml\""}) + "\r\n";
        QByteArray inner = "From: " + person() + "\r\nSubject: inner " + words(2) + "\r\nMIME-Version: 1.0\r\n";
        return head + "\r\n" + inner + entity(depth + 1, false, chance(50));
    }

    QByteArray leaf(bool inDigest)
    {
        QByteArray head;
        QByteArray content;
        const int kind = int(m_rng.bounded(100));
        QByteArray disposition;
        if (chance(35))
            disposition = pick({"inline", "attachment; filename=\"a.bin\"", "Attachment; filename=\"b.txt\"",
                                "ATTACHMENT; filename=\"c.txt\"", "attachment"});
        if (kind < 45) {
            const bool latin1 = chance(15);
            const bool noType = !inDigest && chance(8);
            if (!noType)
                head += "Content-Type: " + pick({"text/plain", "text/plain", "TEXT/PLAIN", "Text/Plain"})
                        + (latin1 ? "; charset=iso-8859-1" : "; charset=\"utf-8\"") + "\r\n";
            QByteArray plain = text(1 + int(m_rng.bounded(8)));
            if (latin1) plain = QString::fromUtf8(plain).toLatin1();
            const int enc = int(m_rng.bounded(6));
            if (enc == 0) {
                content = plain;
            } else if (enc == 1) {
                head += "Content-Transfer-Encoding: 8bit\r\n";
                content = plain;
            } else if (enc == 2) {
                head += "Content-Transfer-Encoding: " + pick({"quoted-printable", "Quoted-Printable"}) + "\r\n";
                content = quotedPrintable(plain);
            } else if (enc == 3) {
                head += "Content-Transfer-Encoding: " + pick({"base64", "BASE64"}) + "\r\n";
                content = base64Lines(plain);
            } else if (enc == 4) {
                head += "Content-Transfer-Encoding: x-uuencode\r\n";
                content = uuencode(plain);
            } else {
                head += "Content-Transfer-Encoding: 7bit\r\n";
                content = text(2);
            }
        } else if (kind < 65) {
            head += "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: quoted-printable\r\n";
            content = quotedPrintable("<p>" + text(4) + "</p>");
        } else if (kind < 72) {
            head += "Content-Type: text/csv\r\n";
            content = text(2);
        } else {
            head += "Content-Type: " + pick({"application/pdf", "image/jpeg", "application/zip"}) + "; name=\"f.bin\"\r\n"
                    + "Content-Transfer-Encoding: base64\r\n";
            content = base64Lines(binary(200 + int(m_rng.bounded(m_attachmentBytes))));
        }
        if (!disposition.isEmpty()) head += "Content-Disposition: " + disposition + "\r\n";
        if (chance(3)) head += "Content-Type: text/html\r\n";  // a second one
        if (inDigest && !head.contains("Content-Type")) head.prepend("Content-Type: text/plain\r\n");
        return head + "\r\n" + content;
    }

    QRandomGenerator m_rng;
    int m_serial = 0;
    QByteArray m_boundary;  // of the multipart being made
    int m_attachmentBytes;
};

} // namespace

QList<QByteArray> generated(int count, quint32 seed, int attachmentBytes)
{
    Maker m(seed, attachmentBytes);
    QList<QByteArray> out;
    for (int i = 0; i < count; ++i) {
        QByteArray raw = m.message();
        if (i % 10 == 9) raw.replace("\r\n", "\n");  // stored with LF line ends
        out << raw;
    }
    return out;
}

QList<QByteArray> damaged(int count, quint32 seed)
{
    QList<QByteArray> out = generated(count, seed);
    QRandomGenerator rng(seed ^ 0x5eed);
    for (QByteArray &raw : out) {
        QList<QByteArray> lines = raw.split('\n');
        for (int k = 0, n = 1 + int(rng.bounded(3)); k < n && lines.size() > 2; ++k) {
            const int at = 1 + int(rng.bounded(lines.size() - 1));
            switch (rng.bounded(6)) {
            case 0: lines.removeAt(at); break;
            case 1: lines.insert(at, lines.at(int(rng.bounded(lines.size())))); break;  // a line twice, boundaries too
            case 2: lines.insert(at, "not a header line\r"); break;
            case 3: lines.insert(at, "\r"); break;
            case 4: lines = lines.mid(0, at); break;  // cut off
            default: lines[at] = lines.at(at).left(int(rng.bounded(lines.at(at).size() + 1))); break;
            }
        }
        raw = lines.join('\n');
    }
    return out;
}

} // namespace mimecorpus
