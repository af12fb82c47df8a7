#pragma once
#include <QString>

// Program folder: the folder of the running executable (name: the path the
// program was started as, used when the executable cannot be found otherwise).
QString get_modulepath(const QString &name);
// User data folder: %APPDATA% on Windows, $HOME/Library/Preferences on macOS,
// $HOME/.local/share elsewhere; empty when the variable is missing.
QString get_userdata_path();
// The process's current folder (the resource folder after start-up).
QString get_working_folder();
