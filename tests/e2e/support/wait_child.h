// Waits for a child program with a time limit.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>

#include "tests/platform/support/wait_for.h"

namespace orva::e2e {

// The child's exit status, or 128 + signal; -1 (and the child killed) after
// timeoutMs (stretched by kWaitScale). Looks every pollMs.
inline int WaitChild(pid_t pid, int timeoutMs, int pollMs = 20) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs) * orva::testing::kWaitScale;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace orva::e2e
