// The live wall under load, shared by bench_wall (64 CIF channels) and
// bench_wall_d1 (16 D1 channels): simulator processes of 16 channels serve the
// realistic stream (h264gen_cctv, dvrsim --video) at 25 fps; each frame goes
// through session, streamer, decode, conversion and painting while the render
// worker composes the wall every 33 ms. Meanwhile a thread of its own decodes
// the same stream alone with libavcodec in short passes (its CPU is not the
// wall's). Prints switches_per_frame= and then the figures as the last lines:
//   painted_per_s= dropped= cpu_per_frame_us= decode_only_us= ratio=
//   render_passes_per_s= peak_rss_mb=
// Options before Google Benchmark's own: --gl (OpenGL on a window; needs a
// display, e.g. Xvfb), --seconds N (measured span, default 20).
// Fails (exit status 1) when a tile paints nothing or decoding alone gives no
// picture: an empty wall or a missing divisor measures nothing.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orva::dvrsim {
struct ChannelLoop;
}

namespace orva::wallbench {

struct Config {
  const char* name;
  int dvrs;     // simulators of 16 channels
  int layout;   // wall layout
  int width;    // picture size of the stream
  int height;
};

int Main(int argc, char** argv, const Config& config);

// Shared with the benchmark of the real orva (bench_orva_wall).
std::string BinDir();
// Runs a program of build/bin (or any path) to its end; its exit status, or -1.
int RunProgram(const std::vector<std::string>& args);
struct SimProcess {
  int pid = -1;
  int port = 0;
};
// dvrsim --video FILE with 16 channels at 25 fps on a free port.
SimProcess StartSimProcess(const std::string& video);
void StopProcess(int pid);
// utime + stime of a process, in seconds; -1 when it cannot be read.
double ProcessCpuSeconds(int pid);
// The process a program started as pid runs in when pid only launches it
// (reelview): pid's child of the same program, once there (up to 20 s);
// pid itself when none comes.
int LaunchedProcess(int pid);
// A finished recording in the folder of `channels` channels of `seconds`
// seconds at 25 fps, channel c from loopOf(c), made as the live recorder
// makes one; its path, empty on failure.
std::string WriteLoopRecording(const std::string& folder, int channels, int seconds, int width, int height,
                               const std::function<const dvrsim::ChannelLoop&(int)>& loopOf);
// Makes the realistic stream of the size with h264gen_cctv in a new folder;
// empty on failure.
std::string MakeCctvStream(int width, int height, std::string* dir);
// Decoding alone, timed on a thread of its own from construction to Stop:
// the median CPU microseconds per frame, and the CPU the thread took.
class DecodeTimer {
 public:
  explicit DecodeTimer(const std::string& video);
  ~DecodeTimer();
  double Stop(double* cpuSeconds);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace orva::wallbench
