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
// --orva PATH runs that orva instead of build/bin's.
// --dvrs 4,16,64 (4 by default): the fleets, each the 64 channels spread over
// that many simulators (4 x 16, 16 x 4, 64 x 1 cameras); each fleet has its
// own profile and simulators, and every fleet is measured in the same run.
// Each layout also prints switches_per_frame= (orva's context switches,
// voluntary and not, summed over its threads from /proc/PID/task, a picture
// painted) and threads=. With several fleets the output of each starts with
// `dvrs=N`, and for each other fleet and layout
// cpu_dvrs<N>_to_dvrs<M>= gives its CPU a picture against the fleet of fewest
// DVRs (M) in the same round; --pairs N then runs N rounds (1 by default),
// the fleets' order turning each round, and prints "median (least-most)".
// Exit status 1 when a layout painted nothing or decoding alone gave no picture.
//
// --vs PATH measures a second orva against the first (an A/B): --pairs N
// (5 by default) pairs of runs, one orva after the other against the same
// simulators and X server, the first of a pair taking turns, each run
// starting its orva afresh. Prints a `pair=` line for each run and layout,
// then for each layout (and fleet) `layout=` and, as "median (least-most)" over the
// pairs, orva_ratio= vs_ratio= orva_cpu_per_frame_us= vs_cpu_per_frame_us=
// orva_switches_per_frame= vs_switches_per_frame=
// cpu_orva_to_vs= (each pair's CPU a picture, the first orva's over the
// second's), orva_dropped= vs_dropped= (sums), orva_peak_rss_mb=
// vs_peak_rss_mb= and load= (the one-minute load average after each run).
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

CommandSim StartCommandSim(const std::string& video, int channels) {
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
    const std::string count = std::to_string(channels);
    execl(bin.c_str(), bin.c_str(), "--port", "0", "--channels", count.c_str(), "--fps", "25", "--video",
          video.c_str(), "--commands", static_cast<char*>(nullptr));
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

// Context switches, voluntary and not, of every thread of the process.
long long ProcessSwitches(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  long long n = 0;
  for (auto it = std::filesystem::directory_iterator(tasks, ec); !ec && it != std::filesystem::directory_iterator();
       it.increment(ec)) {
    std::ifstream f(it->path() / "status");
    std::string line;
    while (std::getline(f, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
        n += std::atoll(line.c_str() + line.find(':') + 1);
  }
  return n;
}

double LoadAverage() {
  std::ifstream f("/proc/loadavg");
  double load = 0;
  f >> load;
  return load;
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
         peakRssMb = 0, switchesPerFrame = 0;
  int threads = 0;
  unsigned long long dropped = 0;
  double load = 0;  // the machine's one-minute load average at the end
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


// One orva measured from its start to its stop.
struct OrvaRun {
  std::vector<Figures> figures;
  double cpuSeconds = 0;
  bool ok = false;
  std::string why;
};

// The 64 channels spread over `dvrs` simulators, with a profile of its own.
struct Fleet {
  int dvrs = 4;
  int channels = 16;  // of each DVR, as orva knows it
  std::vector<CommandSim> sims;
  std::vector<std::string> env;  // the profile's folders
};

struct Setting {
  std::string dir, video, stats;
  std::vector<std::string> env;
  std::vector<int> layouts;
  int seconds = 10;
};

std::string Tail(const std::string& path, size_t bytes) {
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return text.substr(text.size() > bytes ? text.size() - bytes : 0);
}

// Starts the orva at `path` against the simulators, waits for its pictures,
// measures each layout and stops it. *orva holds its process while it runs.
OrvaRun MeasureOrva(const std::string& path, const Setting& set, const Fleet& fleet, pid_t* orva) {
  OrvaRun run;
  std::filesystem::remove(set.stats);  // a fresh file: the wait below reads this orva's
  const int log = open((set.dir + "/orva.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env = set.env;
  env.insert(env.end(), fleet.env.begin(), fleet.env.end());
  *orva = Spawn({path}, env, log);
  if (log >= 0) close(log);
  // Connected: pictures are painted.
  const auto connectBy = Clock::now() + std::chrono::seconds(60);
  while (ReadStats(set.stats).painted < 64 * 25 && Clock::now() < connectBy && kill(*orva, 0) == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (ReadStats(set.stats).painted < 64 * 25) {
    std::ifstream st(set.stats);
    run.why = path + " painted nothing within 60 s; its output:\n" + Tail(set.dir + "/orva.log", 4000) +
              "\nstats: " + std::string((std::istreambuf_iterator<char>(st)), std::istreambuf_iterator<char>());
    StopProcess(*orva);
    *orva = -1;
    return run;
  }
  run.ok = true;
  for (int layout : set.layouts) {
    ClickLayout(layout);
    std::this_thread::sleep_for(std::chrono::seconds(4));  // every shown tile past a key frame
    const Stats s0 = NextStats(set.stats);
    const double cpu0 = ProcessCpuSeconds(*orva);
    const long long switches0 = ProcessSwitches(*orva);
    const auto t0 = Clock::now();
    DecodeTimer decode(set.video);
    Figures f;
    f.layout = layout;
    while (Clock::now() - t0 < std::chrono::seconds(set.seconds)) {
      f.peakRssMb = std::max(f.peakRssMb, ProcessRssMb(*orva));
      std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    double decodeCpu = 0;
    f.decodeOnlyUs = decode.Stop(&decodeCpu);
    const Stats s1 = NextStats(set.stats);
    const double cpu = ProcessCpuSeconds(*orva) - cpu0;
    const long long switches = ProcessSwitches(*orva) - switches0;
    f.threads = ProcessField(*orva, "Threads:");
    // The stats line is a second's snapshot: the span is the lines' own.
    const double span = std::chrono::duration<double>(Clock::now() - t0).count();
    const unsigned long long painted = s1.painted - s0.painted;
    f.paintedPerS = painted / span;
    f.presentedPerS = (s1.presented - s0.presented) / span;
    f.passesPerS = (s1.passes - s0.passes) / span;
    f.dropped = s1.dropped - s0.dropped;
    f.cpuPerFrameUs = painted ? cpu * 1e6 / painted : 0;
    f.switchesPerFrame = painted ? static_cast<double>(switches) / painted : 0;
    f.ratio = f.decodeOnlyUs > 0 ? f.cpuPerFrameUs / f.decodeOnlyUs : 0;
    f.load = LoadAverage();
    run.figures.push_back(f);
    if (painted == 0 || f.decodeOnlyUs <= 0) {
      run.ok = false;
      run.why = path + ": layout " + std::to_string(layout) + " painted nothing, or decoding alone gave no picture";
    }
  }
  int status = 0;
  if (waitpid(*orva, &status, WNOHANG) == *orva) {
    *orva = -1;
    run.ok = false;
    run.why = path + " ended during the run (status " + std::to_string(status) + "); its output:\n" +
              Tail(set.dir + "/orva.log", 4000);
    return run;
  }
  StopProcess(*orva);
  *orva = -1;
  return run;
}

void PrintFigures(const Figures& f, const char* prefix) {
  std::printf("%slayout=%d\n", prefix, f.layout);
  std::printf("%spresented_per_s=%.1f\n", prefix, f.presentedPerS);
  std::printf("%spainted_per_s=%.1f\n", prefix, f.paintedPerS);
  std::printf("%sdropped=%llu\n", prefix, f.dropped);
  std::printf("%srender_passes_per_s=%.1f\n", prefix, f.passesPerS);
  std::printf("%scpu_per_frame_us=%.1f\n", prefix, f.cpuPerFrameUs);
  std::printf("%sdecode_only_us=%.1f\n", prefix, f.decodeOnlyUs);
  std::printf("%sratio=%.2f\n", prefix, f.ratio);
  std::printf("%sswitches_per_frame=%.2f\n", prefix, f.switchesPerFrame);
  std::printf("%sthreads=%d\n", prefix, f.threads);
  std::printf("%speak_rss_mb=%.1f\n", prefix, f.peakRssMb);
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// "median (min-max)" of a figure over runs.
std::string Spread(const std::vector<double>& v, const char* format) {
  if (v.empty()) return "-";
  char a[32], b[32], c[32];
  std::snprintf(a, sizeof a, format, Median(v));
  std::snprintf(b, sizeof b, format, *std::min_element(v.begin(), v.end()));
  std::snprintf(c, sizeof c, format, *std::max_element(v.begin(), v.end()));
  return std::string(a) + " (" + b + "-" + c + ")";
}

}  // namespace

int main(int argc, char** argv) {
  bool gl = false;
  int seconds = 10;
  int soakMinutes = 0;
  int pairs = 0;
  double rssLimitMb = 300;
  std::string orvaPath = BinDir() + "/orva", vsPath;
  std::vector<int> layouts = {4, 16, 64};
  std::vector<int> fleetSizes = {4};
  auto list = [](const char* text) {
    std::vector<int> v;
    std::istringstream in(text);
    for (std::string t; std::getline(in, t, ',');) v.push_back(std::atoi(t.c_str()));
    return v;
  };
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gl") == 0) {
      gl = true;
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--soak") == 0 && i + 1 < argc) {
      soakMinutes = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--rss-limit") == 0 && i + 1 < argc) {
      rssLimitMb = std::max(1.0, std::atof(argv[++i]));
    } else if (std::strcmp(argv[i], "--orva") == 0 && i + 1 < argc) {
      orvaPath = argv[++i];
    } else if (std::strcmp(argv[i], "--vs") == 0 && i + 1 < argc) {
      vsPath = argv[++i];
    } else if (std::strcmp(argv[i], "--pairs") == 0 && i + 1 < argc) {
      pairs = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--layouts") == 0 && i + 1 < argc) {
      layouts = list(argv[++i]);
    } else if (std::strcmp(argv[i], "--dvrs") == 0 && i + 1 < argc) {
      fleetSizes = list(argv[++i]);
      // 64 channels over that many DVRs of one camera or more.
      for (int n : fleetSizes)
        if (n < 4 || n > 64 || 64 % n != 0) {
          std::fprintf(stderr, "--dvrs takes 4, 8, 16, 32 or 64 (DVRs sharing the 64 channels)\n");
          return 2;
        }
    } else {
      std::fprintf(stderr,
                   "usage: %s [--gl] [--seconds N] [--layouts 4,16,64] [--dvrs 4,16,64] [--orva PATH]\n"
                   "       [--vs PATH] [--pairs N]\n"
                   "       %s [--gl] [--orva PATH] [--dvrs N] --soak MINUTES [--rss-limit MB]\n",
                   argv[0], argv[0]);
      return 2;
    }
  }
  for (const std::string& p : {orvaPath, vsPath})
    if (!p.empty() && access(p.c_str(), X_OK) != 0) {
      std::fprintf(stderr, "%s is not a program that can be run\n", p.c_str());
      return 2;
    }
  if (!vsPath.empty() && pairs == 0) pairs = 5;
  if (vsPath.empty() && fleetSizes.size() < 2) pairs = 1;
  if (pairs == 0) pairs = 1;
  signal(SIGPIPE, SIG_IGN);
  Setting set;
  set.video = MakeCctvStream(352, 288, &set.dir);
  set.layouts = layouts;
  set.seconds = seconds;
  const std::string& dir = set.dir;
  if (set.video.empty()) {
    std::fprintf(stderr, "h264gen_cctv failed\n");
    return 1;
  }
  setenv("ORVA_INSTALL_DIR", BinDir().c_str(), 1);

  // Each fleet: its simulators and a private profile (settings, data,
  // registry and temporary folders) that lists its DVRs.
  std::vector<Fleet> fleets;
  for (int n : fleetSizes) {
    Fleet f;
    f.dvrs = n;
    f.channels = 64 / n;
    const std::string profile = dir + "/dvrs" + std::to_string(n);
    const std::pair<const char*, const char*> folders[] = {{"XDG_CONFIG_HOME", "/config"},
                                                           {"XDG_DATA_HOME", "/data"},
                                                           {"ORVA_TEMP_DIR", "/tmp"},
                                                           {"ORVA_REGISTRY_DIR", "/reg"}};
    for (const auto& [var, sub] : folders) {
      std::filesystem::create_directories(profile + sub);
      setenv(var, (profile + sub).c_str(), 1);  // for orvaconfig below
      f.env.push_back(std::string(var) + "=" + profile + sub);
    }
    // The simulator serves at least 4 channels; orva asks for the ones it knows.
    for (int i = 0; i < n; ++i) f.sims.push_back(StartCommandSim(set.video, std::max(4, f.channels)));
    for (int i = 0; i < n; ++i)
      RunProgram({BinDir() + "/orvaconfig", "--dvr-add", "DVR " + std::to_string(i + 1), "127.0.0.1",
                  std::to_string(f.sims[i].port), "admin", "", std::to_string(f.channels)});
    RunProgram({BinDir() + "/orvaconfig", "--group-add", "All"});
    RunProgram({BinDir() + "/orvaconfig", "--auto-connect", "1"});
    fleets.push_back(std::move(f));
  }
  orva::XvfbServer xvfb;
  pid_t orva = -1;
  auto cleanup = [&] {
    StopProcess(orva);
    for (Fleet& f : fleets)
      for (auto& s : f.sims) {
        if (s.in) std::fclose(s.in);
        s.in = nullptr;
        StopProcess(s.pid);
      }
    xvfb.Stop();
    std::filesystem::remove_all(dir);
  };
  for (const Fleet& f : fleets)
    for (const auto& s : f.sims)
      if (s.port == 0) {
        std::fprintf(stderr, "dvrsim --video did not start\n");
        cleanup();
        return 1;
      }

  std::string why;
  if (!xvfb.Start(&why, std::to_string(kScreenW) + "x" + std::to_string(kScreenH) + "x24")) {
    std::fprintf(stderr, "Xvfb did not start: %s\n", why.c_str());
    cleanup();
    return 1;
  }
  const std::string displayEnv = "DISPLAY=" + xvfb.Display();
  set.stats = dir + "/stats";
  set.env = {displayEnv, "QT_QPA_PLATFORM=xcb", "ORVA_WALL_STATS=" + set.stats};
  // OpenGL here is Mesa's software renderer, which orva would leave for GDI.
  if (gl) set.env.insert(set.env.end(), {"LIBGL_ALWAYS_SOFTWARE=1", "ORVA_SOFTWARE_GL=1"});
  else set.env.push_back("ORVA_FORCE_GDI=1");
  putenv(const_cast<char*>(displayEnv.c_str()));  // for xdotool

  if (soakMinutes > 0) {
    Fleet& fleet = fleets.front();
    const int log = open((dir + "/orva.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> env = set.env;
    env.insert(env.end(), fleet.env.begin(), fleet.env.end());
    orva = Spawn({orvaPath}, env, log);
    if (log >= 0) close(log);
    const auto connectBy = Clock::now() + std::chrono::seconds(60);
    while (ReadStats(set.stats).painted < 64 * 25 && Clock::now() < connectBy)
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (ReadStats(set.stats).painted < 64 * 25) {
      std::fprintf(stderr, "orva painted nothing within 60 s; its output:\n%s\n", Tail(dir + "/orva.log", 4000).c_str());
      cleanup();
      return 1;
    }
    const int result = Soak(orva, fleet.sims, soakMinutes, rssLimitMb);
    cleanup();
    return result;
  }

  // Alone: one run a fleet. A/B: pairs of runs, the first of a pair taking
  // turns, so both builds meet the same load in the same minutes. Several
  // fleets: each round runs every fleet, their order turning each round.
  const size_t nf = fleets.size();
  std::vector<std::vector<OrvaRun>> runsA(nf), runsB(nf);
  const bool lines = !vsPath.empty() || nf > 1;
  int rc = 0;
  for (int p = 0; p < pairs && rc == 0; ++p) {
    const bool bFirst = !vsPath.empty() && p % 2 == 1;
    for (size_t fi = 0; fi < nf && rc == 0; ++fi) {
      const size_t fleet = p % 2 == 1 ? nf - 1 - fi : fi;
      for (int k = 0; k < (vsPath.empty() ? 1 : 2) && rc == 0; ++k) {
        const bool isB = (k == 0) == bFirst;
        OrvaRun run = MeasureOrva(isB ? vsPath : orvaPath, set, fleets[fleet], &orva);
        if (!run.ok) {
          std::fprintf(stderr, "%s\n", run.why.c_str());
          rc = 1;
        }
        if (lines)
          for (const Figures& f : run.figures)
            std::printf("pair=%d build=%s layout=%d ratio=%.2f cpu_per_frame_us=%.1f decode_only_us=%.1f dropped=%llu "
                        "peak_rss_mb=%.1f painted_per_s=%.1f load=%.1f dvrs=%d switches_per_frame=%.2f threads=%d\n",
                        p + 1, isB ? "vs" : "orva", f.layout, f.ratio, f.cpuPerFrameUs, f.decodeOnlyUs, f.dropped,
                        f.peakRssMb, f.paintedPerS, f.load, fleets[fleet].dvrs, f.switchesPerFrame, f.threads);
        std::fflush(stdout);
        (isB ? runsB : runsA)[fleet].push_back(std::move(run));
      }
    }
  }
  cleanup();
  if (rc) {
    std::fprintf(stderr, "a layout painted nothing, or decoding alone gave no picture\n");
    return rc;
  }
  // The reference of the fleets' ratios: the one of fewest DVRs.
  size_t ref = 0;
  for (size_t fi = 0; fi < nf; ++fi)
    if (fleets[fi].dvrs < fleets[ref].dvrs) ref = fi;
  auto fleetRatios = [&](size_t fi, size_t li) {
    const int n = fleets[fi].dvrs, m = fleets[ref].dvrs;
    std::vector<double> v;
    const auto& a = runsA[fi];
    const auto& r = runsA[ref];
    for (size_t p = 0; p < std::min(a.size(), r.size()); ++p)
      if (li < a[p].figures.size() && li < r[p].figures.size() && r[p].figures[li].cpuPerFrameUs > 0)
        v.push_back(a[p].figures[li].cpuPerFrameUs / r[p].figures[li].cpuPerFrameUs);
    std::printf("cpu_dvrs%d_to_dvrs%d=%s\n", n, m, Spread(v, "%.3f").c_str());
  };
  if (vsPath.empty() && pairs == 1) {
    for (size_t fi = 0; fi < nf; ++fi) {
      if (nf > 1) std::printf("dvrs=%d\n", fleets[fi].dvrs);
      for (const Figures& f : runsA[fi].front().figures) PrintFigures(f, "");
    }
    for (size_t fi = 0; fi < nf; ++fi)
      for (size_t li = 0; li < layouts.size() && fi != ref; ++li) {
        std::printf("layout=%d\n", layouts[li]);
        fleetRatios(fi, li);
      }
    std::fflush(stdout);
    return 0;
  }
  // For each fleet and layout: the medians (and spans) over the rounds; with
  // --vs both builds' and the pairs' ratios of CPU a picture, orva's over the
  // other's.
  if (!vsPath.empty()) std::printf("orva=%s\nvs=%s\n", orvaPath.c_str(), vsPath.c_str());
  std::printf("pairs=%zu\n", runsA[0].size());
  for (size_t fi = 0; fi < nf; ++fi) {
    if (nf > 1) std::printf("dvrs=%d\n", fleets[fi].dvrs);
    for (size_t li = 0; li < layouts.size(); ++li) {
      std::vector<double> ratio[2], cpu[2], rss[2], switches[2], load, pairRatio;
      unsigned long long dropped[2] = {0, 0};
      for (int b = 0; b < 2; ++b)
        for (const OrvaRun& r : b ? runsB[fi] : runsA[fi]) {
          if (li >= r.figures.size()) continue;
          const Figures& f = r.figures[li];
          ratio[b].push_back(f.ratio);
          cpu[b].push_back(f.cpuPerFrameUs);
          rss[b].push_back(f.peakRssMb);
          switches[b].push_back(f.switchesPerFrame);
          dropped[b] += f.dropped;
          load.push_back(f.load);
        }
      std::printf("layout=%d\n", layouts[li]);
      if (vsPath.empty()) {
        std::printf("ratio=%s\n", Spread(ratio[0], "%.2f").c_str());
        std::printf("cpu_per_frame_us=%s\n", Spread(cpu[0], "%.0f").c_str());
        std::printf("switches_per_frame=%s\n", Spread(switches[0], "%.2f").c_str());
        std::printf("dropped=%llu\n", dropped[0]);
        std::printf("peak_rss_mb=%s\n", Spread(rss[0], "%.0f").c_str());
      } else {
        for (size_t p = 0; p < std::min(cpu[0].size(), cpu[1].size()); ++p)
          if (cpu[1][p] > 0) pairRatio.push_back(cpu[0][p] / cpu[1][p]);
        std::printf("orva_ratio=%s\n", Spread(ratio[0], "%.2f").c_str());
        std::printf("vs_ratio=%s\n", Spread(ratio[1], "%.2f").c_str());
        std::printf("orva_cpu_per_frame_us=%s\n", Spread(cpu[0], "%.0f").c_str());
        std::printf("vs_cpu_per_frame_us=%s\n", Spread(cpu[1], "%.0f").c_str());
        std::printf("cpu_orva_to_vs=%s\n", Spread(pairRatio, "%.3f").c_str());
        std::printf("orva_switches_per_frame=%s\n", Spread(switches[0], "%.2f").c_str());
        std::printf("vs_switches_per_frame=%s\n", Spread(switches[1], "%.2f").c_str());
        std::printf("orva_dropped=%llu\nvs_dropped=%llu\n", dropped[0], dropped[1]);
        std::printf("orva_peak_rss_mb=%s\n", Spread(rss[0], "%.0f").c_str());
        std::printf("vs_peak_rss_mb=%s\n", Spread(rss[1], "%.0f").c_str());
      }
      std::printf("load=%s\n", Spread(load, "%.1f").c_str());
      if (fi != ref) fleetRatios(fi, li);
    }
  }
  std::fflush(stdout);
  return rc;
}
