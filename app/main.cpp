// Sorvadel start-up: folders, translation files, configuration, translator,
// theme, then the main window and the event loop.
#include "app/commandline.h"
#include "app/language.h"
#include "app/mymainform.h"
#include "app/theme.h"
#include "utils/abandon.h"
#include "utils/diag.h"
#include "utils/globals.h"
#include "utils/json2file.h"
#include "utils/langfiles.h"
#include "utils/nocoredump.h"
#include "utils/pathfunc.h"
#include "utils/settingsstore.h"
#include "utils/translating.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <cstdio>
#include <memory>

namespace {

// --help speaks the configured language but, unlike a start, reports nothing
// about a missing configuration or translation file.
void load_language_quietly(const QString &resourceFolder)
{
    QString language = QStringLiteral("English");
    try {
        const ordered_json cfg = file2json(get_config_path());
        if (cfg.is_object() && cfg.contains("language") && cfg["language"].is_string())
            language = QString::fromStdString(cfg["language"].get<std::string>());
    } catch (const std::exception &) {
    }
    const QString file = QDir(resourceFolder).filePath(QStringLiteral("lang/") + language + QStringLiteral(".csv"));
    if (QFileInfo(file).isFile()) translating.load(file);
}

void print(FILE *to, const QString &text)
{
    std::fputs(text.toLocal8Bit().constData(), to);
    std::fflush(to);
}

} // namespace

int main(int argc, char *argv[])
{
    // Before any password is read: no core file, no other process reading
    // this one's memory.
    disable_core_dumps();
    QStringList args;
    for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
    const CommandLine cmd = parse_command_line(args);
    switch (cmd.action) {
    case CommandLine::Action::Error:
        print(stderr, cmd.error + QLatin1Char('\n'));
        return 1;
    case CommandLine::Action::Version:
        print(stdout, version_text());
        return 0;
    case CommandLine::Action::Help: {
        load_language_quietly(get_resource_folder(get_modulepath(args.value(0))));
        const QCoreApplication app(argc, argv); // names the program in the usage line
        print(stdout, help_text());
        return 0;
    }
    case CommandLine::Action::Run:
        break;
    }

    // The program folder, and the resource folder: the program folder itself
    // when the icons and lang lie beside it (a build), else the installed data
    // folder (share/sorvadel beside bin/).
    const QString programFolder = get_modulepath(args.value(0));
    diag::out(programFolder);
    const QString resourceFolder = get_resource_folder(programFolder);
    diag::out(QStringLiteral("working folder:") + resourceFolder);
    if (!QFileInfo(QDir(resourceFolder).filePath(QStringLiteral("icon.png"))).isFile())
        diag::error("start-up", QStringLiteral("no icons in %1: the program's data files are missing").arg(resourceFolder));
    QDir::setCurrent(resourceFolder);

    copy_csv_files(programFolder, QDir(resourceFolder).filePath(QStringLiteral("lang")));

    g_cfg = get_config_path();
    diag::out(QStringLiteral("config file:") + QDir(QDir::currentPath()).absoluteFilePath(g_cfg));

    // What start-up needs before the window: its language and theme. The
    // window reads the settings again for itself.
    const SettingsStore settings(g_cfg);
    const QString language = settings.language();
    translating.load(QDir(QStringLiteral("lang")).filePath(language + QStringLiteral(".csv")));
    diag::out(QStringLiteral("current folder:") + get_working_folder());

    std::unique_ptr<QApplication> app;
    std::unique_ptr<MyMainForm> window;
    try {
        app = std::make_unique<QApplication>(argc, argv);
        QApplication::setApplicationName(QStringLiteral("Sorvadel"));
        QApplication::setApplicationVersion(version);
        // The desktop file's name: lets the desktop match the window to its
        // menu entry and icon.
        QGuiApplication::setDesktopFileName(QStringLiteral("org.sorvadel.Sorvadel"));
        // The forms ask the toolkit for their texts; this answers them.
        auto *hook = new utils::FormTranslator(translating, app.get());
        QCoreApplication::installTranslator(hook);
        apply_toolkit_translation(language);
        app->setStyleSheet(theme_stylesheet(settings.theme()));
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
    // A worker still waiting on the network was left behind by the window:
    // the process ends now instead of after its time-out.
    abandon::exit_if_running(status);
    return status;
}
