#include "mail/web/siteinfo.h"

#include <QUrl>

namespace {

bool isBlankOrBreak(QChar c)
{
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r') || c == QLatin1Char('\n');
}

bool isVersionNumber(const QString &s)
{
    // 1 or more groups of ASCII digits separated by single dots.
    if (s.isEmpty()) return false;
    bool lastWasDigit = false;
    for (const QChar c : s) {
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) {
            lastWasDigit = true;
        } else if (c == QLatin1Char('.') && lastWasDigit) {
            lastWasDigit = false;
        } else {
            return false;
        }
    }
    return lastWasDigit;
}

} // namespace

bool version_needs_upgrade(const QString &fetched, const QString &own)
{
    int b = 0, e = fetched.size();
    while (b < e && isBlankOrBreak(fetched.at(b))) ++b;
    while (e > b && isBlankOrBreak(fetched.at(e - 1))) --e;
    const QString v = fetched.mid(b, e - b);
    return isVersionNumber(v) && v != own;
}

bool is_web_link(const QString &link)
{
    const QUrl u(link, QUrl::TolerantMode);
    if (!u.isValid() || u.host().isEmpty()) return false;
    const QString scheme = u.scheme(); // QUrl keeps schemes lower-case
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString doclink_rich_text(const DocLink &doc)
{
    const QString title = doc.title.value_or(QStringLiteral("None")).toHtmlEscaped();
    QString second;
    if (doc.link && is_web_link(*doc.link)) {
        // The href is the address as it will be opened, percent-encoded, and
        // escaped for the attribute.
        const QString href = QString::fromLatin1(QUrl(*doc.link, QUrl::TolerantMode).toEncoded()).toHtmlEscaped();
        second = QStringLiteral("<a href=\"%1\" style=\"color: #5b96f5\">%2</a>").arg(href, title);
    } else {
        second = title;
    }
    return QStringLiteral("<table><tr>"
                          "<td style=\"vertical-align:middle\"><img src=\"document.png\" width=\"24\" height=\"24\"></td>"
                          "<td style=\"text-align:left\">%1</td>"
                          "</tr></table>")
        .arg(second);
}
