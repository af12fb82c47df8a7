#pragma once
// What sorvadel-cli's exit status says; --help and the man page list them.
namespace cli {

enum ExitCode : int {
    kExitCompleted = 0,     // the labels were listed, or the run went through every label
    kExitFailed = 1,        // the results could not be saved
    kExitUsage = 2,         // bad arguments: the message and the usage on standard error
    kExitLoginFailed = 3,   // no password or sign-in, or the connection or login failed: the cause on standard error
    kExitResumable = 4,     // the connection was lost or the provider would not go on: continue with --resume
    kExitLabelRefused = 5,  // the run went through, but the server would not open a label
    // Stopped by a signal (continue with --resume): 128 and its number,
    // 130 for Ctrl+C (SIGINT), 143 for SIGTERM.
    kExitSignalBase = 128,
};

} // namespace cli
