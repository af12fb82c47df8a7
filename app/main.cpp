// Sorvadel start-up: folders, translation files, configuration, translator,
// theme, then the main window and the event loop.
#include "app/mymainform.h"
#include "app/theme.h"
#include "utils/confighelp.h"
#include "utils/diag.h"
#include "utils/globals.h"
#include "utils/langfiles.h"
#include "utils/pathfunc.h"
#include "utils/translating.h"

#include <QApplication>
#include <QDir>
#include <QFont>
#include <cstdio>
#include <memory>

int main(int argc, char *argv[])
{
    // The program folder; its data files (icons, lang) lie beside it, so it is
    // the resource folder as well.
    const QString programFolder = get_modulepath(QString::fromLocal8Bit(argv[0]));
    diag::out(programFolder);
    const QString resourceFolder = programFolder;
    diag::out(QStringLiteral("working folder:") + resourceFolder);
    QDir::setCurrent(resourceFolder);

    copy_csv_files(programFolder, QDir(resourceFolder).filePath(QStringLiteral("lang")));

    const QString userdata = get_userdata_path();
    g_cfg = userdata.isEmpty() ? QStringLiteral("Sorvadel_config.json")
                               : QDir(userdata).filePath(QStringLiteral("Sorvadel_config.json"));
    diag::out(QStringLiteral("config file:") + QDir(QDir::currentPath()).absoluteFilePath(g_cfg));

    const QString language = get_string(g_cfg, "language", QStringLiteral("English"));
    translating.load(QDir(QStringLiteral("lang")).filePath(language + QStringLiteral(".csv")));
    diag::out(QStringLiteral("current folder:") + get_working_folder());

    default_proxy_type = translating.convert(QStringLiteral("Disabled"));

    std::unique_ptr<QApplication> app;
    std::unique_ptr<MyMainForm> window;
    try {
        app = std::make_unique<QApplication>(argc, argv);
        // The forms ask the toolkit for their texts; this answers them.
        auto *hook = new utils::FormTranslator(translating, app.get());
        QCoreApplication::installTranslator(hook);
        app->setStyleSheet(theme_stylesheet(get_string(g_cfg, "theme", default_theme)));
        QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
        QApplication::setFont(QFont(QStringLiteral("Segoe UI"), 10));
        window = std::make_unique<MyMainForm>();
        window->show();
    } catch (const std::exception &e) {
        diag::out(QStringLiteral("main function error: %1").arg(QString::fromUtf8(e.what())));
        return 1;
    }
    const int status = app->exec();
    window.reset();
    return status;
}
