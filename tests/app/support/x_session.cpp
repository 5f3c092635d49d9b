#include "tests/app/support/x_session.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "tests/platform/support/wait_for.h"

extern char** environ;

namespace orva::testing {

namespace {

std::vector<std::string> EnvWith(const std::string& display) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string v = *e;
    if (v.rfind("DISPLAY=", 0) == 0 || v.rfind("QT_QPA_PLATFORM=", 0) == 0) continue;
    env.push_back(v);
  }
  env.push_back("DISPLAY=" + display);
  env.push_back("QT_QPA_PLATFORM=xcb");
  // Xvfb's OpenGL is Mesa's software renderer: the programs would compose
  // with GDI on it. These tests drive the OpenGL path.
  if (!std::getenv("ORVA_SOFTWARE_GL")) env.push_back("ORVA_SOFTWARE_GL=1");
  return env;
}

pid_t SpawnWith(const std::string& program, const std::vector<std::string>& args,
                const std::vector<std::string>& env, int stdoutFd, int stderrFd = -1) {
  std::vector<std::string> all = {program};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : all) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

}  // namespace

bool InPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  if (!path) return false;
  std::string p = path;
  size_t start = 0;
  while (start <= p.size()) {
    const size_t end = p.find(':', start);
    const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return false;
}

int WaitExit(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit * kWaitScale;
  for (;;) {
    int status = 0;
    const pid_t r = waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (r < 0) return -1;
    if (std::chrono::steady_clock::now() > end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool XSession::Start(std::string* why, const std::string& screen) {
  if (!InPath("Xvfb") || !InPath("xdotool")) {
    *why = "Xvfb or xdotool is not installed";
    return false;
  }
  return server_.Start(why, screen);
}

void XSession::EndServer() {
  if (server_.Pid() > 0) kill(server_.Pid(), SIGTERM);
}

pid_t XSession::Spawn(const std::string& program, const std::vector<std::string>& args) {
  return SpawnWith(program, args, EnvWith(Display()), -1);
}

namespace {

// One run of xdotool: its exit status, standard output and error.
int RunXdoTool(const std::vector<std::string>& args, const std::vector<std::string>& env, std::string* out,
               std::string* err) {
  int o[2] = {-1, -1}, e[2] = {-1, -1};
  if (pipe(o) != 0) return -1;
  if (pipe(e) != 0) {
    close(o[0]);
    close(o[1]);
    return -1;
  }
  const pid_t pid = SpawnWith("xdotool", args, env, o[1], e[1]);
  close(o[1]);
  close(e[1]);
  if (pid < 0) {
    close(o[0]);
    close(e[0]);
    return -1;
  }
  // Both pipes are read to their end. An xdotool that hangs (a --sync wait
  // for a window that went away, an X server too busy to answer) is ended
  // after 20 s (typing with delays: 120 s), so a caller's own deadline holds.
  const bool paced = std::find(args.begin(), args.end(), "--delay") != args.end();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(paced ? 120 : 20);
  pollfd fds[2] = {{o[0], POLLIN, 0}, {e[0], POLLIN, 0}};
  std::string* into[2] = {out, err};
  int open = 2;
  bool killed = false;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const int ready = poll(fds, 2, killed ? 1000 : static_cast<int>(std::max<int64_t>(0, left.count())));
    if (ready == 0) {
      if (killed) break;
      std::fprintf(stderr, "xdotool %s: no end by its deadline, ended\n", args.empty() ? "" : args[0].c_str());
      kill(pid, SIGKILL);
      killed = true;
      continue;
    }
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[256];
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        into[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (const pollfd& f : fds)
    if (f.fd >= 0) close(f.fd);
  return WaitExit(pid, std::chrono::seconds(10));
}

}  // namespace

int XSession::XdoTool(const std::vector<std::string>& args, std::string* output) {
  // A query walks the window tree; a window destroyed meanwhile ends xdotool
  // with an X error and no answer, which is no answer about the windows: it is
  // asked again. (Read as "no such window" it once took a closing window for
  // closed, and a click meant for the window below went to it.)
  const bool query = !args.empty() && (args[0] == "search" || args[0].rfind("getwindow", 0) == 0);
  for (int attempt = 0;; ++attempt) {
    std::string out, err;
    const int status = RunXdoTool(args, EnvWith(Display()), &out, &err);
    const bool xError = err.find("X Error of failed request") != std::string::npos;
    if (!err.empty() && !xError) std::fputs(err.c_str(), stderr);
    if (query && xError && attempt < 20) continue;
    if (output) output->append(out);
    return status;
  }
}

QImage XSession::Grab() { return Grab(-1, -1, 0, 0); }

QImage XSession::Grab(int x, int y, int w, int h) {
  const std::string file = std::filesystem::temp_directory_path().string() + "/orva-grab-" +
                           std::to_string(getpid()) + ".png";
  std::vector<std::string> args = {file};
  if (w > 0 && h > 0)
    for (int v : {x, y, w, h}) args.push_back(std::to_string(v));
  const pid_t pid = SpawnWith(std::string(ORVA_BIN_DIR) + "/xgrab", args, EnvWith(Display()), -1);
  QImage image;
  if (pid > 0 && WaitExit(pid, std::chrono::seconds(10)) == 0) image.load(QString::fromStdString(file));
  std::filesystem::remove(file);
  return image;
}

bool ListRowHasText(const QImage& screen, QPoint at) {
  int dark = 0, white = 0;
  for (int dx = 0; dx < 200; ++dx) {
    const int g = qGray(screen.pixel(at + QPoint(dx - 40, 0)));
    dark += g < 100;
    white += g > 240;
  }
  return dark > 0 && white > 100;
}

}  // namespace orva::testing
