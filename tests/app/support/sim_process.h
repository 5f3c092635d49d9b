// The simulator program (build/bin/dvrsim --port 0 --commands) as its own
// process, driven through its standard input; or another stand-in that is
// started and driven the same way (linkproxy).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orva::testing {

class SimProcess {
 public:
  explicit SimProcess(std::string program = "dvrsim") : program_(std::move(program)) {}
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // Starts it and reads the port it listens on; false with a reason.
  bool Start(std::string* why) { return Start(why, {}); }
  // The same with more options (e.g. "--password", "right").
  bool Start(std::string* why, const std::vector<std::string>& options);
  // Kills it at once (SIGKILL), as a DVR that loses power; Start starts it again.
  void Kill();
  uint16_t Port() const { return port_; }
  // Sends one command line; the whole answer ("ok ..." or "error ..." and the
  // lines that "status" lists), empty when none came in time.
  std::string Command(const std::string& line, std::chrono::milliseconds limit = std::chrono::seconds(5));

 private:
  std::string ReadLine(std::chrono::milliseconds limit);

  const std::string program_;
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  uint16_t port_ = 0;
  std::string buffer_;
};

// A simulated DVR of four channels behind a linkproxy whose rules a test sets.
struct ProxiedDvr {
  SimProcess sim;
  SimProcess proxy{"linkproxy"};
  bool Start(std::string* why, const std::vector<std::string>& proxyRules = {});
  // Sets the data links' rule, for the links open now too.
  bool Spoil(const std::string& rule);
  // The links whose rule took over so far.
  int Diverted();
};

}  // namespace orva::testing
