#pragma once
// A program that holds passwords and tokens in memory leaves no copy of it
// behind: no core file when it crashes, no other process of the same user
// reading its memory (ptrace, /proc/PID/mem). Called first thing in main(),
// before anything secret is read.

// Sets the core file size limit to 0 (soft and hard: a child cannot raise it
// again) and marks the process not dumpable, which also keeps out a
// debugger attached by the same user and a core handler behind a pipe.
// False when either could not be set (the other is set anyway).
bool disable_core_dumps();
