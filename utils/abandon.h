#pragma once
// Threads left behind at exit. A worker waiting on the network would hold
// the exit for its whole time-out: it is asked to stop and handed over here
// instead of being awaited. Handed-over threads are never deleted (they stay
// reachable, so that a leak check does not report them); main() ends the
// process without the destructors they might still touch while one runs.
class QThread;

namespace abandon {
// Takes the thread: its parent is dropped.
void thread(QThread *t);
// How many handed-over threads still run.
int running();
// Ends the process with `status` at once (output flushed, no destructors)
// when a handed-over thread still runs; returns otherwise.
void exit_if_running(int status);
} // namespace abandon
