#pragma once
// The spreadsheet formats an export writes.
enum class SheetFormat { Xls, Csv, Xlsx };
