/*
 * Counts the rows the results table shows and draws them as two bar charts, one by mail domain and
 * one by the month or year last seen. Changes in the model or of the data kind mark the counts
 * stale and start a timer; when it fires, or when the window is shown, refresh counts every shown
 * row again and redraws. Both draw methods read only the counts kept from the last refresh, so a
 * theme change redraws without counting. Each drawing clears its chart and builds new series and
 * axes.
 */
#include "app/summaryview.h"

#include "app/theme.h"
#include "session/resultsmodel.h"
#include "utils/translating.h"

#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtCharts/QBarCategoryAxis>
#include <QtCharts/QBarSeries>
#include <QtCharts/QBarSet>
#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QHorizontalBarSeries>
#include <QtCharts/QValueAxis>

using namespace QtCharts;

namespace {


QString number(int n)
{
    // Grouped as the user's locale does it: 12345 reads "12,345" in American English.
    return QLocale().toString(n);
}

QChartView *chartView(QWidget *parent, const char *name)
{
    auto *chart = new QChart;
    chart->setAnimationOptions(QChart::NoAnimation);  // redrawn every second while a run goes on
    chart->legend()->hide();
    chart->setBackgroundRoundness(0);
    // The view takes ownership of the chart, and the parent that of the view.
    auto *view = new QChartView(chart, parent);
    view->setObjectName(QLatin1String(name));
    view->setRenderHint(QPainter::Antialiasing);
    view->setMinimumSize(420, 360);
    return view;
}

QLabel *note(QWidget *parent, const char *name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A count axis in whole numbers.
QValueAxis *countAxis(int max)
{
    // The axis ends at the scale's top rather than at max itself, and the tick count includes both
    // ends, so top and ticks have to come from the same scale for the labels to fall on its steps.
    const summary::Scale s = summary::scale_for(max, 6);
    auto *axis = new QValueAxis;
    axis->setRange(0, s.top);
    axis->setTickCount(s.ticks);
    axis->setLabelFormat(QStringLiteral("%d"));
    return axis;
}

// Takes a chart's series and axes away before it is drawn again.
void clearChart(QChart *chart)
{
    // The series go first, and the chart deletes them with their bar sets. removeAxis only hands
    // an axis back to the caller, so each one is deleted here; without that, every redraw would
    // leave its axes behind. The loop runs over the list axes() returned, which removing does not
    // change.
    chart->removeAllSeries();
    for (QAbstractAxis *a : chart->axes()) {
        chart->removeAxis(a);
        delete a;
    }
}

// The one set of bars a chart shows, in the theme's colours.
QBarSet *barSet(const ChartColors &c)
{
    auto *set = new QBarSet(QString());
    set->setColor(c.bar);
    set->setBorderColor(c.bar);
    set->setLabelColor(c.text);
    return set;
}

// The series added with its axes of names and of counts, in the theme's
// colours, grid lines across the counts only.
void addWithAxes(QChart *chart, QAbstractBarSeries *series, QBarCategoryAxis *names, Qt::Alignment namesAt,
                 QValueAxis *counts, Qt::Alignment countsAt, const ChartColors &c)
{
    // Series and axes must belong to the chart before attachAxis can join them, hence the
    // attaching at the end. An axis left unattached would not scale the bars.
    chart->addSeries(series);
    for (QAbstractAxis *a : {static_cast<QAbstractAxis *>(names), static_cast<QAbstractAxis *>(counts)}) {
        a->setLabelsBrush(c.text);
        a->setLinePenColor(c.axis);
        a->setGridLineColor(c.grid);
    }
    names->setGridLineVisible(false);
    chart->addAxis(names, namesAt);
    chart->addAxis(counts, countsAt);
    series->attachAxis(names);
    series->attachAxis(counts);
}

} // namespace

SummaryDialog::SummaryDialog(const ResultsModel *model, LastSeen lastSeen, const QString &theme, QWidget *parent)
    : QDialog(parent), m_model(model), m_lastSeen(std::move(lastSeen)), m_theme(theme)
{
    setObjectName(QStringLiteral("SummaryDialog"));
    setWindowTitle(tr_("Summary"));
    setModal(false);
    m_overview = note(this, "label_summary");
    m_domainView = chartView(this, "chart_domains");
    m_domainNote = note(this, "label_domains");
    m_timeView = chartView(this, "chart_months");
    m_timeNote = note(this, "label_months");
    style(m_domainView->chart());
    style(m_timeView->chart());

    auto *charts = new QHBoxLayout;
    auto *domains = new QVBoxLayout;
    domains->addWidget(m_domainView, 1);
    domains->addWidget(m_domainNote);
    auto *times = new QVBoxLayout;
    times->addWidget(m_timeView, 1);
    times->addWidget(m_timeNote);
    // Domains are long words: their chart gets the wider half.
    charts->addLayout(domains, 3);
    charts->addLayout(times, 2);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_overview);
    layout->addLayout(charts, 1);
    layout->addWidget(buttons);
    resize(1180, 640);

    // Single shot, and invalidate never restarts it while it runs: a steady stream of changes
    // cannot keep pushing the refresh back. If it fires while the window is hidden, nothing is
    // counted and m_stale stays set for showEvent to find.
    m_timer.setSingleShot(true);
    m_timer.setInterval(kRefreshMs);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (isVisible() && m_stale) refresh();
    });
    connect(model, &QAbstractItemModel::modelReset, this, &SummaryDialog::invalidate);
    connect(model, &QAbstractItemModel::layoutChanged, this, &SummaryDialog::invalidate);
    connect(model, &QAbstractItemModel::rowsInserted, this, &SummaryDialog::invalidate);
    connect(model, &QAbstractItemModel::rowsRemoved, this, &SummaryDialog::invalidate);
    // A check box ticked changes nothing counted.
    connect(model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &, const QModelIndex &, const QVector<int> &roles) {
                // Only a change that names the check state and nothing else is skipped. An empty
                // role list, by which Qt means that any role may have changed, still invalidates.
                if (roles != QVector<int>{Qt::CheckStateRole}) invalidate();
            });
}

void SummaryDialog::setKind(matchers::DataKind kind)
{
    if (kind == m_kind) return;
    m_kind = kind;
    invalidate();
}

void SummaryDialog::setTheme(const QString &theme)
{
    if (theme == m_theme) return;
    m_theme = theme;
    // Styling comes before drawing, since setting a chart's theme also recolours the series and
    // axes it holds; the redraw then puts in new ones with the window's colours.
    style(m_domainView->chart());
    style(m_timeView->chart());
    drawDomains();  // the bars and axes carry colours too
    drawTimes();
}

void SummaryDialog::invalidate()
{
    m_stale = true;
    // Within a second of the first change, however many follow.
    if (!m_timer.isActive()) m_timer.start();
}

void SummaryDialog::showEvent(QShowEvent *event)
{
    // Catches up on changes that came while the window was hidden, without waiting for the timer.
    QDialog::showEvent(event);
    if (m_stale) refresh();
}

void SummaryDialog::refresh()
{
    // Cleared before counting, so that a change reported from here on marks the counts stale
    // again.
    m_stale = false;
    ++m_refreshes;
    QElapsedTimer took;
    took.start();
    summary::Counter counter(QTimeZone::systemTimeZone());
    const bool addresses = m_kind == matchers::DataKind::Email;
    const int rows = m_model->shownCount();
    // The same row number goes to the model and to m_lastSeen, so that callback must count rows as
    // the model shows them. Without a callback the values are still counted, just with no time.
    for (int r = 0; r < rows; ++r)
        counter.add(m_model->text(r, ResultsModel::Data), addresses, m_lastSeen ? m_lastSeen(r) : std::nullopt);
    m_counts = counter.counts(kTopDomains, kMaxMonthBars);
    m_overview->setText(m_counts.values == 0 ? tr_("No values to count: the table shows none.")
                                             : tr_("{} values, as the table shows them (its filter applies).", {number(m_counts.values)}));
    drawDomains();
    drawTimes();
    // A table of a million rows takes a good part of a second to count: the
    // window then counts less often, so that a run's table stays lively.
    m_timer.setInterval(int(std::max<qint64>(kRefreshMs, 4 * took.elapsed())));
}

void SummaryDialog::style(QChart *chart) const
{
    // The chart's own theme first (axis and grid pens), then the window's palette.
    const bool dark = m_theme == QLatin1String("dark");
    chart->setTheme(dark ? QChart::ChartThemeDark : QChart::ChartThemeLight);
    const ChartColors c = theme_chart_colors(m_theme);
    chart->setBackgroundBrush(c.background);
    chart->setBackgroundPen(QPen(c.axis));
    chart->setTitleBrush(c.text);
    QFont title = font();
    title.setBold(true);
    chart->setTitleFont(title);
}

void SummaryDialog::drawDomains()
{
    QChart *chart = m_domainView->chart();
    // Cleared before the early returns below, so neither a hidden chart nor an empty one keeps
    // bars from the previous counts.
    clearChart(chart);
    const bool addresses = m_kind == matchers::DataKind::Email;
    m_domainView->setVisible(addresses);
    if (!addresses) {
        m_domainNote->setText(tr_("Domains belong to e-mail addresses: for zip codes and phone numbers only the chart of when they were last seen is shown."));
        m_domainNote->show();
        return;
    }
    const std::vector<summary::DomainCount> &domains = m_counts.domains;
    chart->setTitle(m_counts.domainCount > kTopDomains
                        ? tr_("Addresses per domain: the {} domains with the most", {number(kTopDomains)})
                        : tr_("Addresses per domain"));
    // The number of other domains is what the list leaves out: with 50 domains counted and 20
    // listed, the note speaks of 30. An empty text hides the label.
    m_domainNote->setText(m_counts.otherDomainValues > 0
                              ? tr_("{} more addresses in {} other domains.",
                                    {number(m_counts.otherDomainValues), number(m_counts.domainCount - int(domains.size()))})
                              : QString());
    m_domainNote->setVisible(!m_domainNote->text().isEmpty());
    // The axis below is sized from domains.front(), which needs at least one entry. The list
    // starts with the most frequent domain, so its first count is also the longest bar: 80 values
    // give 80 + 10 = 90 to scale for, 5 values give 6.
    if (domains.empty()) return;
    const ChartColors c = theme_chart_colors(m_theme);
    QBarSet *set = barSet(c);
    QStringList names;
    // Drawn from the bottom up: the most frequent last, on top.
    for (auto it = domains.rbegin(); it != domains.rend(); ++it) {
        *set << it->values;
        names << it->domain;
    }
    auto *series = new QHorizontalBarSeries;
    series->append(set);
    series->setLabelsVisible(true);
    series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    series->setBarWidth(0.7);
    auto *axisY = new QBarCategoryAxis;
    axisY->append(names);
    // Room for the count beside the longest bar.
    QValueAxis *axisX = countAxis(domains.front().values + std::max(1, domains.front().values / 8));
    addWithAxes(chart, series, axisY, Qt::AlignLeft, axisX, Qt::AlignBottom, c);
}

void SummaryDialog::drawTimes()
{
    QChart *chart = m_timeView->chart();
    clearChart(chart);
    const bool years = m_counts.step == summary::Step::Year;
    chart->setTitle(years ? tr_("Values last seen, by year") : tr_("Values last seen, by month"));
    m_timeNote->setText(m_counts.undated > 0 ? tr_("{} values with no known sending time are not in this chart.", {number(m_counts.undated)})
                                             : QString());
    m_timeNote->setVisible(!m_timeNote->text().isEmpty());
    // Values without a time can leave no bars at all; the title and the note above are set by then
    // and stay.
    if (m_counts.bars.empty()) return;
    const ChartColors c = theme_chart_colors(m_theme);
    QBarSet *set = barSet(c);
    QStringList names;
    int most = 0;
    const QLocale locale;
    // Up to six labels stand upright, month above year; from seven on they are turned by 90
    // degrees and kept on one line. The quotes in the date format keep the line break tag from
    // being read as date fields.
    const bool upright = m_counts.bars.size() <= 6;
    for (const summary::Bar &b : m_counts.bars) {
        *set << b.values;
        most = std::max(most, b.values);
        // A few months with the year on a line of its own; more turned on
        // their side (labels too wide are cut short).
        names << (years ? QString::number(b.start.year())
                        : locale.toString(b.start, upright ? QStringLiteral("MMM'<br>'yyyy") : QStringLiteral("MMM yyyy")));
    }
    auto *series = new QBarSeries;
    series->append(set);
    series->setBarWidth(0.8);
    // A count above each bar while there is room for it.
    series->setLabelsVisible(m_counts.bars.size() <= 12);
    series->setLabelsPosition(QAbstractBarSeries::LabelsOutsideEnd);
    auto *axisX = new QBarCategoryAxis;
    axisX->append(names);
    if (!upright) axisX->setLabelsAngle(-90);
    // Headroom is added only when the counts are drawn above the bars: a highest bar of 40 asks
    // for 45 with up to 12 bars, and for 40 with more.
    QValueAxis *axisY = countAxis(most + (series->isLabelsVisible() ? std::max(1, most / 8) : 0));
    addWithAxes(chart, series, axisX, Qt::AlignBottom, axisY, Qt::AlignLeft, c);
}
