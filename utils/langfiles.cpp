#include "utils/langfiles.h"

#include "utils/diag.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <stdexcept>

namespace {

[[noreturn]] void fail(const QString &why)
{
    throw std::runtime_error(why.toStdString());
}

void copy_one(const QString &source, const QString &target)
{
    // Copying a file onto itself would only risk losing it.
    const QFileInfo s(source), t(target);
    if (t.exists() && s.canonicalFilePath() == t.canonicalFilePath()) return;

    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));
    const QByteArray bytes = in.readAll();
    if (in.error() != QFileDevice::NoError)
        fail(QStringLiteral("cannot read %1: %2").arg(source, in.errorString()));

    // Replaces an existing file in one step: a copy cut short never leaves a
    // half-written translation behind.
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size() || !out.commit())
        fail(QStringLiteral("cannot write %1: %2").arg(target, out.errorString()));
}

} // namespace

void copy_csv_files(const QString &programFolder, const QString &langFolder)
{
    try {
        const QDir from(programFolder);
        if (!from.exists())
            fail(QStringLiteral("cannot list %1: no such folder").arg(programFolder));
        const QStringList names = from.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                                 QDir::Unsorted);
        const QDir to(langFolder);
        for (const QString &name : names) {
            if (!name.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)) continue;
            if (!to.exists())
                fail(QStringLiteral("cannot copy %1: the folder %2 does not exist").arg(name, langFolder));
            copy_one(from.filePath(name), to.filePath(name));
        }
    } catch (const std::exception &e) {
        diag::error("copy_csv_files", e);
    }
}

QString strip_extension(const QString &name)
{
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    for (int i = 0; i < dot; ++i) {
        if (name.at(i) != QLatin1Char('.')) return name.left(dot);
    }
    return name;
}

QStringList list_languages(const QString &langFolder)
{
    const QDir dir(langFolder);
    if (langFolder.isEmpty() || !dir.exists())
        throw std::runtime_error(QStringLiteral("%1: no such folder").arg(langFolder).toStdString());
    QStringList languages;
    const QStringList names = dir.entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : names)
        languages.append(strip_extension(name));
    return languages;
}
