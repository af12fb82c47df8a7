#pragma once
// Where an export goes and in which format. A name typed with a known
// extension (.xls, .xlsx, .csv, .vcf, in any case) is saved in that format, as
// typed; any other name gets the format of the filter chosen in the save
// dialog, and that format's extension added. And the rows each format holds.
#include "mail/extract/matchers.h"
#include "session/resultsexport.h"

#include <QDate>

#include <QString>

#include <optional>

struct ExportTarget {
    SheetFormat format = SheetFormat::Xls;
    QString path;
};

ExportTarget export_target(const QString &typedPath, SheetFormat chosen);

// The name an export is offered under: what was looked for and the day,
// "sorvadel-email-2025-03-14.xls" (kinds: email, zip, phone).
QString export_file_name(matchers::DataKind kind, const QDate &day, SheetFormat format);

// "xls", "csv", "xlsx", "vcf".
QString sheet_extension(SheetFormat format);
// The format of a known extension of the file name; none for any other.
std::optional<SheetFormat> sheet_format_of(const QString &path);
// Rows a file of the format holds below its header row; none: no limit.
std::optional<int> sheet_row_limit(SheetFormat format);
// Whether a file of the format can hold values of the kind: an address book
// holds e-mail addresses and phone numbers, no zip codes.
bool format_holds_kind(SheetFormat format, matchers::DataKind kind);
