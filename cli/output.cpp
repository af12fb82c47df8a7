/*
 * Collects a run's values in a results model and writes them in one go at the end, to a stream or
 * through the window's export. add() takes a new value, figures() updates rows already held, and
 * finish() has to come last because it reads the rows as they then stand. When a file format is
 * full, add() answers false and finish() reports that instead of saving. The remaining functions
 * settle the --output target and probe whether it can be written.
 */
#include "cli/output.h"

#include "cli/clitext.h"
#include "session/resultsexport.h"
#include "text/exporttext.h"
#include "utils/csvwriter.h"
#include "utils/json2file.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace cli {

// Indexed by the model's column number, so the order must follow its columns; a key left out would
// leave a null pointer at the end.
const char *const kResultKeys[ResultsModel::kColumns] = {"data", "label",    "subject",    "from",      "to",  "cc",
                                                         "bcc",  "body",     "messages",   "first_seen", "last_seen", "name"};

QByteArray json_line(const ResultRows &rows, int row)
{
    // The ordered type keeps the keys in the order they are set, which is the column order. Line
    // feeds inside a text are escaped by dump(), so a row stays on one line.
    ordered_json o = ordered_json::object();
    for (int c = 0; c < ResultsModel::kColumns; ++c) {
        if (c == ResultsModel::Messages) o[kResultKeys[c]] = rows.messages(row);
        else o[kResultKeys[c]] = rows.cell(row, c).toStdString();
    }
    // Texts come from QString, always whole UTF-8; a broken one would still
    // give a line rather than an exception.
    return QByteArray::fromStdString(o.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace)) + '\n';
}

bool ResultSink::add(const FoundItem &item)
{
    m_rows.append(&item, 1);
    return true;
}

void ResultSink::figures(const std::vector<FiguresUpdate> &changed)
{
    m_rows.updateFigures(changed.data(), int(changed.size()));
}

StreamSink::StreamSink(OutputFormat format, std::FILE *out) : m_format(format), m_out(out)
{
}

bool StreamSink::finish(QString *error)
{
    // The result of fwrite is not looked at here: a failure stays recorded in the stream until the
    // ferror() check at the end.
    const auto write = [this](const QByteArray &bytes) { std::fwrite(bytes.constData(), 1, size_t(bytes.size()), m_out); };
    if (m_format == OutputFormat::Csv) {
        QStringList header;
        for (const char *k : kResultKeys) header << QLatin1String(k);
        write(csv_row(header));
    }
    // Unsorted, unfiltered, nothing removed: every value in the order found.
    const ResultRows rows = m_rows.checkedShownRows();
    QByteArray chunk;
    for (int r = 0; r < rows.size(); ++r) {
        if (m_format == OutputFormat::Csv) {
            QStringList cells = rows.row(r);
            for (QString &c : cells) c = csv_guard_formula(c);
            chunk += csv_row(cells);
        } else {
            chunk += json_line(rows, r);
        }
        if (chunk.size() >= (1 << 16)) {
            write(chunk);
            chunk.resize(0);
        }
    }
    write(chunk);
    // Flushing comes first, since bytes still in the buffer may fail only then.
    if (std::fflush(m_out) == 0 && !std::ferror(m_out)) return true;
    *error = tr_("The values could not be written to standard output.");
    return false;
}

FileSink::FileSink(const ExportTarget &target) : m_target(target), m_limit(sheet_row_limit(target.format))
{
}

bool FileSink::add(const FoundItem &item)
{
    // Checked before adding: with a limit of 100, a value arriving at a count of 99 is taken and
    // one arriving at 100 is refused. Without a limit the test is skipped.
    if (m_limit && m_rows.foundCount() >= *m_limit) {
        m_overflow = true;
        return false;
    }
    return ResultSink::add(item);
}

bool FileSink::finish(QString *error)
{
    if (m_overflow) {
        *error = tr_("A {} file holds at most {} rows below its header row, and the run found more, so it was stopped and nothing was saved. Save as .xlsx or .csv instead.",
                     {QStringLiteral(".") + sheet_extension(m_target.format), QString::number(*m_limit)});
        return false;
    }
    try {
        export_rows(m_target.format, m_target.path, result_captions(), m_rows.checkedShownRows());
    } catch (const std::exception &e) {
        *error = tr_("The file could not be saved: {}", {QString::fromUtf8(e.what())});
        return false;
    }
    return true;
}

ExportTarget output_target(const QString &typed)
{
    return export_target(typed, SheetFormat::Xlsx);
}

bool can_write(const QString &path, QString *error)
{
    const QFileInfo info(path);
    if (info.isDir()) {
        *error = tr_("“{}” is a folder.", {path});
        return false;
    }
    // The writers save beside the target and rename: the folder must take
    // a new file, and an existing file must be replaceable.
    const QString folder = info.absolutePath();
    // Opening the probe really creates a file in the folder; its destructor removes it again on
    // every return.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".sorvadel-cli-XXXXXX")));
    if (!QFileInfo(folder).isDir() || !probe.open() || (info.exists() && !info.isWritable())) {
        *error = tr_("“{}” cannot be written.", {path});
        return false;
    }
    return true;
}

} // namespace cli
