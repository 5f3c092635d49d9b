// Recorder write throughput against a plain sequential write of the same bytes.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "core/protocol/packet.h"
#include "core/stream/dvr_file_recorder.h"
#include "core/stream/recording_format.h"

namespace {

using namespace orva;

// 10 s of 4 channels at 25 frames per second.
std::vector<std::vector<uint8_t>> Packets(uint32_t frameBytes) {
  // Makes 10 x 25 x 4 = 1000 packets, ordered by time and then by channel, as interleaved live
  // channels would come.
  std::vector<std::vector<uint8_t>> out;
  for (uint32_t s = 0; s < 10; ++s)
    for (uint32_t f = 0; f < 25; ++f)
      for (int ch = 0; ch < 4; ++ch) {
        // A 24-byte header and the frame, all filler at first; header bytes not set below keep
        // 0x33.
        std::vector<uint8_t> b(24 + frameBytes, 0x33);
        PutMagic(b.data(), PKT_QVR);
        PutLe24(b.data() + 4, static_cast<uint32_t>(b.size()));
        b[9] = static_cast<uint8_t>(ch);
        // The first picture of each second is marked as key on every channel.
        b[10] = f == 0 ? 0x85 : 0x05;
        PutLe32(b.data() + 16, 1000 + s);
        // Picture 3 of second 2 gets 2120 here and 1002 in the seconds field.
        PutLe32(b.data() + 20, s * 1000 + f * 40);
        out.push_back(std::move(b));
      }
  return out;
}

// Both benchmarks use this one path, so two runs must not share a temporary folder at the same
// time.
std::string TempPath() {
  const char* dir = getenv("TMPDIR");
  return std::string(dir ? dir : "/tmp") + "/orva_recorder_bench.rvw";
}

void BM_RecorderWrite(benchmark::State& state) {
  auto packets = Packets(static_cast<uint32_t>(state.range(0)));
  const std::string path = TempPath();
  auto qfh = BuildQfh();
  size_t bytes = 0;
  for (auto _ : state) {
    ::unlink(path.c_str());
    // A new recorder for each pass, so creating and closing the file are part of the time.
    CTavDVRFileRecorder rec;
    rec.SetRollLength(kLiveRollLength);
    if (!rec.Create(path, qfh.data(), nullptr, nullptr, 0)) {
      state.SkipWithError("cannot create the file");
      break;
    }
    for (auto& p : packets) {
      SamplePtr s = MakeSample(p.data(), static_cast<uint32_t>(p.size()));
      rec.Receive(s, MEDIA_STREAM_PACKET);
      bytes += p.size();
    }
    rec.Close();
  }
  ::unlink(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_PlainSequentialWrite(benchmark::State& state) {
  auto packets = Packets(static_cast<uint32_t>(state.range(0)));
  const std::string path = TempPath();
  size_t bytes = 0;
  for (auto _ : state) {
    ::unlink(path.c_str());
    // O_EXCL refuses an existing file, so the unlink has to come first. Nothing is synced, so the
    // time is that of the write calls and not of the disk.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
      state.SkipWithError("cannot create the file");
      break;
    }
    for (auto& p : packets) {
      // A short or failed write ends the pass, and only whole packets are counted.
      if (::write(fd, p.data(), p.size()) != static_cast<ssize_t>(p.size())) break;
      bytes += p.size();
    }
    ::close(fd);
  }
  ::unlink(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// Both take the same frame sizes so that their rates compare: about 4.1 MB and 32.8 MB a pass.
BENCHMARK(BM_RecorderWrite)->Arg(4096)->Arg(32768);
BENCHMARK(BM_PlainSequentialWrite)->Arg(4096)->Arg(32768);

}  // namespace
