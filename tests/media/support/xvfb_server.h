// A private Xvfb on a display it picks itself: the one start of an X server
// that the test harnesses and the benchmarks share.
#pragma once

#include <sys/types.h>

#include <string>

namespace orva {

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer() { Stop(); }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // Starts Xvfb with one screen of `screen` (WxHxDEPTH) and returns once a
  // client has been served on its display's socket. A server that gives no
  // number or does not answer is ended and another started (three tries).
  // False with a reason when Xvfb is missing or no server came up.
  bool Start(std::string* why, const std::string& screen = "1024x768x24");
  // Ends the server (SIGTERM, SIGKILL after 5 s) and waits for it.
  void Stop();

  int Number() const { return display_; }
  std::string Display() const { return ":" + std::to_string(display_); }
  pid_t Pid() const { return pid_; }

 private:
  bool StartOnce(const std::string& screen, std::string* why);

  pid_t pid_ = -1;
  int display_ = -1;
};

bool FindInPath(const std::string& name);

// True when the X server of display `number` completes a connection setup on
// its socket file within the limit.
bool XDisplayAnswers(int number, int limitMs);

}  // namespace orva
