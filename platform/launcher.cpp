#include "platform/launcher.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace orva {

namespace {

constexpr int kPassedOn[] = {SIGTERM, SIGINT, SIGHUP, SIGQUIT};

int g_tell = -1;      // in the child: the pipe's end to the launcher
pid_t g_child = -1;  // in the launcher

// Async-signal-safe but for the flush of stdout (see OnExit).
void Tell(int status) {
  if (g_tell < 0) return;
  // The launcher's end is no reason to close any more.
  ::prctl(PR_SET_PDEATHSIG, 0);
  const unsigned char byte = static_cast<unsigned char>(status & 0xFF);
  while (::write(g_tell, &byte, 1) < 0 && errno == EINTR) {
  }
  ::close(g_tell);
  g_tell = -1;
}

void OnExit(int status, void*) {
  // What the program printed comes before the prompt its starter shows.
  std::fflush(stdout);
  Tell(status);
}

void PassOn(int sig) {
  const int saved = errno;
  if (g_child > 0) ::kill(g_child, sig);
  errno = saved;
}

[[noreturn]] void Launch(int fromChild, pid_t child) {
  g_child = child;
  struct sigaction sa = {};
  sa.sa_handler = &PassOn;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: the wait below sees EINTR and reads again. A runtime that
  // defers handlers to its next call (ThreadSanitizer's) runs them then; with
  // the read restarted in the kernel they would wait until the child ends.
  sa.sa_flags = 0;
  for (int sig : kPassedOn) {
    // One ignored at the start (nohup) stays ignored, as it does in the child.
    struct sigaction old = {};
    if (sig != SIGTERM && sig != SIGINT && ::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN)
      continue;
    ::sigaction(sig, &sa, nullptr);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  unsigned char byte = 0;
  ssize_t n;
  do n = ::read(fromChild, &byte, 1);
  while (n < 0 && errno == EINTR);
  if (n == 1) ::_exit(byte);
  // No word: the child ended otherwise; its end is this process's.
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) ::_exit(WEXITSTATUS(status));
  const int sig = WIFSIGNALED(status) ? WTERMSIG(status) : SIGTERM;
  ::signal(sig, SIG_DFL);
  ::kill(::getpid(), sig);
  ::_exit(128 + sig);
}

}  // namespace

void RunBehindLauncher() {
  static bool done = false;
  if (done) return;
  done = true;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;
  // A signal between the fork and the launcher's handlers waits for them.
  sigset_t passed, old;
  sigemptyset(&passed);
  for (int sig : kPassedOn) sigaddset(&passed, sig);
  ::sigprocmask(SIG_BLOCK, &passed, &old);
  const pid_t launcher = ::getpid();
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    ::sigprocmask(SIG_SETMASK, &old, nullptr);
    return;
  }
  if (child > 0) {
    ::close(fds[1]);
    Launch(fds[0], child);
  }
  ::close(fds[0]);
  g_tell = fds[1];
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != launcher) ::kill(::getpid(), SIGTERM);  // the launcher already ended
  ::on_exit(&OnExit, nullptr);
  ::sigprocmask(SIG_SETMASK, &old, nullptr);
}

void ExitLeavingThreads(int status) {
  Tell(status);
  std::_Exit(status);
}

}  // namespace orva
