// DVR disk delivery, disk backup and AVI conversion against the plain work
// of the same bytes: reading them, copying them, remuxing them with ffmpeg.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/protocol/packet.h"
#include "player/disk/disk_exporter.h"
#include "player/disk/disk_streamer.h"
#include "tests/standins/dvrdiskgen/disk_gen.h"

// Generates one 16-channel disk in the temporary folder and measures several ways of moving its
// bytes. TheDisk and TheRecording build their data on first use and share it between benchmarks,
// which ask for it before their timed loops. Delivery and backup drive a CTavDiskStreamer by
// executing its commands on the calling thread, with the samples going to a sink; the copy and the
// AVI conversions start external programs through Run. Rates within a group are divided by the
// same byte count, so they compare directly.
extern char** environ;

namespace fs = std::filesystem;
using namespace orva;
using namespace orva::player;

namespace {

constexpr uint32_t kSeconds = 20;

struct Disk {
  std::string root;
  uint32_t start = 0;
  uint64_t streamBytes = 0;
  std::vector<std::string> streams;
  Disk() {
    root = (fs::temp_directory_path() / ("orva-disk-bench-" + std::to_string(::getpid()))).string();
    // The process id can be reused, so a folder left by an earlier run may already be here.
    fs::remove_all(root);
    diskgen::Options o;
    o.out = root;
    o.channels = 16;
    o.fps = 25;
    diskgen::ParseDiskTime("2024-01-15T10:00:00", &start);
    o.segments.push_back({start, kSeconds});
    diskgen::GenerateDisk(o);
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      const auto ext = e.path().extension().string();
      // Only these two kinds of file count. Their total size is the byte count behind the disk
      // benchmarks' rates, and their paths are what the plain read and the copy work through.
      if (ext == ".264" || ext == ".ADO") {
        streams.push_back(e.path().string());
        streamBytes += fs::file_size(e.path());
      }
    }
  }
  ~Disk() { fs::remove_all(root); }
};

Disk& TheDisk() {
  static Disk d;
  return d;
}

class CountingSink : public IMediaFilter {
 public:
  // Length and packet kind are read before the reset, which gives up the sample.
  bool Receive(SamplePtr& s, int) override {
    bytes += s->length;
    if (GetPacketKind(s->data) == PKT_QJF) ++controls;
    s.reset();
    return true;
  }
  uint64_t bytes = 0;
  int controls = 0;
};

int Run(const std::vector<std::string>& argv) {
  // posix_spawnp takes non-const strings, so the arguments are copied. The pointers in args refer
  // into store, which must not change after they are taken.
  std::vector<std::string> store = argv;
  std::vector<char*> args;
  for (auto& a : store) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A program ended by a signal gives -1, the same as one that could not be started.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string BinDir() {
  std::error_code ec;
  return fs::read_symlink("/proc/self/exe", ec).parent_path().string();
}

// An empty folder at path, whatever was there before.
void FreshFolder(const std::string& path) {
  // Remove and create run with the clock stopped in the benchmarks that call this on each pass.
  fs::remove_all(path);
  fs::create_directories(path);
}

// The whole disk span of d backed up into .rvw files in folder.
void BackUp(const Disk& d, const std::string& folder) {
  CTavDiskExporter e;
  e.SetFolder(folder);
  // Declared after the exporter and so destroyed before it, which keeps the streamer's sink and
  // callback pointers valid for its whole life.
  CTavDiskStreamer s(std::vector<std::string>{d.root});
  s.SetSink(&e);
  s.SetEndCallback([](void* c) { static_cast<CTavDiskExporter*>(c)->SetDone(); }, &e);
  e.SetSource(&s);
  // The end is the last second itself: 20 seconds from start run to start + 19. The loop below
  // then executes what is queued, including commands added meanwhile, until PopCommand returns
  // null.
  e.Start(d.start, d.start + kSeconds - 1);
  while (CommandPtr c = s.PopCommand()) s.ExecuteCommand(std::move(c));
}

// Every second of all 16 channels through the disk streamer's commands.
void BM_DiskDelivery16Channels(benchmark::State& state) {
  Disk& d = TheDisk();
  for (auto _ : state) {
    CTavDiskStreamer s(std::vector<std::string>{d.root});
    CountingSink sink;
    s.SetSink(&sink);
    // One command for each second: the first carries the start time and the 19 after it pass 0,
    // making 20.
    s.ExecuteCommand(MakeCommand(PBCMD_PLAY, 1, 1, d.start));
    for (uint32_t i = 1; i < kSeconds; ++i) s.ExecuteCommand(MakeCommand(PBCMD_PLAY, 1, 1, 0));
    benchmark::DoNotOptimize(sink.bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.streamBytes));
}
BENCHMARK(BM_DiskDelivery16Channels)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same stream files read whole.
void BM_PlainReadOfTheStreamFiles(benchmark::State& state) {
  Disk& d = TheDisk();
  std::vector<char> buf(1 << 20);
  for (auto _ : state) {
    uint64_t n = 0;
    for (const auto& f : d.streams) {
      int fd = ::open(f.c_str(), O_RDONLY);
      ssize_t r;
      while ((r = ::read(fd, buf.data(), buf.size())) > 0) n += static_cast<uint64_t>(r);
      ::close(fd);
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.streamBytes));
}
BENCHMARK(BM_PlainReadOfTheStreamFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// A backup of the whole disk span into .rvw files.
void BM_DiskBackup(benchmark::State& state) {
  Disk& d = TheDisk();
  // A sibling of the disk's folder, not a child, so clearing it leaves the source files alone.
  const std::string out = d.root + "-backup";
  for (auto _ : state) {
    state.PauseTiming();
    FreshFolder(out);
    state.ResumeTiming();
    BackUp(d, out);
  }
  fs::remove_all(out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.streamBytes));
}
BENCHMARK(BM_DiskBackup)->Unit(benchmark::kMillisecond)->UseRealTime();

// cp of the same stream files.
void BM_CopyOfTheStreamFiles(benchmark::State& state) {
  Disk& d = TheDisk();
  const std::string out = d.root + "-copy";
  for (auto _ : state) {
    state.PauseTiming();
    FreshFolder(out);
    state.ResumeTiming();
    int i = 0;
    // Numbered targets keep files of the same name from different folders from overwriting each
    // other. Starting one cp per file is part of the measured time.
    for (const auto& f : d.streams) Run({"cp", f, out + "/" + std::to_string(i++)});
  }
  fs::remove_all(out);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * d.streamBytes));
}
// Wall time is needed because the work happens in child processes, whose CPU time is not charged
// to this one.
BENCHMARK(BM_CopyOfTheStreamFiles)->Unit(benchmark::kMillisecond)->UseRealTime();

// One backed-up recording of 16 channels into 16 AVI files.
struct Recording {
  std::string dir, rvw;
  std::vector<std::string> raw;  // each channel's H.264 alone
  Recording() {
    Disk& d = TheDisk();
    dir = d.root + "-avi";
    FreshFolder(dir);
    BackUp(d, dir);
    // Must come before the raw files are created in the same folder, or the scan could pick one of
    // them. If the backup left several files, the last one listed is kept.
    for (const auto& f : fs::directory_iterator(dir)) rvw = f.path().string();
    // The same frames as raw streams, for ffmpeg.
    std::vector<std::ofstream> outs;
    for (int ch = 0; ch < 16; ++ch) {
      raw.push_back(dir + "/ch" + std::to_string(ch) + ".h264");
      outs.emplace_back(raw.back(), std::ios::binary);
    }
    CTavDiskStreamer r(std::vector<std::string>{d.root});
    struct RawSink : IMediaFilter {
      std::vector<std::ofstream>* outs;
      bool Receive(SamplePtr& s, int) override {
        VideoHeader h;
        // Packets that do not parse as video are dropped, and the channel check keeps the index
        // within the 16 open files.
        if (ParseVideo(s->data, s->length, &h) && h.channel < 16)
          (*outs)[h.channel].write(reinterpret_cast<const char*>(h.frame), h.frameLen);
        s.reset();
        return true;
      }
    } sink;
    // Set before the first command, since Receive dereferences it. The files are flushed and
    // closed when the constructor ends, before ffmpeg reads them.
    sink.outs = &outs;
    r.SetSink(&sink);
    r.ExecuteCommand(MakeCommand(PBCMD_PLAY, 1, 1, d.start));
    for (uint32_t i = 1; i < kSeconds; ++i) r.ExecuteCommand(MakeCommand(PBCMD_PLAY, 1, 1, 0));
  }
  // The constructor calls TheDisk, so the disk is complete first and, statics being destroyed in
  // reverse order, outlives this object.
  ~Recording() { fs::remove_all(dir); }
};

Recording& TheRecording() {
  static Recording r;
  return r;
}

void BM_Rvw2Avi(benchmark::State& state) {
  Recording& r = TheRecording();
  const std::string tool = BinDir() + "/rvw2avi";
  for (auto _ : state) {
    if (Run({tool, r.rvw}) != 0) state.SkipWithError("rvw2avi failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(r.rvw)));
}
BENCHMARK(BM_Rvw2Avi)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FfmpegCopyToAvi(benchmark::State& state) {
  Recording& r = TheRecording();
  for (auto _ : state) {
    for (const auto& f : r.raw) {
      // A raw H.264 file has no container timestamps, so the rate is given as 25, matching the
      // generated disk. -y is needed because every pass writes the same .avi names.
      if (Run({"ffmpeg", "-v", "error", "-y", "-nostdin", "-f", "h264", "-r", "25", "-i", f, "-c",
               "copy", f + ".avi"}) != 0) {
        state.SkipWithError("ffmpeg failed");
      }
    }
  }
  // Uses the .rvw size, not that of the raw files read, so the rate has the same base as
  // BM_Rvw2Avi.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * fs::file_size(r.rvw)));
}
BENCHMARK(BM_FfmpegCopyToAvi)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
