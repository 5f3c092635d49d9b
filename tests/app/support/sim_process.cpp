/*
 * Runs a helper program as a child process with its standard input and output on pipes: one text
 * line goes in, one answer comes back. Start must succeed before Command, because it reads the
 * child's first line and takes the port from it. Both go through ReadLine, which keeps unread
 * bytes in a shared buffer between calls. A proxied pair chains two such processes: the
 * simulator's port becomes an option of the proxy.
 */
#include "tests/app/support/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

extern char** environ;

namespace orva::testing {

SimProcess::~SimProcess() {
  if (in_ >= 0) ::close(in_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    // Gives the child up to 50 x 20 ms, one second, to end. If the loop reaped it, the next
    // waitpid returns -1 rather than 0, so SIGKILL goes just to a child still running.
    for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(20000);
    if (::waitpid(pid_, &status, WNOHANG) == 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, &status, 0);
    }
  }
  if (out_ >= 0) ::close(out_);
}

void SimProcess::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
  // It can be started again.
  if (in_ >= 0) ::close(in_);
  if (out_ >= 0) ::close(out_);
  in_ = out_ = -1;
  // A half line left from the dead process would otherwise be read as the start of the next one's
  // "listening on" line.
  buffer_.clear();
}

bool SimProcess::Start(std::string* why, const std::vector<std::string>& options) {
  int toChild[2], fromChild[2];
  if (::pipe2(toChild, O_CLOEXEC) != 0 || ::pipe2(fromChild, O_CLOEXEC) != 0) {
    *why = "no pipes";
    return false;
  }
  const std::string program = std::string(ORVA_BIN_DIR) + "/" + program_;
  std::vector<std::string> args = {program, "--port", "0", "--commands"};
  args.insert(args.end(), options.begin(), options.end());
  // The pointers refer into args, so they are taken after its last insertion; growing the vector
  // later would leave them dangling.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&actions, fromChild[1], 1);
  const int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
  // The parent drops the child's pipe ends after the spawn, so that reading meets end of file when
  // the child is gone.
  posix_spawn_file_actions_destroy(&actions);
  ::close(toChild[0]);
  ::close(fromChild[1]);
  in_ = toChild[1];
  out_ = fromChild[0];
  if (rc != 0) {
    pid_ = -1;
    *why = "cannot start " + program;
    return false;
  }
  const std::string first = ReadLine(std::chrono::seconds(10));
  const size_t colon = first.rfind(':');
  if (first.rfind("listening on", 0) != 0 || colon == std::string::npos) {
    *why = program_ + " said \"" + first + "\"";
    return false;
  }
  port_ = static_cast<uint16_t>(std::atoi(first.c_str() + colon + 1));
  return port_ != 0;
}

// Bytes after the newline stay for the next call: "ok\nok st" returns "ok" and keeps "ok st".
// Timeout and end of file both return an empty string, with an unfinished line left in the buffer.
std::string SimProcess::ReadLine(std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const size_t nl = buffer_.find('\n');
    if (nl != std::string::npos) {
      std::string line = buffer_.substr(0, nl);
      buffer_.erase(0, nl + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return {};
    pollfd p{out_, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check, which decides whether to
    // give up.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[512];
    const ssize_t n = ::read(out_, chunk, sizeof chunk);
    if (n <= 0) return {};
    buffer_.append(chunk, static_cast<size_t>(n));
  }
}

std::string SimProcess::Command(const std::string& line, std::chrono::milliseconds limit) {
  const std::string text = line + "\n";
  if (in_ < 0 || ::write(in_, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
  std::string answer = ReadLine(limit);
  // "ok status N" is followed by N lines.
  if (answer.rfind("ok status ", 0) == 0) {
    // The number starts after the 10 characters of "ok status ". For "ok status 2" two more lines
    // are read, each with the full limit, so the whole call can take three times the limit.
    const int count = std::atoi(answer.c_str() + 10);
    for (int i = 0; i < count; ++i) answer += "\n" + ReadLine(limit);
  }
  return answer;
}

bool ProxiedDvr::Start(std::string* why, const std::vector<std::string>& proxyRules) {
  // The simulator comes first, since its port is known once it listens and the proxy needs it for
  // --to.
  if (!sim.Start(why, {"--channels", "4"})) return false;
  std::vector<std::string> options = {"--to", std::to_string(sim.Port())};
  options.insert(options.end(), proxyRules.begin(), proxyRules.end());
  return proxy.Start(why, options);
}

bool ProxiedDvr::Spoil(const std::string& rule) {
  return proxy.Command("data " + rule) == "ok" && proxy.Command("apply") == "ok";
}

int ProxiedDvr::Diverted() {
  const std::string answer = proxy.Command("diverted");
  const std::string head = "ok diverted ";
  // "ok diverted 3" gives 3; another answer, or none, gives -1, which keeps a failed query apart
  // from a count of 0.
  return answer.rfind(head, 0) == 0 ? std::atoi(answer.c_str() + head.size()) : -1;
}

}  // namespace orva::testing
