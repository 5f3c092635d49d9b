// The live wall under load: 64 CIF channels at 25 fps from four simulator
// processes of 16 channels each, through session, streamer, decode,
// conversion and painting (GDI composition every 33 ms) for 20 s; against
// libavcodec decoding the same kind of streams alone.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "media/render/layer_draw_dx.h"
#include "media/render/render_worker.h"
#include "media/wall/channel_manager.h"
#include "media/wall/live_wall_sink.h"
#include "tools/h264gen/h264gen.h"
#include "core/device/wall_dvr.h"

using namespace orva;

namespace {

constexpr int kDvrs = 4;
constexpr int kChannels = 16;
constexpr int kSeconds = 20;

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_utime.tv_sec + u.ru_stime.tv_sec + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long PeakRssKb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return 0;
}

std::string BinDir() {
  char buf[4096];
  const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return ".";
  std::string p(buf, n);
  return p.substr(0, p.rfind('/'));
}

struct Sim {
  pid_t pid = -1;
  int port = 0;
};

Sim StartSim() {
  int fds[2];
  Sim s;
  if (pipe(fds) != 0) return s;
  s.pid = fork();
  if (s.pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    const std::string bin = BinDir() + "/dvrsim";
    execl(bin.c_str(), bin.c_str(), "--port", "0", "--channels", "16", "--fps", "25", "--size", "352x288",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  FILE* f = fdopen(fds[0], "r");
  char line[256];
  if (f && std::fgets(line, sizeof line, f)) std::sscanf(line, "listening on 127.0.0.1:%d", &s.port);
  if (f) std::fclose(f);
  return s;
}

// Pictures really drawn into the tiles (a dropped frame is taken by the
// sink too, so what the sink accepts says nothing).
long Painted(const CChannelManager& grid) {
  long n = 0;
  for (int i = 0; i < kWallTiles; ++i)
    if (const CCameraSetting* t = grid.GetTile(i)) n += static_cast<long>(t->PaintedFrames());
  return n;
}

QApplication* App() {
  static int argc = 1;
  static char name[] = "bench_wall";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

void BM_Wall64Cif(benchmark::State& state) {
  App();
  signal(SIGPIPE, SIG_IGN);
  std::vector<Sim> sims;
  for (int i = 0; i < kDvrs; ++i) sims.push_back(StartSim());
  for (auto& s : sims)
    if (s.port == 0) state.SkipWithError("dvrsim did not start");
  for (auto _ : state) {
    CLayerDrawDx surface(true);
    surface.Create(nullptr, 1440, 960);
    CChannelManager grid;
    grid.Create(&surface, nullptr);
    grid.SetSplit(64);
    CLiveWallSink wall(&grid);
    std::vector<std::unique_ptr<WallDvr>> dvrs;
    for (int i = 0; i < kDvrs; ++i) {
      auto d = std::make_unique<WallDvr>();
      d->Connect("127.0.0.1", static_cast<uint16_t>(sims[i].port), "admin", "");
      dvrs.push_back(std::move(d));
    }
    int tiles = 0;
    for (int i = 0; i < kDvrs; ++i) {
      WallDvr& d = *dvrs[i];
      if (d.WaitLogin(std::chrono::seconds(15)) != WallDvr::Login::kLoaded) {
        state.SkipWithError("login failed");
        break;
      }
      for (int ch = 0; ch < kChannels; ++ch, ++tiles) {
        grid.CreateTile(tiles);
        wall.SetTileKey(tiles, CLiveWallSink::MakeKey(i, ch));
        grid.ShowTileText(tiles, true, false);
      }
      d.StartStreamer(i, &CLiveWallSink::FrameSink, &wall);
    }
    grid.SetSplit(64);
    CRenderWorker render;
    render.Start([&] { surface.Render(RECT{0, 0, 1440, 960}); });
    for (auto& d : dvrs)
      if (d->Streaming()) d->RequestLive(0xFFFF);
    std::this_thread::sleep_for(std::chrono::seconds(2));  // warm-up: first key frames
    const long painted0 = Painted(grid);
    const double cpu0 = CpuSeconds();
    std::this_thread::sleep_for(std::chrono::seconds(kSeconds));
    const long painted = Painted(grid) - painted0;
    const double cpu = CpuSeconds() - cpu0;
    const uint64_t passes = render.Passes();
    render.Stop();
    for (auto& d : dvrs) d->Disconnect();
    const double sent = 64.0 * 25 * kSeconds;
    state.counters["frames_painted_per_s"] = painted / double(kSeconds);
    state.counters["frames_dropped"] = std::max(0.0, sent - painted);
    state.counters["cpu_us_per_painted_frame"] = painted ? cpu * 1e6 / painted : 0;
    state.counters["render_passes_per_s"] = passes / double(kSeconds + 2);
    state.counters["peak_rss_mb"] = PeakRssKb() / 1024.0;
  }
  for (auto& s : sims)
    if (s.pid > 0) {
      kill(s.pid, SIGTERM);
      waitpid(s.pid, nullptr, 0);
    }
}
BENCHMARK(BM_Wall64Cif)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// libavcodec alone decoding 64 CIF streams of the same pictures.
void BM_DecodeOnly64Cif(benchmark::State& state) {
  std::vector<std::vector<std::vector<uint8_t>>> streams;
  for (int ch = 1; ch <= 64; ++ch) {
    h264gen::Encoder enc;
    enc.Open(352, 288, 25, 25, (ch - 1) % 16 + 1);
    std::vector<std::vector<uint8_t>> units;
    for (int i = 0; i < 50; ++i) {
      units.push_back(enc.Encode(i));
      units.back().reserve(units.back().size() + AV_INPUT_BUFFER_PADDING_SIZE);
    }
    streams.push_back(std::move(units));
  }
  long frames = 0;
  double cpu = 0;
  for (auto _ : state) {
    const double cpu0 = CpuSeconds();
    for (auto& units : streams) {
      const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
      AVCodecContext* ctx = avcodec_alloc_context3(codec);
      ctx->thread_count = 1;
      avcodec_open2(ctx, codec, nullptr);
      AVPacket* pkt = av_packet_alloc();
      AVFrame* f = av_frame_alloc();
      for (int rep = 0; rep < 10; ++rep)
        for (auto& u : units) {
          pkt->data = u.data();
          pkt->size = static_cast<int>(u.size());
          if (avcodec_send_packet(ctx, pkt) == 0)
            while (avcodec_receive_frame(ctx, f) == 0) ++frames;
        }
      av_frame_free(&f);
      av_packet_free(&pkt);
      avcodec_free_context(&ctx);
    }
    cpu += CpuSeconds() - cpu0;
  }
  state.counters["cpu_us_per_decoded_frame"] = frames ? cpu * 1e6 / frames : 0;
}
BENCHMARK(BM_DecodeOnly64Cif)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
