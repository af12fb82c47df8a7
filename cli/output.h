#pragma once
// Where sorvadel-cli's values go: standard output as JSON lines or CSV, each
// value as it is found; or a file saved at the end of the run, written as
// the window exports (the same rows, header and writers).
#include "cli/arguments.h"
#include "mail/extract/runreport.h"
#include "session/exportplan.h"
#include "session/resultsmodel.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QStringList>

#include <cstdio>
#include <memory>
#include <optional>

namespace cli {

// The keys of a JSON line and the header of CSV on standard output, in the
// table's column order.
extern const char *const kResultKeys[8];

// A value's cells in the table's column order: data, label, subject, from,
// to, cc, bcc, body; a header the message lacks reads "None".
QStringList found_cells(const FoundItem &item);
// A value as one JSON object on one line, LF at the end.
QByteArray json_line(const FoundItem &item);

class ResultSink {
public:
    virtual ~ResultSink() = default;
    // false: the output holds no more values (the run should stop).
    virtual bool add(const FoundItem &item) = 0;
    // The run ended; false and the reason when the values were not saved.
    virtual bool finish(QString *error) = 0;
};

// JSON lines or CSV (guarded like the window's CSV files, with a header
// row of the keys) on `out`, flushed now and then and at the end.
class StreamSink : public ResultSink {
public:
    StreamSink(OutputFormat format, std::FILE *out);
    bool add(const FoundItem &item) override;
    bool finish(QString *error) override;

private:
    void write(const QByteArray &bytes);

    OutputFormat m_format;
    std::FILE *m_out;
    QElapsedTimer m_sinceFlush;
    bool m_first = true;
};

// The values kept as the window's results hold them, saved at the end as
// the window's export saves the checked rows.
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
    ResultsModel m_rows;
    bool m_overflow = false;
};

// Where --output saves: a known extension (.xlsx, .xls, .csv) gives the
// format, as in the window's save dialog; any other name gets .xlsx added.
ExportTarget output_target(const QString &typed);
// Whether a file can be saved at that path (its folder exists and takes a
// new file, and the path is no folder); the reason when not. Nothing is
// left behind.
bool can_write(const QString &path, QString *error);

} // namespace cli
