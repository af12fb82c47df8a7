#pragma once
// Saving the rows export takes, with the window still answering: a large
// file is written on a thread of its own while a progress dialog shows how
// far it got (its Cancel stops the writer, and nothing is left on disk).
#include "session/resultsexport.h"

#include <QStringList>

class QWidget;

// Rows from this count on are written on a thread; fewer take well under a
// second.
constexpr int kExportInThreadRows = 20000;

// false when the user cancelled; throws what export_rows throws.
bool save_rows_with_progress(QWidget *parent, SheetFormat format, const QString &path, const QStringList &header,
                             const ResultRows &rows);
