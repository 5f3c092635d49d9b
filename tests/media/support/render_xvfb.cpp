/*
 * Runs shell commands and re-runs the current executable with another test filter, collecting what
 * they print. The child's stdout and stderr share one pipe, which the parent reads to its end
 * before it reaps the child and takes the exit status.
 */
#include "tests/media/support/render_xvfb.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace orva {

std::string ShellOutput(const std::string& command) {
  std::string out;
  if (FILE* p = popen(command.c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

int RunSelf(const std::string& filter, const std::vector<std::string>& env, std::string* output) {
  char self[PATH_MAX];
  const ssize_t len = readlink("/proc/self/exe", self, sizeof self - 1);
  if (len <= 0) return -1;
  self[len] = 0;
  int fds[2];
  if (pipe(fds) != 0) return -1;
  std::vector<std::string> args = {self, "--gtest_filter=" + filter};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::vector<std::string> envStore;
  for (char** e = environ; *e; ++e) {
    const std::string kv = *e;
    bool replaced = false;
    // Names are compared with their '=' included, so an entry for DISPLAY= does not replace
    // DISPLAY2=.
    for (const auto& n : env)
      if (kv.substr(0, kv.find('=') + 1) == n.substr(0, n.find('=') + 1)) replaced = true;
    if (!replaced) envStore.push_back(kv);
  }
  for (const auto& n : env) envStore.push_back(n);
  // Pointers are taken only once envStore is full, since its growth would move the strings.
  std::vector<char*> envp;
  for (auto& e : envStore) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, self, &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must be closed, or the read loop below would never see end of file.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  char buf[4096];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) output->append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after the reading: a child blocked on a full pipe could not exit. A child ended
  // by a signal has no exit status and gives -1.
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace orva
