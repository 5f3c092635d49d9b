// The frame of a stand-in program's main: it serves on threads of its own
// until SIGTERM or SIGINT, answering command lines of standard input.
#pragma once

#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <string>
#include <thread>

namespace orva::standins {

// To be called before any thread starts: every thread inherits the mask, and
// the main thread alone takes the signals.
inline sigset_t BlockCloseSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  signal(SIGPIPE, SIG_IGN);
  return set;
}

// With commands, writes answer(line) to standard output for each line of
// standard input; waits for SIGTERM or SIGINT, runs stop and ends the program.
[[noreturn]] inline void ServeUntilSignal(
    const sigset_t& set, bool commands,
    const std::function<std::string(const std::string&)>& answer,
    const std::function<void()>& stop) {
  if (commands) {
    // The reader ends with the process; standard input may stay open.
    std::thread([&answer] {
      for (std::string line; std::getline(std::cin, line);) {
        std::fputs(answer(line).c_str(), stdout);
        std::fflush(stdout);
      }
    }).detach();
  }
  int sig = 0;
  sigwait(&set, &sig);
  stop();
  std::fflush(stdout);
  std::_Exit(0);  // the reader may still wait on standard input
}

}  // namespace orva::standins
