#pragma once
#include <QString>
#include <QStringList>

// Copies every entry of programFolder whose name ends in ".csv" (any case),
// in listing order and under the same name, into langFolder, replacing a file
// of that name. The first failure (the listing, an unreadable source, a
// missing lang folder, a target that cannot be written) prints one diagnostic
// line on standard error and ends the copying. Never throws.
void copy_csv_files(const QString &programFolder, const QString &langFolder);

// The languages on offer: one entry per regular file of langFolder, its name
// without the last extension (leading dots do not begin an extension), in
// listing order. Throws std::runtime_error when the folder does not exist.
QStringList list_languages(const QString &langFolder);

// A file name without its last extension: "English.csv" -> "English",
// "a.b.csv" -> "a.b", ".hidden" -> ".hidden", "noext" -> "noext".
QString strip_extension(const QString &name);
