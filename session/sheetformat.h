#pragma once
// The file formats an export writes: spreadsheets, and an address book
// (vCard, .vcf).
enum class SheetFormat { Xls, Csv, Xlsx, Vcf };
