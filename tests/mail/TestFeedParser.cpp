#include "mail/web/feedparser.h"

#include <QtTest>

#include <stdexcept>

namespace {

// One line per document, "title|link", an absent value written as "-".
QStringList describe(const QVector<DocLink> &docs)
{
    QStringList out;
    for (const DocLink &d : docs)
        out << d.title.value_or(QStringLiteral("-")) + QLatin1Char('|') + d.link.value_or(QStringLiteral("-"));
    return out;
}

QString item(const QString &title, const QString &link)
{
    return QStringLiteral("<item><title>%1</title><link>%2</link></item>").arg(title, link);
}

QString rss(const QString &items)
{
    return QStringLiteral("<?xml version=\"1.0\"?><rss version=\"2.0\"><channel><title>T</title>%1</channel></rss>").arg(items);
}

QString manyItems(int count, int withoutTitle = 0, int withoutLink = 0)
{
    QString s;
    for (int i = 1; i <= count; ++i) {
        s += QStringLiteral("<item>");
        if (i != withoutTitle) s += QStringLiteral("<title>D%1</title>").arg(i);
        if (i != withoutLink) s += QStringLiteral("<link>https://s.invalid/%1</link>").arg(i);
        s += QStringLiteral("</item>");
    }
    return s;
}

QStringList firstDocs(int n)
{
    QStringList out;
    for (int i = 1; i <= n; ++i) out << QStringLiteral("D%1|https://s.invalid/%1").arg(i);
    return out;
}

const QStringList kFails{QStringLiteral("<fails>")};

} // namespace

class TestFeedParser : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("xml");
        QTest::addColumn<QStringList>("expected"); // kFails: parse_feed throws

        // Which items count.
        QTest::newRow("three items in feed order")
            << rss(item("A", "https://s.invalid/a") + item("B", "https://s.invalid/b") + item("C", "https://s.invalid/c"))
            << QStringList{"A|https://s.invalid/a", "B|https://s.invalid/b", "C|https://s.invalid/c"};
        QTest::newRow("25 items, the 11th without title: first ten")
            << rss(manyItems(25, 11)) << firstDocs(10);
        QTest::newRow("25 items, the 12th without link") << rss(manyItems(25, 0, 12)) << firstDocs(10);
        QTest::newRow("exactly ten") << rss(manyItems(10)) << firstDocs(10);
        QTest::newRow("items across channels")
            << QStringLiteral("<rss><channel>%1</channel><other>%2</other><channel>%3</channel></rss>")
                   .arg(item("A", "a"), item("X", "x"), item("B", "b"))
            << QStringList{"A|a", "B|b"};
        QTest::newRow("ten counted across channels")
            << QStringLiteral("<rss><channel>%1</channel><channel>%2</channel></rss>")
                   .arg(manyItems(6), manyItems(6, 5))
            << firstDocs(6) + firstDocs(4);
        QTest::newRow("any root name")
            << QStringLiteral("<feed><channel>%1</channel></feed>").arg(item("A", "a")) << QStringList{"A|a"};
        QTest::newRow("item not directly in channel")
            << QStringLiteral("<rss><channel><group>%1</group></channel>%2<x><channel>%3</channel></x></rss>")
                   .arg(item("A", "a"), item("B", "b"), item("C", "c"))
            << QStringList{};
        QTest::newRow("root itself called channel")
            << QStringLiteral("<channel>%1</channel>").arg(item("A", "a")) << QStringList{};
        QTest::newRow("Atom feed: no entries")
            << QStringLiteral("<?xml version=\"1.0\"?><feed xmlns=\"http://www.w3.org/2005/Atom\"><title>T</title>"
                              "<entry><title>E</title><link href=\"https://s.invalid/e\"/></entry>"
                              "<channel>%1</channel></feed>").arg(item("A", "a"))
            << QStringList{};
        QTest::newRow("namespaced channel, item, title and link ignored")
            << QStringLiteral("<rss xmlns:x=\"urn:x\"><x:channel>%1</x:channel><channel>"
                              "<x:item><title>N</title><link>n</link></x:item>"
                              "<item><x:title>XT</x:title><title>T</title><x:link>XL</x:link><link>L</link></item>"
                              "</channel></rss>").arg(item("A", "a"))
            << QStringList{"T|L"};
        QTest::newRow("item with only namespaced title fails")
            << QStringLiteral("<rss xmlns:x=\"urn:x\"><channel><item><x:title>XT</x:title><link>L</link></item></channel></rss>")
            << kFails;
        QTest::newRow("only the first title and link")
            << rss("<item><link>L1</link><title>T1</title><title>T2</title><link>L2</link></item>")
            << QStringList{"T1|L1"};
        QTest::newRow("first title empty, second not: absent")
            << rss("<item><title/><title>T2</title><link>L</link></item>") << QStringList{"-|L"};

        // Texts.
        QTest::newRow("empty title and link are absent")
            << rss("<item><title></title><link>L</link></item><item><title>T</title><link/></item>")
            << QStringList{"-|L", "T|-"};
        QTest::newRow("nothing trimmed")
            << rss("<item><title>\n  Spaced  \n</title><link> L </link></item><item><title> </title><link>L</link></item>")
            << QStringList{"\n  Spaced  \n| L ", " |L"};
        QTest::newRow("entities and CDATA resolved")
            << rss("<item><title>a &amp; b &lt;c&gt; &#233;&#x1F600; <![CDATA[<b>&amp;</b>]]></title>"
                   "<link>https://s.invalid/?a=1&amp;b=2</link></item>")
            << QStringList{QStringLiteral("a & b <c> \u00e9") + QString::fromUcs4(U"\U0001F600") + " <b>&amp;</b>|https://s.invalid/?a=1&b=2"};
        QTest::newRow("text before the first child element only")
            << rss("<item><title>Before<b>inside</b>after</title><link><x/>after</link></item>")
            << QStringList{"Before|-"};
        QTest::newRow("comments and processing instructions skipped")
            << rss("<item><title>a<!-- c -->b<?pi x?>c</title><link>L</link></item>") << QStringList{"abc|L"};
        QTest::newRow("entity declared in the internal subset")
            << QStringLiteral("<!DOCTYPE rss [<!ENTITY co \"Sorvadel &amp; Co\">]><rss><channel>"
                              "<item><title>&co;</title><link>L</link></item></channel></rss>")
            << QStringList{"Sorvadel & Co|L"};
        QTest::newRow("encoding declaration of an already decoded text")
            << QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><rss><channel>")
                   + item(QStringLiteral("Gr\u00fc\u00dfe \u20ac"), "L") + "</channel></rss>"
            << QStringList{QStringLiteral("Gr\u00fc\u00dfe \u20ac|L")};
        QTest::newRow("byte order mark")
            << QString(QChar(0xfeff)) + rss(item("A", "a")) << QStringList{"A|a"};

        // Failures.
        QTest::newRow("item without link") << rss(item("A", "a") + "<item><title>B</title></item>") << kFails;
        QTest::newRow("item without title") << rss("<item><link>L</link></item>") << kFails;
        QTest::newRow("the tenth without link") << rss(manyItems(12, 0, 10)) << kFails;
        QTest::newRow("broken after the tenth item")
            << QStringLiteral("<rss><channel>%1<item><title>x</title></channel></rss>").arg(manyItems(12)) << kFails;
        QTest::newRow("empty text") << QString() << kFails;
        QTest::newRow("not XML") << QStringLiteral("1.0.0.1") << kFails;
        QTest::newRow("HTML page") << QStringLiteral("<html><body><p>Sorry<br></body></html>") << kFails;
        QTest::newRow("unclosed root") << QStringLiteral("<rss><channel>") + item("A", "a") + "</channel>" << kFails;
        QTest::newRow("second root") << rss(item("A", "a")) + "<rss/>" << kFails;
        QTest::newRow("undeclared entity") << rss(item("A&nbsp;B", "a")) << kFails;
        QTest::newRow("undeclared prefix") << rss("<item><x:title>A</x:title><title>A</title><link>L</link></item>") << kFails;
    }
    void parse()
    {
        QFETCH(QString, xml);
        QFETCH(QStringList, expected);
        QStringList got;
        try {
            got = describe(parse_feed(xml));
        } catch (const std::runtime_error &e) {
            got = kFails;
            QVERIFY(QString::fromUtf8(e.what()).startsWith(QStringLiteral("documents feed: ")));
        }
        QCOMPARE(got, expected);
    }

    void entityExpansionIsBounded()
    {
        // Nested entities that would grow to gigabytes fail instead.
        QString dtd = QStringLiteral("<!DOCTYPE rss [<!ENTITY e0 \"xxxxxxxxxx\">");
        for (int i = 1; i <= 9; ++i)
            dtd += QStringLiteral("<!ENTITY e%1 \"&e%2;&e%2;&e%2;&e%2;&e%2;&e%2;&e%2;&e%2;&e%2;&e%2;\">").arg(i).arg(i - 1);
        dtd += QStringLiteral("]>");
        const auto feed = [&](const QString &title) {
            return parse_feed(dtd + QStringLiteral("<rss><channel>") + item(title, "L") + QStringLiteral("</channel></rss>"));
        };
        QCOMPARE(feed(QStringLiteral("&e2;")).value(0).title.value_or(QString()).size(), 1000);
        QVERIFY_EXCEPTION_THROWN(parse_feed(dtd + QStringLiteral("<rss><channel>") + item("&e9;", "L")
                                            + QStringLiteral("</channel></rss>")),
                                 std::runtime_error);
    }
};

QTEST_GUILESS_MAIN(TestFeedParser)
#include "TestFeedParser.moc"
