#include "tests/media/support/xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

extern char** environ;

namespace orva {

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point end) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// The last line the server wrote to its error output.
std::string LastLine(int fd) {
  if (fd < 0) return {};
  std::string text;
  char buf[4096];
  ssize_t n;
  off_t at = 0;
  while ((n = pread(fd, buf, sizeof buf, at)) > 0) {
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  const size_t cut = text.rfind('\n');
  return cut == std::string::npos ? text : text.substr(cut + 1);
}

}  // namespace

bool FindInPath(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = dirs.find(':', start);
    const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

bool XDisplayAnswers(int number, int limitMs) {
  const auto end = Clock::now() + std::chrono::milliseconds(limitMs);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof addr.sun_path, "/tmp/.X11-unix/X%d", number);
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = false;
  // Connection setup: little-endian, protocol 11.0, no authorization.
  const unsigned char setup[12] = {'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      write(fd, setup, sizeof setup) == static_cast<ssize_t>(sizeof setup)) {
    pollfd p{fd, POLLIN, 0};
    unsigned char status = 0;
    // The reply's first byte: 1 is Success (0 Failed, 2 Authenticate).
    while (poll(&p, 1, MsLeft(end)) > 0) {
      const ssize_t n = read(fd, &status, 1);
      if (n < 0 && errno == EINTR) continue;
      ok = n == 1 && status == 1;
      break;
    }
  }
  close(fd);
  return ok;
}

void XvfbServer::Stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  const auto end = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (waitpid(pid_, &status, WNOHANG) == 0) {
    if (Clock::now() > end) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  pid_ = -1;
  display_ = -1;
}

bool XvfbServer::Start(std::string* why, const std::string& screen) {
  if (!FindInPath("Xvfb")) {
    *why = "Xvfb is not installed";
    return false;
  }
  Stop();
  std::string reasons;
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::string reason;
    if (StartOnce(screen, &reason)) {
      // Left in the test's output: a start that needed another try.
      if (!reasons.empty()) std::fprintf(stderr, "Xvfb started on :%d after: %s\n", display_, reasons.c_str());
      return true;
    }
    reasons += (reasons.empty() ? "" : "; ") + reason;
  }
  *why = reasons;
  return false;
}

bool XvfbServer::StartOnce(const std::string& screen, std::string* why) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) {
    *why = "no pipe";
    return false;
  }
  // The server's error output, kept for the reason of a failed start.
  const int errors = open("/tmp", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  // -noreset: a server resets when its last client leaves and drops a client
  // that connected in that moment (a program starting while a poll ends).
  std::vector<std::string> args = {"Xvfb",      "-displayfd", "3",   "-screen", "0", screen,
                                   "-nolisten", "tcp",        "-noreset"};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (errors >= 0)
    posix_spawn_file_actions_adddup2(&actions, errors, 2);
  else
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    if (errors >= 0) close(errors);
    pid_ = -1;
    *why = "Xvfb could not be started";
    return false;
  }
  // The number comes once the server listens and its screen is made.
  const auto end = Clock::now() + std::chrono::seconds(30);
  std::string line;
  pollfd p{fds[0], POLLIN, 0};
  while (line.find('\n') == std::string::npos && poll(&p, 1, MsLeft(end)) > 0) {
    char buf[32];
    const ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    line.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  if (line.find('\n') == std::string::npos) {
    *why = "Xvfb gave no display number";
  } else {
    display_ = std::atoi(line.c_str());
    // Its socket file may be gone (a server that ended on the same number
    // removes the file as it leaves): such a display is not handed out.
    if (XDisplayAnswers(display_, 10000)) {
      if (errors >= 0) close(errors);
      return true;
    }
    *why = "Xvfb on :" + std::to_string(display_) + " did not answer";
  }
  const std::string last = LastLine(errors);
  if (!last.empty()) *why += " (" + last + ")";
  if (errors >= 0) close(errors);
  Stop();
  return false;
}

}  // namespace orva
