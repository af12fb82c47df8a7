// The pool of texts: every text reads back as added, across the ends of
// blocks of every size, with lengths of two units and a text longer than a
// block; and a shelf taken from the pool reads the texts placed so far after
// the pool took more and after it was cleared.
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
};

QTEST_APPLESS_MAIN(TestTextPool)
#include "TestTextPool.moc"
