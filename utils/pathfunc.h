#pragma once
#include <QString>

// Program folder: the folder of the running executable (the application
// object's answer, else /proc/self/exe on Linux); name, the program's main
// file, serves only when neither is available.
QString get_modulepath(const QString &name);
// Resource folder (icons, the lang folder): the program folder when they lie
// beside the program (a build folder); else the installed data folder, found
// from the program folder (bin/../share/sorvadel); else the program folder.
QString get_resource_folder(const QString &programFolder);
// User data folder: %APPDATA% on Windows, $HOME/Library/Preferences on macOS,
// $HOME/.local/share elsewhere; empty when the variable is missing or empty
// (a missing HOME also prints a diagnostic line on standard error).
QString get_userdata_path();
// The configuration file: Sorvadel_config.json in the user data folder (in
// the current folder when there is none). The window and the command line
// read the same file.
QString get_config_path();
// The process's current folder (the resource folder after start-up).
QString get_working_folder();
