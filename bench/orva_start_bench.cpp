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
// caches), --busy N (busy loops, default one a core), --tiles 64 (four
// simulators of 16 channels in the group, a wall of 8 x 8 at the start;
// default 16: one simulator), --vs PATH (another orva started in each run
// too, against the same simulators and X server, the first of a pair taking
// turns; its figures follow as VS_QUIET|VS_BUSY, then each condition's
// first_picture_to_vs= and all_tiles_to_vs=: medians of the pairs' ratios).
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

// Tiles of the wall (4 x 4, or 8 x 8 of four simulators in turn) that show
// their channel's colour.
int LiveTiles(Display* display, int tiles) {
  const Window root = DefaultRootWindow(display);
  const int side = tiles == 64 ? 8 : 4;
  int n = 0;
  for (int t = 0; t < tiles; ++t) {
    const QPoint p = orva::testing::CellPoint(t, side);
    XImage* image = XGetImage(display, root, p.x(), p.y(), 1, 1, AllPlanes, ZPixmap);
    if (!image) continue;
    const unsigned long v = XGetPixel(image, 0, 0);
    const QRgb rgb = qRgb(static_cast<int>((v & image->red_mask) >> 16), static_cast<int>((v & image->green_mask) >> 8),
                          static_cast<int>(v & image->blue_mask));
    XDestroyImage(image);
    n += orva::testing::Near(rgb, orva::h264gen::ChannelColour(t % 16 + 1)) ? 1 : 0;
  }
  return n;
}

struct Times {
  double reference = 0, first = 0, all = 0, close = 0;
  bool ok = false;
};

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One start to a live wall and its close.
Times Start(Display* display, const std::vector<std::string>& env, const std::string& log, const std::string& path,
            int tiles) {
  Times t;
  while (LiveTiles(display, tiles) > 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the last one gone
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const auto launched = Clock::now();
  const pid_t orva = Spawn({path}, env, out);
  if (out >= 0) close(out);
  if (orva <= 0) return t;
  const auto deadline = launched + std::chrono::seconds(120);
  bool first = false;
  for (;;) {
    const int live = LiveTiles(display, tiles);
    if (!first && live > 0) {
      t.first = Ms(Clock::now() - launched);
      first = true;
    }
    if (live == tiles) {
      t.all = Ms(Clock::now() - launched);
      break;
    }
    if (Clock::now() > deadline || waitpid(orva, nullptr, WNOHANG) == orva) {
      std::fprintf(stderr, "%s: no live wall of %d tiles within 120 s (%d shown); its output is in %s\n",
                   path.c_str(), tiles, live, log.c_str());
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
  int tiles = 16;
  std::string vsPath;
  int busyLoops = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--busy") == 0 && i + 1 < argc) {
      busyLoops = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--tiles") == 0 && i + 1 < argc) {
      tiles = std::atoi(argv[++i]);
      if (tiles != 16 && tiles != 64) {
        std::fprintf(stderr, "--tiles takes 16 or 64\n");
        return 2;
      }
    } else if (std::strcmp(argv[i], "--vs") == 0 && i + 1 < argc) {
      vsPath = std::filesystem::absolute(argv[++i]).string();
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--busy N] [--tiles 16|64] [--vs PATH]\n", argv[0]);
      return 2;
    }
  }
  const std::string orvaPath = BinDir() + "/orva";
  const int sims = tiles / 16;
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

  std::vector<pid_t> simPids;
  std::vector<int> ports;
  for (int i = 0; i < sims; ++i) {
    pid_t pid = -1;
    ports.push_back(StartSim(&pid));
    simPids.push_back(pid);
  }
  orva::XvfbServer xvfb;
  std::vector<pid_t> busy;
  auto cleanup = [&] {
    for (pid_t p : busy) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
    busy.clear();
    for (pid_t p : simPids) Stop(p);
    xvfb.Stop();
    std::filesystem::remove_all(dir);
  };
  if (std::count(ports.begin(), ports.end(), 0) > 0) {
    std::fprintf(stderr, "dvrsim did not start\n");
    cleanup();
    return 1;
  }
  for (int i = 0; i < sims; ++i)
    Run({BinDir() + "/orvaconfig", "--dvr-add", sims == 1 ? "DVR Simulator" : "DVR Simulator " + std::to_string(i + 1),
         "127.0.0.1", std::to_string(ports[static_cast<size_t>(i)]), "admin", "", "16"});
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
  if (!Start(display, env, log, orvaPath, tiles).ok) rc = 1;
  if (!vsPath.empty() && rc == 0 && !Start(display, env, log, vsPath, tiles).ok) rc = 1;
  Figures figures[2], vsFigures[2];
  double firstToVs[2] = {0, 0}, allToVs[2] = {0, 0};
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
    std::vector<double> reference, first, all, close, vsFirst, vsAll, vsClose, firstRatio, allRatio;
    for (int r = 0; r < runs && rc == 0; ++r) {
      const double ref = Reference(env, dir);
      Times t, v;
      if (vsPath.empty()) {
        t = Start(display, env, log, orvaPath, tiles);
      } else if (r % 2 == 0) {
        t = Start(display, env, log, orvaPath, tiles);
        if (t.ok) v = Start(display, env, log, vsPath, tiles);
      } else {
        v = Start(display, env, log, vsPath, tiles);
        if (v.ok) t = Start(display, env, log, orvaPath, tiles);
      }
      if (ref <= 0 || !t.ok || (!vsPath.empty() && !v.ok)) {
        if (ref <= 0) std::fprintf(stderr, "xgrab failed\n");
        rc = 1;
        break;
      }
      reference.push_back(ref);
      first.push_back(t.first);
      all.push_back(t.all);
      close.push_back(t.close);
      if (!vsPath.empty()) {
        std::printf("pair=%d %s first_picture_ms=%.0f all_tiles_ms=%.0f vs_first_picture_ms=%.0f vs_all_tiles_ms=%.0f\n",
                    r + 1, c == 0 ? "QUIET" : "BUSY", t.first, t.all, v.first, v.all);
        std::fflush(stdout);
        vsFirst.push_back(v.first);
        vsAll.push_back(v.all);
        vsClose.push_back(v.close);
        firstRatio.push_back(t.first / v.first);
        allRatio.push_back(t.all / v.all);
      }
    }
    figures[c] = Figures{Median(reference), Median(first), Median(all), Median(close)};
    vsFigures[c] = Figures{Median(reference), Median(vsFirst), Median(vsAll), Median(vsClose)};
    firstToVs[c] = Median(firstRatio);
    allToVs[c] = Median(allRatio);
  }
  XCloseDisplay(display);
  if (rc == 0) {
    std::printf("runs=%d busy_loops=%d tiles=%d\n", runs, busyLoops, tiles);
    Print("QUIET", figures[0]);
    Print("BUSY", figures[1]);
    if (!vsPath.empty()) {
      Print("VS_QUIET", vsFigures[0]);
      Print("VS_BUSY", vsFigures[1]);
      std::printf("QUIET first_picture_to_vs=%.2f all_tiles_to_vs=%.2f\n", firstToVs[0], allToVs[0]);
      std::printf("BUSY first_picture_to_vs=%.2f all_tiles_to_vs=%.2f\n", firstToVs[1], allToVs[1]);
    }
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
    for (pid_t p : simPids) Stop(p);
    xvfb.Stop();
  }
  return rc;
}
