// SIGTERM, SIGINT, SIGHUP (a closed terminal, a logout) and SIGQUIT as a
// request to close the program's window, the way its close box does: the
// handler only notes the signal (async-signal-safe) and wakes the GUI thread
// through a pipe, which then runs the program's close. SIGQUIT closes alike
// (what the jobs wrote is kept whole or under cut names) but ends the program
// with 131 (128 + SIGQUIT), without a core.
#pragma once

#include <functional>
#include <memory>

class QObject;

namespace orva {

// Catches SIGTERM, SIGINT, SIGHUP and SIGQUIT from this call on (once; callable before the
// application object exists): a signal that comes before the GUI thread
// watches is kept in the pipe until it does.
void CatchCloseSignals();
// A close signal has come.
bool CloseSignalled();
// The exit status of a program closed: 131 once SIGQUIT came, else 0.
int CloseExitStatus();
// Runs onSignal on the GUI thread for each close signal (also one that came
// before this call) while the returned object lives. Call it once the
// application object exists; null when the signals are not caught.
std::unique_ptr<QObject> WatchCloseSignals(std::function<void()> onSignal);

}  // namespace orva
