// The filter's case-insensitive substring search: a table of cases, and the
// same answers as QString::contains(..., Qt::CaseInsensitive) on generated
// texts that put matches at every offset of the vectorised steps.
#include "utils/textsearch.h"

#include <QRandomGenerator>
#include <QtTest>

class TestTextSearch : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void cases_data()
    {
        QTest::addColumn<QString>("needle");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("found");
        QTest::newRow("empty needle") << "" << "" << true;
        QTest::newRow("ascii any case") << "ExAmple" << "ann@EXAMPLE.com" << true;
        QTest::newRow("at the very end") << "com" << "0123456789abcdefghij.COM" << true;
        QTest::newRow("cut off at the end") << "comx" << "0123456789abcdefghij.com" << false;
        QTest::newRow("longer than text") << "abcdef" << "abc" << false;
        QTest::newRow("first char often, rest never") << "ab" << QString(100, QLatin1Char('a')) << false;
        QTest::newRow("accented") << "ÉTÉ" << "un été chaud" << true;
        QTest::newRow("Kelvin sign") << "k" << QStringLiteral("5 \u212A") << true;
        QTest::newRow("final sigma") << "Σ" << "λόγος" << true;
        QTest::newRow("cjk") << "東京" << "営業所 東京都" << true;
        QTest::newRow("needle with a surrogate") << "𐐨x" << "a𐐀X" << true; // Deseret, folded
        QTest::newRow("surrogate text, plain needle") << "b" << "😀😀B" << true;
        QTest::newRow("no sharp-s expansion") << "ss" << "Straße" << false;
    }
    void cases()
    {
        QFETCH(QString, needle);
        QFETCH(QString, text);
        QFETCH(bool, found);
        QCOMPARE(textsearch::Needle(needle).foundIn(text), found);
        QCOMPARE(text.contains(needle, Qt::CaseInsensitive), found); // the reference agrees
    }

    void agreesWithQt()
    {
        QRandomGenerator rng(7);
        const QString alphabet = QStringLiteral("aAbBkK\u212Aσςςé É0@.-_ 中");
        auto randomText = [&](int len) {
            QString s;
            for (int i = 0; i < len; ++i) s += alphabet.at(rng.bounded(alphabet.size()));
            return s;
        };
        for (int round = 0; round < 3000; ++round) {
            const QString needle = randomText(1 + rng.bounded(4));
            const QString text = randomText(rng.bounded(40));
            const textsearch::Needle n(needle);
            QVERIFY2(n.foundIn(text) == text.contains(needle, Qt::CaseInsensitive),
                     qPrintable(QStringLiteral("needle \"%1\" text \"%2\"").arg(needle, text)));
        }
    }

    void implies()
    {
        const textsearch::Needle abc(QStringLiteral("ABC")), ab(QStringLiteral("ab")), x(QStringLiteral("x"));
        QVERIFY(abc.implies(ab));
        QVERIFY(!ab.implies(abc));
        QVERIFY(!abc.implies(x));
        QVERIFY(x.implies(textsearch::Needle()));
    }
};

QTEST_GUILESS_MAIN(TestTextSearch)
#include "TestTextSearch.moc"
