#pragma once
// The Summary: a window beside the main one (not modal) with two charts of
// the values the results table shows (its filter applies, removed rows are
// left out): the domains of the e-mail addresses with the most addresses,
// and the values per month of their Last seen time. Counted again at most
// once a second while the table changes and the window is shown (less
// often when counting takes more than a quarter of that); zip codes
// and phone numbers get the time chart alone, with a word why.
#include "mail/extract/matchers.h"
#include "session/summary.h"

#include <QDialog>
#include <QTimer>

#include <functional>
#include <optional>

class QLabel;
class ResultsModel;
namespace QtCharts {
class QChart;
class QChartView;
}

class SummaryDialog : public QDialog {
    Q_OBJECT
public:
    static constexpr int kTopDomains = 20;
    static constexpr int kMaxMonthBars = 36;
    static constexpr int kRefreshMs = 1000;

    // A row's Last seen time (ms since the epoch, UTC), by its place in the
    // order shown; none when not known.
    using LastSeen = std::function<std::optional<qint64>(int shownRow)>;

    // `theme`: the theme's name (theme.h), which the charts' colours follow.
    SummaryDialog(const ResultsModel *model, LastSeen lastSeen, const QString &theme, QWidget *parent = nullptr);

    // What the rows' values are (the kind of the run that found them).
    void setKind(matchers::DataKind kind);
    // The charts take another theme's colours (chosen in Settings).
    void setTheme(const QString &theme);
    // Counts the rows and draws the charts now.
    void refresh();
    // Something counted changed: counted again within a second, if shown
    // (the table's own changes call this).
    void invalidate();

    // What was drawn last, and the charts (for tests).
    const summary::Counts &counts() const { return m_counts; }
    QtCharts::QChartView *domainView() const { return m_domainView; }
    QtCharts::QChartView *timeView() const { return m_timeView; }
    QLabel *overviewLabel() const { return m_overview; }
    QLabel *domainNote() const { return m_domainNote; }
    QLabel *timeNote() const { return m_timeNote; }
    // How often the rows were counted.
    int refreshes() const { return m_refreshes; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void drawDomains();
    void drawTimes();
    void style(QtCharts::QChart *chart) const;

    const ResultsModel *m_model;
    LastSeen m_lastSeen;
    QString m_theme;
    matchers::DataKind m_kind = matchers::DataKind::Email;
    summary::Counts m_counts;
    QTimer m_timer;
    bool m_stale = true;
    int m_refreshes = 0;
    QLabel *m_overview = nullptr;
    QtCharts::QChartView *m_domainView = nullptr;
    QLabel *m_domainNote = nullptr;
    QtCharts::QChartView *m_timeView = nullptr;
    QLabel *m_timeNote = nullptr;
};
