// Reading fetched messages: header texts, the body part chosen and its
// decoding, from small fixture messages.
#include "mail/extract/encodedwords.h"
#include "mail/extract/message.h"

#include <QFile>
#include <QtTest>

namespace {
QByteArray fixture(const QString &name)
{
    QFile f(QStringLiteral(SORVADEL_SOURCE_DIR "/tests/mail/fixtures/") + name);
    if (!f.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return f.readAll();
}
} // namespace

class TestMessage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void fixtures_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("headers"); // subject, from, to, cc, bcc
        QTest::addColumn<QString>("body");
        const QString none = QStringLiteral("None");
        QTest::newRow("folded headers kept, first of a name, empty Cc")
            << "folded.eml"
            << QStringList{QString::fromUtf8("Quarterly report\r\n for café team\r\n\tpart three"),
                           "Shop <orders@example.com>", "ann@example.com,\r\n    bob@example.com", "", none}
            << "Body line one 555-123-4567\r\n";
        QTest::newRow("missing headers") << "missing-headers.eml" << QStringList{none, none, none, none, none}
                                         << "just a body\r\n";
        QTest::newRow("attachment passed over, Attachment taken, quoted-printable")
            << "attachment.eml" << QStringList{"attachments", "a@example.com", "b@example.com", none, none}
            << QString::fromUtf8("taken \u2713 soft break");
        QTest::newRow("enclosed message searched, base64")
            << "nested.eml" << QStringList{"forwarded", "a@example.com", none, none, none}
            << "inner body 98765-4321\n";
        QTest::newRow("digest entry without type is a message")
            << "digest.eml" << QStringList{"digest", "list@example.com", none, none, none} << "first digest entry";
        QTest::newRow("single-part html gives its source")
            << "html-single.eml" << QStringList{"html", "a@example.com", none, none, none}
            << "<p>Call <b>555-1234</b> = now</p>\r\n";
        QTest::newRow("multipart with html only gives no body")
            << "html-multipart.eml" << QStringList{"html only", "a@example.com", none, none, none} << "";
        QTest::newRow("uuencode") << "uuencode.eml" << QStringList{"uu", "a@example.com", none, none, none}
                                  << "hello 555-123-4567\nsecond line\n";
        QTest::newRow("latin-1 body despite its charset")
            << "latin1-body.eml" << QStringList{"latin", "a@example.com", none, none, none}
            << QString::fromUtf8("Café crème\r\n");
        QTest::newRow("8-bit latin-1 header byte by byte")
            << "latin1-header.eml"
            << QStringList{QString::fromUtf8("Café résumé ✓"), QString::fromUtf8("Zoë <zoe@example.com>"),
                           "bob@example.com", none, none}
            << "plain body\r\n";
        QTest::newRow("encoded words in every header field")
            << "encoded-words.eml"
            << QStringList{QString::fromUtf8("Réunion à Paris 555-123-4567"),
                           QString::fromUtf8("Émile Zola <emile@example.com>"),
                           QString::fromUtf8("=?x-unknown?Q?Ann?= <ann@example.com>,\r\n 你好 <qq@example.com>"),
                           QString::fromUtf8("\"José\" <jose@example.com>"),
                           "=?utf-8?b?w4ltaW*?= <broken@example.com>"}
            << "body\r\n";
        QTest::newRow("report without boundary: the whole content")
            << "dsn-no-boundary.eml"
            << QStringList{"Delivery Status Notification (Failure)",
                           "Mail Delivery Subsystem <mailer-daemon@example.com>", "ann@example.com", none, none}
            << "Your message to bounce.me@example.org could not be delivered.\r\nCall 555-123-4567 for help.\r\n\r\n"
               "Reporting-MTA: dns; mx.example.com\r\nFinal-Recipient: rfc822; bounce.me@example.org\r\n"
               "Action: failed\r\n";
        QTest::newRow("boundary cut off: the whole content, transfer encoding undone")
            << "alternative-cut-boundary.eml" << QStringList{"cut boundary", "a@example.com", none, none, none}
            << QString::fromUtf8("Write to café@example.com or zip 02134.\r\n");
        QTest::newRow("8-bit utf-8 body kept as it is")
            << "utf8-8bit-body.eml" << QStringList{"utf8", "a@example.com", none, none, none}
            << QString::fromUtf8("Grüße ✓ 😀 555-1234\r\n");
    }

    void fixtures()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, headers);
        QFETCH(QString, body);
        const MessageTexts m = message::read_message(fixture(file));
        QCOMPARE((QStringList{header_or_none(m.subject), header_or_none(m.from), header_or_none(m.to),
                              header_or_none(m.cc), header_or_none(m.bcc)}),
                 headers);
        QCOMPARE(m.body, body);
    }

    // Damaged base64 is decoded as far as it goes; the message is not lost.
    void brokenBase64()
    {
        const MessageTexts m = message::read_message(fixture(QStringLiteral("broken-base64.eml")));
        QCOMPARE(m.body, QStringLiteral("Call 555-123-4567 now, and 555-9"));
    }

    void headerBlock_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<QString>("subject"); // "<absent>" when there is none
        const QString absent = QStringLiteral("<absent>");
        QTest::newRow("lf only") << QByteArray("Subject: a\n b\nTo: x\n\nbody") << "a\n b";
        QTest::newRow("leading blanks and tabs dropped, trailing kept")
            << QByteArray("Subject: \t two  \r\n\r\n") << "two  ";
        QTest::newRow("colon in value") << QByteArray("Subject: re: a:b\r\n\r\n") << "re: a:b";
        QTest::newRow("no header block end") << QByteArray("Subject: end of data") << "end of data";
        QTest::newRow("header after body start not seen")
            << QByteArray("From: a\r\n\r\nSubject: in body\r\n") << absent;
        QTest::newRow("non-header line ends the block")
            << QByteArray("From: a\r\nnot a header\r\nSubject: x\r\n\r\n") << absent;
        QTest::newRow("name with blank is no header")
            << QByteArray("Subject : x\r\nSubject: y\r\n\r\n") << absent;
        QTest::newRow("continuation of first line ignored")
            << QByteArray(" stray\r\nSubject: y\r\n\r\n") << "y";
        QTest::newRow("empty value then continuation") << QByteArray("Subject:\r\n cont\r\n\r\n") << "\r\n cont";
        QTest::newRow("case of the name") << QByteArray("sUbJeCt: y\r\n\r\n") << "y";
        QTest::newRow("Subject-Extra is another name") << QByteArray("Subject-Extra: y\r\n\r\n") << absent;
    }

    void headerBlock()
    {
        QFETCH(QByteArray, raw);
        QFETCH(QString, subject);
        const std::optional<QString> got = message::header_text(raw, "Subject");
        QCOMPARE(got ? *got : QStringLiteral("<absent>"), subject);
    }

    // Encoded words as RFC 2047 has them, and what stays as it is.
    void encodedWords_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<QString>("text");
        const auto same = [](const char *t) { return QString::fromUtf8(t); };
        QTest::newRow("base64") << "=?UTF-8?B?w4ltaWxlIFpvbGE=?=" << QString::fromUtf8("Émile Zola");
        QTest::newRow("Q, underscore, Latin-1") << "=?iso-8859-1?q?caf=E9_cr=E8me?=" << QString::fromUtf8("café crème");
        QTest::newRow("GB2312") << "=?gb2312?B?xOO6ww==?=" << QString::fromUtf8("你好");
        QTest::newRow("blank between words goes") << "=?utf-8?q?a?= =?utf-8?q?b?=" << "ab";
        QTest::newRow("folding between words goes") << "=?utf-8?q?a?=\r\n\t=?utf-8?q?b?=" << "ab";
        QTest::newRow("text between words stays") << "=?utf-8?q?a?= x =?utf-8?q?b?=" << "a x b";
        QTest::newRow("blank before text stays") << "=?utf-8?q?caf=C3=A9?= team\r\n x" << QString::fromUtf8("café team\r\n x");
        QTest::newRow("character split across words") << "=?utf-8?q?=C3?= =?utf-8?q?=89mile?=" << QString::fromUtf8("Émile");
        QTest::newRow("different charsets side by side")
            << "=?iso-8859-1?q?=E9?= =?utf-8?q?=C3=A9?=" << QString::fromUtf8("éé");
        QTest::newRow("language suffix") << "=?utf-8*en?Q?hi?=" << "hi";
        QTest::newRow("inside a quoted name") << "\"=?utf-8?q?Jos=C3=A9?=\" <j@example.com>"
                                              << QString::fromUtf8("\"José\" <j@example.com>");
        QTest::newRow("unknown charset stays") << "=?x-unknown?q?abc?= d" << same("=?x-unknown?q?abc?= d");
        QTest::newRow("broken base64 stays") << "=?utf-8?b?w4ltaW*?=" << same("=?utf-8?b?w4ltaW*?=");
        QTest::newRow("base64 of a bad length stays") << "=?utf-8?b?w4lta?=" << same("=?utf-8?b?w4lta?=");
        QTest::newRow("broken Q stays") << "=?utf-8?q?a=Z1?=" << same("=?utf-8?q?a=Z1?=");
        QTest::newRow("bytes not valid in the charset stay") << "=?utf-8?q?=E9?=" << same("=?utf-8?q?=E9?=");
        QTest::newRow("a broken word keeps the blanks beside it")
            << "=?utf-8?q?a?= =?x-no?q?b?= =?utf-8?q?c?=" << same("a =?x-no?q?b?= c");
        QTest::newRow("no encoded word") << "a =? b ?= c" << "a =? b ?= c";
        QTest::newRow("unknown encoding letter") << "=?utf-8?x?abc?=" << "=?utf-8?x?abc?=";
    }
    void encodedWords()
    {
        QFETCH(QString, raw);
        QTEST(message::decode_encoded_words(raw), "text");
    }

    void utf8Decoding()
    {
        QVERIFY(message::is_valid_utf8("caf\xc3\xa9", 5));
        QVERIFY(!message::is_valid_utf8("caf\xe9", 4));
        QVERIFY(!message::is_valid_utf8("\xc0\xaf", 2));         // overlong
        QVERIFY(!message::is_valid_utf8("\xed\xa0\x80", 3));     // surrogate
        QVERIFY(!message::is_valid_utf8("\xf4\x90\x80\x80", 4)); // past U+10FFFF
        QCOMPARE(message::decode_utf8_latin1_bytes(QByteArray("a\xe9\xc3\xa9\xf0\x9f\x98\x80\xe2\x9c")),
                 QString::fromUtf8("aéé😀") + QChar(0xE2) + QChar(0x9C));
        // A body is UTF-8 as a whole or Latin-1 as a whole.
        QCOMPARE(message::decode_body(QByteArray("\xc3\xa9\xe9")), QString::fromLatin1("\xc3\xa9\xe9"));
        QCOMPARE(message::decode_body(QByteArray("\xef\xbb\xbfx")), QString(QChar(0xFEFF)) + QLatin1Char('x'));
    }

    void transferDecoding()
    {
        QCOMPARE(message::decode_base64("aGVsbG8gd29y\r\nbGQ=\r\n"), QByteArray("hello world"));
        QCOMPARE(message::decode_base64("aGVs*bG8"), QByteArray("hello"));
        QCOMPARE(message::decode_base64("aGk=aGk="), QByteArray("hihi"));
        QCOMPARE(message::decode_quoted_printable("a=3Db=\r\nc =E9"), QByteArray("a=bc \xe9"));
        QCOMPARE(message::decode_uuencode("no begin line\r\n"), QByteArray("no begin line\r\n"));
        QCOMPARE(message::decode_uuencode("begin 644 x\r\n#86)C\r\n`\r\nend\r\n"), QByteArray("abc"));
        // A line shorter than its count gives what it holds.
        QCOMPARE(message::decode_uuencode("begin 644 x\n&86)C\n"), QByteArray("abc"));
    }

    // Our quoted-printable decoder in place of GMime's: the same bytes out,
    // damaged input included.
    void quotedPrintableAsGMime_data()
    {
        QTest::addColumn<QByteArray>("in");
        QTest::newRow("soft breaks CRLF and LF") << QByteArray("a=\r\nb=\nc");
        QTest::newRow("lower-case hex") << QByteArray("caf=c3=a9");
        QTest::newRow("not hex stays") << QByteArray("=G1 =4 x ==41 =\r =\rx");
        QTest::newRow("cut at the end: =") << QByteArray("abc=");
        QTest::newRow("cut at the end: =x") << QByteArray("abc=4");
        QTest::newRow("8-bit and NUL bytes") << QByteArray("\xe9=00\x00=FF", 8);
        QTest::newRow("empty") << QByteArray();
    }
    void quotedPrintableAsGMime()
    {
        QFETCH(QByteArray, in);
        QCOMPARE(message::decode_quoted_printable(in), message::detail::decode_quoted_printable_gmime(in));
    }

    void limits_data()
    {
        QTest::addColumn<int>("depth");
        QTest::addColumn<int>("siblings");
        QTest::addColumn<bool>("fails");
        QTest::newRow("deep but within") << message::kMaxDepth - 2 << 1 << false;
        QTest::newRow("too deep") << message::kMaxDepth + 5 << 1 << true;
        QTest::newRow("too many parts") << 1 << message::kMaxParts + 10 << true;
    }

    void limits()
    {
        QFETCH(int, depth);
        QFETCH(int, siblings);
        QFETCH(bool, fails);
        QByteArray raw = "Subject: deep\r\nContent-Type: multipart/mixed; boundary=\"b0\"\r\n\r\n";
        for (int i = 1; i < depth; ++i)
            raw += "--b" + QByteArray::number(i - 1) + "\r\nContent-Type: multipart/mixed; boundary=\"b"
                + QByteArray::number(i) + "\"\r\n\r\n";
        const QByteArray last = "b" + QByteArray::number(depth - 1);
        for (int s = 0; s < siblings; ++s)
            raw += "--" + last + "\r\nContent-Type: text/html\r\n\r\nx\r\n";
        raw += "--" + last + "\r\nContent-Type: text/plain\r\n\r\nfound\r\n--" + last + "--\r\n";
        for (int i = depth - 2; i >= 0; --i)
            raw += "--b" + QByteArray::number(i) + "--\r\n";
        if (fails) {
            QVERIFY_EXCEPTION_THROWN(message::read_message(raw), MessageError);
        } else {
            QCOMPARE(message::read_message(raw).body, QStringLiteral("found"));
        }
    }
};

QTEST_GUILESS_MAIN(TestMessage)
#include "TestMessage.moc"
