// sorvadel-cli: the window's engine, session, settings and credential store
// from a terminal, for scripts and servers. No widgets: a core application,
// the arguments, then one command run to its end (cli/command.h).
#include "cli/arguments.h"
#include "cli/command.h"
#include "cli/exitcodes.h"
#include "cli/helptext.h"
#include "utils/abandon.h"
#include "utils/diag.h"
#include "utils/globals.h"
#include "utils/nocoredump.h"
#include "utils/pathfunc.h"
#include "utils/settingsstore.h"
#include "utils/translating.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cstdio>

namespace {

void print(std::FILE *to, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

// The window's language, from the window's translation files.
void loadLanguage(const SettingsStore &settings)
{
    const QString folder = get_resource_folder(get_modulepath(QCoreApplication::applicationFilePath()));
    const QString file = QDir(folder).filePath(QStringLiteral("lang/") + settings.language() + QStringLiteral(".csv"));
    if (QFileInfo(file).isFile()) translating.load(file);
}

} // namespace

int main(int argc, char *argv[])
{
    // Before any password is read: no core file, no other process reading
    // this one's memory.
    disable_core_dumps();
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Sorvadel"));
    QCoreApplication::setApplicationVersion(version);
    // Standard output carries the results only: the engine's diagnostic
    // lines go to standard error with --verbose, else nowhere.
    diag::set_out_target(diag::OutTarget::None);

    g_cfg = get_config_path();
    const SettingsStore settings(g_cfg);
    loadLanguage(settings);

    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    const cli::Parsed parsed = cli::parse_arguments(args);
    if (!parsed.arguments) return cli::usage_error(parsed.error);
    const cli::Arguments &a = *parsed.arguments;
    switch (a.command) {
    case cli::Command::Help: print(stdout, cli::help_text()); return cli::kExitCompleted;
    case cli::Command::Version: print(stdout, cli::version_text()); return cli::kExitCompleted;
    case cli::Command::Labels:
    case cli::Command::Extract: break;
    }
    if (a.verbose) diag::set_out_target(diag::OutTarget::Stderr);
    const int status = cli::run_command(a, settings);
    // A worker still waiting on the network (a login after a second Ctrl+C)
    // does not hold the exit.
    abandon::exit_if_running(status);
    return status;
}
