#include "session/resultsexport.h"

#include "session/exportplan.h"
#include "utils/csvwriter.h"
#include "utils/vcard.h"
#include "utils/xlsxwriter.h"
#include "utils/xlswriter.h"

namespace {

constexpr int kProgressEvery = 4096;

void report(const std::function<bool(int)> &progress, int done)
{
    if (progress && !progress(done)) throw ExportCancelled();
}

} // namespace

void export_rows(SheetFormat format, const QString &path, const QStringList &header, const ResultRows &rows,
                 const std::function<bool(int)> &progress)
{
    switch (format) {
    case SheetFormat::Xls: {
        XlsWorkbook book(QStringLiteral("sheet"));
        for (int c = 0; c < header.size(); ++c) book.write(0, c, header.at(c));
        for (int r = 0; r < rows.size(); ++r) {
            for (int c = 0; c < ResultsModel::kColumns; ++c) book.write(r + 1, c, rows.cell(r, c));
            if (r % kProgressEvery == 0) report(progress, r);
        }
        book.save(path);
        break;
    }
    case SheetFormat::Csv: {
        CsvWriter out(path);
        const auto guarded = [](QStringList cells) {
            for (QString &cell : cells) cell = csv_guard_formula(cell);
            return cells;
        };
        out.writeRow(guarded(header));
        for (int r = 0; r < rows.size(); ++r) {
            out.writeRow(guarded(rows.row(r)));
            if (r % kProgressEvery == 0) report(progress, r);
        }
        out.commit();
        break;
    }
    case SheetFormat::Vcf: {
        if (!format_holds_kind(format, rows.kind())) throw std::invalid_argument("zip codes make no address book");
        const vcard::Kind kind = rows.kind() == matchers::DataKind::Phone ? vcard::Kind::Phone : vcard::Kind::Email;
        vcard::Writer out(path);
        for (int r = 0; r < rows.size(); ++r) {
            out.add(kind, rows.cell(r, ResultsModel::Data), rows.name(r));
            if (r % kProgressEvery == 0) report(progress, r);
        }
        out.commit();
        break;
    }
    case SheetFormat::Xlsx: {
        qint64 units = rows.textUnits();
        for (const QString &h : header) units += h.size();
        const qint64 cells = qint64(rows.size() + 1) * ResultsModel::kColumns;
        XlsxWriter out(path, QStringLiteral("sheet"), XlsxWriter::needsZip64(units, cells));
        out.writeRow(header);
        for (int r = 0; r < rows.size(); ++r) {
            out.writeRow(rows.row(r));
            if (r % kProgressEvery == 0) report(progress, r);
        }
        out.commit();
        break;
    }
    }
}
