// The pool of texts: every text reads back as added, across the ends of
// blocks of every size, with lengths of two units and a text longer than a
// block; a shelf taken from the pool reads the texts placed so far after
// the pool took more and after it was cleared; and a search through the
// texts' memory answers for each text asked about as QString::contains.
#include "utils/textpool.h"

#include <QRandomGenerator>
#include <QtTest>

class TestTextPool : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void textsReadBack()
    {
        QRandomGenerator rng(3);
        QStringList added;
        TextPool pool;
        const auto add = [&](const QString &text) {
            QCOMPARE(pool.add(text), quint32(added.size()));
            added << text;
        };
        for (int i = 0; i < 50000; ++i) {
            // Empty texts, a length above 65,535 and one above a block's
            // 4,194,304 units among texts of up to 300, through the small
            // first blocks into full ones (made ready on another thread).
            const int size = i == 5000 ? 70000 : i == 12000 ? (1 << 22) + 10 : int(rng.bounded(300));
            QString text = QString::number(i);
            text += QString(size, QChar(u'a' + i % 26));
            text.resize(size);
            add(text);
        }
        QCOMPARE(pool.size(), size_t(added.size()));
        for (int i = 0; i < added.size(); ++i) QVERIFY2(pool.at(quint32(i)) == added.at(i), qPrintable(QString::number(i)));

        const TextShelf shelf = pool.shelf();
        std::vector<quint32> places;
        for (int i = 0; i < added.size(); ++i) places.push_back(pool.place(quint32(i)));
        for (int i = 0; i < 1000; ++i) pool.add(QStringLiteral("later %1").arg(i));
        pool.clear();
        QCOMPARE(pool.size(), size_t(0));
        QCOMPARE(pool.add(QStringLiteral("again")), 0u);
        QVERIFY(pool.at(0) == QLatin1String("again"));
        for (int i = 0; i < added.size(); ++i) QVERIFY2(shelf.at(places[size_t(i)]) == added.at(i), qPrintable(QString::number(i)));
    }

    // Texts of random lengths (empty ones, and lengths whose units are
    // characters a needle looks for: 115 is "s") over the ends of the first
    // blocks, in an alphabet of case forms (the Kelvin sign is "k", "ſ" is
    // "s", "ς" and "Σ" are "σ"); needles of one to four characters; every
    // text asked about, or every third.
    void searchAgreesWithQt()
    {
        QRandomGenerator rng(5);
        const QString alphabet = QStringLiteral("sSkK\u212A\u017Fσςςé É0@.-_ 中");
        const auto randomText = [&](int len) {
            QString t;
            for (int i = 0; i < len; ++i) t += alphabet.at(int(rng.bounded(alphabet.size())));
            return t;
        };
        TextPool pool;
        QStringList texts;
        for (int i = 0; i < 3000; ++i) {
            if (i % 7 == 0) {
                // Its length is "s", "k" or "@", none of them in it.
                texts << QString(QList<int>{115, 107, 64}.at(i % 3), QChar(u'é'));
            } else {
                texts << randomText(i % 11 == 0 ? 0 : int(rng.bounded(40)));
            }
            pool.add(texts.last());
        }
        for (int round = 0; round < 200; ++round) {
            const QString needle = randomText(1 + int(rng.bounded(4)));
            const textsearch::Needle n(needle);
            if (!n.plain()) continue;
            const size_t begin = rng.bounded(100), end = pool.size() - rng.bounded(100);
            const bool everyThird = round % 2 == 1;
            const auto asked = [&](size_t id) { return !everyThird || id % 3 == 0; };
            std::vector<int> answers(pool.size(), -1);
            pool.search(n, begin, end, asked, [&](size_t id, bool holds) {
                QVERIFY(answers[id] == -1);
                answers[id] = holds;
            });
            for (size_t id = 0; id < pool.size(); ++id) {
                const int expected = id >= begin && id < end && asked(id) ? int(texts.at(int(id)).contains(needle, Qt::CaseInsensitive)) : -1;
                QVERIFY2(answers[id] == expected,
                         qPrintable(QStringLiteral("needle \"%1\", text %2 \"%3\"").arg(needle).arg(id).arg(texts.at(int(id)))));
            }
        }
    }
};

QTEST_APPLESS_MAIN(TestTextPool)
#include "TestTextPool.moc"
