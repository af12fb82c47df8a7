/*
 * Checks how an IMAP server's BODYSTRUCTURE answer becomes a tree of parts, and which answers are
 * refused. Each case is a bare structure string that parse() wraps in a FETCH response, so it
 * passes through the response parser before the structure parser. Accepted trees are flattened by
 * outline() into text lines and compared with a row's expected list, while refused ones must end
 * in an exception. The cases share only constant strings and need no server.
 */
#include "mail/imap/bodystructure.h"

#include <QtTest>

using imap::BodyPart;

namespace {

BodyPart parse(const QByteArray &structure)
{
    const imap::Response r = imap::parseResponse("* 1 FETCH (UID 7 BODYSTRUCTURE " + structure + ")");
    const imap::Value *v = imap::fetchItem(r, "BODYSTRUCTURE");
    // Not a BodyStructureError, so a row of refused() cannot pass merely because the response
    // parser lost the item.
    if (!v) throw std::runtime_error("no BODYSTRUCTURE");
    return imap::parseBodyStructure(*v);
}

// Every part as "section type/subtype encoding size disposition", walk order.
QStringList outline(const BodyPart &top)
{
    QStringList out;
    for (const BodyPart *p : imap::preorder(top)) {
        // A multipart at the top has no section number and shows as "-".
        QString line = QString::fromLatin1((p->section.isEmpty() ? QByteArray("-") : p->section) + ' ' + p->mimeType());
        // BODYSTRUCTURE gives a multipart neither encoding nor size, so its line ends after the
        // type.
        if (!p->isMultipart()) line += QStringLiteral(" %1 %2").arg(QString::fromLatin1(p->encoding)).arg(p->size);
        if (p->disposition) line += ' ' + QString::fromLatin1(*p->disposition);
        out << line;
    }
    return out;
}

// Upper case on purpose: the rows expect "text/plain quoted-printable 120", so type and encoding
// must come out in lower case. The 4 after the size is the line count that text parts carry.
const QByteArray kText = "(\"TEXT\" \"PLAIN\" (\"CHARSET\" \"utf-8\") NIL NIL \"QUOTED-PRINTABLE\" 120 4 NIL NIL NIL NIL)";
const QByteArray kHtml = "(\"text\" \"html\" (\"charset\" \"utf-8\") NIL NIL \"7bit\" 300 9 NIL NIL NIL NIL)";
// No line count here, since the part is not text: the NIL after 70000 is the MD5 field and the
// disposition follows it.
const QByteArray kPdf = "(\"APPLICATION\" \"PDF\" (\"NAME\" \"a.pdf\") NIL NIL \"BASE64\" 70000 NIL (\"ATTACHMENT\" (\"FILENAME\" \"a.pdf\")) NIL NIL)";

} // namespace

// Qt Test feeds each slot from the slot of the same name ending in _data, running it once per row.
class TestBodyStructure : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void shapes_data()
    {
        QTest::addColumn<QByteArray>("structure");
        QTest::addColumn<QStringList>("parts");
        QTest::newRow("one part: part 1")
            << QByteArray("(\"text\" \"plain\" NIL NIL NIL \"7bit\" 12 1)") << QStringList{"1 text/plain 7bit 12"};
        QTest::newRow("alternative in mixed, upper-cased disposition kept")
            << "((" + kText + kHtml + " \"ALTERNATIVE\" (\"BOUNDARY\" \"in\") NIL NIL) " + kPdf
                   + " \"MIXED\" (\"BOUNDARY\" \"out\") NIL NIL NIL)"
            << QStringList{"- multipart/mixed", "1 multipart/alternative", "1.1 text/plain quoted-printable 120",
                           "1.2 text/html 7bit 300", "2 application/pdf base64 70000 ATTACHMENT"};
        // An enclosed message: its multipart body shares its number, the
        // body of one that is no multipart is <n>.1.
        QTest::newRow("forwarded multipart")
            << "(" + kHtml + " (\"MESSAGE\" \"RFC822\" NIL NIL NIL \"7BIT\" 900 (NIL \"s\" NIL NIL NIL NIL NIL NIL NIL NIL) ("
                   + kText + ' ' + kPdf + " \"MIXED\" (\"BOUNDARY\" \"x\") NIL NIL) 30) \"MIXED\" (\"BOUNDARY\" \"o\"))"
            << QStringList{"- multipart/mixed", "1 text/html 7bit 300", "2 message/rfc822 7bit 900", "2 multipart/mixed",
                           "2.1 text/plain quoted-printable 120", "2.2 application/pdf base64 70000 ATTACHMENT"};
        // The disposition of part 2 stands after the envelope, the enclosed body, the line count
        // 12 and an MD5 field, so "inline" appears only if all of these are stepped over
        // correctly.
        QTest::newRow("forwarded single part")
            << "(" + kHtml + " (\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 500 (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) "
                   + kText + " 12 NIL (\"inline\" NIL) NIL NIL) \"mixed\" (\"boundary\" \"o\"))"
            << QStringList{"- multipart/mixed", "1 text/html 7bit 300", "2 message/rfc822 7bit 500 inline",
                           "2.1 text/plain quoted-printable 120"};
        // Without extension data, and with more of it than we read.
        QTest::newRow("no extensions")
            << QByteArray("((\"text\" \"plain\" NIL NIL NIL NIL 3 1) \"mixed\")") << QStringList{"- multipart/mixed", "1 text/plain 7bit 3"};
        // Whatever follows the location, here (1 2) and 3 for the image and 7 for the multipart,
        // must be skipped, be it list or number.
        QTest::newRow("more extensions")
            << QByteArray("((\"image\" \"png\" NIL NIL NIL \"base64\" 8 NIL (\"inline\" NIL) \"en\" \"loc\" (1 2) 3) \"related\" (\"boundary\" \"b\") NIL \"en\" NIL 7)")
            << QStringList{"- multipart/related", "1 image/png base64 8 inline"};
        // A literal ends by its byte count: {3} takes a"b whole, although the quote would end a
        // quoted string.
        QTest::newRow("literal strings")
            << QByteArray("((\"text\" {5}\r\nplain NIL NIL NIL \"8bit\" 3 1) \"mixed\" (\"boundary\" {3}\r\na\"b))")
            << QStringList{"- multipart/mixed", "1 text/plain 8bit 3"};
    }
    void shapes()
    {
        QFETCH(QByteArray, structure);
        QTEST(outline(parse(structure)), "parts");
    }

    void parameters()
    {
        const BodyPart top = parse("((\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1) \"mixed\" (\"Boundary\" \"=_A b\" \"x\" NIL))");
        // Names match without regard to case, while the value keeps its case and its space.
        QCOMPARE(top.param("BOUNDARY"), std::optional<QByteArray>("=_A b"));
        // A parameter whose value is NIL is present but empty, unlike an absent one, which gives
        // no value.
        QCOMPARE(top.param("x"), std::optional<QByteArray>(QByteArray()));
        QVERIFY(!top.param("charset"));
    }

    void refused_data()
    {
        QTest::addColumn<QByteArray>("structure");
        QTest::newRow("not a list") << QByteArray("\"text\"");
        QTest::newRow("empty") << QByteArray("()");
        QTest::newRow("fields missing") << QByteArray("(\"text\" \"plain\" NIL NIL NIL \"7bit\")");
        QTest::newRow("text without lines") << QByteArray("(\"text\" \"plain\" NIL NIL NIL \"7bit\" 3)");
        QTest::newRow("size no number") << QByteArray("(\"image\" \"png\" NIL NIL NIL \"base64\" \"8\")");
        QTest::newRow("negative size") << QByteArray("(\"image\" \"png\" NIL NIL NIL \"base64\" -8)");
        QTest::newRow("odd parameters") << QByteArray("(\"image\" \"png\" (\"name\") NIL NIL \"base64\" 8)");
        QTest::newRow("multipart without subtype") << QByteArray("((\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1))");
        QTest::newRow("bad part in multipart") << QByteArray("((\"text\") \"mixed\")");
        // A disposition needs its parameter field even when there are none, as in ("inline" NIL).
        QTest::newRow("disposition not a pair") << QByteArray("(\"image\" \"png\" NIL NIL NIL \"base64\" 8 NIL (\"inline\"))");
        QByteArray deep = "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1)";
        // Each pass wraps one more multipart around the text part, which gives kMaxBodyDepth + 1
        // nested multiparts.
        for (int i = 0; i < imap::kMaxBodyDepth + 1; ++i) deep = "(" + deep + " \"mixed\")";
        QTest::newRow("too deep") << deep;
        QByteArray many;
        // The text parts alone equal kMaxBodyParts; the multipart around them brings the total to
        // one more.
        for (int i = 0; i < imap::kMaxBodyParts; ++i) many += "(\"text\" \"plain\" NIL NIL NIL \"7bit\" 3 1)";
        QTest::newRow("too many parts") << "(" + many + " \"mixed\")";
    }
    void refused()
    {
        QFETCH(QByteArray, structure);
        QVERIFY_EXCEPTION_THROWN(parse(structure), imap::BodyStructureError);
    }
};

QTEST_GUILESS_MAIN(TestBodyStructure)
#include "TestBodyStructure.moc"
