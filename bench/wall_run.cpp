/*
 * Feeds a wall of live tiles from dvrsim child processes over loopback and sets the CPU cost per
 * painted picture against libavcodec decoding the same stream alone. Main generates the H.264
 * stream, registers RunWall as a one-iteration benchmark and prints the Figures it fills. In
 * RunWall, packets pass from each WallDvr through Meter::Sink to CLiveWallSink, and Meter counts
 * them only after the warm-up. DecodeSampler times DecodeAlone during the same span on its own
 * thread, whose CPU is taken off the wall's. The functions after the anonymous namespace expose
 * these helpers and add a recording writer and /proc lookups.
 */
#include "bench/wall_run.h"

#include <benchmark/benchmark.h>
#include <dirent.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QWindow>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

#include "core/stream/dvr_file_recorder.h"
#include "core/stream/recording_format.h"
#include "core/util/byte_reader.h"
#include "media/render/layer_draw_dx.h"
#include "media/render/render_worker.h"
#include "media/wall/channel_manager.h"
#include "media/wall/live_wall_sink.h"
#include "tests/standins/dvrsim/sim_media.h"
#include "tests/standins/h264gen/h264gen.h"
#include "core/device/wall_dvr.h"

namespace orva::wallbench {

namespace {

constexpr int kChannels = 16;
constexpr int kFps = 25;
constexpr int kCanvasWidth = 1440;
constexpr int kCanvasHeight = 960;

// User plus system time. RUSAGE_SELF covers every thread of this process but not the simulators,
// which are child processes; RUSAGE_THREAD covers the calling thread alone.
double CpuSeconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Context switches of the whole process, voluntary and not.
long Switches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_nvcsw + u.ru_nivcsw;
}

// The kernel updates the high-water mark lazily: the current size can be above it.
double PeakRssMb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  long peak = 0;
  // Both labels are six characters long; stol skips the padding after them and stops at the unit.
  // The values are in kB, so 204800 gives 200.
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0 || line.rfind("VmRSS:", 0) == 0)
      peak = std::max(peak, std::stol(line.substr(6)));
  return peak / 1024.0;
}

std::string BinDirOf() {
  char buf[4096];
  // readlink adds no terminator, so the string is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, static_cast<size_t>(n));
  return p.substr(0, p.rfind('/'));
}

// Runs a program to its end; its exit status, or -1.
int Run(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    // execv searches no PATH, so args[0] has to be a path to the program. Its stderr is discarded,
    // and a failed exec shows up as exit status 127.
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int devnull = open("/dev/null", O_WRONLY);
    if (devnull >= 0) dup2(devnull, 2);
    execv(argv[0], argv.data());
    // _exit leaves out the exit handlers and stdio flushing that the child inherited from the
    // parent.
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct Sim {
  pid_t pid = -1;
  int port = 0;
};

// Starts dvrsim on a port of its own choosing and learns the port from the first line it prints to
// the pipe. A port of 0 means failure, but pid can still be a live child then, so the caller has
// to stop it either way.
Sim StartSim(const std::string& video) {
  int fds[2];
  Sim s;
  if (pipe(fds) != 0) return s;
  s.pid = fork();
  if (s.pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    const std::string bin = BinDirOf() + "/dvrsim";
    execl(bin.c_str(), bin.c_str(), "--port", "0", "--channels", "16", "--fps", "25", "--video",
          video.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // The parent's copy of the write end has to go: with it open, fgets would never see the end of
  // file if the child exits without printing.
  close(fds[1]);
  FILE* f = fdopen(fds[0], "r");
  char line[256];
  if (f && std::fgets(line, sizeof line, f)) std::sscanf(line, "listening on 127.0.0.1:%d", &s.port);
  if (f) std::fclose(f);
  return s;
}

// What reaches each tile, counted by the tile's own delivery (one packet of a
// channel at a time): packets handed over, pictures painted from them, and
// frames missing between two packets (lost before the wall).
struct Meter {
  CLiveWallSink* wall = nullptr;
  CChannelManager* grid = nullptr;
  std::atomic<bool> measuring{false};
  struct Tile {
    std::atomic<uint64_t> handled{0}, painted{0}, missing{0};
    std::atomic<uint32_t> lastStamp{0};
    std::atomic<bool> seen{false};
  } tiles[kWallTiles];

  static bool Sink(void* ctx, int owner, SamplePtr& s, int type, int channel) {
    auto* m = static_cast<Meter*>(ctx);
    // Packets other than video, and those too short to hold the stamp in bytes 20 to 23, are
    // passed on uncounted.
    if (type != MEDIA_VIDEO_FRAME || !s || !s->data || s->length < 24)
      return CLiveWallSink::FrameSink(m->wall, owner, s, type, channel);
    const int t = m->wall->TileOfKey(CLiveWallSink::MakeKey(owner, channel));
    // Read before the delivery, which takes the sample by reference and may release it.
    const uint32_t stamp = GetLe32(s->data + 20);
    CCameraSetting* tile = t >= 0 ? m->grid->GetTile(t) : nullptr;
    // Read once, so a packet that straddles the start or end of the span is counted by a single
    // decision.
    const bool measuring = m->measuring;
    const uint64_t before = tile ? tile->PaintedFrames() : 0;
    const bool taken = CLiveWallSink::FrameSink(m->wall, owner, s, type, channel);
    if (!tile) return taken;
    Tile& r = m->tiles[t];
    if (measuring) {
      ++r.handled;
      // The growth of the tile's own paint counter across the delivery tells whether this packet
      // led to a picture.
      r.painted += tile->PaintedFrames() - before;
      if (r.seen) {
        // Stamps are in milliseconds and the result is rounded: 40 ms gives 1 frame and nothing
        // missing, 120 ms gives 3 and so 2 missing. The subtraction is unsigned 32-bit, so a step
        // from 4294967280 to 24 still counts as 40 ms.
        const int64_t frames = (static_cast<int64_t>(stamp - r.lastStamp) * kFps + 500) / 1000;
        if (frames > 1) r.missing += static_cast<uint64_t>(frames - 1);
      }
    }
    // Kept up outside the measured span too, so the first measured packet is compared with the
    // last one of the warm-up.
    r.lastStamp = stamp;
    r.seen = true;
    return taken;
  }
};

// Filled by RunWall, except ratio, which Main works out. ran stays false when the run ended before
// its figures were taken, and Main then returns 1.
struct Figures {
  double paintedPerS = 0, switchesPerFrame = 0, cpuPerFrameUs = 0, decodeOnlyUs = 0, ratio = 0, passesPerS = 0, peakRssMb = 0;
  uint64_t dropped = 0;
  int emptyTiles = 0;
  bool ran = false;
};

// libavcodec alone on the stream, one thread.
class DecodeAlone {
 public:
  explicit DecodeAlone(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::vector<uint8_t> data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    units_ = h264gen::SplitAnnexB(data.data(), data.size());
    // libavcodec may read past the end of a packet and requires this zeroed padding; PassUs takes
    // it off the size again.
    for (auto& u : units_) u.resize(u.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    ctx_ = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!ctx_) return;
    // With one thread the decoding stays on the caller, where RUSAGE_THREAD can see all of it.
    ctx_->thread_count = 1;
    // A failed open frees the context and sets it to null, which PassUs answers with 0.
    if (avcodec_open2(ctx_, codec, nullptr) != 0) avcodec_free_context(&ctx_);
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~DecodeAlone() {
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&ctx_);
  }
  // The whole stream once: CPU microseconds of this thread per decoded frame.
  double PassUs() {
    if (!ctx_ || !pkt_ || !frame_) return 0;
    long frames = 0;
    const double cpu0 = CpuSeconds(RUSAGE_THREAD);
    for (auto& u : units_) {
      pkt_->data = u.data();
      pkt_->size = static_cast<int>(u.size() - AV_INPUT_BUFFER_PADDING_SIZE);
      // Units such as parameter sets yield no picture, so pictures are counted rather than units.
      // No null packet ends the pass: that would put the decoder into draining, and the next pass
      // could not feed it again.
      if (avcodec_send_packet(ctx_, pkt_) == 0)
        while (avcodec_receive_frame(ctx_, frame_) == 0) ++frames;
    }
    // The packet only borrowed the unit's memory, which stays with units_.
    pkt_->data = nullptr;
    return frames ? (CpuSeconds(RUSAGE_THREAD) - cpu0) * 1e6 / frames : 0;
  }

 private:
  std::vector<std::vector<uint8_t>> units_;
  AVCodecContext* ctx_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
};

// Decoding alone is timed on a thread of its own in short passes spread over
// the measured span, so that it meets the same machine as the wall; the
// median pass is the figure, and the thread's own CPU is not the wall's.
class DecodeSampler {
 public:
  explicit DecodeSampler(const std::string& path)
      : thread_([this, path] {
          DecodeAlone d(path);
          // The first pass carries one-time costs, so its time is thrown away.
          d.PassUs();  // warm
          std::unique_lock<std::mutex> l(m_);
          while (!stop_) {
            // Decoding runs without the lock, so Stop can set the flag at once and then waits for
            // no more than the pass under way.
            l.unlock();
            const double us = d.PassUs();
            l.lock();
            // 0 means that no picture was decoded and would pull the median down.
            if (us > 0) passes_.push_back(us);
            cv_.wait_for(l, std::chrono::milliseconds(250), [this] { return stop_; });
          }
          // Includes reading the file and the warm pass, because RunWall subtracts all CPU of this
          // thread from the process total.
          cpuSeconds_ = CpuSeconds(RUSAGE_THREAD);  // all this thread took
        }) {}
  // Ends the sampling; the median pass and the CPU the sampling took.
  double Stop(double* cpuSeconds) {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    cv_.notify_all();
    // After the join the thread writes neither cpuSeconds_ nor passes_, so both are read without
    // the lock. Stop has to be called exactly once: destroying a joinable std::thread ends the
    // process, and a second join throws.
    thread_.join();
    *cpuSeconds = cpuSeconds_;
    return Median(passes_);
  }

 private:
  // Works on its own copy because it sorts. For 10, 12, 14 and 20 the middle pair gives 13; an
  // empty list gives 0.
  static double Median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  }
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::vector<double> passes_;
  double cpuSeconds_ = 0;
  // Declared last, so the mutex, the flag and the results are constructed before the thread starts
  // to use them.
  std::thread thread_;
};

// Keeps Qt events moving while other threads do the work. The sleep stops this loop from spinning,
// which would add to the CPU being measured.
void PumpFor(std::chrono::milliseconds span) {
  const auto end = std::chrono::steady_clock::now() + span;
  while (std::chrono::steady_clock::now() < end) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

void RunWall(benchmark::State& state, const Config& config, bool gl, int seconds,
             const std::string& video, Figures* out) {
  // Writing to a connection whose simulator has gone then returns an error instead of ending the
  // process. An ignored signal stays ignored across exec, so the simulators started below inherit
  // this.
  signal(SIGPIPE, SIG_IGN);
  std::vector<Sim> sims;
  for (int i = 0; i < config.dvrs; ++i) sims.push_back(StartSim(video));
  bool simsUp = true;
  for (auto& s : sims) simsUp = simsUp && s.port != 0;
  auto stopSims = [&] {
    for (auto& s : sims)
      if (s.pid > 0) {
        kill(s.pid, SIGTERM);
        // Reaps the child, which would otherwise remain as a zombie.
        waitpid(s.pid, nullptr, 0);
      }
  };
  if (!simsUp) {
    state.SkipWithError("dvrsim --video did not start");
    stopSims();
    return;
  }
  for (auto _ : state) {
    std::unique_ptr<QWindow> window;
    if (gl) {
      window = std::make_unique<QWindow>();
      window->resize(kCanvasWidth, kCanvasHeight);
    }
    CLayerDrawDx surface(!gl);
    surface.Create(window.get(), kCanvasWidth, kCanvasHeight);
    // A fallback from OpenGL is an error here, since the figures would describe the other
    // renderer. The break leaves out->ran false and still reaches stopSims.
    if (gl && !surface.IsDirect3D()) {
      state.SkipWithError(("no OpenGL: " + surface.FallbackReason()).c_str());
      break;
    }
    if (window) window->show();
    CChannelManager grid;
    grid.Create(&surface, nullptr);
    grid.SetSplit(config.layout);
    grid.SetVideoSize(config.width, config.height);
    CLiveWallSink wall(&grid);
    auto meter = std::make_unique<Meter>();
    meter->wall = &wall;
    meter->grid = &grid;
    // Declared after the grid, the wall and the meter, so the DVRs are destroyed before the
    // objects their streamers deliver to.
    std::vector<std::unique_ptr<WallDvr>> dvrs;
    for (int i = 0; i < config.dvrs; ++i) {
      auto d = std::make_unique<WallDvr>();
      // All connections are begun before any login is waited for, so the logins can overlap.
      d->Connect("127.0.0.1", static_cast<uint16_t>(sims[i].port), "admin", "");
      dvrs.push_back(std::move(d));
    }
    int tiles = 0;
    bool ok = true;
    for (int i = 0; i < config.dvrs && ok; ++i) {
      WallDvr& d = *dvrs[i];
      if (d.WaitLogin(std::chrono::seconds(15)) != WallDvr::Login::kLoaded) {
        state.SkipWithError("login failed");
        ok = false;
        break;
      }
      for (int ch = 0; ch < kChannels; ++ch, ++tiles) {
        grid.CreateTile(tiles);
        // Tiles are numbered through all DVRs: DVR 2, channel 5 is tile 37. The key is set before
        // StartStreamer so that the sink can already map the first packet.
        wall.SetTileKey(tiles, CLiveWallSink::MakeKey(i, ch));
        grid.ShowTileText(tiles, true, false);
      }
      d.StartStreamer(i, &Meter::Sink, meter.get());
    }
    grid.SetSplit(config.layout);
    CRenderWorker render;
    render.Start([&] { surface.Render(RECT{0, 0, kCanvasWidth, kCanvasHeight}); });
    // Live video is requested only after every login has succeeded and the render worker runs;
    // 0xFFFF stands for all 16 channels.
    if (ok)
      for (auto& d : dvrs)
        if (d->Streaming()) d->RequestLive(0xFFFF);
    PumpFor(std::chrono::seconds(3));  // warm-up: every tile past its first key frame
    meter->measuring = true;
    const uint64_t passes0 = render.Passes();
    const double cpu0 = CpuSeconds(RUSAGE_SELF);
    const long switches0 = Switches();
    const auto t0 = std::chrono::steady_clock::now();
    // Started after the CPU baseline is taken, so the sampler's whole time lies inside the
    // difference and can be subtracted in full.
    auto sampler = std::make_unique<DecodeSampler>(video);
    PumpFor(std::chrono::seconds(seconds));
    meter->measuring = false;
    double samplerCpu = 0;
    out->decodeOnlyUs = sampler->Stop(&samplerCpu);
    const double wallSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpu0 - samplerCpu;
    const long switches = Switches() - switches0;
    const uint64_t passes = render.Passes() - passes0;
    // Rendering and delivery are ended before the tile counters are added up.
    render.Stop();
    for (auto& d : dvrs) d->Disconnect();
    uint64_t painted = 0, handled = 0, missing = 0;
    for (int t = 0; t < tiles; ++t) {
      painted += meter->tiles[t].painted;
      handled += meter->tiles[t].handled;
      missing += meter->tiles[t].missing;
      if (meter->tiles[t].painted == 0) ++out->emptyTiles;
    }
    out->ran = true;
    out->paintedPerS = painted / wallSeconds;
    // Packets that led to no picture plus frames that never arrived: 500 handled, 498 painted and
    // 3 missing give 5.
    out->dropped = handled - painted + missing;
    out->cpuPerFrameUs = painted ? cpu * 1e6 / painted : 0;
    out->switchesPerFrame = painted ? static_cast<double>(switches) / painted : 0;
    out->passesPerS = passes / wallSeconds;
    out->peakRssMb = PeakRssMb();
    state.counters["painted_per_s"] = out->paintedPerS;
    state.counters["dropped"] = static_cast<double>(out->dropped);
    state.counters["cpu_per_frame_us"] = out->cpuPerFrameUs;
    state.counters["render_passes_per_s"] = out->passesPerS;
    state.counters["peak_rss_mb"] = out->peakRssMb;
    // out->ran is already true here, so Main still prints the figures before it returns 1 for the
    // empty tiles.
    if (out->emptyTiles) state.SkipWithError("tiles painted nothing");
  }
  stopSims();
}

}  // namespace

std::string BinDir() { return orva::wallbench::BinDirOf(); }

double ProcessCpuSeconds(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), {});
  // The program name stands in parentheses and may itself hold spaces or a closing one, so the
  // fields are counted from the last parenthesis.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  // The text after the name begins with field 3; fields 14 and 15 are user and system time in
  // clock ticks. At 100 ticks per second, 250 and 50 make 3 seconds.
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Looks for a child of pid that runs the same executable, as when a launcher starts itself again,
// and returns its id. It polls for up to 20 seconds and falls back to pid itself.
int LaunchedProcess(int pid) {
  auto exeOf = [](int p) {
    char buf[4096];
    const ssize_t n = readlink(("/proc/" + std::to_string(p) + "/exe").c_str(), buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
  };
  auto parentOf = [](int p) {
    std::ifstream in("/proc/" + std::to_string(p) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), {});
    const size_t close = text.rfind(')');
    if (close == std::string::npos) return -1;
    std::istringstream rest(text.substr(close + 1));
    std::string state;
    int parent = -1;
    rest >> state >> parent;
    return parent;
  };
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    // Read again in each round, because the process may exec another program in the meantime.
    const std::string exe = exeOf(pid);
    if (DIR* d = opendir("/proc")) {
      int found = -1;
      while (dirent* e = readdir(d)) {
        // Entries that are not process directories give 0 and are passed over.
        const int p = std::atoi(e->d_name);
        if (p > 0 && parentOf(p) == pid && !exe.empty() && exeOf(p) == exe) found = p;
      }
      closedir(d);
      if (found > 0) return found;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return pid;
}

std::string WriteLoopRecording(const std::string& folder, int channels, int seconds, int width, int height,
                               const std::function<const dvrsim::ChannelLoop&(int)>& loopOf) {
  CTavDVRFileRecorder rec;
  rec.SetRollLength(3600);
  const auto qfh = BuildQfh(0, channels, channels);
  const auto qci = BuildQciHead(0);
  std::string path;
  // Needs 64 bits: 1765000000 times 25 is 44125000000.
  const int64_t first = int64_t{1765000000} * kFps;
  for (int64_t f = first; f < first + int64_t{seconds} * kFps; ++f) {
    for (int ch = 0; ch < channels; ++ch) {
      const auto b = dvrsim::SimVideoPacket(loopOf(ch), ch, width, height, f);
      // The file is opened with the first packet, whose time field at byte 16 gives the start; a
      // filled path marks it as open. Failure returns an empty path, as does a call with no
      // channels or seconds.
      if (path.empty() &&
          !rec.CreateInFolder(folder, GetLe32(b.data() + 16), qfh.data(), qci.data(), nullptr, 0, &path))
        return {};
      SamplePtr s = MakeSample(b.data(), static_cast<uint32_t>(b.size()));
      rec.Receive(s, MEDIA_STREAM_PACKET);
    }
  }
  // Closed before the path is returned, so the caller does not read a recording still being
  // written.
  rec.Close();
  return path;
}
int RunProgram(const std::vector<std::string>& args) { return Run(args); }
// The caller owns the child: port 0 reports a failed start, yet a pid above 0 still needs
// StopProcess.
SimProcess StartSimProcess(const std::string& video) {
  const Sim s = StartSim(video);
  return SimProcess{s.pid, s.port};
}
void StopProcess(int pid) {
  // kill treats 0 and negative ids as process groups or every process it may signal, so a failed
  // start must not get through.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}
// An empty result means failure. dir is set as soon as the directory exists, even if the generator
// then fails, so the caller can remove it.
std::string MakeCctvStream(int width, int height, std::string* dir) {
  char tmpl[] = "/tmp/bench_wall_XXXXXX";
  if (!mkdtemp(tmpl)) return {};
  *dir = tmpl;
  const std::string video = *dir + "/cctv.h264";
  const std::string size = std::to_string(width) + "x" + std::to_string(height);
  if (Run({BinDirOf() + "/h264gen_cctv", video, "--size", size, "--seconds", "4"}) != 0) return {};
  return video;
}
struct DecodeTimer::Impl {
  explicit Impl(const std::string& video) : sampler(video) {}
  DecodeSampler sampler;
};
DecodeTimer::DecodeTimer(const std::string& video) : impl_(std::make_unique<Impl>(video)) {}
// Defined here, where Impl is complete, as unique_ptr needs to delete it. Stop has to come first,
// since the sampler's thread must be joined.
DecodeTimer::~DecodeTimer() = default;
double DecodeTimer::Stop(double* cpuSeconds) { return impl_->sampler.Stop(cpuSeconds); }

int Main(int argc, char** argv, const Config& config) {
  bool gl = false;
  int seconds = 20;
  // Collects what is not an option of this program, for Qt and the benchmark library. A --seconds
  // without a value ends up here too.
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--gl") == 0) {
      gl = true;
    } else if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
      // Text that is no number gives 0 and is raised to 1.
      seconds = std::max(1, std::atoi(argv[++i]));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int restCount = static_cast<int>(rest.size());
  rest.push_back(nullptr);
  // Has to be set before QApplication is constructed, which picks the platform then.
  if (!gl) qputenv("QT_QPA_PLATFORM", "offscreen");
  // QApplication keeps a reference to restCount and uses the argument array, so both have to
  // outlive it.
  QApplication app(restCount, rest.data());
  av_log_set_level(AV_LOG_ERROR);

  // The realistic stream, made by the project's own encoder path.
  char dir[] = "/tmp/bench_wall_XXXXXX";
  if (!mkdtemp(dir)) return 1;
  const std::string video = std::string(dir) + "/cctv.h264";
  const std::string size = std::to_string(config.width) + "x" + std::to_string(config.height);
  if (Run({BinDirOf() + "/h264gen_cctv", video, "--size", size, "--seconds", "4"}) != 0) {
    std::fprintf(stderr, "%s: h264gen_cctv failed\n", config.name);
    return 1;
  }

  Figures figures;
  // The lambda holds references to locals of Main, which stay alive because the benchmark runs
  // inside RunSpecifiedBenchmarks below.
  benchmark::RegisterBenchmark(config.name, [&](benchmark::State& st) {
    RunWall(st, config, gl, seconds, video, &figures);
  })->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
  benchmark::Initialize(&restCount, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Also reached when a benchmark filter leaves nothing to run.
  if (!figures.ran) {
    std::remove(video.c_str());
    rmdir(dir);
    return 1;
  }
  // 900 us per painted picture against 600 us for decoding alone gives 1.50; without a decode
  // figure it stays 0 and the run fails below.
  figures.ratio = figures.decodeOnlyUs > 0 ? figures.cpuPerFrameUs / figures.decodeOnlyUs : 0;
  std::remove(video.c_str());
  rmdir(dir);
  std::printf("switches_per_frame=%.2f\n", figures.switchesPerFrame);
  std::printf("painted_per_s=%.1f\n", figures.paintedPerS);
  std::printf("dropped=%llu\n", static_cast<unsigned long long>(figures.dropped));
  std::printf("cpu_per_frame_us=%.1f\n", figures.cpuPerFrameUs);
  std::printf("decode_only_us=%.1f\n", figures.decodeOnlyUs);
  std::printf("ratio=%.2f\n", figures.ratio);
  std::printf("render_passes_per_s=%.1f\n", figures.passesPerS);
  std::printf("peak_rss_mb=%.1f\n", figures.peakRssMb);
  std::fflush(stdout);
  if (figures.emptyTiles) {
    std::fprintf(stderr, "%s: %d tiles painted nothing\n", config.name, figures.emptyTiles);
    return 1;
  }
  if (figures.decodeOnlyUs <= 0) {
    std::fprintf(stderr, "%s: decoding alone gave no picture: no ratio\n", config.name);
    return 1;
  }
  return 0;
}

}  // namespace orva::wallbench
