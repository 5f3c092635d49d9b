// The real orva under a private Xvfb against four simulators of 16 CIF
// channels serving the realistic stream (h264gen_cctv, dvrsim --video), its
// group of all 64 channels auto-connected. For each layout (4, 16 and 64 by
// default, chosen with the main window's layout buttons through xdotool) it
// measures the program from outside: its CPU and resident memory from /proc,
// and the figures its render passes write when ORVA_WALL_STATS names a file.
// Decoding alone runs in this process on a thread of its own over the same
// span. Prints for each layout `layout=` and then
//   presented_per_s= painted_per_s= dropped= render_passes_per_s=
//   cpu_per_frame_us= decode_only_us= ratio= peak_rss_mb=
// Options: --gl (OpenGL through Mesa's software renderer, which orva is made
// to keep with ORVA_SOFTWARE_GL=1; GDI otherwise),
// --seconds N (measured span per layout, default 10), --layouts 4,16,64.
// Exit status 1 when a layout painted nothing or decoding alone gave no picture.
//
// --soak MINUTES instead runs orva at 64 channels that long with a layout
// change every 10 s and a link drop (the simulators' `drop`) every 60 s,
// printing a `soak` line of resident memory, threads and open files every
// 10 s, then `soak_rss_rise_mb=` (over the last 10 minutes, or the last half
// of a shorter run, between samples at 64 channels), `soak_peak_rss_mb=` (the
// largest resident memory, read every second), `soak_threads=` and `soak_fds=` (the level at 64
// channels before the first drop, and again after the last drop settled).
// Exit status 1 when memory rose by 10 MB or more, its peak reached the limit
// (--rss-limit MB, 300 by default), or threads or open files stayed above
// their level. bench/wall_soak.sh runs it for 30 minutes.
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
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/main_layout.h"
#include "bench/wall_run.h"
#include "tests/media/support/xvfb_server.h"

namespace {

using namespace orva::wallbench;
using Clock = std::chrono::steady_clock;

constexpr int kScreenW = 1920, kScreenH = 1080;

pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, int outFd = -1) {
  const pid_t pid = fork();
  if (pid == 0) {
    for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(outFd >= 0 ? outFd : devnull, 1);
    dup2(outFd >= 0 ? outFd : devnull, 2);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// dvrsim --video FILE --commands: commands are lines written to `in`.
struct CommandSim {
  pid_t pid = -1;
  int port = 0;
  FILE* in = nullptr;
};

CommandSim StartCommandSim(const std::string& video) {
  CommandSim s;
  int out[2], in[2];
  if (pipe(out) != 0 || pipe(in) != 0) return s;
  s.pid = fork();
  if (s.pid == 0) {
    dup2(out[1], 1);
    dup2(in[0], 0);
    close(out[0]);
    close(in[1]);
    const std::string bin = BinDir() + "/dvrsim";
    execl(bin.c_str(), bin.c_str(), "--port", "0", "--channels", "16", "--fps", "25", "--video", video.c_str(),
          "--commands", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  close(in[0]);
  FILE* f = fdopen(out[0], "r");
  char line[256];
  if (f && std::fgets(line, sizeof line, f)) std::sscanf(line, "listening on 127.0.0.1:%d", &s.port);
  // Its further answers are not read: a reader keeps the pipe from filling.
  if (f) std::thread([f] {
      char l[256];
      while (std::fgets(l, sizeof l, f)) {
      }
      std::fclose(f);
    }).detach();
  s.in = fdopen(in[1], "w");
  return s;
}

struct Stats {
  unsigned long long painted = 0, passes = 0, presented = 0, idle = 0, dropped = 0;
  bool ok = false;
};

Stats ReadStats(const std::string& path) {
  Stats s;
  std::ifstream f(path);
  std::string line;
  if (std::getline(f, line))
    s.ok = std::sscanf(line.c_str(), "painted=%llu passes=%llu presented=%llu idle=%llu dropped=%llu", &s.painted,
                       &s.passes, &s.presented, &s.idle, &s.dropped) == 5;
  return s;
}

// A fresh line: the file is rewritten once a second.
Stats NextStats(const std::string& path) {
  const Stats first = ReadStats(path);
  const auto end = Clock::now() + std::chrono::seconds(3);
  for (;;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const Stats s = ReadStats(path);
    if ((s.ok && s.passes != first.passes) || Clock::now() > end) return s;
  }
}

double ProcessRssMb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6)) / 1024.0;
  return 0;
}

int ProcessField(pid_t pid, const char* name) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const size_t n = std::strlen(name);
  while (std::getline(f, line))
    if (line.compare(0, n, name) == 0) return std::atoi(line.c_str() + n);
  return -1;
}

int OpenFiles(pid_t pid) {
  std::error_code ec;
  int n = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec))
    ++n;
  return ec ? -1 : n;
}

void ClickLayout(int layout) {
  static const int kCells[] = {4, 9, 16, 25, 36, 64};
  const int* at = std::find(std::begin(kCells), std::end(kCells), layout);
  if (at == std::end(kCells)) return;
  const QPoint p = orva::ButtonPlace(orva::IDC_LAYOUT_4 + static_cast<int>(at - kCells), QSize(kScreenW, kScreenH));
  RunProgram({"/usr/bin/xdotool", "mousemove", "--sync", std::to_string(p.x() + 8), std::to_string(p.y() + 8),
              "click", "1"});
}

struct Figures {
  int layout = 0;
  double presentedPerS = 0, paintedPerS = 0, passesPerS = 0, cpuPerFrameUs = 0, decodeOnlyUs = 0, ratio = 0,
         peakRssMb = 0;
  unsigned long long dropped = 0;
};

struct Sample {
  double t, rssMb;
  int threads, fds;
};

Sample Take(pid_t orva, Clock::time_point start) {
  return Sample{std::chrono::duration<double>(Clock::now() - start).count(), ProcessRssMb(orva),
                ProcessField(orva, "Threads:"), OpenFiles(orva)};
}

void Print(const Sample& s, int layout) {
  std::printf("soak t=%.0f layout=%d rss_mb=%.1f threads=%d fds=%d\n", s.t, layout, s.rssMb, s.threads, s.fds);
  std::fflush(stdout);
}

// Waits that long, reading orva's resident memory every second into *peak.
void WatchMemory(pid_t orva, int seconds, double* peak) {
  for (int i = 0; i < seconds; ++i) {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    *peak = std::max(*peak, ProcessRssMb(orva));
  }
}

int Soak(pid_t orva, std::vector<CommandSim>& sims, int minutes, double rssLimitMb) {
  static const int kCycle[] = {4, 9, 16, 25, 36, 64};
  const auto start = Clock::now();
  double peak = 0;
  ClickLayout(64);
  WatchMemory(orva, 10, &peak);
  const Sample level = Take(orva, start);
  Print(level, 64);
  std::vector<Sample> samples;
  const int steps = minutes * 6;  // one a 10 s
  int layout = 64;
  for (int step = 1; step <= steps; ++step) {
    if (kill(orva, 0) != 0) {
      std::fprintf(stderr, "orva ended during the soak\n");
      return 1;
    }
    layout = kCycle[step % 6];
    ClickLayout(layout);
    if (step % 6 == 0) {
      CommandSim& s = sims[(step / 6) % sims.size()];
      if (s.in) {
        std::fputs("drop\n", s.in);
        std::fflush(s.in);
      }
    }
    WatchMemory(orva, 10, &peak);
    samples.push_back(Take(orva, start));
    Print(samples.back(), layout);
  }
  // Settled: 64 channels, 30 s after the last drop.
  ClickLayout(64);
  WatchMemory(orva, 30, &peak);
  const Sample end = Take(orva, start);
  Print(end, 64);
  // Rise over the last 10 minutes (the last half of a shorter run), between
  // samples at 64 channels: the other layouts hold other amounts.
  const double window = std::min(600.0, end.t / 2);
  double first = -1;
  for (size_t i = 0; i < samples.size(); ++i)
    if (kCycle[(i + 1) % 6] == 64 && samples[i].t >= end.t - window) {
      first = samples[i].rssMb;
      break;
    }
  const double rise = first < 0 ? 0 : end.rssMb - first;
  std::printf("soak_rss_rise_mb=%.1f\n", rise);
  std::printf("soak_peak_rss_mb=%.1f\n", peak);
  std::printf("soak_threads=%d->%d\n", level.threads, end.threads);
  std::printf("soak_fds=%d->%d\n", level.fds, end.fds);
  std::fflush(stdout);
  if (peak >= rssLimitMb) std::fprintf(stderr, "resident memory reached %.1f MB, the limit is %.0f MB\n", peak, rssLimitMb);
  return rise < 10 && peak < rssLimitMb && end.threads <= level.threads && end.fds <= level.fds ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool gl = false;
  int seconds = 10;
  int soakMinutes = 0;
  double rssLimitMb = 300;
  std::vector<int> layouts = {4, 16, 64};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gl") == 0) {
      gl = true;
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--soak") == 0 && i + 1 < argc) {
      soakMinutes = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--rss-limit") == 0 && i + 1 < argc) {
      rssLimitMb = std::max(1.0, std::atof(argv[++i]));
    } else if (std::strcmp(argv[i], "--layouts") == 0 && i + 1 < argc) {
      layouts.clear();
      std::istringstream in(argv[++i]);
      for (std::string t; std::getline(in, t, ',');) layouts.push_back(std::atoi(t.c_str()));
    } else {
      std::fprintf(stderr, "usage: %s [--gl] [--seconds N] [--layouts 4,16,64] [--soak MINUTES [--rss-limit MB]]\n", argv[0]);
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  std::string dir;
  const std::string video = MakeCctvStream(352, 288, &dir);
  if (video.empty()) {
    std::fprintf(stderr, "h264gen_cctv failed\n");
    return 1;
  }
  // A private profile: settings, data, registry and temporary folders.
  for (const char* d : {"/config", "/data", "/tmp", "/reg"}) std::filesystem::create_directories(dir + d);
  setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
  setenv("ORVA_TEMP_DIR", (dir + "/tmp").c_str(), 1);
  setenv("ORVA_REGISTRY_DIR", (dir + "/reg").c_str(), 1);
  setenv("ORVA_INSTALL_DIR", BinDir().c_str(), 1);

  std::vector<CommandSim> sims;
  for (int i = 0; i < 4; ++i) sims.push_back(StartCommandSim(video));
  orva::XvfbServer xvfb;
  pid_t orva = -1;
  int rc = 0;
  std::vector<Figures> all;
  auto cleanup = [&] {
    StopProcess(orva);
    for (auto& s : sims) {
      if (s.in) std::fclose(s.in);
      s.in = nullptr;
      StopProcess(s.pid);
    }
    xvfb.Stop();
    std::filesystem::remove_all(dir);
  };
  for (auto& s : sims)
    if (s.port == 0) {
      std::fprintf(stderr, "dvrsim --video did not start\n");
      cleanup();
      return 1;
    }
  for (int i = 0; i < 4; ++i)
    RunProgram({BinDir() + "/orvaconfig", "--dvr-add", "DVR " + std::to_string(i + 1), "127.0.0.1",
                std::to_string(sims[i].port), "admin", "", "16"});
  RunProgram({BinDir() + "/orvaconfig", "--group-add", "All"});
  RunProgram({BinDir() + "/orvaconfig", "--auto-connect", "1"});

  std::string why;
  if (!xvfb.Start(&why, std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24")) {
    std::fprintf(stderr, "Xvfb did not start: %s\n", why.c_str());
    cleanup();
    return 1;
  }
  const std::string displayEnv = "DISPLAY=" + xvfb.Display();
  const std::string stats = dir + "/stats";
  std::vector<std::string> env = {displayEnv, "QT_QPA_PLATFORM=xcb", "ORVA_WALL_STATS=" + stats};
  // OpenGL here is Mesa's software renderer, which orva would leave for GDI.
  if (gl) env.insert(env.end(), {"LIBGL_ALWAYS_SOFTWARE=1", "ORVA_SOFTWARE_GL=1"});
  else env.push_back("ORVA_FORCE_GDI=1");
  const int log = open((dir + "/orva.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  orva = Spawn({BinDir() + "/orva"}, env, log);
  if (log >= 0) close(log);
  putenv(const_cast<char*>(displayEnv.c_str()));  // for xdotool

  // Connected: pictures are painted.
  const auto connectBy = Clock::now() + std::chrono::seconds(60);
  while (ReadStats(stats).painted < 64 * 25 && Clock::now() < connectBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (ReadStats(stats).painted < 64 * 25) {
    std::fprintf(stderr, "orva painted nothing within 60 s; its output:\n");
    std::ifstream in(dir + "/orva.log");
    std::fprintf(stderr, "%s\n", std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()).c_str());
    std::ifstream st(stats);
    std::fprintf(stderr, "stats: %s\n", std::string((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>()).c_str());
    cleanup();
    return 1;
  }

  if (soakMinutes > 0) {
    const int result = Soak(orva, sims, soakMinutes, rssLimitMb);
    cleanup();
    return result;
  }
  for (int layout : layouts) {
    ClickLayout(layout);
    std::this_thread::sleep_for(std::chrono::seconds(4));  // every shown tile past a key frame
    const Stats s0 = NextStats(stats);
    const double cpu0 = ProcessCpuSeconds(orva);
    const auto t0 = Clock::now();
    DecodeTimer decode(video);
    Figures f;
    f.layout = layout;
    while (Clock::now() - t0 < std::chrono::seconds(seconds)) {
      f.peakRssMb = std::max(f.peakRssMb, ProcessRssMb(orva));
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    double decodeCpu = 0;
    f.decodeOnlyUs = decode.Stop(&decodeCpu);
    const Stats s1 = NextStats(stats);
    const double cpu = ProcessCpuSeconds(orva) - cpu0;
    // The stats line is a second's snapshot: the span is the lines' own.
    const double span = std::chrono::duration<double>(Clock::now() - t0).count();
    const unsigned long long painted = s1.painted - s0.painted;
    f.paintedPerS = painted / span;
    f.presentedPerS = (s1.presented - s0.presented) / span;
    f.passesPerS = (s1.passes - s0.passes) / span;
    f.dropped = s1.dropped - s0.dropped;
    f.cpuPerFrameUs = painted ? cpu * 1e6 / painted : 0;
    f.ratio = f.decodeOnlyUs > 0 ? f.cpuPerFrameUs / f.decodeOnlyUs : 0;
    all.push_back(f);
    if (painted == 0 || f.decodeOnlyUs <= 0) rc = 1;
  }
  int status = 0;
  const bool exited = waitpid(orva, &status, WNOHANG) == orva;
  if (exited) {
    orva = -1;
    rc = 1;
    std::fprintf(stderr, "orva ended during the run (status %d); its output:\n", status);
    std::ifstream in(dir + "/orva.log");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::fprintf(stderr, "%s\n", text.substr(text.size() > 4000 ? text.size() - 4000 : 0).c_str());
  }
  cleanup();
  for (const Figures& f : all) {
    std::printf("layout=%d\n", f.layout);
    std::printf("presented_per_s=%.1f\n", f.presentedPerS);
    std::printf("painted_per_s=%.1f\n", f.paintedPerS);
    std::printf("dropped=%llu\n", f.dropped);
    std::printf("render_passes_per_s=%.1f\n", f.passesPerS);
    std::printf("cpu_per_frame_us=%.1f\n", f.cpuPerFrameUs);
    std::printf("decode_only_us=%.1f\n", f.decodeOnlyUs);
    std::printf("ratio=%.2f\n", f.ratio);
    std::printf("peak_rss_mb=%.1f\n", f.peakRssMb);
  }
  std::fflush(stdout);
  if (rc) std::fprintf(stderr, "a layout painted nothing, or decoding alone gave no picture\n");
  return rc;
}
