#pragma once
// Saving the rows that export takes as a spreadsheet file.
#include "session/resultsmodel.h"
#include "session/sheetformat.h"

#include <functional>
#include <stdexcept>

// The progress callback asked to stop.
class ExportCancelled : public std::runtime_error {
public:
    ExportCancelled() : std::runtime_error("export cancelled") {}
};

// Writes the header row and then the rows to path, one sheet named "sheet"
// for .xls and .xlsx, every cell a text cell; CSV cells are guarded against
// being run as formulas. A .vcf file holds one card per row (no header):
// its name, else the value, and the value as e-mail address or phone number;
// rows of zip codes throw std::invalid_argument before anything is written
// (format_holds_kind says so beforehand). progress(rows written) is called now and then and
// may return false to stop: ExportCancelled is thrown and nothing is left
// on disk. Throws what the writers throw (a limit of the format, a failed
// write); any earlier file of that name then stays as it was. Needs no
// window and may run on any thread.
void export_rows(SheetFormat format, const QString &path, const QStringList &header, const ResultRows &rows,
                 const std::function<bool(int)> &progress = {});
