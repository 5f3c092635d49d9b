// The real reelview under a private Xvfb playing a recording of 16 D1
// channels of the realistic stream (h264gen_cctv, 720 x 576, 25 fps), as its
// user plays one. Over the measured span it reads the program from outside:
// its CPU and peak resident memory from /proc, the pictures it showed from
// its event log (REELVIEW_LOG). Meanwhile, in the same span, ffmpeg decodes
// the same stream (one thread, `-f null`) in passes whose CPU is timed, and a
// thread of this process decodes it with a plain libavcodec loop. Prints
//   shown_per_s= real_time= cpu_per_frame_us= ffmpeg_us= ratio=
//   decode_only_us= ratio_libavcodec= peak_rss_mb=
// (ratio against ffmpeg, real_time the pictures shown against 16 x 25 a second).
// Options: --seconds N (measured span, default 10), --reelview PATH (that
// reelview instead of build/bin's, for an A/B of two builds).
// Exit status 1 when reelview showed nothing or a reference decoded nothing.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/wall_run.h"
#include "tests/media/support/xvfb_server.h"
#include "tests/standins/dvrsim/sim_media.h"

using namespace orva;
using namespace orva::wallbench;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kChannels = 16, kFps = 25, kWidth = 720, kHeight = 576;

// The high-water mark and the current size: the kernel updates the first lazily.
double PeakRssMb(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  long peak = 0;
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmHWM:", 0) == 0 || line.rfind("VmRSS:", 0) == 0) peak = std::max(peak, std::stol(line.substr(6)));
  return peak / 1024.0;
}

// Pictures the log says were shown, read on from where the last call stopped.
class ShownCounter {
 public:
  explicit ShownCounter(std::string path) : path_(std::move(path)) {}
  long Count() {
    std::ifstream in(path_);
    in.seekg(offset_);
    std::string line;
    while (std::getline(in, line)) {
      if (in.eof()) break;  // a line still being written
      offset_ = in.tellg();
      std::istringstream w(line);
      std::string word;
      int ch, key, shown;
      unsigned s, ms;
      if (w >> word && word == "video" && w >> ch >> s >> ms >> key >> shown && shown) ++shown_;
    }
    return shown_;
  }

 private:
  std::string path_;
  std::streamoff offset_ = 0;
  long shown_ = 0;
};

// ffmpeg decoding the stream with one thread, in passes over a file of
// kCopies copies of it (its start-up then weighs little), each timed by its
// own CPU; the median per picture.
class FfmpegSampler {
 public:
  static constexpr int kCopies = 8;
  FfmpegSampler(const std::string& video, int framesPerCopy)
      : copies_(video + ".x8"), thread_([this, video, framesPerCopy] {
          {
            std::ifstream in(video, std::ios::binary);
            const std::string one((std::istreambuf_iterator<char>(in)), {});
            std::ofstream out(copies_, std::ios::binary);
            for (int i = 0; i < kCopies; ++i) out << one;
          }
          while (!stop_) {
            const pid_t pid = fork();
            if (pid == 0) {
              const int devnull = open("/dev/null", O_RDWR);
              dup2(devnull, 0);
              dup2(devnull, 1);
              dup2(devnull, 2);
              execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-threads", "1", "-i", copies_.c_str(), "-f",
                     "null", "-", static_cast<char*>(nullptr));
              _exit(127);
            }
            int status = 0;
            rusage u{};
            if (pid < 0 || wait4(pid, &status, 0, &u) != pid) break;
            if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) break;
            const double cpu =
                u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
            std::lock_guard<std::mutex> g(m_);
            passes_.push_back(cpu * 1e6 / (kCopies * framesPerCopy));
          }
        }) {}
  // Ends the sampling after the pass under way; the median microseconds a picture.
  double Stop() {
    stop_ = true;
    thread_.join();
    std::vector<double> v = passes_;
    if (v.empty()) {
      std::remove(copies_.c_str());
      return 0;
    }
    std::sort(v.begin(), v.end());
    std::remove(copies_.c_str());
    return v[v.size() / 2];
  }

 private:
  const std::string copies_;
  std::atomic<bool> stop_{false};
  std::mutex m_;
  std::vector<double> passes_;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  int seconds = 10;
  std::string reelview = BinDir() + "/reelview";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      seconds = std::max(1, std::atoi(argv[++i]));
    } else if (std::strcmp(argv[i], "--reelview") == 0 && i + 1 < argc) {
      reelview = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--seconds N] [--reelview PATH]\n", argv[0]);
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  std::string dir;
  const std::string video = MakeCctvStream(kWidth, kHeight, &dir);
  if (video.empty()) {
    std::fprintf(stderr, "h264gen_cctv failed\n");
    return 1;
  }
  int w = 0, h = 0;
  std::string why;
  const auto loop = dvrsim::LoadVideoLoop(video, kFps, &w, &h, &why);
  // Long enough for the start, the measured span and the end of the last pass.
  const std::string recording =
      loop ? WriteLoopRecording(dir, kChannels, seconds + 12, kWidth, kHeight, [&](int) -> const dvrsim::ChannelLoop& { return *loop; })
           : std::string();
  XvfbServer xvfb;
  if (recording.empty() || !xvfb.Start(&why, "1280x1024x24")) {
    std::fprintf(stderr, "no recording or no X server: %s\n", why.c_str());
    std::filesystem::remove_all(dir);
    return 1;
  }
  const std::string log = dir + "/reelview.log";
  const pid_t pid = fork();
  if (pid == 0) {
    for (const char* d : {"/config", "/data"}) std::filesystem::create_directories(dir + d);
    setenv("DISPLAY", xvfb.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (dir + "/data").c_str(), 1);
    setenv("REELVIEW_LOG", log.c_str(), 1);
    unsetenv("REELVIEW_SCRIPT");
    const int devnull = open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    const std::string& bin = reelview;
    execl(bin.c_str(), bin.c_str(), recording.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  ShownCounter counter(log);
  // Playing: every channel past its first pictures.
  const auto startBy = Clock::now() + std::chrono::seconds(60);
  while (counter.Count() < kChannels * kFps * 2 && Clock::now() < startBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const long shown0 = counter.Count();
  const int player = LaunchedProcess(pid);
  const double cpu0 = ProcessCpuSeconds(player);
  const auto t0 = Clock::now();
  FfmpegSampler ffmpeg(video, static_cast<int>(loop->frames.size()));
  DecodeTimer decode(video);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const long shown = counter.Count() - shown0;
  const double cpu = ProcessCpuSeconds(player) - cpu0;
  const double span = std::chrono::duration<double>(Clock::now() - t0).count();
  const double peak = PeakRssMb(player);
  double decodeCpu = 0;
  const double decodeOnly = decode.Stop(&decodeCpu);
  const double ffmpegUs = ffmpeg.Stop();
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  xvfb.Stop();
  std::filesystem::remove_all(dir);

  const double cpuPerFrame = shown > 0 ? cpu * 1e6 / shown : 0;
  std::printf("shown_per_s=%.1f\n", shown / span);
  std::printf("real_time=%.2f\n", shown / span / (kChannels * kFps));
  std::printf("cpu_per_frame_us=%.1f\n", cpuPerFrame);
  std::printf("ffmpeg_us=%.1f\n", ffmpegUs);
  std::printf("ratio=%.2f\n", ffmpegUs > 0 ? cpuPerFrame / ffmpegUs : 0);
  std::printf("decode_only_us=%.1f\n", decodeOnly);
  std::printf("ratio_libavcodec=%.2f\n", decodeOnly > 0 ? cpuPerFrame / decodeOnly : 0);
  std::printf("peak_rss_mb=%.1f\n", peak);
  std::fflush(stdout);
  if (shown <= 0) {
    std::fprintf(stderr, "reelview showed no picture\n");
    return 1;
  }
  if (ffmpegUs <= 0 || decodeOnly <= 0) {
    std::fprintf(stderr, "a reference decoded nothing: no ratio\n");
    return 1;
  }
  return 0;
}
