#include "session/exportplan.h"

#include "utils/xlsxwriter.h"
#include "utils/xlswriter.h"

#include <QFileInfo>

QString sheet_extension(SheetFormat format)
{
    switch (format) {
    case SheetFormat::Xls: return QStringLiteral("xls");
    case SheetFormat::Csv: return QStringLiteral("csv");
    case SheetFormat::Xlsx: return QStringLiteral("xlsx");
    case SheetFormat::Vcf: return QStringLiteral("vcf");
    }
    return QString();
}

QString export_file_name(matchers::DataKind kind, const QDate &day, SheetFormat format)
{
    return QStringLiteral("sorvadel-%1-%2.%3")
        .arg(QLatin1String(matchers::kind_name(kind)), day.toString(QStringLiteral("yyyy-MM-dd")), sheet_extension(format));
}

std::optional<SheetFormat> sheet_format_of(const QString &path)
{
    const QString suffix = QFileInfo(path).suffix();
    for (const SheetFormat f : {SheetFormat::Xls, SheetFormat::Csv, SheetFormat::Xlsx, SheetFormat::Vcf})
        if (suffix.compare(sheet_extension(f), Qt::CaseInsensitive) == 0) return f;
    return std::nullopt;
}

ExportTarget export_target(const QString &typedPath, SheetFormat chosen)
{
    if (const std::optional<SheetFormat> typed = sheet_format_of(typedPath)) return {*typed, typedPath};
    const QString stem = typedPath.endsWith(QLatin1Char('.')) ? typedPath.chopped(1) : typedPath;
    return {chosen, stem + QLatin1Char('.') + sheet_extension(chosen)};
}

std::optional<int> sheet_row_limit(SheetFormat format)
{
    switch (format) {
    case SheetFormat::Xls: return XlsWorkbook::kMaxRows - 1;
    case SheetFormat::Xlsx: return XlsxWriter::kMaxRows - 1;
    case SheetFormat::Csv:
    case SheetFormat::Vcf: break;
    }
    return std::nullopt;
}

bool format_holds_kind(SheetFormat format, matchers::DataKind kind)
{
    return format != SheetFormat::Vcf || kind != matchers::DataKind::Zip;
}
