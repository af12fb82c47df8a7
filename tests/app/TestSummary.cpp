// The Summary: its counts (domains, months of Last seen, the count axis)
// worked out by hand in tables, and its window offscreen: the charts drawn
// from the rows the table shows, zip and phone values without domains,
// counted again at most once a second, the dark theme's colours, and the
// main window's button that opens it beside itself.
#include "app/summaryview.h"
#include "app/theme.h"
#include "common/testenv.h"
#include "common/windowharness.h"
#include "session/resultsmodel.h"
#include "session/summary.h"
#include "utils/translating.h"

#include <QLabel>
#include <QtCharts/QAbstractBarSeries>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtTest>

#include <map>

using namespace QtCharts;

namespace {

qint64 ms(const char *iso)  // "2024-03-01T00:00:00Z" and the like
{
    const QDateTime t = QDateTime::fromString(QString::fromLatin1(iso), Qt::ISODateWithMs);
    Q_ASSERT(t.isValid());
    return t.toMSecsSinceEpoch();
}

using Bars = std::vector<summary::Bar>;
using Domains = std::vector<summary::DomainCount>;

FoundItem found(const QString &value)
{
    FoundItem f;
    f.data = value;
    f.label = QStringLiteral("INBOX");
    return f;
}

// What a bar chart shows: its categories and their values.
struct Drawn {
    QStringList categories;
    QList<qreal> values;
};

Drawn drawn(QChartView *view)
{
    Drawn d;
    const QList<QAbstractSeries *> series = view->chart()->series();
    if (series.isEmpty()) return d;
    auto *bars = qobject_cast<QAbstractBarSeries *>(series.first());
    for (QAbstractAxis *a : bars->attachedAxes())
        if (auto *c = qobject_cast<QBarCategoryAxis *>(a)) d.categories = c->categories();
    const QBarSet *set = bars->barSets().first();
    for (int i = 0; i < set->count(); ++i) d.values << set->at(i);
    return d;
}

} // namespace

Q_DECLARE_METATYPE(Bars)
Q_DECLARE_METATYPE(Domains)
Q_DECLARE_METATYPE(summary::Step)

namespace summary {
// For QCOMPARE's messages (found by the argument's namespace).
char *toString(const std::vector<Bar> &bars)
{
    QStringList out;
    for (const Bar &b : bars) out << QStringLiteral("%1:%2").arg(b.start.toString(Qt::ISODate)).arg(b.values);
    return qstrdup(qPrintable(out.join(QLatin1Char(' '))));
}
} // namespace summary

class TestSummary : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init() { translating.translated_text.reset(); }

    void domainOf_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("domain");
        QTest::newRow("plain") << "ann@example.com" << "example.com";
        QTest::newRow("capitals") << "Ann@Mail.Example.COM" << "mail.example.com";
        QTest::newRow("the last @ counts") << "\"a@b\"@example.org" << "example.org";
        QTest::newRow("no @") << "90210" << "";
        QTest::newRow("nothing after @") << "ann@" << "";
    }
    void domainOf()
    {
        QFETCH(QString, address);
        QFETCH(QString, domain);
        QCOMPARE(summary::domain_of(address), domain);
    }

    // The most addresses first, equal counts by name, domains compared
    // without regard to case; what is past the top is summed.
    void topDomains_data()
    {
        QTest::addColumn<QStringList>("addresses");
        QTest::addColumn<int>("top");
        QTest::addColumn<Domains>("domains");
        QTest::addColumn<int>("others");  // addresses in domains past the top
        QTest::addColumn<int>("domainCount");
        const QStringList mixed{"a@b.org", "c@A.com", "d@a.com", "e@z.net", "f@b.org", "g@a.COM", "h@y.net"};
        QTest::newRow("all listed") << mixed << 20 << Domains{{"a.com", 3}, {"b.org", 2}, {"y.net", 1}, {"z.net", 1}} << 0 << 4;
        QTest::newRow("ties by name, the rest summed") << mixed << 3 << Domains{{"a.com", 3}, {"b.org", 2}, {"y.net", 1}} << 1 << 4;
        QTest::newRow("none asked") << mixed << 0 << Domains{} << 7 << 4;
        QTest::newRow("values without a domain") << QStringList{"90210", "x@"} << 20 << Domains{} << 0 << 0;
    }
    void topDomains()
    {
        QFETCH(QStringList, addresses);
        QFETCH(int, top);
        QFETCH(Domains, domains);
        QFETCH(int, others);
        QFETCH(int, domainCount);
        summary::Counter c(QTimeZone::utc());
        for (const QString &a : addresses) c.add(a, true, std::nullopt);
        const summary::Counts counts = c.counts(top, 36);
        QCOMPARE(counts.values, addresses.size());
        QCOMPARE(counts.domains.size(), domains.size());
        for (size_t i = 0; i < domains.size(); ++i) {
            QCOMPARE(counts.domains[i].domain, domains[i].domain);
            QCOMPARE(counts.domains[i].values, domains[i].values);
        }
        QCOMPARE(counts.otherDomainValues, others);
        QCOMPARE(counts.domainCount, domainCount);
        QCOMPARE(counts.undated, addresses.size());
    }

    // A value counts in the month its Last seen falls in, in the zone the
    // user lives in; the months between the first and the last come with
    // none; past the number of bars allowed, years instead.
    void months_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QList<qint64>>("moments");
        QTest::addColumn<int>("maxBars");
        QTest::addColumn<summary::Step>("step");
        QTest::addColumn<Bars>("bars");
        const QList<qint64> turn{ms("2024-01-31T23:30:00Z"), ms("2024-02-01T00:30:00Z"), ms("2024-02-29T22:59:59.999Z"),
                                 ms("2024-02-29T23:00:00Z")};
        QTest::newRow("UTC") << QByteArray("UTC") << turn << 36 << summary::Step::Month
                             << Bars{{QDate(2024, 1, 1), 1}, {QDate(2024, 2, 1), 3}};
        // Berlin is an hour ahead in winter: 23:30 UTC is already February,
        // 23:00 UTC on the 29th already March.
        QTest::newRow("Berlin") << QByteArray("Europe/Berlin") << turn << 36 << summary::Step::Month
                                << Bars{{QDate(2024, 2, 1), 3}, {QDate(2024, 3, 1), 1}};
        // New York, five hours behind: everything falls a month early but
        // the last two.
        QTest::newRow("New York") << QByteArray("America/New_York") << turn << 36 << summary::Step::Month
                                  << Bars{{QDate(2024, 1, 1), 2}, {QDate(2024, 2, 1), 2}};
        // Summer time begins on 31 March: April starts at 22:00 UTC.
        QTest::newRow("Berlin, summer time")
            << QByteArray("Europe/Berlin") << QList<qint64>{ms("2024-03-31T21:59:59Z"), ms("2024-03-31T22:00:00Z")} << 36
            << summary::Step::Month << Bars{{QDate(2024, 3, 1), 1}, {QDate(2024, 4, 1), 1}};
        QTest::newRow("empty months between")
            << QByteArray("UTC") << QList<qint64>{ms("2023-11-15T12:00:00Z"), ms("2024-02-02T12:00:00Z")} << 4
            << summary::Step::Month
            << Bars{{QDate(2023, 11, 1), 1}, {QDate(2023, 12, 1), 0}, {QDate(2024, 1, 1), 0}, {QDate(2024, 2, 1), 1}};
        QTest::newRow("one month more than allowed: years")
            << QByteArray("UTC") << QList<qint64>{ms("2022-11-15T12:00:00Z"), ms("2023-05-01T00:00:00Z"), ms("2024-02-02T12:00:00Z")}
            << 15 << summary::Step::Year << Bars{{QDate(2022, 1, 1), 1}, {QDate(2023, 1, 1), 1}, {QDate(2024, 1, 1), 1}};
        QTest::newRow("before 1970") << QByteArray("UTC") << QList<qint64>{ms("1969-12-31T23:59:59Z")} << 36 << summary::Step::Month
                                     << Bars{{QDate(1969, 12, 1), 1}};
        QTest::newRow("no moment") << QByteArray("UTC") << QList<qint64>{} << 36 << summary::Step::Month << Bars{};
    }
    void months()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QList<qint64>, moments);
        QFETCH(int, maxBars);
        QFETCH(summary::Step, step);
        QFETCH(Bars, bars);
        QVERIFY(QTimeZone(zone).isValid());
        // Each order: the months already met must not decide wrongly for a
        // moment next to their edges.
        for (const bool reversed : {false, true}) {
            summary::Counter c{QTimeZone(zone)};
            QList<qint64> order = moments;
            if (reversed) std::reverse(order.begin(), order.end());
            for (const qint64 m : order) c.add(QStringLiteral("90210"), false, m);
            c.add(QStringLiteral("90211"), false, std::nullopt);
            const summary::Counts counts = c.counts(20, maxBars);
            QCOMPARE(counts.step, step);
            QCOMPARE(counts.bars, bars);
            QCOMPARE(counts.undated, 1);
            QCOMPARE(counts.values, moments.size() + 1);
            QVERIFY(counts.domains.empty());
        }
    }

    void scale_data()
    {
        QTest::addColumn<int>("max");
        QTest::addColumn<int>("top");
        QTest::addColumn<int>("ticks");
        QTest::newRow("nothing") << 0 << 1 << 2;
        QTest::newRow("one") << 1 << 1 << 2;
        QTest::newRow("three") << 3 << 3 << 4;
        QTest::newRow("seven: steps of 2") << 7 << 8 << 5;
        QTest::newRow("eleven: steps of 5") << 11 << 15 << 4;
        QTest::newRow("a hundred") << 100 << 100 << 6;
        QTest::newRow("123,456") << 123456 << 150000 << 4;
    }
    void scale()
    {
        QFETCH(int, max);
        QFETCH(int, top);
        QFETCH(int, ticks);
        QCOMPARE(summary::scale_for(max, 6), (summary::Scale{top, ticks}));
    }

    // The charts show the rows as the table shows them: its filter applies
    // and removed rows are left out; the most frequent domain on top.
    void chartsFollowTheTable()
    {
        ResultsModel model;
        std::map<QString, qint64> lastSeen{{"ann@a.com", ms("2024-01-10T10:00:00Z")}, {"bob@a.com", ms("2024-03-05T10:00:00Z")},
                                           {"cy@b.org", ms("2024-03-20T10:00:00Z")}, {"di@c.net", ms("2024-03-21T10:00:00Z")}};
        const std::vector<FoundItem> items{found("ann@a.com"), found("bob@a.com"), found("cy@b.org"), found("di@c.net"),
                                           found("eve@a.com")};  // no Last seen
        model.append(items.data(), int(items.size()));
        SummaryDialog dlg(&model, [&](int row) -> std::optional<qint64> {
            const auto it = lastSeen.find(model.text(row, ResultsModel::Data));
            return it == lastSeen.end() ? std::nullopt : std::optional<qint64>(it->second);
        }, QStringLiteral("light"));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QVERIFY(!dlg.isModal());
        const Drawn domains = drawn(dlg.domainView());
        // From the bottom up: equal counts by name from the top.
        QCOMPARE(domains.categories, (QStringList{"c.net", "b.org", "a.com"}));
        QCOMPARE(domains.values, (QList<qreal>{1, 1, 3}));
        QCOMPARE(dlg.domainView()->chart()->title(), QStringLiteral("Addresses per domain"));
        // A few months: the year below the month's name.
        const auto month = [](int m) { return QLocale().toString(QDate(2024, m, 1), QStringLiteral("MMM'<br>'yyyy")); };
        const Drawn months = drawn(dlg.timeView());
        QCOMPARE(months.categories, (QStringList{month(1), month(2), month(3)}));
        QCOMPARE(months.values, (QList<qreal>{1, 0, 3}));
        QCOMPARE(dlg.timeView()->chart()->title(), QStringLiteral("Values last seen, by month"));
        QCOMPARE(dlg.timeNote()->text(), QStringLiteral("1 values with no known sending time are not in this chart."));
        QVERIFY(dlg.overviewLabel()->text().startsWith(QLatin1String("5 values")));

        model.setFilterText(QStringLiteral("a.com"));
        dlg.refresh();
        QCOMPARE(drawn(dlg.domainView()).categories, QStringList{"a.com"});
        model.setFilterText(QString());
        QCOMPARE(model.removeShownRows({0, 1}), 2);  // ann and bob
        dlg.refresh();
        QCOMPARE(drawn(dlg.domainView()).values, (QList<qreal>{1, 1, 1}));
        QCOMPARE(drawn(dlg.timeView()).values, (QList<qreal>{2}));
        model.clear();
        dlg.refresh();
        QCOMPARE(dlg.domainView()->chart()->series().size(), 0);
        QCOMPARE(dlg.overviewLabel()->text(), QStringLiteral("No values to count: the table shows none."));
    }

    // Past twenty domains: the title says so and a note counts the rest.
    void twentyDomainsAndTheRest()
    {
        ResultsModel model;
        std::vector<FoundItem> items;
        for (int d = 0; d < 25; ++d)
            for (int n = 0; n <= d; ++n) items.push_back(found(QStringLiteral("u%1@d%2.example").arg(n).arg(d, 2, 10, QLatin1Char('0'))));
        model.append(items.data(), int(items.size()));
        SummaryDialog dlg(&model, nullptr, QStringLiteral("light"));
        dlg.refresh();
        const Drawn domains = drawn(dlg.domainView());
        QCOMPARE(domains.categories.size(), SummaryDialog::kTopDomains);
        QCOMPARE(domains.categories.last(), QStringLiteral("d24.example"));
        QCOMPARE(domains.categories.first(), QStringLiteral("d05.example"));
        QCOMPARE(dlg.domainView()->chart()->title(), QStringLiteral("Addresses per domain: the 20 domains with the most"));
        QCOMPARE(dlg.domainNote()->text(), QStringLiteral("15 more addresses in 5 other domains."));  // 1+2+3+4+5
    }

    // Zip codes and phone numbers have no domains: the time chart alone,
    // and a word why.
    void zipAndPhoneWithoutDomains()
    {
        ResultsModel model;
        const std::vector<FoundItem> items{found("90210"), found("10001")};
        model.append(items.data(), int(items.size()));
        SummaryDialog dlg(&model, [](int) { return std::optional<qint64>(ms("2024-05-05T05:05:05Z")); }, QStringLiteral("light"));
        dlg.setKind(matchers::DataKind::Zip);
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        QVERIFY(!dlg.domainView()->isVisible());
        QVERIFY(dlg.domainNote()->isVisible());
        QVERIFY(dlg.domainNote()->text().startsWith(QLatin1String("Domains belong to e-mail addresses")));
        QCOMPARE(drawn(dlg.timeView()).values, QList<qreal>{2});
        dlg.setKind(matchers::DataKind::Email);
        dlg.refresh();
        QVERIFY(dlg.domainView()->isVisible());
    }

    // Rows arriving many times a second are counted at most once a second
    // while the window is shown, and not at all while it is hidden.
    void countedAtMostOnceASecond()
    {
        ResultsModel model;
        SummaryDialog dlg(&model, nullptr, QStringLiteral("light"));
        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const int shown = dlg.refreshes();
        QElapsedTimer t;
        t.start();
        int n = 0;
        while (t.elapsed() < 2500) {
            const FoundItem f = found(QStringLiteral("v%1@x.example").arg(n++));
            model.append(&f, 1);
            QTest::qWait(20);
        }
        QVERIFY2(dlg.refreshes() - shown >= 1 && dlg.refreshes() - shown <= 3, qPrintable(QString::number(dlg.refreshes() - shown)));
        QTRY_COMPARE_WITH_TIMEOUT(dlg.counts().values, n, 2000);
        dlg.hide();
        const int hidden = dlg.refreshes();
        const FoundItem f = found(QStringLiteral("late@x.example"));
        model.append(&f, 1);
        QTest::qWait(SummaryDialog::kRefreshMs + 300);
        QCOMPARE(dlg.refreshes(), hidden);
        dlg.show();  // counted as it comes back
        QCOMPARE(dlg.counts().values, n + 1);
    }

    // The charts take the theme's colours, not Qt Charts' own.
    void darkTheme()
    {
        ResultsModel model;
        const FoundItem f = found(QStringLiteral("ann@a.com"));
        model.append(&f, 1);
        const ChartColors dark = theme_chart_colors(QStringLiteral("dark"));
        SummaryDialog dlg(&model, nullptr, QStringLiteral("dark"));
        dlg.refresh();
        for (QChartView *v : {dlg.domainView(), dlg.timeView()}) {
            QCOMPARE(v->chart()->backgroundBrush().color(), dark.background);
            QCOMPARE(v->chart()->titleBrush().color(), dark.text);
            QVERIFY(dark.background.lightnessF() < 0.2 && dark.text.lightnessF() > 0.8);
        }
        const auto *bars = qobject_cast<QAbstractBarSeries *>(dlg.domainView()->chart()->series().first());
        QCOMPARE(bars->barSets().first()->color(), dark.bar);
        for (QAbstractAxis *a : dlg.domainView()->chart()->axes()) QCOMPARE(a->labelsBrush().color(), dark.text);
    }

    // The results group's Summary button opens the window beside the main
    // one; a second click brings the same one back. Its kind is the run's.
    void openedFromTheResults()
    {
        testenv::WindowEnv env;
        env.writeConfig(R"({"firstrun": false})");
        HarnessWindow w;
        const QStringList labels{"INBOX"};
        w.loginthread_finished(LoginResult{true, labels, labels, std::nullopt, {3}, {true}});  // the results group is enabled
        QVERIFY(!w.summary());
        w.ui->comboBox_datatype->setCurrentIndex(1);  // zip codes, before any run: the table still counts as addresses
        w.extractthread_updateitemsign(found(QStringLiteral("ann@a.com")));
        w.ui->pushButton_summary->click();
        SummaryDialog *dlg = w.summary();
        QVERIFY(dlg && dlg->isVisible() && !dlg->isModal());
        QCOMPARE(dlg->parent(), &w);
        QCOMPARE(dlg->counts().values, 1);
        QCOMPARE(dlg->counts().domains.size(), size_t(1));
        dlg->close();
        w.ui->pushButton_summary->click();
        QCOMPARE(w.summary(), dlg);
        QVERIFY(dlg->isVisible());
    }
};

QTEST_MAIN(TestSummary)
#include "TestSummary.moc"
