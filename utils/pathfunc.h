#pragma once
#include <QString>

// Program folder: the folder of the running executable (the application
// object's answer, else /proc/self/exe on Linux); name, the program's main
// file, serves only when neither is available.
QString get_modulepath(const QString &name);
// User data folder: %APPDATA% on Windows, $HOME/Library/Preferences on macOS,
// $HOME/.local/share elsewhere; empty when the variable is missing or empty
// (a missing HOME also prints a diagnostic line on standard error).
QString get_userdata_path();
// The process's current folder (the resource folder after start-up).
QString get_working_folder();
