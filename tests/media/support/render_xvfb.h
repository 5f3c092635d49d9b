// A private Xvfb server and a child run of this test program on it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orva {

class XvfbServer {
 public:
  XvfbServer() = default;
  ~XvfbServer();
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  // False with a reason when Xvfb is missing or does not come up.
  bool Start(std::string* why);
  std::string Display() const { return ":" + std::to_string(display_); }

 private:
  pid_t pid_ = -1;
  int display_ = -1;
};

// Runs this program with a test filter and extra environment; returns its
// exit status (-1 when it could not run) and its combined output.
int RunSelf(const std::string& filter, const std::vector<std::string>& env, std::string* output);

bool FindInPath(const std::string& name);

// A shell command's standard output, trailing blanks and line ends cut.
std::string ShellOutput(const std::string& command);


}  // namespace orva
