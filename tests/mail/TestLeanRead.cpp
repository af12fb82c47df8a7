// Lean reading: the plan over hand-written structures, and the texts of
// varied messages read lean from the test Dovecot against the same messages
// read whole.
#include "common/maildir.h"
#include "common/mimecorpus.h"
#include "common/testenv.h"
#include "mail/extract/leanread.h"
#include "mail/extract/messagereader.h"
#include "mail/imap/imapclient.h"

#include <QtTest>
#include <map>
#include <unordered_map>

namespace {

imap::BodyPart structureOf(const QByteArray &s)
{
    const imap::Response r = imap::parseResponse("* 1 FETCH (UID 1 BODYSTRUCTURE " + s + ")");
    return imap::parseBodyStructure(*imap::fetchItem(r, "BODYSTRUCTURE"));
}

QByteArray part(const char *type, const char *subtype, const char *encoding, int size, const char *disposition = nullptr)
{
    QByteArray p = QByteArray("(\"") + type + "\" \"" + subtype + "\" NIL NIL NIL \"" + encoding + "\" "
                   + QByteArray::number(size) + (qstrcmp(type, "text") == 0 ? " 1" : "");
    if (disposition) p += QByteArray(" NIL (\"") + disposition + "\" NIL)";
    return p + ")";
}

const QByteArray kTop = "From: a@example.com\r\nSubject: s\r\nContent-Type: multipart/mixed; boundary=\"o\"\r\n\r\n";

QStringList strings(const std::vector<QByteArray> &v)
{
    QStringList out;
    for (const QByteArray &b : v) out << QString::fromLatin1(b);
    return out;
}

bool sameTexts(const MessageTexts &a, const MessageTexts &b)
{
    return a.subject == b.subject && a.from == b.from && a.to == b.to && a.cc == b.cc && a.bcc == b.bcc
           && a.body == b.body;
}

} // namespace

class TestLeanRead : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // What step 2 asks for: the headers of every part the walk passes and of
    // the one after, in its order, and the content of the first plain text
    // part the structure suggests; an enclosed message brings its .MIME and
    // its .HEADER; the message's end when that part is its last.
    void plans_data()
    {
        QTest::addColumn<QByteArray>("structure");
        QTest::addColumn<QByteArray>("header");
        QTest::addColumn<QStringList>("sections");  // plan() kind, then the Parts plan; empty: whole
        const QByteArray pdf = part("application", "pdf", "base64", 90000, "ATTACHMENT");
        QTest::newRow("attachment before the text")
            << "(" + pdf + part("text", "plain", "base64", 300) + " \"mixed\" (\"boundary\" \"o\"))" << kTop
            << QStringList{"parts", "1.MIME", "2.MIME", "2", "+tail"};
        QTest::newRow("upper-cased text attachment passed over")
            << "(" + part("text", "plain", "7bit", 10, "ATTACHMENT") + part("text", "plain", "7bit", 20) + " \"mixed\" (\"boundary\" \"o\"))"
            << kTop << QStringList{"prefix", "1.MIME", "2.MIME", "2", "+tail"};
        QTest::newRow("forwarded message, not multipart")
            << "(" + part("text", "html", "7bit", 50) + "(\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 400 "
                   "(NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) " + part("text", "plain", "7bit", 40) + " 9) \"mixed\" (\"boundary\" \"o\"))"
            << kTop << QStringList{"prefix", "1.MIME", "2.MIME", "2.HEADER", "2.1", "+tail"};
        QTest::newRow("forwarded multipart")
            << "((\"message\" \"rfc822\" NIL NIL NIL \"7bit\" 400 (NIL NIL NIL NIL NIL NIL NIL NIL NIL NIL) ("
                   + part("text", "html", "7bit", 50) + part("text", "plain", "7bit", 40) + " \"alternative\" (\"boundary\" \"i\")) 9) \"mixed\" (\"boundary\" \"o\"))"
            << kTop << QStringList{"prefix", "1.MIME", "1.HEADER", "1.1.MIME", "1.2.MIME", "1.2", "+tail"};
        QTest::newRow("alternative: the part after the text too")
            << "((" + part("text", "plain", "7bit", 50) + part("text", "html", "7bit", 70)
                   + " \"alternative\" (\"boundary\" \"a\")) \"mixed\" (\"boundary\" \"o\"))"
            << kTop << QStringList{"prefix", "1.MIME", "1.1.MIME", "1.2.MIME", "1.1"};
        QTest::newRow("no text part: every header, no content")
            << "(" + part("text", "html", "7bit", 50) + pdf + " \"mixed\" (\"boundary\" \"o\"))" << kTop
            << QStringList{"parts", "1.MIME", "2.MIME"};
        QTest::newRow("one part: whole") << part("text", "plain", "7bit", 50) << kTop << QStringList{};
        QTest::newRow("header block not plain")
            << "(" + part("text", "plain", "7bit", 50) + " \"mixed\" (\"boundary\" \"o\"))"
            << QByteArray("From: a\r\nbroken line\r\n\r\n") << QStringList{};
        QTest::newRow("multipart without boundary")
            << "(" + part("text", "plain", "7bit", 50) + " \"mixed\")" << kTop << QStringList{"prefix"};
        // Read from the first bytes, these need no trust in the server's cut;
        // by their parts they are read whole.
        QTest::newRow("boundary begins another")
            << "((" + part("text", "plain", "7bit", 5) + " \"alternative\" (\"boundary\" \"oo\")) \"mixed\" (\"boundary\" \"o\"))"
            << kTop << QStringList{"prefix"};
        QTest::newRow("boundary used twice")
            << "((" + part("text", "plain", "7bit", 5) + " \"alternative\" (\"boundary\" \"o\")) \"mixed\" (\"boundary\" \"o\"))"
            << kTop << QStringList{"prefix"};
    }
    void plans()
    {
        QFETCH(QByteArray, structure);
        QFETCH(QByteArray, header);
        QFETCH(QStringList, sections);
        const imap::BodyPart s = structureOf(structure);
        const lean::Plan p = lean::plan(s, header);
        const lean::Plan parts = lean::partsPlan(s, header);
        const QString kind = p.kind == lean::Plan::Kind::Prefix ? "prefix" : p.kind == lean::Plan::Kind::Parts ? "parts" : "whole";
        QCOMPARE(kind, sections.isEmpty() ? QString("whole") : sections.takeFirst());
        QCOMPARE(parts.whole() ? QStringList{} : strings(parts.sections) + (parts.tail ? QStringList{"+tail"} : QStringList{}),
                 sections);
        if (p.kind == lean::Plan::Kind::Prefix) QVERIFY(p.prefixBytes > s.children.front().size);
    }

    // The parts' own headers decide; when they say otherwise than the
    // structure, or choose another part than it suggested, lean reading
    // gives up.
    void partHeadersDecide_data()
    {
        QTest::addColumn<QByteArray>("mime2");
        QTest::addColumn<QString>("body");  // empty: read it whole
        const QByteArray plain = "Content-Type: text/plain\r\n\r\n";
        QTest::newRow("agrees") << plain << QStringLiteral("second");
        QTest::newRow("header says html") << QByteArray("Content-Type: text/html\r\n\r\n") << QString();
        QTest::newRow("other encoding") << QByteArray("Content-Type: text/plain\r\nContent-Transfer-Encoding: base64\r\n\r\n") << QString();
        QTest::newRow("no Content-Type") << QByteArray("Content-Disposition: inline\r\n\r\n") << QString();
        QTest::newRow("not plain") << QByteArray("Content-Type: text/plain\n\n") << QString();
        // The part is the last, and the message ends in "--o--" without a line end.
        QTest::newRow("no line end at the end") << plain + "TAIL--" << QString();
    }
    void partHeadersDecide()
    {
        QFETCH(QByteArray, mime2);
        QFETCH(QString, body);
        const imap::BodyPart s = structureOf("(" + part("image", "png", "base64", 4) + part("text", "plain", "7bit", 6)
                                             + " \"mixed\" (\"boundary\" \"o\"))");
        const bool noLineEnd = mime2.endsWith("TAIL--");
        const lean::Sections fetched{{"1.MIME", "Content-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n\r\n"},
                                     {"2.MIME", noLineEnd ? mime2.chopped(6) : mime2},
                                     {"2", "second"},
                                     {lean::kTail, noLineEnd ? "--" : "\r\n"}};
        const std::optional<MessageTexts> t = lean::read(s, kTop, fetched);
        QCOMPARE(t ? t->body : QString(), body);
        if (t) QCOMPARE(t->subject, QStringLiteral("s"));
    }

    // "Attachment" is no attachment to the rule: the structure suggested the
    // part after it, so the message is read whole.
    void capitalAttachmentIsTheBody()
    {
        const imap::BodyPart s = structureOf("(" + part("text", "plain", "7bit", 5, "ATTACHMENT")
                                             + part("text", "plain", "7bit", 6) + " \"mixed\" (\"boundary\" \"o\"))");
        lean::Sections fetched{{"1.MIME", "Content-Type: text/plain\r\nContent-Disposition: Attachment\r\n\r\n"},
                               {"2.MIME", "Content-Type: text/plain\r\n\r\n"},
                               {"2", "second"},
                               {lean::kTail, "\r\n"}};
        QByteArray why;
        QVERIFY(!lean::read(s, kTop, fetched, &why));
        QVERIFY2(why.contains("choose part 1"), why.constData());
        // Written "attachment", it is passed over.
        fetched["1.MIME"] = "Content-Type: text/plain\r\nContent-Disposition: attachment\r\n\r\n";
        QCOMPARE(lean::read(s, kTop, fetched)->body, QStringLiteral("second"));
        // Content of another size than the structure gave.
        fetched["2"] = "second!";
        QVERIFY(!lean::read(s, kTop, fetched));
    }

    // Read from their first bytes, messages give the texts of whole reading
    // or nothing, wherever they are cut; cut after the chosen part's
    // boundary line, they give them.
    void prefixDecidesOrDeclines()
    {
        const QList<QByteArray> corpus = mimecorpus::fixtures() + mimecorpus::generated(80, 3) + mimecorpus::damaged(80, 4);
        int decided = 0;
        for (const QByteArray &m : corpus) {
            const MessageTexts whole = message::read_message(m);
            bool any = false;
            for (int cut = 0; cut <= m.size(); cut = cut < m.size() ? qMin(m.size(), cut + qMax(1, m.size() / 97)) : cut + 1) {
                const std::optional<MessageTexts> t = message::read_message_prefix(m.left(cut));
                if (!t) continue;
                QVERIFY2(sameTexts(*t, whole), qPrintable(QStringLiteral("cut at %1 of %2: \"%3\" for \"%4\"")
                                                              .arg(cut)
                                                              .arg(m.size())
                                                              .arg(testenv::shorten(t->body), testenv::shorten(whole.body))));
                any = true;
            }
            decided += any;
        }
        QVERIFY2(decided * 2 > corpus.size(), qPrintable(QString::number(decided)));
    }

    // The fixtures, 400 varied messages and 300 damaged ones through the
    // test Dovecot, read by the message reader (small window and groups, a
    // tight byte budget): every message read lean has exactly the texts of
    // its whole reading, most sound multipart messages are read lean, and a
    // message scanned in an earlier label is not fetched.
    void readerGivesTheTextsOfWholeReading()
    {
        SORVADEL_SERVICE(host, "SORVADEL_TEST_IMAP_HOST");
        QVERIFY(testenv::trustTestCa());
        const QString user = QStringLiteral("leanuser");
        QVERIFY(maildir::reset(user));
        const QList<QByteArray> sound = mimecorpus::fixtures() + mimecorpus::generated(400, 1);
        const QList<QByteArray> corpus = sound + mimecorpus::damaged(300, 2);
        for (const QByteArray &m : corpus) QVERIFY(!maildir::addMessage(user, QStringLiteral("INBOX"), m).isEmpty());

        imap::Client c;
        netstate::Snapshot snap;
        snap.timeoutMs = 20000;
        c.setLimits({64, 1 << 20});
        c.open(host, snap);
        c.login(user, testenv::env("SORVADEL_TEST_IMAP_PASSWORD"));
        QVERIFY(c.compress());
        c.select(QStringLiteral("INBOX"));
        const std::vector<quint32> uids = c.uidSearchAll();
        QCOMPARE(int(uids.size()), corpus.size());
        std::vector<extract::MessageRef> refs;
        // The sizes as a run has them: a short first part is taken as the
        // whole body only when the message is no longer than announced.
        std::unordered_map<quint32, qint64> sizes;
        for (const std::vector<quint32> &batch : imap::uidBatches(uids, 200))
            for (const imap::FetchData &d : c.wait(c.submit(imap::Client::fetchSizes(batch))).fetched)
                if (d.name == "RFC822.SIZE" && d.item.number()) sizes[d.uid] = *d.item.number();
        QCOMPARE(sizes.size(), uids.size());
        for (quint32 uid : uids) refs.push_back({uid, sizes[uid], "id" + QByteArray::number(uid), std::nullopt});
        const auto readAll = [&](bool lean, const QByteArray &scannedBefore) {
            extract::MessageReader::Options o;
            o.window = 50;
            o.group = 7;
            o.byteBudget = 64 << 10;
            o.lean = lean;
            extract::MessageReader reader(c, refs, o, [&](const QByteArray &id) { return id == scannedBefore; });
            std::vector<extract::MessageReader::Read> out;
            while (std::optional<extract::MessageReader::Read> r = reader.next()) out.push_back(std::move(*r));
            return out;
        };
        const QByteArray duplicate = "id" + QByteArray::number(uids[3]);
        const auto whole = readAll(false, QByteArray());
        const auto lean = readAll(true, duplicate);
        QCOMPARE(lean.size(), uids.size());
        int leanCount = 0, multipart = 0;
        for (size_t i = 0; i < uids.size(); ++i) {
            const auto &w = whole[i];
            const auto &l = lean[i];
            QCOMPARE(l.uid, uids[i]);
            QCOMPARE(w.kind, extract::MessageReader::Read::Kind::Texts);
            if (l.uid == uids[3]) {
                QCOMPARE(l.kind, extract::MessageReader::Read::Kind::Duplicate);
                continue;
            }
            QCOMPARE(l.kind, extract::MessageReader::Read::Kind::Texts);
            QVERIFY2(sameTexts(*l.texts, *w.texts),
                     qPrintable(QStringLiteral("uid %1: lean body \"%2\", whole body \"%3\"")
                                    .arg(l.uid)
                                    .arg(testenv::shorten(l.texts->body), testenv::shorten(w.texts->body))));
            if (int(i) < sound.size() && sound[int(i)].contains("multipart/")) {
                ++multipart;
                leanCount += l.lean;
            }
        }
        qInfo("%d of %d sound multipart messages read lean", leanCount, multipart);
        QVERIFY2(leanCount * 100 >= multipart * 60, "fewer than 60 % of the sound multipart messages read lean");
        c.logout();
    }
};

QTEST_GUILESS_MAIN(TestLeanRead)
#include "TestLeanRead.moc"
