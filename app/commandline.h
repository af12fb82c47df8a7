#pragma once
#include <QString>
#include <QStringList>

// What the command line asks for. The program's own options are --help and
// --version; the toolkit's options (-platform, -style, -display, ...) pass
// through to the application object untouched.
struct CommandLine {
    enum class Action { Run, Help, Version, Error };
    Action action = Action::Run;
    QString error; // the parser's message for Error
};

// Parses args (argv, the program name first). Needs no application object.
CommandLine parse_command_line(const QStringList &args);

// The texts printed for --help and --version, in the translator's language.
// help_text needs an application object (the toolkit names the program from
// it).
QString help_text();
QString version_text();
