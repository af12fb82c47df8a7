#include "utils/vcard.h"

namespace vcard {

namespace {

constexpr int kMaxOctets = 75;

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
    const QString shown = name.trimmed().isEmpty() ? value : name;
    QByteArray out("BEGIN:VCARD\r\nVERSION:4.0\r\n");
    out += fold_line("FN:" + escape_text(shown).toUtf8());
    out += fold_line((kind == Kind::Email ? "EMAIL:" : "TEL:") + escape_text(value).toUtf8());
    out += "END:VCARD\r\n";
    return out;
}

Writer::Writer(const QString &path) : m_out(path) {}

void Writer::add(Kind kind, const QString &value, const QString &name)
{
    m_out.append(card(kind, value, name));
}

void Writer::commit()
{
    m_out.commit();
}

} // namespace vcard
