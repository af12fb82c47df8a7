// The streaming reader of a message's body (mail/extract/streamreader.h)
// held against GMime's parse of the same bytes: wherever it takes a message
// on, the texts must be those GMime's reading gives, whole and from first
// bytes (read_message_prefix); where it declines, GMime reads.
#include "common/mimecorpus.h"
#include "mail/extract/message.h"
#include "mail/extract/streamreader.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

using message::detail::read_message_gmime;
using message::detail::read_message_prefix_gmime;
using message::detail::read_message_prefix_streaming;
using message::detail::read_message_streaming;

QString describe(const std::optional<MessageTexts> &t)
{
    if (!t)
        return QStringLiteral("<nothing>");
    return QStringLiteral("subject=%1 from=%2 to=%3 cc=%4 bcc=%5 body=[%6]")
        .arg(header_or_none(t->subject), header_or_none(t->from), header_or_none(t->to), header_or_none(t->cc),
             header_or_none(t->bcc), t->body);
}

bool same(const std::optional<MessageTexts> &a, const std::optional<MessageTexts> &b)
{
    if (bool(a) != bool(b))
        return false;
    return !a
        || (a->subject == b->subject && a->from == b->from && a->to == b->to && a->cc == b->cc && a->bcc == b->bcc
            && a->body == b->body);
}

// GMime's reading, or nothing when it throws MessageError.
std::optional<MessageTexts> gmimeWhole(const QByteArray &raw, bool *threw)
{
    *threw = false;
    try {
        return read_message_gmime(raw);
    } catch (const MessageError &) {
        *threw = true;
        return std::nullopt;
    }
}

// Empty when both ways agree on raw (whole, and from first bytes cut at
// `cuts`), else what differs. *taken: the streaming reader took the whole on.
QString disagreement(const QByteArray &raw, const QList<int> &cuts, bool *taken)
{
    const char *why = "";
    const std::optional<MessageTexts> s = read_message_streaming(raw, &why);
    *taken = bool(s);
    bool threw = false;
    const std::optional<MessageTexts> g = gmimeWhole(raw, &threw);
    if (s && threw)
        return QStringLiteral("GMime's walk throws where the streaming reader took the message on");
    if (s && !same(s, g))
        return QStringLiteral("whole message:\n  streaming %1\n  GMime     %2").arg(describe(s), describe(g));
    // The reading the program does: the streaming reader first.
    try {
        const MessageTexts r = message::read_message(raw);
        if (threw || !same(r, g))
            return QStringLiteral("read_message differs from GMime's reading");
    } catch (const MessageError &) {
        if (!threw)
            return QStringLiteral("read_message throws where GMime's reading does not");
    }
    for (const int cut : cuts) {
        const QByteArray prefix = raw.left(cut);
        const auto sp = read_message_prefix_streaming(prefix);
        if (!sp)
            continue;
        std::optional<MessageTexts> gp;
        try {
            gp = read_message_prefix_gmime(prefix);
        } catch (const MessageError &) {
            return QStringLiteral("GMime throws on the first %1 bytes the streaming reader took on").arg(cut);
        }
        if (!same(*sp, gp))
            return QStringLiteral("first %1 bytes:\n  streaming %2\n  GMime     %3").arg(cut).arg(describe(*sp), describe(gp));
    }
    return QString();
}

QList<QByteArray> filesIn(const QString &dir)
{
    QList<QByteArray> out;
    const QDir d(dir);
    for (const QString &name : d.entryList(QDir::Files, QDir::Name)) {
        QFile f(d.filePath(name));
        if (f.open(QIODevice::ReadOnly))
            out << f.readAll();
    }
    return out;
}

// Cut points: a spread over the message and just after every line that
// begins with "--" (where a part may have ended), with and without its end.
QList<int> cutsOf(const QByteArray &raw)
{
    QList<int> cuts{raw.size()};
    for (int k = 1; k < 8; ++k)
        cuts << raw.size() * k / 8;
    for (int at = raw.indexOf("\n--"); at >= 0 && cuts.size() < 20; at = raw.indexOf("\n--", at + 1)) {
        const int end = raw.indexOf('\n', at + 1);
        if (end < 0)
            break;
        cuts << end + 1 << end;
    }
    return cuts;
}

} // namespace

class TestStreamReader : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The fixtures, varied and damaged messages, and the kept fuzz inputs,
    // each whole and cut, both ways.
    void corpusReadBothWays()
    {
        QList<QByteArray> sound = mimecorpus::fixtures();
        for (quint32 seed = 1; seed <= 3; ++seed)
            sound += mimecorpus::generated(300, seed);
        QList<QByteArray> all = sound + mimecorpus::damaged(600, 7);
        for (const char *dir : {"/tests/fuzz/corpus/message", "/tests/fuzz/corpus/message_agreement",
                                "/tests/fuzz/regressions/message", "/tests/fuzz/regressions/message_agreement"})
            all += filesIn(QStringLiteral(SORVADEL_SOURCE_DIR) + QLatin1String(dir));
        int taken = 0, soundTaken = 0;
        for (int i = 0; i < all.size(); ++i) {
            bool t = false;
            const QString diff = disagreement(all[i], cutsOf(all[i]), &t);
            if (!diff.isEmpty())
                QFAIL(qPrintable(QStringLiteral("message %1 (%2):\n%3\n--- the message:\n%4")
                                     .arg(i)
                                     .arg(i < sound.size() ? "sound" : "damaged or fuzz", diff,
                                          QString::fromLatin1(all[i].left(3000)))));
            taken += t;
            if (i < sound.size())
                soundTaken += t;
        }
        qInfo("streaming reader took on %d of %d messages (%d of %d sound ones)", taken, int(all.size()), soundTaken,
              int(sound.size()));
        // Most sound messages must not need GMime, or the speed is gone
        // unnoticed (the corpus makes some on purpose that the reader
        // declines, a second Content-Type among them).
        QVERIFY2(soundTaken * 10 >= sound.size() * 8, "the streaming reader declines too many sound messages");
    }

    // What GMime does in corners of the format, and where the streaming
    // reader must decline instead of guessing.
    void corners_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<bool>("taken");
        QTest::addColumn<QString>("body");
        const QByteArray mixed = "Subject: s\r\nContent-Type: multipart/mixed; boundary=\"b\"\r\n\r\n";
        QTest::newRow("plain part between boundaries") << mixed + "--b\r\n\r\nhello\r\n--b--\r\n" << true << "hello";
        QTest::newRow("LF content before a CRLF boundary line loses two bytes")
            << mixed + "--b\r\n\r\nhello\n--b--\r\n" << true << "hell";
        QTest::newRow("last boundary line without line end keeps the CR")
            << mixed + "--b\r\n\r\nhello\r\n--b--" << true << "hello\r";
        QTest::newRow("blanks after the boundary") << mixed + "--b \t\r\n\r\nhello\r\n--b--\r\n" << true << "hello";
        QTest::newRow("a line that only begins with the boundary is content")
            << mixed + "--b\r\n\r\nhello\r\n--bx\r\nmore\r\n--b--\r\n" << true << "hello\r\n--bx\r\nmore";
        QTest::newRow("a part without headers and content is passed over")
            << mixed + "--b\r\n--b\r\nContent-Type: text/plain\r\n\r\nsecond\r\n--b--\r\n" << true << "second";
        QTest::newRow("attachment passed over, the case of the word counts")
            << mixed + "--b\r\nContent-Disposition: attachment\r\n\r\nno\r\n--b\r\nContent-Disposition: ATTACHMENT\r\n\r\nyes\r\n--b--\r\n"
            << true << "yes";
        QTest::newRow("multipart without parts gives its whole content, encoding undone")
            << QByteArray("Content-Type: multipart/mixed; boundary=b\r\nContent-Transfer-Encoding: base64\r\n\r\naGk=\r\n")
            << true << "hi";
        QTest::newRow("no boundary parameter") << QByteArray("Content-Type: multipart/mixed\r\n\r\n--b\r\n\r\nx\r\n")
                                               << true << "--b\r\n\r\nx\r\n";
        QTest::newRow("unquoted boundary with = in it")
            << QByteArray("Content-Type: multipart/alternative; boundary=----=_Part_1\r\n\r\n------=_Part_1\r\n"
                          "Content-Type: text/plain\r\n\r\nalt\r\n------=_Part_1--\r\n")
            << true << "alt";
        QTest::newRow("a boundary of the enclosing multipart ends the inner one")
            << mixed + "--b\r\nContent-Type: multipart/alternative; boundary=\"c\"\r\n\r\n--c\r\n"
                       "Content-Type: text/html\r\n\r\n<p>\r\n--b\r\nContent-Type: text/plain\r\n\r\nouter\r\n--b--\r\n"
            << true << "outer";
        QTest::newRow("digest part without Content-Type is a message")
            << QByteArray("Content-Type: multipart/digest; boundary=d\r\n\r\n--d\r\n\r\nSubject: in\r\n\r\ndigest text\r\n--d--\r\n")
            << true << "digest text";
        QTest::newRow("enclosed message, empty at a boundary")
            << mixed + "--b\r\nContent-Type: message/rfc822\r\n\r\n--b\r\nContent-Type: text/plain\r\n\r\nafter\r\n--b--\r\n"
            << true << "after";
        QTest::newRow("enclosed message in base64 is no message")
            << mixed + "--b\r\nContent-Type: message/rfc822\r\nContent-Transfer-Encoding: base64\r\n\r\n"
                       "Q29udGVudC1UeXBlOiB0ZXh0L3BsYWluDQoNCmlubmVy\r\n--b--\r\n"
            << true << "";
        QTest::newRow("top-level message/rfc822")
            << QByteArray("Content-Type: message/rfc822\r\n\r\nSubject: inner\r\nContent-Type: text/plain\r\n\r\ninside\r\n")
            << true << "inside\r\n";
        QTest::newRow("single part of any type gives its content")
            << QByteArray("Content-Type: image/png\r\nContent-Disposition: attachment\r\n\r\nraw\r\n") << true << "raw\r\n";
        QTest::newRow("lf line ends throughout")
            << QByteArray("Content-Type: multipart/mixed; boundary=b\n\n--b\nContent-Type: text/plain\n\nlf body\n--b--\n")
            << true << "lf body";
        // Declined: GMime decides these in ways of its own.
        QTest::newRow("boundary inside a line")
            << mixed + "--b\r\n\r\nsee --b\r\n--b--\r\n" << false << "see --b";
        QTest::newRow("comment in Content-Type")
            << QByteArray("Content-Type: multipart/mixed (x); boundary=b\r\n\r\n--b\r\n\r\nc\r\n--b--\r\n") << false << "c";
        QTest::newRow("second Content-Type")
            << QByteArray("Content-Type: text/html\r\nContent-Type: text/plain\r\n\r\nx\r\n") << false << "x\r\n";
        QTest::newRow("header name with a blank before its colon")
            << QByteArray("Content-Type : multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\nc\r\n--b--\r\n") << false
            << "c";
        QTest::newRow("boundary line cuts a part's header block short")
            << mixed + "--b\r\nContent-Type: text/plain\r\n--b\r\n\r\nx\r\n--b--\r\n" << false << "";
        QTest::newRow("long line that begins like a boundary line")
            << mixed + "--b\r\n\r\nx\r\n--b" + QByteArray(200, ' ') + "y\r\n--b--\r\n" << false
            << "x\r\n--b" + QString(200, QLatin1Char(' ')) + "y";
        QTest::newRow("header name too long to be sure of")
            << mixed + "--b\r\n" + QByteArray(1500, 'X') + ": y\r\n\r\nz\r\n--b--\r\n" << false << "z";
        QTest::newRow("RFC 2231 boundary")
            << QByteArray("Content-Type: multipart/mixed; boundary*=''b\r\n\r\n--b\r\n\r\nc\r\n--b--\r\n") << false << "c";
        QTest::newRow("bare CR in the header block")
            << QByteArray("Subject: a\rb\r\n\r\nbody\r\n") << false << "body\r\n";
        QTest::newRow("no end of the header block") << QByteArray("Subject: only") << false << "";
    }

    void corners()
    {
        QFETCH(QByteArray, raw);
        QFETCH(bool, taken);
        QFETCH(QString, body);
        bool t = false;
        const QString diff = disagreement(raw, cutsOf(raw), &t);
        QVERIFY2(diff.isEmpty(), qPrintable(diff));
        QCOMPARE(t, taken);
        QCOMPARE(message::read_message(raw).body, body);
    }

    // The first bytes of a message decide only where the chosen part ends
    // at a boundary line that ends inside them.
    void prefixDecides_data()
    {
        QTest::addColumn<int>("cutAfter"); // bytes of the message after the marker kept
        QTest::addColumn<bool>("decided");
        QTest::newRow("closing boundary line whole") << 7 << true;
        QTest::newRow("closing boundary line without its line end") << 6 << false;
        QTest::newRow("boundary line cut") << 3 << false;
        QTest::newRow("cut inside the part") << -3 << false;
    }
    void prefixDecides()
    {
        QFETCH(int, cutAfter);
        QFETCH(bool, decided);
        const QByteArray raw = "Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\ntext\r\n--b--\r\nepilogue\r\n";
        const int marker = raw.indexOf("text\r\n") + 6;
        const auto s = read_message_prefix_streaming(raw.left(marker + cutAfter));
        QVERIFY(s);
        QCOMPARE(bool(*s), decided);
        if (decided)
            QCOMPARE((*s)->body, QStringLiteral("text"));
    }
};

QTEST_GUILESS_MAIN(TestStreamReader)
#include "TestStreamReader.moc"
