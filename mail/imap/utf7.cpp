#include "mail/imap/utf7.h"

#include <QVector>

namespace imap {

namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+,";

int b64Value(char c)
{
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == ',') return 63;
    return -1;
}

bool isPrintable(ushort c)
{
    return c >= 0x20 && c <= 0x7e;
}
} // namespace

std::optional<QString> decodeMailboxName(const QByteArray &in)
{
    QString out;
    int i = 0;
    while (i < in.size()) {
        const char c = in[i];
        if (!isPrintable(static_cast<unsigned char>(c))) return std::nullopt;
        if (c != '&') {
            out.append(QLatin1Char(c));
            ++i;
            continue;
        }
        ++i;
        if (i < in.size() && in[i] == '-') {
            out.append(QLatin1Char('&'));
            ++i;
            continue;
        }
        // A base64 run up to '-': 16-bit units, surrogates paired.
        quint32 bits = 0;
        int nbits = 0;
        QVector<ushort> units;
        while (true) {
            if (i >= in.size()) return std::nullopt;  // unterminated
            const char d = in[i++];
            if (d == '-') break;
            const int v = b64Value(d);
            if (v < 0) return std::nullopt;
            bits = (bits << 6) | quint32(v);
            nbits += 6;
            if (nbits >= 16) {
                nbits -= 16;
                units.append(ushort((bits >> nbits) & 0xffff));
            }
        }
        if (units.isEmpty() || nbits >= 6 || (bits & ((1u << nbits) - 1)) != 0) return std::nullopt;
        for (int k = 0; k < units.size(); ++k) {
            const ushort u = units[k];
            if (QChar::isHighSurrogate(u)) {
                if (k + 1 >= units.size() || !QChar::isLowSurrogate(units[k + 1])) return std::nullopt;
                out.append(QChar(u));
                out.append(QChar(units[++k]));
            } else if (QChar::isLowSurrogate(u) || isPrintable(u)) {
                return std::nullopt;
            } else {
                out.append(QChar(u));
            }
        }
    }
    return out;
}

QByteArray encodeMailboxName(const QString &name)
{
    QByteArray out;
    int i = 0;
    while (i < name.size()) {
        const ushort c = name[i].unicode();
        if (c == '&') {
            out.append("&-");
            ++i;
        } else if (isPrintable(c)) {
            out.append(char(c));
            ++i;
        } else {
            out.append('&');
            quint32 bits = 0;
            int nbits = 0;
            while (i < name.size() && !isPrintable(name[i].unicode())) {
                bits = (bits << 16) | name[i].unicode();
                nbits += 16;
                while (nbits >= 6) {
                    nbits -= 6;
                    out.append(kAlphabet[(bits >> nbits) & 0x3f]);
                }
                ++i;
            }
            if (nbits > 0) out.append(kAlphabet[(bits << (6 - nbits)) & 0x3f]);
            out.append('-');
        }
    }
    return out;
}

} // namespace imap
