// The searched text of a message, its value list, the run's filter and the
// records cut from a message.
#include "mail/extract/message.h"
#include "mail/extract/searchtext.h"

#include <QtTest>

using matchers::DataKind;
using searchtext::Fields;

// Qt Test carries table values between a _data slot and its test in a QVariant, so both types must
// be declared as metatypes before addColumn and QFETCH can use them.
Q_DECLARE_METATYPE(DataKind)
Q_DECLARE_METATYPE(Fields)

namespace {
// The fixture plants values for each kind: a five-digit code in the subject, an address in From
// and in To, and two phone numbers plus a nine-digit code in the body. Cc and Bcc are left absent
// so that the searched text has to show how it renders a missing header.
MessageTexts orderMessage()
{
    MessageTexts m;
    m.subject = QStringLiteral("Order 12345 shipped");
    m.from = QStringLiteral("Shop <orders@example.com>");
    m.to = QStringLiteral("ann@example.com");
    m.cc = std::nullopt;
    m.bcc = std::nullopt;
    m.body = QStringLiteral("Call 555-123-4567 or 555-1234.\r\nShip to 98765-4321.");
    return m;
}

Fields all()
{
    // The switches are positional, in the order subject, from, to, body, cc, bcc. MessageTexts is
    // filled in another order, with the body last, so the two lists can't be copied from one
    // another.
    return Fields{true, true, true, true, true, true};
}
} // namespace

class TestSearchText : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void build_data()
    {
        QTest::addColumn<Fields>("fields");
        QTest::addColumn<QString>("text");
        // Every chosen field is followed by a comma and a space, the last one included, so the
        // expected text ends in a separator.
        QTest::newRow("all") << all() << QStringLiteral("S, F, T, C, B, body, ");
        QTest::newRow("none") << Fields{} << QString();
        QTest::newRow("body only") << Fields{false, false, false, true, false, false} << QStringLiteral("body, ");
        // Cc and Bcc come before the body whatever the order of the switches.
        QTest::newRow("bcc and body") << Fields{false, false, false, true, false, true} << QStringLiteral("B, body, ");
        QTest::newRow("to and cc") << Fields{false, false, true, false, true, false} << QStringLiteral("T, C, ");
    }

    void build()
    {
        QFETCH(Fields, fields);
        QFETCH(QString, text);
        // Six different short texts, so that a swapped or missing field shows up directly in the
        // joined string.
        MessageTexts m{QStringLiteral("S"), QStringLiteral("F"), QStringLiteral("T"), QStringLiteral("C"),
                       QStringLiteral("B"), QStringLiteral("body")};
        QCOMPARE(searchtext::build(fields, m), text);
    }

    void wholeMessage_data()
    {
        QTest::addColumn<DataKind>("kind");
        QTest::addColumn<QStringList>("values");
        QTest::newRow("email") << DataKind::Email << QStringList{"orders@example.com", "ann@example.com"};
        // Values come in text order: 12345 from the subject, then the nine-digit code from the
        // body, kept as one value rather than cut to 98765.
        QTest::newRow("zip") << DataKind::Zip << QStringList{"12345", "98765-4321"};
        // The third value comes from inside the zip code: the last three digits of 98765 together
        // with -4321 have the shape of a short phone number. A phone match may therefore start in
        // the middle of a run of digits.
        QTest::newRow("phone") << DataKind::Phone << QStringList{"555-123-4567", "555-1234", "765-4321"};
    }

    void wholeMessage()
    {
        QFETCH(DataKind, kind);
        QFETCH(QStringList, values);
        const QString text = searchtext::build(all(), orderMessage());
        // The absent Cc and Bcc still take their places, each as the word None, and the line break
        // inside the body is passed through unchanged.
        QCOMPARE(text, QStringLiteral("Order 12345 shipped, Shop <orders@example.com>, ann@example.com, None, None, "
                                      "Call 555-123-4567 or 555-1234.\r\nShip to 98765-4321., "));
        QCOMPARE(searchtext::message_values(kind, text), values);
    }

    // A zip code opening the first chosen field stands at position 0.
    void zipAtStartOfField()
    {
        MessageTexts m = orderMessage();
        m.subject = QStringLiteral("12345 is the code");
        m.to = QStringLiteral("54321 ann@example.com");
        const Fields subjectTo{true, false, true, false, false, false};
        // The subject opens the text, so its 12345 has nothing in front of it and is not reported.
        // The 54321 opening To follows the separator after the subject, and is found.
        QCOMPARE(searchtext::message_values(DataKind::Zip, searchtext::build(subjectTo, m)), QStringList{"54321"});
        const Fields toOnly{false, false, true, false, false, false};
        // With To as the only field, the same 54321 moves to position 0 and the list comes back
        // empty.
        QCOMPARE(searchtext::message_values(DataKind::Zip, searchtext::build(toOnly, m)), QStringList());
    }

    void repeatsInOneMessage_data()
    {
        QTest::addColumn<DataKind>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("values");
        QTest::newRow("email case-blind, first spelling")
            << DataKind::Email << "Ann@Example.com, x@y.zz, ann@example.COM, x@y.zz, "
            << QStringList{"Ann@Example.com", "x@y.zz"};
        // The blank at the start gives the first 12345 a character before it, so it counts as a
        // match and there are three equal ones to reduce to one.
        QTest::newRow("zip exact") << DataKind::Zip << " 12345, 12345, 54321, 12345, "
                                   << QStringList{"12345", "54321"};
        // Phone numbers are compared as written: the hyphen and the blank make two values of the
        // same digits, and only the third entry is dropped as a repeat.
        QTest::newRow("phone exact: other separators differ")
            << DataKind::Phone << "555-1234, 555 1234, 555-1234, " << QStringList{"555-1234", "555 1234"};
    }

    void repeatsInOneMessage()
    {
        QFETCH(DataKind, kind);
        QFETCH(QString, text);
        QFETCH(QStringList, values);
        QCOMPARE(searchtext::message_values(kind, text), values);
    }

    void runFilter()
    {
        // admit returns true the first time a value is seen and false for a repeat. Email keys
        // ignore case, so three spellings of one address take a single entry and bob brings the
        // size to 2.
        searchtext::RunFilter email(DataKind::Email);
        QVERIFY(email.admit(QStringLiteral("Ann@Example.com")));
        QVERIFY(!email.admit(QStringLiteral("ann@example.com")));
        QVERIFY(!email.admit(QStringLiteral("ANN@EXAMPLE.COM")));
        QVERIFY(email.admit(QStringLiteral("bob@example.com")));
        QCOMPARE(email.size(), 2);
        email.clear();
        // After clear the address counts as new again.
        QVERIFY(email.admit(QStringLiteral("ann@example.com")));

        searchtext::RunFilter zip(DataKind::Zip);
        QVERIFY(zip.admit(QStringLiteral("12345")));
        QVERIFY(!zip.admit(QStringLiteral("12345")));
        // A nine-digit code is a value of its own even though its first five digits were already
        // admitted.
        QVERIFY(zip.admit(QStringLiteral("12345-6789")));

        // Places in the order first found, through the table's growth.
        searchtext::RunFilter many(DataKind::Email);
        // Round 0 inserts 20000 addresses and round 1 asks for them again in other case. Each must
        // give back the index from its first insertion, with first now false, so growing the table
        // may neither renumber nor lose entries.
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < 20000; ++i) {
                const auto place = many.place((round == 0 ? QStringLiteral("P%1@Example.com") : QStringLiteral("p%1@example.COM")).arg(i));
                QCOMPARE(place.index, i);
                QCOMPARE(place.first, round == 0);
            }
        QCOMPARE(many.size(), 20000);
        // Keys in Latin-1, in UTF-16 and longer than a block of keys.
        const QString wide = QStringLiteral("bj\u00f6rn@\u4f8b\u3048.jp"), latin = QStringLiteral("zo\u00eb@example.com"),
                      longKey = QString(70000, QLatin1Char('x')) + QStringLiteral("@example.com");
        for (const QString &v : {wide, latin, longKey}) QVERIFY(many.admit(v));
        // Upper-casing also changes the accented letters, so the filter has to fold case beyond
        // ASCII to recognise these as repeats.
        for (const QString &v : {wide.toUpper(), latin.toUpper(), longKey.toUpper()}) QVERIFY(!many.admit(v));
        // Checks that an ordinary key can still be stored after the oversized one.
        QVERIFY(many.admit(QStringLiteral("after@example.com")));
        // The loop used indexes 0 to 19999 and wide took 20000, so latin stands at 20001. Asking
        // for its place must not add an entry.
        QCOMPARE(many.place(latin).index, 20001);
    }

    void records()
    {
        MessageTexts m = orderMessage();
        // Forty characters, so the expected subject is the first thirty followed by three dots.
        m.subject = QStringLiteral("0123456789").repeated(4);
        const ProgressInfo p = message::make_progress_info(m, 3, 42);
        QCOMPARE(p.subject, QStringLiteral("012345678901234567890123456789..."));
        QCOMPARE(p.id, 3);
        QCOMPARE(p.total, 42);
        QCOMPARE(header_or_none(p.from), header_or_none(m.from));

        m.subject = std::nullopt;
        // The dots are added even when nothing was cut: an absent subject becomes None and then
        // gets them too.
        QCOMPARE(message::make_progress_info(m, 1, 1).subject, QStringLiteral("None..."));

        // Code points, not UTF-16 units: a pair is never split.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80"); // U+1F600
        // Each emoji takes two UTF-16 units. Thirty of them make 60 units, so a cut counted in
        // units would keep only fifteen.
        m.subject = emoji.repeated(40);
        QCOMPARE(message::make_progress_info(m, 1, 1).subject, emoji.repeated(30) + QStringLiteral("..."));

        // The emoji is the 150th code point but occupies units 150 and 151. The body limit of 150
        // must keep it whole and drop only the tail.
        m.body = QStringLiteral("x").repeated(149) + emoji + QStringLiteral("tail");
        const FoundItem f = message::make_found_item(QStringLiteral("v"), QStringLiteral("INBOX"), m);
        QCOMPARE(f.body, QStringLiteral("x").repeated(149) + emoji + QStringLiteral("..."));
        // Unlike the progress record, the found item keeps the subject at full length, here all
        // forty emoji.
        QCOMPARE(header_or_none(f.subject), header_or_none(m.subject));
        QCOMPARE(header_or_none(f.cc), QStringLiteral("None"));
        QCOMPARE(f.label, QStringLiteral("INBOX"));
        // Bodies below the limit get the dots as well, and an empty body yields the dots alone.
        m.body = QStringLiteral("twenty characters!!!");
        QCOMPARE(message::make_found_item(QString(), QString(), m).body, m.body + QStringLiteral("..."));
        m.body.clear();
        QCOMPARE(message::make_found_item(QString(), QString(), m).body, QStringLiteral("..."));
    }
};

// Runs under a QCoreApplication, which is enough because these tests touch no GUI classes.
QTEST_GUILESS_MAIN(TestSearchText)
#include "TestSearchText.moc"
