// Packet builders, fake clock, capturing sinks and temporary folders for the
// streamer, recorder and file streamer tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "core/filters/media_filter.h"
#include "core/stream/stream_clock.h"
#include "tests/platform/support/scratch_folder.h"

namespace orva::testing {

using Bytes = std::vector<uint8_t>;

Bytes VideoPacket(int channel, uint32_t second, uint32_t stamp, bool key, int fps = 25,
                  uint32_t payload = 32);
Bytes AudioPacket(uint32_t second, uint32_t stamp, uint32_t payload = 240);
Bytes ControlPacket(int kind, uint16_t code = 0, uint8_t mode = 0);  // QJF/QGP/QRT/QSP
Bytes HeaderPacket(int kind, uint32_t payload);                      // QFH/QCI with payload
SamplePtr Sample(const Bytes& b);

struct FakeClock : IStreamClock {
  std::atomic<uint32_t> now{1000};
  uint32_t Now() override { return now; }
  void Sleep(uint32_t ms) override { now += ms; }
};

// Wall time sped up: pacing runs `factor` times faster than real time.
struct FastClock : IStreamClock {
  explicit FastClock(uint32_t f);
  uint32_t factor;
  uint64_t origin;
  uint32_t Now() override;
  void Sleep(uint32_t ms) override;
  void WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t tick,
                 uint32_t limitMs, const std::function<bool()>& woken) override;
};

// One delivered frame.
struct Delivery {
  int owner;
  int mediaType;
  int channel;
  int kind;
  uint32_t second;
  uint32_t stamp;
  std::string name;  // channel name bytes up to the first zero
};

// A frame sink that records what it is given; it takes samples unless refuse is set.
struct CaptureSink {
  std::mutex m;
  std::vector<Delivery> got;
  bool refuse = false;
  std::atomic<int> busy[64] = {};
  std::atomic<bool> overlap{false};  // two deliveries of one owner's channel at once
  static bool Fn(void* ctx, int owner, SamplePtr& s, int mediaType, int channel);
  std::vector<Delivery> Take();
  size_t Count();
};

// A source that logs the commands a streamer sends it.
struct CommandLog : IMediaFilter {
  std::mutex m;
  std::vector<PlaybackCommand> cmds;
  CommandLog() { type = MEDIA_FILTER_TRANSFORM; }
  bool Command(CommandPtr& c) override;
  std::vector<PlaybackCommand> Take();
};

// A sink filter that keeps every packet it receives.
struct CaptureFilter : IMediaFilter {
  std::mutex m;
  std::vector<Bytes> packets;
  CaptureFilter() { type = MEDIA_FILTER_SINK; acceptMask = 2; }
  bool Receive(SamplePtr& s, int mediaType) override;
  std::vector<Bytes> Take();
};

struct TempDir {
  ScratchFolder folder;
  std::string path = folder.path();
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

Bytes ReadFileBytes(const std::string& path);
std::vector<std::string> ListDir(const std::string& dir);  // sorted names

struct Record {
  int kind;
  size_t offset;
  uint32_t length;
};
// Walks a recording by its length fields; stops at the first record that does not fit.
std::vector<Record> WalkRecords(const Bytes& file);

// Time zone set for the life of the object.
struct ScopedTz {
  explicit ScopedTz(const char* tz);
  ~ScopedTz();
  std::string old;
  bool had;
};

}  // namespace orva::testing
