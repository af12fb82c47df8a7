#include "mail/web/feedparser.h"

#include <QXmlStreamReader>

#include <stdexcept>

namespace {

bool isPlain(const QXmlStreamReader &r, QLatin1String name)
{
    return r.namespaceUri().isEmpty() && r.name() == name;
}

[[noreturn]] void fail(const QString &why)
{
    throw std::runtime_error(QStringLiteral("documents feed: %1").arg(why).toStdString());
}

// Reads the element the reader stands on up to its end tag and returns its
// character data before its first child element.
QString leadingText(QXmlStreamReader &r)
{
    QString text;
    bool sawChild = false;
    int depth = 1;
    while (depth > 0 && !r.atEnd()) {
        switch (r.readNext()) {
        case QXmlStreamReader::StartElement:
            sawChild = true;
            ++depth;
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Characters:
            if (!sawChild && depth == 1) text += r.text();
            break;
        default:
            break;
        }
    }
    return text;
}

std::optional<QString> present(const QString &s)
{
    if (s.isEmpty()) return std::nullopt;
    return s;
}

} // namespace

QVector<DocLink> parse_feed(const QString &xml)
{
    QVector<DocLink> docs;
    QXmlStreamReader r(xml);
    // Depth of the element the reader is inside: 1 root, 2 channel, 3 item,
    // 4 the item's children.
    int depth = 0;
    bool inChannel = false;   // inside a plain `channel` child of the root
    bool inItem = false;      // inside one of the first ten items
    std::optional<QString> title, link;
    bool haveTitle = false, haveLink = false;
    int itemNo = 0;

    while (!r.atEnd()) {
        const auto tok = r.readNext();
        if (tok == QXmlStreamReader::StartElement) {
            ++depth;
            if (depth == 2) {
                inChannel = isPlain(r, QLatin1String("channel"));
            } else if (depth == 3 && inChannel && isPlain(r, QLatin1String("item"))) {
                ++itemNo;
                inItem = itemNo <= kMaxFeedDocs;
                haveTitle = haveLink = false;
                title.reset();
                link.reset();
            } else if (depth == 4 && inItem) {
                if (!haveTitle && isPlain(r, QLatin1String("title"))) {
                    haveTitle = true;
                    title = present(leadingText(r));
                    --depth; // leadingText consumed the end tag
                } else if (!haveLink && isPlain(r, QLatin1String("link"))) {
                    haveLink = true;
                    link = present(leadingText(r));
                    --depth;
                }
            }
        } else if (tok == QXmlStreamReader::EndElement) {
            if (depth == 3 && inItem) {
                inItem = false;
                if (!haveTitle || !haveLink)
                    fail(QStringLiteral("item %1 has no %2 element").arg(itemNo)
                             .arg(!haveTitle ? QStringLiteral("title") : QStringLiteral("link")));
                docs.append(DocLink{title, link});
            } else if (depth == 2) {
                inChannel = false;
            }
            --depth;
        }
    }
    if (r.hasError())
        fail(QStringLiteral("not well-formed XML at line %1, column %2: %3")
                 .arg(r.lineNumber()).arg(r.columnNumber()).arg(r.errorString()));
    return docs;
}
