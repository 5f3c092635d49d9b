// SIGTERM and SIGINT as a request to close the program's window, the way its
// close box does: the handler only notes the signal (async-signal-safe) and
// wakes the GUI thread through a pipe, which then runs the program's close.
#pragma once

#include <functional>
#include <memory>

class QObject;

namespace orva {

// Catches SIGTERM and SIGINT from this call on (once; callable before the
// application object exists): a signal that comes before the GUI thread
// watches is kept in the pipe until it does.
void CatchCloseSignals();
// A close signal has come.
bool CloseSignalled();
// Runs onSignal on the GUI thread for each close signal (also one that came
// before this call) while the returned object lives. Call it once the
// application object exists; null when the signals are not caught.
std::unique_ptr<QObject> WatchCloseSignals(std::function<void()> onSignal);

}  // namespace orva
