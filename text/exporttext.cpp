/*
 * Supplies the fixed wording around an export: dialog filters, column captions and the two
 * refusals. The row limits appear here as words only; nothing is counted or compared, so the
 * caller decides first that a refusal is due.
 */
#include "text/exporttext.h"

#include "utils/translating.h"

#include <QLocale>

QString sheet_filter(SheetFormat format)
{
    switch (format) {
    case SheetFormat::Xls: return QStringLiteral(".xls(*.xls)");
    case SheetFormat::Csv: return QStringLiteral("CSV (UTF-8)(*.csv)");
    case SheetFormat::Xlsx: return tr_("Excel Workbook (*.xlsx)");
    case SheetFormat::Vcf: return tr_("vCard address book (*.vcf)");
    }
    return QString();
}

QStringList result_captions()
{
    // A caption belongs to its column by position alone: Data is index 0, Name index 11.
    return {tr_("Data"), tr_("Label"),    tr_("Subject"),    tr_("From"),      tr_("To"),  tr_("Cc"),
            tr_("Bcc"),  tr_("Body"),     tr_("Messages"),   tr_("First seen"), tr_("Last seen"), tr_("Name")};
}

QString too_many_rows_text(SheetFormat format, int rows)
{
    const QString n = QLocale().toString(rows);
    // Xls alone has its own wording; any other format gets the .xlsx text.
    if (format == SheetFormat::Xls)
        return utils::fill(tr_("An .xls file holds at most 65,535 rows below its header row, and {} rows are checked. Save them as \"Excel Workbook (*.xlsx)\", which holds up to 1,048,575 rows."), {n});
    return utils::fill(tr_("An .xlsx file holds at most 1,048,575 rows below its header row, and {} rows are checked. Uncheck some of them or narrow the filter."), {n});
}

QString address_book_refused_text()
{
    return tr_("An address book (.vcf) holds e-mail addresses and phone numbers, not zip codes. Save the zip codes as .xlsx, .xls or .csv.");
}
