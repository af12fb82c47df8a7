#pragma once
// A labels or an extract command, run to its end through the window's
// Session: the account and its credential (a password file, the password
// the window stored, or a browser sign-in), the proxy and CA of the command
// line, the values to their output, the progress and the end on standard
// error, Ctrl+C as the Stop button.
#include "cli/arguments.h"

class SettingsStore;

namespace cli {

// `stored`: the window's settings; the run works on a copy in memory
// (--delete, --proxy), never saved. Returns the exit status (exitcodes.h).
// Needs the application object; runs an event loop until the end.
int run_command(const Arguments &args, const SettingsStore &stored);

// Prints the message and the usage on standard error; kExitUsage.
int usage_error(const QString &message);

} // namespace cli
