// What makes a value a contact: names read from address headers, sending
// times from Date headers, and the figures of a run. GMime reads the same
// headers as a second opinion.
// GMime (glib) first: Qt's keyword macros would break its headers.
#include <gmime/gmime.h>

#include "common/fakeimap.h"
#include "common/testenv.h"
#include "mail/extract/contacts.h"
#include "mail/extract/driver.h"
#include "utils/netstate.h"

#include <QDateTime>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>

using contacts::NamedAddress;

Q_DECLARE_METATYPE(matchers::DataKind)

namespace {

QString pairs(const std::vector<NamedAddress> &list)
{
    QStringList out;
    for (const NamedAddress &a : list) out << a.name + QStringLiteral(" <") + a.address + QLatin1Char('>');
    return out.join(QStringLiteral(" | "));
}

// GMime's reading of the same address list: names and addresses.
QString gmimePairs(const QByteArray &value)
{
    QStringList out;
    InternetAddressList *list = internet_address_list_parse(nullptr, value.constData());
    if (!list) return QString();
    std::function<void(InternetAddressList *)> walk = [&](InternetAddressList *l) {
        for (int i = 0; i < internet_address_list_length(l); ++i) {
            InternetAddress *a = internet_address_list_get_address(l, i);
            if (INTERNET_ADDRESS_IS_GROUP(a)) {
                walk(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(a)));
                continue;
            }
            const char *name = internet_address_get_name(a);
            const QString addr = QString::fromUtf8(internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(a)));
            QString n = name ? QString::fromUtf8(name).simplified() : QString();
            if (n.compare(addr, Qt::CaseInsensitive) == 0) n.clear();
            out << n + QStringLiteral(" <") + addr + QLatin1Char('>');
        }
    };
    walk(list);
    g_object_unref(list);
    return out.join(QStringLiteral(" | "));
}

qint64 utc(int y, int mo, int d, int h, int mi, int s = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s), Qt::UTC).toMSecsSinceEpoch();
}

// A run's rows with their figures as the last reports left them.
struct Rows : extract::Sink {
    std::vector<FoundItem> rows;
    std::atomic<bool> stop{false};
    int stopAfter = 0;
    int progressed = 0;
    void progress(const ProgressInfo &) override
    {
        if (++progressed == stopAfter) stop = true;
    }
    void found(const FoundItem &f) override { rows.push_back(f); }
    void figures(const std::vector<FiguresUpdate> &changed) override
    {
        for (const FiguresUpdate &u : changed) rows.at(size_t(u.index)).figures = u.figures;
    }
    QStringList table() const
    {
        QStringList out;
        for (const FoundItem &f : rows)
            out << QStringLiteral("%1|%2|%3|%4|%5")
                       .arg(f.data)
                       .arg(f.figures.messages)
                       .arg(f.figures.firstSeen ? contacts::iso_utc(*f.figures.firstSeen) : QString())
                       .arg(f.figures.lastSeen ? contacts::iso_utc(*f.figures.lastSeen) : QString())
                       .arg(f.figures.name);
        return out;
    }
};

QByteArray crlf(QByteArray s)
{
    return s.replace("\n", "\r\n");
}

// The fixture mailbox: one address under two spellings of its name and in
// capitals in some copies, an encoded name, a message without a Date header
// (the scripted server gives it the INTERNALDATE 2024-03-05 10:02), several
// time zones; the scripted server's Archive holds every message again (the
// same EMAILID), which counts once.
QList<QByteArray> fixture()
{
    return {
        crlf("Date: Tue, 5 Mar 2024 10:30:00 +0100\nFrom: \"Ann Lee\" <ann@example.com>\nTo: bob@example.com\n"
             "Subject: one\n\nCall 555-123-4567.\n"),
        crlf("Date: Wed, 6 Mar 2024 08:00:00 -0500\nFrom: Ann <ANN@Example.com>\nTo: \"Bob B.\" <bob@example.com>\n"
             "Subject: two\n\nStill 555-123-4567, or 555-765-4321.\n"),
        crlf("From: =?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?= <jm@example.de>\nTo: ann@example.com (Ann Lee)\n"
             "Subject: three\n\nno date here\n"),
        crlf("Date: Mon, 1 Jan 2024 09:00:00 +0900\nFrom: \"Bob B.\" <Bob@Example.com>\n"
             "To: \"Ann Lee\" <ann@example.com>, Ann <ann@example.com>\nSubject: four\n\nJ\xc3\xbcrgen wrote to jm@example.de.\n"),
    };
}

} // namespace

class TestContacts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        g_mime_init();
        testenv::trustTestCa();
    }

    // Address lists as mail programs write them; where GMime reads them the
    // same way it says so too.
    void addressLists_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("gmimeAgrees");
        QTest::newRow("name and address") << QByteArray("Ann Lee <ann@example.com>") << "Ann Lee <ann@example.com>" << true;
        QTest::newRow("bare address") << QByteArray("ann@example.com") << " <ann@example.com>" << true;
        QTest::newRow("quoted with a comma") << QByteArray("\"Lee, Ann\" <ann@example.com>, bob@example.com")
                                             << "Lee, Ann <ann@example.com> |  <bob@example.com>" << true;
        QTest::newRow("escaped quote") << QByteArray("\"Ann \\\"A\\\" Lee\" <ann@example.com>") << "Ann \"A\" Lee <ann@example.com>"
                                       << true;
        QTest::newRow("encoded name") << QByteArray("=?UTF-8?B?SsO8cmdlbiBNw7xsbGVy?= <jm@example.de>")
                                      << QString::fromUtf8("Jürgen Müller <jm@example.de>") << true;
        QTest::newRow("encoded words in quotes") << QByteArray("\"=?ISO-8859-1?Q?Ren=E9?=\" <rene@example.fr>")
                                                 << QString::fromUtf8("René <rene@example.fr>") << true;
        QTest::newRow("name in a comment") << QByteArray("ann@example.com (Ann Lee)") << "Ann Lee <ann@example.com>" << false;
        QTest::newRow("group") << QByteArray("Team: Ann <ann@example.com>, bob@example.com;, carl@example.com")
                               << "Ann <ann@example.com> |  <bob@example.com> |  <carl@example.com>" << true;
        QTest::newRow("folded") << QByteArray("Ann\r\n Lee <ann@example.com>,\r\n\tBob <bob@example.com>")
                                << "Ann Lee <ann@example.com> | Bob <bob@example.com>" << true;
        QTest::newRow("name repeating the address") << QByteArray("\"ann@example.com\" <ann@example.com>")
                                                    << " <ann@example.com>" << true;
        QTest::newRow("single quotes") << QByteArray("'Ann Lee' <ann@example.com>") << "Ann Lee <ann@example.com>" << false;
        QTest::newRow("empty and broken") << QByteArray(",, <> , undisclosed-recipients:;") << "" << true;
    }
    void addressLists()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, expected);
        QFETCH(bool, gmimeAgrees);
        QCOMPARE(pairs(contacts::parse_address_list(value)), expected);
        if (gmimeAgrees) QCOMPARE(gmimePairs(value), expected);
    }

    // Date headers in the forms mail carries, to UTC; GMime's reading agrees
    // wherever it reads one.
    void dates_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<qint64>("expected");  // -1: none
        QTest::newRow("RFC 5322") << QByteArray("Tue, 5 Mar 2024 10:30:00 +0100") << utc(2024, 3, 5, 9, 30);
        QTest::newRow("west of UTC") << QByteArray("Mon, 4 Mar 2024 23:10:05 -0800 (PST)") << utc(2024, 3, 5, 7, 10, 5);
        QTest::newRow("no weekday, no seconds") << QByteArray("5 Mar 2024 10:30 +0000") << utc(2024, 3, 5, 10, 30);
        QTest::newRow("named zone") << QByteArray("Tue, 05 Mar 2024 10:30:00 EST") << utc(2024, 3, 5, 15, 30);
        QTest::newRow("two-digit year") << QByteArray("Fri, 31 Dec 99 23:59:59 GMT") << utc(1999, 12, 31, 23, 59, 59);
        QTest::newRow("crossing a day") << QByteArray("Wed, 1 Jan 2025 01:00:00 +0530") << utc(2024, 12, 31, 19, 30);
        QTest::newRow("unknown zone read as UTC") << QByteArray("Tue, 5 Mar 2024 10:30:00 XYZ") << utc(2024, 3, 5, 10, 30);
        QTest::newRow("garbage") << QByteArray("yesterday, around noon") << qint64(-1);
        QTest::newRow("impossible date") << QByteArray("31 Feb 2024 10:00:00 +0000") << qint64(-1);
    }
    void dates()
    {
        QFETCH(QByteArray, value);
        QFETCH(qint64, expected);
        const std::optional<qint64> got = contacts::parse_date(value);
        QCOMPARE(got.value_or(-1), expected);
        if (expected < 0 || value.contains("XYZ")) return;
        GDateTime *g = g_mime_utils_header_decode_date(value.constData());
        QVERIFY(g);
        QCOMPARE(qint64(g_date_time_to_unix(g)) * 1000, expected);
        g_date_time_unref(g);
    }

    void internalDateAndIso()
    {
        QCOMPARE(contacts::parse_internal_date(" 5-Mar-2024 10:30:00 +0100").value_or(-1), utc(2024, 3, 5, 9, 30));
        QCOMPARE(contacts::parse_internal_date("17-Jul-1996 02:44:25 -0700").value_or(-1), utc(1996, 7, 17, 9, 44, 25));
        QVERIFY(!contacts::parse_internal_date("not a date"));
        QCOMPARE(contacts::iso_utc(utc(2024, 3, 5, 10, 30)), QStringLiteral("2024-03-05T10:30:00Z"));
    }

    // A run's book: a value counted once per message, the earliest and
    // latest times, the name most often written (the first on a tie), and
    // what changed handed to each reader once.
    void figureBook()
    {
        contacts::FigureBook b;
        b.seen(0, utc(2024, 3, 5, 10, 0), {"Ann Lee"});
        b.seen(1, std::nullopt, {});
        b.seen(0, utc(2023, 1, 1, 0, 0), {"Ann"});
        QCOMPARE(b.figures(0).name, QStringLiteral("Ann Lee"));  // a tie: the first seen
        b.seen(0, utc(2025, 1, 1, 0, 0), {"Ann"});
        QCOMPARE(b.figures(0).messages, 3);
        QCOMPARE(b.figures(0).name, QStringLiteral("Ann"));
        QCOMPARE(*b.figures(0).firstSeen, utc(2023, 1, 1, 0, 0));
        QCOMPARE(*b.figures(0).lastSeen, utc(2025, 1, 1, 0, 0));
        QVERIFY(!b.figures(1).firstSeen);
        QCOMPARE(b.takeChanged(contacts::FigureBook::Reports), (std::vector<int>{0, 1}));
        QVERIFY(b.takeChanged(contacts::FigureBook::Reports).empty());
        b.seen(1, utc(2024, 1, 1, 0, 0), {});
        QCOMPARE(b.takeChanged(contacts::FigureBook::Reports), (std::vector<int>{1}));
        QCOMPARE(b.takeChanged(contacts::FigureBook::Journal), (std::vector<int>{0, 1}));
        // The journal takes the names whose counts changed since it last took them.
        const auto text = [](const std::vector<contacts::FigureBook::NameCount> &names) {
            QStringList out;
            for (const auto &n : names) out << QStringLiteral("%1=%2").arg(n.name).arg(n.count);
            return out.join(QLatin1Char(','));
        };
        QCOMPARE(text(b.takeChangedNames(0)), QStringLiteral("Ann Lee=1,Ann=2"));
        QCOMPARE(text(b.takeChangedNames(0)), QString());
        b.seen(0, std::nullopt, {"Ann Lee", "A. Lee"});
        QCOMPARE(text(b.takeChangedNames(0)), QStringLiteral("Ann Lee=2,A. Lee=1"));
        QCOMPARE(text(b.names(0)), QStringLiteral("Ann Lee=2,Ann=2,A. Lee=1"));
        QCOMPARE(b.figures(0).name, QStringLiteral("Ann Lee"));  // drawn level: the first seen again
    }

    // The figures of a run over the fixture, worked out by hand, for e-mail
    // addresses and phone numbers; a run stopped and continued ends with
    // the same figures (the journal holds them).
    void figuresOfARun_data()
    {
        QTest::addColumn<matchers::DataKind>("kind");
        QTest::addColumn<int>("stopAfter");
        QTest::addColumn<QStringList>("expected");
        const QStringList emails{
            // m1, m2 (ANN@), m3 (To, a comment's name), m4 (To, twice): "Ann Lee" in 3, "Ann" in 2.
            "ann@example.com|4|2024-01-01T00:00:00Z|2024-03-06T13:00:00Z|Ann Lee",
            // m1 (no name), m2 and m4 "Bob B."
            "bob@example.com|3|2024-01-01T00:00:00Z|2024-03-06T13:00:00Z|Bob B.",
            // m3 (From, no Date: the INTERNALDATE), m4 (body, no name there)
            QString::fromUtf8("jm@example.de|2|2024-01-01T00:00:00Z|2024-03-05T10:02:00Z|Jürgen Müller")};
        const QStringList phones{"555-123-4567|2|2024-03-05T09:30:00Z|2024-03-06T13:00:00Z|",
                                 "555-765-4321|1|2024-03-06T13:00:00Z|2024-03-06T13:00:00Z|"};
        QTest::newRow("e-mail") << matchers::DataKind::Email << 0 << emails;
        QTest::newRow("e-mail, stopped and continued") << matchers::DataKind::Email << 2 << emails;
        QTest::newRow("phone") << matchers::DataKind::Phone << 0 << phones;
    }
    void figuresOfARun()
    {
        QFETCH(matchers::DataKind, kind);
        QFETCH(int, stopAfter);
        QFETCH(QStringList, expected);
        netstate::resetForTests();
        QTemporaryDir dir;
        QVERIFY(FakeImap::writeMaildir(dir.filePath("mail"), fixture()));
        FakeImap fake;
        QVERIFY(fake.start(QStringLiteral("mime,objectid"), FakeImap::Cert::Test, {"--maildir", dir.filePath("mail")}));
        extract::Settings s;
        s.endpoint.host = fake.host();
        s.endpoint.account = QStringLiteral("u");
        s.endpoint.credential = imap::Credential::appPassword(QStringLiteral("p"));
        s.labels = QStringList{QStringLiteral("INBOX"), QStringLiteral("Archive")};
        s.fields = searchtext::fields_from_letters(QStringLiteral("sftb"));
        s.kind = kind;
        s.journalPath = dir.filePath(QStringLiteral("journal.sqlite"));
        s.window = 1;
        Rows r;
        r.stopAfter = stopAfter;
        FinishResult f = extract::run(s, r, r.stop);
        if (stopAfter) {
            QVERIFY(f.end == RunEnd::Stopped);
            s.resume = true;
            Rows rest;
            f = extract::run(s, rest, rest.stop);
            r.rows = rest.rows;
        }
        QVERIFY(f.end == RunEnd::Completed);
        QCOMPARE(r.table(), expected);
    }
};

QTEST_GUILESS_MAIN(TestContacts)
#include "TestContacts.moc"
