// The table's moments in local time: the same text as Qt's own short format
// in several languages and time zones (a zone that moves by half an hour,
// one at a quarter past, the days of the change to and from summer time),
// and the filter's answers the same as a plain search in that text, its
// quick "no moment holds it" never said of a stretch of some moment's text.
#include "utils/datetexts.h"

#include <QDateTime>
#include <QtTest>

#include <ctime>

namespace {

void useZone(const QByteArray &zone)
{
    qputenv("TZ", zone);
    ::tzset();
}

// Moments around this zone's changes of offset in 2024, and others.
QList<qint64> moments()
{
    QList<qint64> m;
    const qint64 base = QDateTime(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    for (qint64 t = base; t < base + 366LL * 86400000; t += 86400000LL * 7 + 3600000LL * 5 + 60000 * 7 + 13000) m << t;
    const QDateTime from(QDate(2024, 1, 1), QTime(0, 0), Qt::UTC);
    // Every quarter hour of the days around this zone's changes.
    QDateTime at = from;
    for (int days = 0; days < 366; ++days) {
        const QDateTime next = at.addDays(1);
        if (next.toLocalTime().offsetFromUtc() != at.toLocalTime().offsetFromUtc())
            for (qint64 t = at.toMSecsSinceEpoch(); t <= next.toMSecsSinceEpoch(); t += 450000) m << t;
        at = next;
    }
    m << 0 << -1 << -86400001 << QDateTime(QDate(1969, 12, 31), QTime(23, 59, 59), Qt::UTC).toMSecsSinceEpoch()
      << QDateTime(QDate(2099, 12, 31), QTime(23, 59, 59), Qt::UTC).toMSecsSinceEpoch();
    return m;
}

} // namespace

class TestDateTexts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void sameAsQt_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QString>("locale");
        QTest::newRow("Berlin, de") << QByteArray("Europe/Berlin") << "de_DE";
        QTest::newRow("New York, en_US") << QByteArray("America/New_York") << "en_US";
        QTest::newRow("St. John's, fr") << QByteArray("America/St_Johns") << "fr_FR";
        QTest::newRow("Adelaide, ja") << QByteArray("Australia/Adelaide") << "ja_JP";
        QTest::newRow("Kathmandu, zh") << QByteArray("Asia/Kathmandu") << "zh_CN";
        QTest::newRow("Moscow, ru") << QByteArray("Europe/Moscow") << "ru_RU";
        QTest::newRow("Sao Paulo, pt_BR") << QByteArray("America/Sao_Paulo") << "pt_BR";
        QTest::newRow("UTC, es") << QByteArray("UTC") << "es_ES";
    }
    void sameAsQt()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QString, locale);
        const QByteArray before = qgetenv("TZ");
        useZone(zone);
        const QLocale l(locale);
        LocalDateTexts texts(l);
        const QList<qint64> all = moments();
        QVERIFY(all.size() > 50);
        const QStringList needles = {QStringLiteral("4"), QStringLiteral("12"), QStringLiteral("3 1"),
                                     texts.text(all.at(3)).mid(2, 6), QStringLiteral("x"), QStringLiteral("gmail")};
        QVERIFY(!texts.mayHold(textsearch::Needle(QStringLiteral("@"))));
        for (const QString &n : needles) {
            const textsearch::Needle needle(n);
            texts.forgetNeedle();
            const bool may = texts.mayHold(needle);  // false: no moment holds it
            for (const qint64 ms : all) {
                const QString qt = l.toString(QDateTime::fromMSecsSinceEpoch(ms), QLocale::ShortFormat);
                QCOMPARE(texts.text(ms), qt);
                QVERIFY2(texts.holds(ms, needle) == qt.contains(n, Qt::CaseInsensitive),
                         qPrintable(QStringLiteral("\"%1\" in \"%2\"").arg(n, qt)));
                QVERIFY(may || !qt.contains(n, Qt::CaseInsensitive));
            }
        }
        // Whatever stretch of a moment's text a needle is, it may be held.
        for (const qint64 ms : all) {
            const QString qt = l.toString(QDateTime::fromMSecsSinceEpoch(ms), QLocale::ShortFormat);
            for (int k = 0; k + 3 <= qt.size(); ++k)
                QVERIFY2(texts.mayHold(textsearch::Needle(qt.mid(k, 3))), qPrintable(qt.mid(k, 3)));
        }
        if (before.isEmpty()) qunsetenv("TZ"); else qputenv("TZ", before);
        ::tzset();
    }
};

QTEST_GUILESS_MAIN(TestDateTexts)
#include "TestDateTexts.moc"
