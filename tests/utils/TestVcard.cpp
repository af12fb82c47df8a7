// The address-book writer: escaping and folding as RFC 6350 has them, and
// files read back by an independent reader (vobject) with the same names,
// addresses and numbers.
#include "common/testenv.h"
#include "utils/vcard.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <QtTest>

class TestVcard : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void escapeAndFold_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("fnLines");  // the FN property as written
        QTest::newRow("plain") << "Ann Smith" << QByteArray("FN:Ann Smith\r\n");
        QTest::newRow("escapes") << "Smith, Ann; \\ the 2nd\r\nand\nmore"
                                 << QByteArray("FN:Smith\\, Ann\\; \\\\ the 2nd\\nand\\nmore\r\n");
        // 75 octets fit one line; the 76th starts a continuation line.
        QTest::newRow("75 octets") << QString(72, QLatin1Char('a')) << "FN:" + QByteArray(72, 'a') + "\r\n";
        QTest::newRow("76 octets") << QString(73, QLatin1Char('a')) << "FN:" + QByteArray(72, 'a') + "\r\n a\r\n";
        // Two-octet characters from an odd place: the cut falls before the
        // character that would not fit whole.
        QTest::newRow("two-octet characters")
            << QString(40, QChar(0xE4)) << "FN:" + QString(36, QChar(0xE4)).toUtf8() + "\r\n " + QString(4, QChar(0xE4)).toUtf8() + "\r\n";
        QTest::newRow("four-octet characters")
            << QString::fromUtf8("x") + QString::fromUtf8("😀").repeated(40)
            << "FN:x" + QString::fromUtf8("😀").repeated(17).toUtf8() + "\r\n " + QString::fromUtf8("😀").repeated(18).toUtf8() +
                   "\r\n " + QString::fromUtf8("😀").repeated(5).toUtf8() + "\r\n";
    }
    void escapeAndFold()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, fnLines);
        const QByteArray card = vcard::card(vcard::Kind::Email, QStringLiteral("ann@example.com"), name);
        QCOMPARE(card, "BEGIN:VCARD\r\nVERSION:4.0\r\n" + fnLines + "EMAIL:ann@example.com\r\nEND:VCARD\r\n");
        for (const QByteArray &line : card.split('\n')) {
            QVERIFY2(line.size() <= 76, line.constData());  // 75 octets and the CR
            QVERIFY(QString::fromUtf8(line).toUtf8() == line);  // whole characters
        }
    }

    // A file of both kinds read back: one card per contact, the name or
    // else the value as FN, the value as EMAIL or TEL, version 4.0, no N.
    void readBackByVobject()
    {
        SORVADEL_REQUIRE_PYTHON_MODULE("vobject", "python3-vobject");
        struct Contact {
            vcard::Kind kind;
            QString value;
            QString name;
        };
        const QList<Contact> contacts = {
            {vcard::Kind::Email, QStringLiteral("ann@example.com"), QStringLiteral("Ann Smith")},
            {vcard::Kind::Email, QStringLiteral("joerg@example.de"), QStringLiteral("Jörg Müller-Lüdenscheidt, Dr.; Büro \\ Nord")},
            {vcard::Kind::Email, QStringLiteral("plain@example.org"), QString()},
            {vcard::Kind::Email, QStringLiteral("long@example.jp"), QStringLiteral("山田太郎").repeated(12)},
            {vcard::Kind::Phone, QStringLiteral("(212) 555 0199"), QString()},
            {vcard::Kind::Phone, QStringLiteral("+49 30 5551234"), QString()},
        };
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("contacts.vcf"));
        vcard::Writer out(path);
        for (const Contact &c : contacts) out.add(c.kind, c.value, c.name);
        out.commit();

        const QByteArray bytes = testenv::readFile(path);
        QVERIFY(bytes.endsWith("END:VCARD\r\n"));
        QCOMPARE(bytes.count('\n'), bytes.count("\r\n"));
        QString error;
        const QJsonArray cards = testenv::readVcards(path, &error);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        QCOMPARE(cards.size(), contacts.size());
        for (int i = 0; i < contacts.size(); ++i) {
            const QJsonObject card = cards.at(i).toObject();
            const Contact &c = contacts.at(i);
            QCOMPARE(card.value(QStringLiteral("version")).toString(), QStringLiteral("4.0"));
            QCOMPARE(card.value(QStringLiteral("fn")).toArray(), QJsonArray{c.name.isEmpty() ? c.value : c.name});
            const bool email = c.kind == vcard::Kind::Email;
            QCOMPARE(card.value(QStringLiteral("email")).toArray(), email ? QJsonArray{c.value} : QJsonArray());
            QCOMPARE(card.value(QStringLiteral("tel")).toArray(), email ? QJsonArray() : QJsonArray{c.value});
            QVERIFY(!card.value(QStringLiteral("n")).toBool());
        }
    }

    // A writer that is not committed leaves nothing behind.
    void uncommittedLeavesNothing()
    {
        QTemporaryDir dir;
        {
            vcard::Writer out(dir.filePath(QStringLiteral("x.vcf")));
            out.add(vcard::Kind::Email, QStringLiteral("a@b.c"), QString());
        }
        QCOMPARE(testenv::fileNames(dir.path()), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestVcard)
#include "TestVcard.moc"
