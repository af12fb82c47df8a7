#include "app/commandline.h"

#include "utils/globals.h"
#include "utils/translating.h"

#include <QCommandLineParser>

namespace {

// The toolkit's own options, which QApplication reads from the same command
// line. Known here so that they and their values are not taken for unknown
// options or stray arguments.
const char *const kToolkitValueOptions[] = {
    "platform", "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry", "qwindowicon",
    "qwindowtitle", "session", "display", "geometry", "style", "stylesheet", "name", "title",
    "visual", "ncols", "im", "inputstyle", "qmljsdebugger", "fn", "font", "bg", "fg", "btn",
};
const char *const kToolkitFlags[] = {"reverse", "widgetcount", "nograb", "dograb", "sync", "cmap", "testability"};

struct Parser {
    QCommandLineParser parser;
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")},
                            translating.convert(QStringLiteral("Show this help and exit."))};
    QCommandLineOption version{{QStringLiteral("v"), QStringLiteral("version")},
                               translating.convert(QStringLiteral("Show the version and exit."))};

    Parser()
    {
        // "-style fusion" is one option with its value, as the toolkit reads it.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.setApplicationDescription(translating.convert(
            QStringLiteral("Collects e-mail addresses, zip codes and phone numbers from your own mailbox over IMAP.")));
        parser.addOption(help);
        parser.addOption(version);
        for (const char *name : kToolkitValueOptions) {
            QCommandLineOption o(QString::fromLatin1(name), QString(), QStringLiteral("value"));
            o.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(o);
        }
        for (const char *name : kToolkitFlags) {
            QCommandLineOption o(QString::fromLatin1(name));
            o.setFlags(QCommandLineOption::HiddenFromHelp);
            parser.addOption(o);
        }
    }
};

} // namespace

CommandLine parse_command_line(const QStringList &args)
{
    Parser p;
    CommandLine result;
    if (!p.parser.parse(args)) {
        result.action = CommandLine::Action::Error;
        result.error = p.parser.errorText();
    } else if (p.parser.isSet(p.help)) {
        result.action = CommandLine::Action::Help;
    } else if (p.parser.isSet(p.version)) {
        result.action = CommandLine::Action::Version;
    }
    return result;
}

QString help_text()
{
    Parser p;
    return p.parser.helpText();
}

QString version_text()
{
    return QStringLiteral("Sorvadel %1\n").arg(version);
}
