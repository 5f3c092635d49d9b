// A recording of a simulator made by the real dvrprobe, with the side file the
// record manager lists it by.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/platform/support/wait_for.h"

namespace orva::testing {

// Runs build/bin/dvrprobe --record for `seconds` of the simulator's 16
// channels into folder; its exit status (-1: did not end in time).
inline int ProbeRecord(uint16_t port, int seconds, const std::string& folder) {
  const std::string program = std::string(ORVA_BIN_DIR) + "/dvrprobe";
  std::vector<std::string> args = {program, "--host", "127.0.0.1", "--port", std::to_string(port),
                                   "--user", "admin", "--password", "", "--record",
                                   std::to_string(seconds), "--channels", "0xFFFF", "--out", folder};
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 1);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  if (pid < 0) return -1;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds) + std::chrono::seconds(60) * kWaitScale;
  int status = 0;
  while (waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The StartTime a "YYYYMMDD-HHMMSS" name stands for under TZ=UTC (0: no such name).
inline int64_t StartOfRecordingName(const std::string& stem) {
  std::tm tm{};
  if (!strptime(stem.c_str(), "%Y%m%d-%H%M%S", &tm)) return 0;
  return timegm(&tm);
}

// Writes "<start>.ini" for the first .rvw in folder; its StartTime, 0 when none.
inline int64_t WriteSideFileFor(const std::string& folder, int channels, uint16_t port) {
  std::string stem;
  for (const auto& e : std::filesystem::directory_iterator(folder))
    if (e.path().extension() == ".rvw" && (stem.empty() || e.path().stem().string() < stem))
      stem = e.path().stem().string();
  const int64_t start = StartOfRecordingName(stem);
  if (start == 0) return 0;
  std::ofstream(folder + "/" + std::to_string(start) + ".ini")
      << "[RecordData]\nStartTime=" << start << "\nEndTime=" << start + 3
      << "\n[DVR]\nIP=127.0.0.1\nName=DVR Simulator\nPort=" << port << "\nChannels=" << channels << "\n";
  return start;
}

}  // namespace orva::testing
