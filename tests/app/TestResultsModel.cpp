// The results model on its own: append, check, filter, sort and edit, and
// the rows that copy and export take (checked and shown, in the order shown);
// the values' figures as they change by index, sorted and filtered on, and
// the row feed that hands them over. A model tester checks every change
// signal on the way.
#include "session/resultsmodel.h"
#include "session/rowfeed.h"

#include <QAbstractItemModelTester>
#include <QtTest>

#include <QRandomGenerator>

#include <functional>
#include <memory>
#include <numeric>

namespace {

FoundItem item(const QString &data, const QString &label, const QString &subject)
{
    return FoundItem{data, label, subject, QStringLiteral("from@x"), QStringLiteral("to@x"), QStringLiteral("None"),
                     QStringLiteral("None"), QStringLiteral("body..."), {}};
}

// Found in this order.
QVector<FoundItem> found()
{
    return {item(QStringLiteral("ann@x.org"), QStringLiteral("INBOX"), QStringLiteral("Hello")),
            item(QStringLiteral("Bob@y.com"), QStringLiteral("Archive"), QStringLiteral("hello again")),
            item(QStringLiteral("carl@x.org"), QStringLiteral("INBOX"), QStringLiteral("Order 7")),
            item(QStringLiteral("ann2@z.net"), QStringLiteral("日本語"), QStringLiteral("Ünïcode Straße"))};
}

void append(ResultsModel &m, const QVector<FoundItem> &items)
{
    m.append(items.constData(), items.size());
}

QStringList shownValues(const ResultsModel &m)
{
    QStringList v;
    for (int r = 0; r < m.rowCount(); ++r) v << m.data(m.index(r, 0)).toString();
    return v;
}

QStringList values(const ResultRows &rows)
{
    QStringList v;
    for (int r = 0; r < rows.size(); ++r) v << rows.cell(r, 0);
    return v;
}

using Step = std::function<void(ResultsModel &)>;

constexpr qint64 kMarch5 = 1709634600000;  // 2024-03-05T10:30:00Z

ValueFigures figures(int messages, std::optional<qint64> first, std::optional<qint64> last, const QString &name = {})
{
    return ValueFigures{messages, first, last, name};
}

FoundItem withFigures(const QString &data, const ValueFigures &f)
{
    FoundItem i = item(data, QStringLiteral("INBOX"), QStringLiteral("s"));
    i.figures = f;
    return i;
}

// A row's key for a column as a plain sort sees it: unknown moments least.
qint64 numberOf(const ValueFigures &f, int column)
{
    if (column == ResultsModel::Messages) return f.messages;
    const std::optional<qint64> &m = column == ResultsModel::FirstSeen ? f.firstSeen : f.lastSeen;
    return m.value_or(std::numeric_limits<qint64>::min());
}

} // namespace

Q_DECLARE_METATYPE(Step)

class TestResultsModel : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void steps_data()
    {
        QTest::addColumn<Step>("step");
        QTest::addColumn<QStringList>("shown");    // data values in the order shown
        QTest::addColumn<QStringList>("exported"); // what copy and export take
        QTest::addColumn<int>("foundCount");
        const QStringList all = {"ann@x.org", "Bob@y.com", "carl@x.org", "ann2@z.net"};

        QTest::newRow("as found, all checked") << Step([](ResultsModel &) {}) << all << all << 4;
        QTest::newRow("one unchecked") << Step([](ResultsModel &m) { m.setData(m.index(1, 0), Qt::Unchecked, Qt::CheckStateRole); })
                                       << all << QStringList{"ann@x.org", "carl@x.org", "ann2@z.net"} << 4;
        QTest::newRow("filter ignores case") << Step([](ResultsModel &m) { m.setFilterText(QStringLiteral("X.ORG")); })
                                             << QStringList{"ann@x.org", "carl@x.org"} << QStringList{"ann@x.org", "carl@x.org"} << 4;
        QTest::newRow("filter looks at every column")
            << Step([](ResultsModel &m) { m.setFilterText(QStringLiteral("archive")); })
            << QStringList{"Bob@y.com"} << QStringList{"Bob@y.com"} << 4;
        QTest::newRow("filter, non-ASCII")
            << Step([](ResultsModel &m) { m.setFilterText(QStringLiteral("üNÏ")); })
            << QStringList{"ann2@z.net"} << QStringList{"ann2@z.net"} << 4;
        QTest::newRow("filter matching nothing") << Step([](ResultsModel &m) { m.setFilterText(QStringLiteral("zzz")); })
                                                 << QStringList() << QStringList() << 4;
        QTest::newRow("filter typed, widened, cleared")
            << Step([](ResultsModel &m) {
                   for (const char *t : {"h", "he", "hel", "hello a", "hel", "", "x.o", "x.or"})
                       m.setFilterText(QString::fromUtf8(t));
               })
            << QStringList{"ann@x.org", "carl@x.org"} << QStringList{"ann@x.org", "carl@x.org"} << 4;
        QTest::newRow("filter given again after new rows")
            << Step([](ResultsModel &m) {
                   m.setFilterText(QStringLiteral("x.org"));
                   m.setFilterText(QStringLiteral("y.com"));
                   append(m, {item(QStringLiteral("dan@x.org"), QStringLiteral("INBOX"), QString()),
                              item(QStringLiteral("eve@q.net"), QStringLiteral("x.org list"), QString())});
                   m.setFilterText(QStringLiteral("x.org"));
               })
            << QStringList{"ann@x.org", "carl@x.org", "dan@x.org", "eve@q.net"}
            << QStringList{"ann@x.org", "carl@x.org", "dan@x.org", "eve@q.net"} << 6;
        QTest::newRow("uncheck all acts on the rows shown")
            << Step([](ResultsModel &m) {
                   m.setFilterText(QStringLiteral("x.org"));
                   m.setAllShownChecked(false);
                   m.setFilterText(QString());
               })
            << all << QStringList{"Bob@y.com", "ann2@z.net"} << 4;
        QTest::newRow("sort by value, case-insensitive")
            << Step([](ResultsModel &m) { m.sort(0, Qt::AscendingOrder); })
            << QStringList{"ann2@z.net", "ann@x.org", "Bob@y.com", "carl@x.org"}
            << QStringList{"ann2@z.net", "ann@x.org", "Bob@y.com", "carl@x.org"} << 4;
        QTest::newRow("sort reversed") << Step([](ResultsModel &m) { m.sort(0, Qt::DescendingOrder); })
                                       << QStringList{"carl@x.org", "Bob@y.com", "ann@x.org", "ann2@z.net"}
                                       << QStringList{"carl@x.org", "Bob@y.com", "ann@x.org", "ann2@z.net"} << 4;
        QTest::newRow("equal texts keep the order found, both ways")
            << Step([](ResultsModel &m) { m.sort(1, Qt::DescendingOrder); })
            << QStringList{"ann2@z.net", "ann@x.org", "carl@x.org", "Bob@y.com"}
            << QStringList{"ann2@z.net", "ann@x.org", "carl@x.org", "Bob@y.com"} << 4;
        QTest::newRow("order found restored") << Step([](ResultsModel &m) {
                                                   m.sort(0, Qt::DescendingOrder);
                                                   m.sort(-1);
                                               })
                                              << all << all << 4;
        QTest::newRow("sorted and filtered, then appended")
            << Step([](ResultsModel &m) {
                   m.sort(0, Qt::AscendingOrder);
                   m.setFilterText(QStringLiteral("x.org"));
                   append(m, {item(QStringLiteral("dan@x.org"), QStringLiteral("INBOX"), QString()),
                              item(QStringLiteral("eve@q.net"), QStringLiteral("Sent"), QString()),
                              item(QStringLiteral("aaron@x.org"), QStringLiteral("INBOX"), QString()),
                              item(QStringLiteral("zed@o.net"), QStringLiteral("INBOX"), QString())});
               })
            << QStringList{"aaron@x.org", "ann@x.org", "carl@x.org", "dan@x.org"}
            << QStringList{"aaron@x.org", "ann@x.org", "carl@x.org", "dan@x.org"} << 8;
        QTest::newRow("checked rows of a sort, in the order shown")
            << Step([](ResultsModel &m) {
                   m.sort(2, Qt::AscendingOrder); // Hello, hello again, Order 7, Ünïcode
                   m.setRowsChecked({0, 2}, false);
               })
            << QStringList{"ann@x.org", "Bob@y.com", "carl@x.org", "ann2@z.net"}
            << QStringList{"Bob@y.com", "ann2@z.net"} << 4;
        QTest::newRow("edited cell, then filtered on")
            << Step([](ResultsModel &m) {
                   QVERIFY(m.setData(m.index(3, 2), QStringLiteral("edited subject")));
                   QVERIFY(!m.setData(m.index(3, 0), QStringLiteral("value"))); // values are not edited
                   m.setFilterText(QStringLiteral("EDITED"));
               })
            << QStringList{"ann2@z.net"} << QStringList{"ann2@z.net"} << 4;
        QTest::newRow("cleared") << Step([](ResultsModel &m) { m.clear(); }) << QStringList() << QStringList() << 0;
    }

    void steps()
    {
        QFETCH(Step, step);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, exported);
        QFETCH(int, foundCount);
        ResultsModel m;
        QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        append(m, found());
        step(m);
        QCOMPARE(shownValues(m), shown);
        QCOMPARE(values(m.checkedShownRows()), exported);
        QCOMPARE(m.foundCount(), foundCount);
        QCOMPARE(m.shownCount(), shown.size());
        QCOMPARE(m.checkedCount(), exported.size());
    }

    void cellsFlagsAndHeaders()
    {
        ResultsModel m;
        append(m, found());
        QCOMPARE(m.flags(m.index(0, 0)), Qt::ItemIsUserCheckable | Qt::ItemIsEnabled);
        QCOMPARE(m.flags(m.index(0, 7)), Qt::ItemIsSelectable | Qt::ItemIsEditable | Qt::ItemIsEnabled);
        QCOMPARE(m.data(m.index(0, 0), Qt::CheckStateRole).toInt(), int(Qt::Checked));
        QVERIFY(!m.data(m.index(0, 1), Qt::CheckStateRole).isValid());
        m.setHeaderCaptions({"Daten", "Label", "Betreff", "Von", "An", "Cc", "Bcc", "Text"});
        QCOMPARE(m.headerData(2, Qt::Horizontal).toString(), QStringLiteral("Betreff"));
        m.sort(0, Qt::DescendingOrder);
        // The row numbers are those of the order found.
        QCOMPARE(m.headerData(0, Qt::Vertical).toInt(), 3);
        m.setData(m.index(0, 3), QStringLiteral("edited"));
        const ResultRows rows = m.checkedShownRows();
        QCOMPARE(rows.row(0), (QStringList{"carl@x.org", "INBOX", "Order 7", "edited", "to@x", "None", "None", "body...", "0", "", "", ""}));
        // Taken rows do not follow later changes.
        m.setData(m.index(0, 3), QStringLiteral("again"));
        m.clear();
        QCOMPARE(rows.cell(0, 3), QStringLiteral("edited"));
    }

    // Many texts with long common beginnings (shorter and longer than the
    // sort's 18-unit keys, and than two of them), differing in case only, non-ASCII, folding into
    // ASCII (the Kelvin sign is "k", the long s "s") and beyond U+FFFF: the
    // order is that of a plain stable sort
    // on the folded texts, then the texts as written, then the order found,
    // both ways, and rows found later take the same places.
    void sortMatchesPlainSort()
    {
        QRandomGenerator rng(11);
        const QStringList parts = {"anna", "Anna", "anna.meyer", "ANNA.MEYER", "é", "É", "z", "0", "@", ".", "𐐀", "𐐨", "中",
                                   "k", "\u212A", "K", "s", "\u017F"};
        QVector<FoundItem> items;
        for (int i = 0; i < 3000; ++i) {
            QString v;
            for (int k = 0, n = 1 + int(rng.bounded(4)); k < n; ++k) v += parts.at(int(rng.bounded(parts.size())));
            items << item(v, QStringLiteral("L"), parts.at(int(rng.bounded(parts.size()))));
            if (rng.bounded(4) != 0) items.last().figures.name = parts.at(int(rng.bounded(parts.size()))) + parts.at(int(rng.bounded(parts.size())));
        }
        for (const int column : {0, 2, int(ResultsModel::Name)}) {
            for (const Qt::SortOrder order : {Qt::AscendingOrder, Qt::DescendingOrder}) {
                ResultsModel m;
                append(m, items.mid(0, 2000));
                m.sort(column, order);
                append(m, items.mid(2000));
                QVector<int> expected(items.size());
                std::iota(expected.begin(), expected.end(), 0);
                const auto text = [&](int i) {
                    return column == 0 ? items[i].data : column == 2 ? header_or_none(items[i].subject) : items[i].figures.name;
                };
                std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
                    int c = QString::compare(text(a).toCaseFolded(), text(b).toCaseFolded());
                    if (c == 0) c = QString::compare(text(a), text(b));
                    return order == Qt::AscendingOrder ? c < 0 : c > 0;
                });
                for (int r = 0; r < m.rowCount(); ++r)
                    QVERIFY2(m.foundIndex(r) == expected[r],
                             qPrintable(QStringLiteral("column %1, order %2, row %3: \"%4\", expected \"%5\"")
                                            .arg(column)
                                            .arg(order)
                                            .arg(r)
                                            .arg(m.text(r, column), text(expected[r]))));
            }
        }
    }

    // A sort by a column of texts keeps the rows' ranks for the next sort by
    // it (the other way); they are not taken once a text changed: rows
    // added, a cell edited, names changed, or the table cleared and filled
    // again with as many rows.
    void sortAgainAfterChanges()
    {
        ResultsModel m;
        // The model's order, and that of a plain stable sort of its texts.
        const auto check = [&m](int column, Qt::SortOrder order, const char *what) {
            QVector<int> expected;
            QHash<int, QString> textOf;
            for (int r = 0; r < m.rowCount(); ++r) {
                expected << m.foundIndex(r);
                textOf[m.foundIndex(r)] = m.text(r, column);
            }
            std::sort(expected.begin(), expected.end());
            std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
                int c = QString::compare(textOf[a].toCaseFolded(), textOf[b].toCaseFolded());
                if (c == 0) c = QString::compare(textOf[a], textOf[b]);
                return order == Qt::AscendingOrder ? c < 0 : c > 0;
            });
            QVector<int> shown;
            for (int r = 0; r < m.rowCount(); ++r) shown << m.foundIndex(r);
            QVERIFY2(shown == expected, what);
        };
        append(m, found());
        m.sort(0, Qt::AscendingOrder);
        m.sort(0, Qt::DescendingOrder);
        check(0, Qt::DescendingOrder, "the other way");
        m.clear();
        append(m, {item(QStringLiteral("zed@q"), QStringLiteral("b"), QStringLiteral("x")),
                   item(QStringLiteral("Amy@q"), QStringLiteral("a"), QStringLiteral("y")),
                   item(QStringLiteral("mo@q"), QStringLiteral("c"), QStringLiteral("z")),
                   item(QStringLiteral("amy@q"), QStringLiteral("a"), QStringLiteral("x"))});
        m.sort(0, Qt::AscendingOrder);
        check(0, Qt::AscendingOrder, "cleared and filled again");
        m.sort(2, Qt::AscendingOrder);
        m.setData(m.index(0, 2), QStringLiteral("zz"));
        m.sort(2, Qt::DescendingOrder);
        check(2, Qt::DescendingOrder, "a cell edited");
        m.sort(ResultsModel::Name, Qt::AscendingOrder);
        const std::vector<FiguresUpdate> names = {{0, figures(1, std::nullopt, std::nullopt, QStringLiteral("Nina"))},
                                                  {2, figures(1, std::nullopt, std::nullopt, QStringLiteral("anton"))}};
        m.updateFigures(names.data(), int(names.size()));
        m.sort(ResultsModel::Name, Qt::DescendingOrder);
        check(ResultsModel::Name, Qt::DescendingOrder, "names changed");
        m.sort(0, Qt::AscendingOrder);
        append(m, {item(QStringLiteral("b@q"), QStringLiteral("a"), QStringLiteral("x"))});
        m.sort(0, Qt::DescendingOrder);
        check(0, Qt::DescendingOrder, "a row added");
    }

    // A selected row stays selected on the same value when the rows are
    // sorted and when new rows take their places in a sort.
    void persistentIndexesFollowTheirRows()
    {
        ResultsModel m;
        append(m, found());
        const QPersistentModelIndex carl(m.index(2, 3));
        m.sort(0, Qt::DescendingOrder);
        QCOMPARE(carl.row(), 0);
        QCOMPARE(carl.column(), 3);
        append(m, {item(QStringLiteral("zoe@x.org"), QString(), QString()), item(QStringLiteral("abe@x.org"), QString(), QString())});
        QCOMPARE(m.data(m.index(carl.row(), 0)).toString(), QStringLiteral("carl@x.org"));
        QCOMPARE(carl.row(), 1);
        m.setFilterText(QStringLiteral("x.org")); // a new filter starts the view afresh
        QVERIFY(!carl.isValid());
    }

    void countsSignalled()
    {
        ResultsModel m;
        QSignalSpy counts(&m, &ResultsModel::countsChanged);
        append(m, found());
        m.setFilterText(QStringLiteral("ann"));
        m.setRowsChecked({0}, false);
        m.setAllShownChecked(true);
        QCOMPARE(counts.count(), 4);
        QCOMPARE(m.checkedCount(), 2);
    }

    // Texts shared by the rows of one message, or coming back often, are
    // kept once; equal texts in different places stay apart when edited.
    void textsKeptOnce()
    {
        ResultsModel m;
        QVector<FoundItem> items;
        for (int i = 0; i < 100; ++i)
            items << item(QStringLiteral("v%1").arg(i), i % 2 ? QStringLiteral("INBOX") : QStringLiteral("Sent"),
                          QStringLiteral("Subject %1").arg(i / 10));
        append(m, items);
        m.setData(m.index(5, 1), QStringLiteral("changed"));
        QCOMPARE(m.text(5, 1), QStringLiteral("changed"));
        QCOMPARE(m.text(7, 1), QStringLiteral("INBOX"));
        m.setFilterText(QStringLiteral("subject 3"));
        QCOMPARE(m.shownCount(), 10);
    }

    // The figures' cells: shown (the moments in local time, short format),
    // taken for files (ISO 8601 in UTC, digits), not editable but the name,
    // and an edited name stays when the run changes it again.
    void figureCells()
    {
        ResultsModel m;
        QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        const QVector<FoundItem> items = {withFigures(QStringLiteral("ann@x.org"), figures(3, kMarch5 - 86400000, kMarch5, QStringLiteral("Ann, \"A\""))),
                                          withFigures(QStringLiteral("bob@y.com"), figures(1, std::nullopt, std::nullopt))};
        append(m, items);
        const QString local = QLocale().toString(QDateTime::fromMSecsSinceEpoch(kMarch5), QLocale::ShortFormat);
        QCOMPARE(m.data(m.index(0, ResultsModel::Messages)).toString(), QStringLiteral("3"));
        QCOMPARE(m.data(m.index(0, ResultsModel::LastSeen)).toString(), local);
        QCOMPARE(m.data(m.index(0, ResultsModel::Name)).toString(), QStringLiteral("Ann, \"A\""));
        QCOMPARE(m.data(m.index(1, ResultsModel::FirstSeen)).toString(), QString());
        QCOMPARE(m.flags(m.index(0, ResultsModel::Messages)), Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        QVERIFY(!m.setData(m.index(0, ResultsModel::LastSeen), QStringLiteral("yesterday")));
        QCOMPARE(m.columnCount(), 12);
        QCOMPARE(m.headerData(11, Qt::Horizontal).toString(), QStringLiteral("Name"));

        ResultRows rows = m.checkedShownRows();
        QCOMPARE(rows.row(0).mid(8), (QStringList{"3", "2024-03-04T10:30:00Z", "2024-03-05T10:30:00Z", "Ann, \"A\""}));
        QCOMPARE(rows.row(1).mid(8), (QStringList{"1", "", "", ""}));
        QCOMPARE(rows.row(0).mid(0, 2), (QStringList{"ann@x.org", "INBOX"}));

        QVERIFY(m.setData(m.index(1, ResultsModel::Name), QStringLiteral("Robert")));
        const FiguresUpdate later[] = {{1, figures(2, kMarch5, kMarch5, QStringLiteral("Bob"))},
                                       {0, figures(4, kMarch5, kMarch5, QStringLiteral("Anna"))}};
        m.updateFigures(later, 2);
        rows = m.checkedShownRows();
        QCOMPARE(rows.row(1).mid(8), (QStringList{"2", "2024-03-05T10:30:00Z", "2024-03-05T10:30:00Z", "Robert"}));
        QCOMPARE(rows.name(0), QStringLiteral("Anna"));
        m.setFilterText(QStringLiteral("anna"));  // the name changed in place is tested anew
        QCOMPARE(shownValues(m), QStringList{"ann@x.org"});
    }

    // Sorted by a figure, both ways, the rows stand as a plain stable sort
    // of the figures puts them (unknown moments first going up, last going
    // down; equals in the order found), also after rows came in and after
    // figures changed by index, removed and filtered rows among them.
    void sortByFigures_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("order");
        for (const int c : {int(ResultsModel::Messages), int(ResultsModel::FirstSeen), int(ResultsModel::LastSeen)}) {
            QTest::addRow("column %d, up", c) << c << int(Qt::AscendingOrder);
            QTest::addRow("column %d, down", c) << c << int(Qt::DescendingOrder);
        }
    }
    void sortByFigures()
    {
        QFETCH(int, column);
        QFETCH(int, order);
        QRandomGenerator rng(7);
        const auto randomFigures = [&rng] {
            const auto moment = [&rng]() -> std::optional<qint64> {
                if (rng.bounded(8) == 0) return std::nullopt;
                return kMarch5 + qint64(rng.bounded(40)) * 3600000 - 20 * 3600000;
            };
            return figures(1 + int(rng.bounded(9)), moment(), moment());
        };
        QVector<FoundItem> items;
        std::vector<ValueFigures> truth;
        for (int i = 0; i < 240; ++i) {
            items << withFigures(QStringLiteral("v%1@x.org").arg(i), randomFigures());
            truth.push_back(items.last().figures);
        }
        ResultsModel m;
        // The signals checked once (the tester is slow: it reads every cell at each change).
        std::unique_ptr<QAbstractItemModelTester> tester;
        if (column == ResultsModel::Messages && order == Qt::AscendingOrder)
            tester = std::make_unique<QAbstractItemModelTester>(&m, QAbstractItemModelTester::FailureReportingMode::QtTest);
        append(m, items.mid(0, 160));
        m.sort(column, Qt::SortOrder(order));
        append(m, items.mid(160));
        QVERIFY(m.removeShownRows({3, 4, 5}) == 3);
        const QPersistentModelIndex kept(m.index(10, 1));
        const int keptFound = m.foundIndex(10);
        std::vector<FiguresUpdate> updates;
        for (int k = 0; k < 80; ++k) {
            const int i = int(rng.bounded(240));
            truth[size_t(i)] = randomFigures();
            updates.push_back({i, truth[size_t(i)]});
        }
        m.updateFigures(updates.data(), int(updates.size()));
        QCOMPARE(m.foundIndex(kept.row()), keptFound);  // a selection follows its row
        QCOMPARE(m.undoRemoval(), 3);

        // The filter as a person reads the cells: the value, the count and
        // the moments as the locale writes them.
        const auto passesFilter = [&](int i) {
            const QString needle = m.filterText();
            if (needle.isEmpty()) return true;
            const ValueFigures &f = truth[size_t(i)];
            QStringList cells{QStringLiteral("v%1@x.org").arg(i), QString::number(f.messages)};
            for (const auto &moment : {f.firstSeen, f.lastSeen})
                if (moment) cells << QLocale().toString(QDateTime::fromMSecsSinceEpoch(*moment), QLocale::ShortFormat);
            return cells.join(QLatin1Char('|')).contains(needle);
        };
        const auto check = [&](const QString &what) {
            QVector<int> expected;
            for (int i = 0; i < m.foundCount(); ++i)
                if (passesFilter(i)) expected << i;
            std::stable_sort(expected.begin(), expected.end(), [&](int a, int b) {
                const qint64 x = numberOf(truth[size_t(a)], column), y = numberOf(truth[size_t(b)], column);
                return order == Qt::AscendingOrder ? x < y : x > y;
            });
            QCOMPARE(m.rowCount(), expected.size());
            for (int r = 0; r < m.rowCount(); ++r)
                QVERIFY2(m.foundIndex(r) == expected[r], qPrintable(QStringLiteral("%1: row %2").arg(what).arg(r)));
        };
        check(QStringLiteral("after updates"));
        m.sort(-1);
        m.sort(column, Qt::SortOrder(order));
        check(QStringLiteral("sorted again"));

        // Filtered on a count: rows whose count changes come and go at once.
        m.setFilterText(QStringLiteral("7"));
        updates.clear();
        for (int i = 0; i < 240; i += 3) {
            truth[size_t(i)].messages = truth[size_t(i)].messages == 7 ? 2 : 7;
            updates.push_back({i, truth[size_t(i)]});
        }
        m.updateFigures(updates.data(), int(updates.size()));
        check(QStringLiteral("filtered"));
    }

    // The filter looks at the moments as shown and at the name, like any
    // other cell.
    void filterOnFigures()
    {
        ResultsModel m;
        const QVector<FoundItem> items = {withFigures(QStringLiteral("a@x"), figures(12, kMarch5, kMarch5, QStringLiteral("Zoë"))),
                                          withFigures(QStringLiteral("b@x"), figures(3, kMarch5 - 400LL * 86400000, kMarch5 - 400LL * 86400000)),
                                          withFigures(QStringLiteral("c@x"), figures(1, std::nullopt, std::nullopt))};
        append(m, items);
        const QString shown = m.text(0, ResultsModel::LastSeen);
        const QString year = m.text(1, ResultsModel::FirstSeen).left(4);
        m.setFilterText(shown);  // date and time, the blank between them included
        QCOMPARE(shownValues(m), QStringList{"a@x"});
        m.setFilterText(QStringLiteral("zOË"));
        QCOMPARE(shownValues(m), QStringList{"a@x"});
        m.setFilterText(QStringLiteral("12"));
        QCOMPARE(shownValues(m), QStringList{"a@x"});
        m.setFilterText(year);
        QVERIFY(shownValues(m).contains(QStringLiteral("b@x")) && !shownValues(m).contains(QStringLiteral("c@x")));
    }

    // Names that change again and again keep their rows' texts right, and
    // the space of those no longer used is taken back.
    void namesChangingOften()
    {
        ResultsModel m;
        QVector<FoundItem> items;
        for (int i = 0; i < 50; ++i) items << withFigures(QStringLiteral("v%1").arg(i), figures(1, std::nullopt, std::nullopt, QStringLiteral("n%1").arg(i)));
        append(m, items);
        QStringList names;
        for (int round = 0; round < 400; ++round) {
            std::vector<FiguresUpdate> updates;
            names.clear();
            for (int i = 0; i < 50; ++i) {
                names << (round % 3 == 2 ? QString() : QStringLiteral("name %1 of row %2, ").arg(round).arg(i).repeated(1 + (i + round) % 4));
                updates.push_back({i, figures(round, std::nullopt, std::nullopt, names.last())});
            }
            m.updateFigures(updates.data(), int(updates.size()));
        }
        const ResultRows rows = m.checkedShownRows();
        for (int i = 0; i < 50; ++i) {
            QCOMPARE(m.text(i, ResultsModel::Name), names.at(i));
            QCOMPARE(rows.name(i), names.at(i));
        }
        m.setFilterText(QStringLiteral("of row 7,"));
        QCOMPARE(shownValues(m), QStringList{"v7"});
    }

    // Figures come in by index, for rows in the table and rows still
    // waiting; however many arrive, the table hears of them once a turn.
    void feedHandsFiguresOver()
    {
        ResultsModel m;
        RowFeed feed(&m);
        for (int i = 0; i < 2000; ++i) feed.add(withFigures(QStringLiteral("v%1").arg(i), figures(1, kMarch5, kMarch5)));
        feed.flush();
        for (int i = 2000; i < 2100; ++i) feed.add(withFigures(QStringLiteral("v%1").arg(i), figures(1, kMarch5, kMarch5)));
        QSignalSpy changed(&m, &QAbstractItemModel::dataChanged);
        for (int round = 0; round < 50; ++round) {
            std::vector<FiguresUpdate> updates;
            for (int i = round; i < 2100; i += 50) updates.push_back({i, figures(2 + round, kMarch5, kMarch5 + round, QStringLiteral("N%1").arg(i))});
            feed.addFigures(updates);
        }
        feed.addFigures({{5000, figures(9, std::nullopt, std::nullopt)}});  // no such value: passed over
        QTRY_COMPARE(m.foundCount(), 2100);
        QTRY_COMPARE(m.figures(0).messages, 2u);
        QVERIFY2(changed.count() <= 2, qPrintable(QString::number(changed.count())));
        for (const int i : {0, 49, 1999, 2000, 2099}) {
            QCOMPARE(m.figures(i).messages, quint32(2 + i % 50));
            QCOMPARE(m.text(i, ResultsModel::Name), QStringLiteral("N%1").arg(i));
        }
        QCOMPARE(m.checkedShownRows().cell(2099, ResultsModel::LastSeen), QStringLiteral("2024-03-05T10:30:00Z"));
    }
};

QTEST_GUILESS_MAIN(TestResultsModel)
#include "TestResultsModel.moc"
