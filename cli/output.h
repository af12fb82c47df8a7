#pragma once
// Where sorvadel-cli's values go: standard output as JSON lines or CSV, or a
// file written as the window exports (the same rows, header and writers);
// either at the end of the run, when the values' figures are final.
#include "cli/arguments.h"
#include "mail/extract/runreport.h"
#include "session/exportplan.h"
#include "session/resultsmodel.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <optional>

namespace cli {

// The keys of a JSON line and the header of CSV on standard output, in the
// table's column order.
extern const char *const kResultKeys[ResultsModel::kColumns];

// A row as one JSON object on one line, LF at the end: the table's texts,
// "messages" a number, the moments in ISO 8601 in UTC ("" when unknown).
QByteArray json_line(const ResultRows &rows, int row);

// Keeps the values as the window's results hold them, with their figures as
// they change, and hands them over when the run has ended: the figures are
// final only then.
class ResultSink {
public:
    ResultSink() = default;
    virtual ~ResultSink() = default;
    ResultSink(const ResultSink &) = delete;
    ResultSink &operator=(const ResultSink &) = delete;
    // false: the output holds no more values (the run should stop).
    virtual bool add(const FoundItem &item);
    void figures(const std::vector<FiguresUpdate> &changed);
    // The run ended; false and the reason when the values were not saved.
    virtual bool finish(QString *error) = 0;
    void setKind(matchers::DataKind kind) { m_rows.setKind(kind); }

protected:
    ResultsModel m_rows;
};

// JSON lines or CSV (guarded like the window's CSV files, with a header
// row of the keys) on `out`, every value in the order found, when the run
// has ended.
class StreamSink : public ResultSink {
public:
    StreamSink(OutputFormat format, std::FILE *out);
    bool finish(QString *error) override;

private:
    OutputFormat m_format;
    std::FILE *m_out;
};

// Saved at the end as the window's export saves the checked rows.
class FileSink : public ResultSink {
public:
    explicit FileSink(const ExportTarget &target);
    bool add(const FoundItem &item) override;
    bool finish(QString *error) override;
    // More values were found than the format holds (nothing is saved).
    bool overflowed() const { return m_overflow; }

private:
    ExportTarget m_target;
    std::optional<int> m_limit;
    bool m_overflow = false;
};

// Where --output saves: a known extension (.xlsx, .xls, .csv, .vcf) gives
// the format, as in the window's save dialog; any other name gets .xlsx added.
ExportTarget output_target(const QString &typed);
// Whether a file can be saved at that path (its folder exists and takes a
// new file, and the path is no folder); the reason when not. Nothing is
// left behind.
bool can_write(const QString &path, QString *error);

} // namespace cli
