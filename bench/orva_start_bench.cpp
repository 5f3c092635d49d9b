// The real orva's start and close under a private Xvfb (1920 x 1080, no window
// manager), against the DVR simulator of 16 channels on loopback, seeded as
// the main job seeds it (auto-connect to a group of all): from the launch to
// the first tile showing its channel's live picture and to all 16 showing
// theirs (the screen's pixels read through Xlib every 5 ms), and from SIGTERM
// to the exit. Measured quiet and beside busy loops (one a core, ordinary
// priority); each condition also times a reference in the same run: xgrab
// started on the same display to save the whole screen (a program start, Qt's
// libraries, an X connection and a picture written). Prints per condition
//   QUIET|BUSY reference_ms= first_picture_ms= all_tiles_ms= close_ms=
//   first_picture_ratio= all_tiles_ratio= close_ratio=
// (medians of the runs; ratios against the reference), then the busy
// figures against the quiet ones.
// Options: --runs N (a condition, default 3; one start before them warms the
// caches), --busy N (busy loops, default one a core).
// Exit status 1 when a start showed no live wall within 120 s, orva did not
// end with 0 on SIGTERM, or a reference run failed: a run that showed nothing
// measures nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/support/orva_x_wall.h"
#include "tests/media/support/xvfb_server.h"

// After Qt's headers: Xlib's macros clash with its names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;
using orva::testing::TilePoint;

std::string BinDir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  const std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int outFd = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    const int devnull = open("/dev/null", O_WRONLY);
    if (outFd >= 0) dup2(outFd, 1);
    else dup2(devnull, 1);
    dup2(devnull, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int Wait(pid_t pid) {
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

int Run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
  const pid_t pid = Spawn(args, env);
  return pid > 0 ? Wait(pid) : -1;
}

// The simulator's port from its first line; its pid into *pid.
int StartSim(pid_t* pid) {
  int out[2];
  if (pipe(out) != 0) return 0;
  *pid = Spawn({BinDir() + "/dvrsim", "--port", "0", "--channels", "16"}, {}, out[1]);
  close(out[1]);
  FILE* f = fdopen(out[0], "r");
  int port = 0;
  char line[256];
  if (f && std::fgets(line, sizeof line, f)) std::sscanf(line, "listening on 127.0.0.1:%d", &port);
  if (f) std::fclose(f);
  return port;
}

void Stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Tiles of the 4 x 4 wall that show their channel's colour.
int LiveTiles(Display* display) {
  const Window root = DefaultRootWindow(display);
  int n = 0;
  for (int t = 0; t < 16; ++t) {
    const QPoint p = TilePoint(t);
    XImage* image = XGetImage(display, root, p.x(), p.y(), 1, 1, AllPlanes, ZPixmap);
    if (!image) continue;
    const unsigned long v = XGetPixel(image, 0, 0);
    const QRgb rgb = qRgb(static_cast<int>((v & image->red_mask) >> 16), static_cast<int>((v & image->green_mask) >> 8),
                          static_cast<int>(v & image->blue_mask));
    XDestroyImage(image);
    n += orva::testing::Near(rgb, orva::h264gen::ChannelColour(t + 1)) ? 1 : 0;
  }
  return n;
}

struct Times {
  double reference = 0, first = 0, all = 0, close = 0;
  bool ok = false;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One start to a live wall and its close.
Times Start(Display* display, const std::vector<std::string>& env, const std::string& log) {
  Times t;
  while (LiveTiles(display) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the last one gone
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto launched = Clock::now();
  const pid_t orva = Spawn({BinDir() + "/orva"}, env, out);
  if (out >= 0) close(out);
  if (orva <= 0) return t;
  const auto deadline = launched + std::chrono::seconds(120);
  bool first = false;
  for (;;) {
    const int live = LiveTiles(display);
    if (!first && live > 0) {
      t.first = Ms(Clock::now() - launched);
      first = true;
    }
    if (live == 16) {
      t.all = Ms(Clock::now() - launched);
      break;
    }
    if (Clock::now() > deadline || waitpid(orva, nullptr, WNOHANG) == orva) {
      std::fprintf(stderr, "no live wall of 16 tiles within 120 s (%d shown); orva's output is in %s\n", live,
                   log.c_str());
      kill(orva, SIGKILL);
      waitpid(orva, nullptr, 0);
      return t;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const auto sent = Clock::now();
  kill(orva, SIGTERM);
  const int status = Wait(orva);
  t.close = Ms(Clock::now() - sent);
  if (status != 0) {
    std::fprintf(stderr, "orva ended with %d after SIGTERM\n", status);
    return t;
  }
  t.ok = true;
  return t;
}

double Reference(const std::vector<std::string>& env, const std::string& dir) {
  const auto t0 = Clock::now();
  const int rc = Run({BinDir() + "/xgrab", dir + "/screen.png"}, env);
  const double ms = Ms(Clock::now() - t0);
  return rc == 0 && std::filesystem::exists(dir + "/screen.png") ? ms : 0;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Figures {
  double reference = 0, first = 0, all = 0, close = 0;
};

void Print(const char* name, const Figures& f) {
  std::printf("%s reference_ms=%.0f first_picture_ms=%.0f all_tiles_ms=%.0f close_ms=%.0f "
              "first_picture_ratio=%.2f all_tiles_ratio=%.2f close_ratio=%.2f\n",
              name, f.reference, f.first, f.all, f.close, f.first / f.reference, f.all / f.reference,
              f.close / f.reference);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  int busyLoops = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--busy") == 0 && i + 1 < argc) {
      busyLoops = std::max(1, std::atoi(argv[++i]));
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--busy N]\n", argv[0]);
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  char tmpl[] = "/tmp/bench_orva_start_XXXXXX";
  if (!mkdtemp(tmpl)) return 1;
  const std::string dir = tmpl;
  for (const char* d : {"/config", "/data", "/tmp", "/reg", "/run"}) std::filesystem::create_directories(dir + d);
  std::filesystem::permissions(dir + "/run", std::filesystem::perms::owner_all);
  std::filesystem::permissions(dir + "/tmp", std::filesystem::perms::owner_all);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  setenv("ORVA_TEMP_DIR", (dir + "/tmp").c_str(), 1);
  setenv("ORVA_REGISTRY_DIR", (dir + "/reg").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);

  pid_t sim = -1;
  const int port = StartSim(&sim);
  orva::XvfbServer xvfb;
  std::vector<pid_t> busy;
  auto cleanup = [&] {
    for (pid_t p : busy) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    busy.clear();
    Stop(sim);
    xvfb.Stop();
    std::filesystem::remove_all(dir);
  };
  if (port == 0) {
    std::fprintf(stderr, "dvrsim did not start\n");
    cleanup();
    return 1;
  }
  Run({BinDir() + "/orvaconfig", "--dvr-add", "DVR Simulator", "127.0.0.1", std::to_string(port), "admin", "", "16"});
  Run({BinDir() + "/orvaconfig", "--group-add", "Simulator"});
  Run({BinDir() + "/orvaconfig", "--auto-connect", "1"});
  std::string why;
  if (!xvfb.Start(&why, "1920x1080x24")) {
    std::fprintf(stderr, "Xvfb did not start: %s\n", why.c_str());
    cleanup();
    return 1;
  }
  const std::vector<std::string> env = {"DISPLAY=" + xvfb.Display(), "QT_QPA_PLATFORM=xcb"};
  Display* display = XOpenDisplay(xvfb.Display().c_str());
  if (!display) {
    std::fprintf(stderr, "cannot open %s\n", xvfb.Display().c_str());
    cleanup();
    return 1;
  }

  int rc = 0;
  const std::string log = dir + "/orva.log";
  // The first start fills the font and shader caches; it is not counted.
  if (!Start(display, env, log).ok) rc = 1;
  Figures figures[2];
  for (int c = 0; c < 2 && rc == 0; ++c) {
    if (c == 1)
      for (int i = 0; i < busyLoops; ++i) {
        const pid_t p = fork();
        if (p == 0) {
          volatile unsigned long n = 0;
          for (;;) n = n + 1UL;
        }
        busy.push_back(p);
      }
    std::vector<double> reference, first, all, close;
    for (int r = 0; r < runs && rc == 0; ++r) {
      const double ref = Reference(env, dir);
      const Times t = Start(display, env, log);
      if (ref <= 0 || !t.ok) {
        if (ref <= 0) std::fprintf(stderr, "xgrab failed\n");
        rc = 1;
        break;
      }
      reference.push_back(ref);
      first.push_back(t.first);
      all.push_back(t.all);
      close.push_back(t.close);
    }
    figures[c] = Figures{Median(reference), Median(first), Median(all), Median(close)};
  }
  XCloseDisplay(display);
  if (rc == 0) {
    std::printf("runs=%d busy_loops=%d\n", runs, busyLoops);
    Print("QUIET", figures[0]);
    Print("BUSY", figures[1]);
    std::printf("busy_to_quiet reference=%.2f first_picture=%.2f all_tiles=%.2f close=%.2f\n",
                figures[1].reference / figures[0].reference, figures[1].first / figures[0].first,
                figures[1].all / figures[0].all, figures[1].close / figures[0].close);
    std::fflush(stdout);
  } else {
    std::fprintf(stderr, "a start showed no live wall, a close failed or the reference failed\n");
  }
  if (rc == 0) cleanup();
  else {
    // The log stays for a look.
    for (pid_t p : busy) kill(p, SIGKILL), waitpid(p, nullptr, 0);
    busy.clear();
    Stop(sim);
    xvfb.Stop();
  }
  return rc;
}
