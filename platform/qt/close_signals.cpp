/*
 * Turns close signals into a callback on the GUI thread by way of two atomic flags and a pipe.
 * OnSignal sets the flags, then writes one byte; the notifier made by WatchCloseSignals empties
 * the pipe and runs the callback. CatchCloseSignals must come first, since without a pipe there is
 * nothing to watch.
 */
#include "platform/qt/close_signals.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include <QSocketNotifier>

namespace orva {

namespace {

int g_pipe[2] = {-1, -1};
std::atomic<bool> g_signalled{false};
std::atomic<bool> g_quit{false};

void OnSignal(int sig) {
  if (sig == SIGQUIT) g_quit.store(true, std::memory_order_relaxed);
  g_signalled.store(true, std::memory_order_relaxed);
  // The write may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  const char c = 1;
  if (g_pipe[1] >= 0) {
    ssize_t n = ::write(g_pipe[1], &c, 1);
    (void)n;
  }
  errno = saved;
}

}  // namespace

void CatchCloseSignals() {
  static bool caught = false;
  if (caught) return;
  caught = true;
  // Non-blocking, so that a full pipe cannot hang the handler and the draining read ends once the
  // pipe is empty.
  if (::pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  struct sigaction sa = {};
  sa.sa_handler = &OnSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  // A program started under nohup keeps ignoring what it was told to ignore.
  for (int sig : {SIGHUP, SIGQUIT}) {
    struct sigaction old = {};
    if (sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(sig, &sa, nullptr);
  }
}

bool CloseSignalled() { return g_signalled.load(std::memory_order_relaxed); }

int CloseExitStatus() { return g_quit.load(std::memory_order_relaxed) ? 128 + SIGQUIT : 0; }

std::unique_ptr<QObject> WatchCloseSignals(std::function<void()> onSignal) {
  if (g_pipe[0] < 0) return nullptr;
  auto notifier = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, [fn = std::move(onSignal)] {
    char buf[16];
    // Signals that piled up share one call: 20 waiting bytes go in reads of 16 and 4.
    while (::read(g_pipe[0], buf, sizeof buf) > 0) {
    }
    if (fn) fn();
  });
  return notifier;
}

}  // namespace orva
