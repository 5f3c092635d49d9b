/*
 * Readies a settings store, migrating credentials before the cipher key is loaded, and runs a
 * program to its end with its output gathered through a pipe.
 */
#include "tests/config/support/settings_fixture.h"

#include "config/credential_migration.h"

#include <sys/wait.h>
#include <unistd.h>

namespace orva::testing {

std::unique_ptr<CTAVQELSetting> SettingsTest::OpenStore() {
  auto store = std::make_unique<CTAVQELSetting>();
  MigrateStoredCredentials(*store);
  store->LoadCipherKey();
  return store;
}

ProgramRun RunProgram(std::vector<std::string> argv, bool withErrors) {
  ProgramRun r;
  int fds[2];
  if (argv.empty() || ::pipe(fds) != 0) return r;
  const auto start = std::chrono::steady_clock::now();
  // Made before the fork: the child of a process with threads may not allocate.
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    if (withErrors) ::dup2(fds[1], 2);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execv(args[0], args.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  // Read to the end before waiting: a child that fills the pipe would block and never exit.
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof(buf))) > 0) r.out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  r.took = std::chrono::steady_clock::now() - start;
  // A child ended by a signal gives -1; 127 can mean that execv failed.
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return r;
}

}  // namespace orva::testing
