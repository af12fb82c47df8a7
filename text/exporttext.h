#pragma once
// The export's texts in the user's language: the save dialog's filters and
// why rows cannot go into a format. Pure functions of their inputs and the
// current translation.
#include "session/sheetformat.h"

#include <QString>
#include <QStringList>

// The save dialog's filter of the format, as it lists it.
QString sheet_filter(SheetFormat format);
// The captions of the results' columns (ResultsModel::Column order), as the
// table shows them and an export's header row writes them.
QStringList result_captions();
// The rows are more than a file of the format holds below its header.
QString too_many_rows_text(SheetFormat format, int rows);
// Zip codes do not go into an address book (.vcf).
QString address_book_refused_text();
