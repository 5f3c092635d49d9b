// A program whose threads may stay stuck in a read of storage that hangs (a
// stalled network or FUSE disk) even after it ended: the kernel keeps such a
// process until the read returns, and whoever started it waits as long. So
// the process started only launches: it runs the program in a child process
// and ends as soon as the child says with which status it ends.
#pragma once

namespace orva {

// Call first in main, before any thread starts. Returns in the child, which
// runs the program. The process started stays behind: it passes SIGTERM,
// SIGINT, SIGHUP and SIGQUIT on to the child and exits with the status the
// child tells when it ends (on exit() or ExitLeavingThreads), or with its
// end when it tells nothing (killed by a signal: the same signal). Should the
// launcher end first (killed), the child receives SIGTERM. When no child can
// be made, returns in the process started, which runs the program itself.
void RunBehindLauncher();

// Ends the program at once with status (std::_Exit), telling the launcher
// first: for an end that leaves threads stuck in storage behind.
[[noreturn]] void ExitLeavingThreads(int status);

}  // namespace orva
