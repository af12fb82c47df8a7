/*
 * Turns text from outside into one short line and joins such pieces. server_answered() passes its
 * input through one_line() and gives an empty string when nothing but blanks came in, which
 * sentences() then skips.
 */
#include "text/wording.h"

#include "utils/translating.h"

namespace {
constexpr int kMaxChars = 300;
}

QString one_line(const QString &text)
{
    QString out;
    out.reserve(qMin(text.size(), kMaxChars + 1));
    for (const QChar c : text) {
        const bool blank = c.isSpace() || c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
        if (blank && (out.isEmpty() || out.endsWith(QLatin1Char(' ')))) continue;
        out += blank ? QChar(QLatin1Char(' ')) : c;
        if (out.size() > kMaxChars) break;
    }
    if (out.size() > kMaxChars) {
        // 301 collected characters become 299 plus the ellipsis, 300 in all. A high surrogate left
        // at the cut goes too, since its other half is already gone.
        out.truncate(kMaxChars - 1);
        if (out.at(out.size() - 1).isHighSurrogate()) out.chop(1);
        return out.trimmed() + QChar(0x2026);
    }
    return out.trimmed();
}

QString server_answered(const QString &said)
{
    const QString line = one_line(said);
    return line.isEmpty() ? QString()
                          : utils::fill(translating.convert(QStringLiteral("The server answered: “{}”")), {line});
}

QString sentences(const QStringList &parts)
{
    QString out;
    for (const QString &p : parts) {
        if (p.isEmpty()) continue;
        if (!out.isEmpty() && !out.endsWith(QChar(0x3002)) && !out.endsWith(QChar(0xFF01)) && !out.endsWith(QChar(0xFF1F)))
            out += QLatin1Char(' ');
        out += p;
    }
    return out;
}
