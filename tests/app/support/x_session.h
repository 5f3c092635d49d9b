// The real programs on a private X server: Xvfb without a window manager,
// programs started on it, X input through xdotool and screen grabs.
#pragma once

#include <sys/types.h>

#include <QImage>
#include <QPoint>
#include <chrono>
#include <string>
#include <vector>

#include "tests/media/support/xvfb_server.h"

namespace orva::testing {

class XSession {
 public:
  XSession() = default;
  XSession(const XSession&) = delete;
  XSession& operator=(const XSession&) = delete;

  // False with a reason when Xvfb or xdotool is missing or the server does not start.
  // screen: WIDTHxHEIGHTxDEPTH.
  bool Start(std::string* why, const std::string& screen = "1920x1080x24");
  std::string Display() const { return server_.Display(); }
  // Ends the X server without waiting for it, as a logout does (it is reaped
  // by the next Start or the end of the session).
  void EndServer();

  // A program on this display (the environment otherwise inherited).
  pid_t Spawn(const std::string& program, const std::vector<std::string>& args);
  // Runs xdotool with the arguments to its end; its exit status.
  int XdoTool(const std::vector<std::string>& args, std::string* output = nullptr);
  // The whole screen, or a part of it (quicker).
  QImage Grab();
  QImage Grab(int x, int y, int w, int h);

 private:
  XvfbServer server_;
};

// Waits for a child to end: its exit status, -1 when it did not end in time
// (the limit stretched by kWaitScale).
int WaitExit(pid_t pid, std::chrono::milliseconds limit);
bool InPath(const std::string& program);
// A listed row of a list control at `at` on the screen: dark text on white
// in the row's first 200 pixels.
bool ListRowHasText(const QImage& screen, QPoint at);

}  // namespace orva::testing
