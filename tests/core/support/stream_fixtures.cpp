/*
 * Builds stream packets byte by byte, supplies a sped-up clock, and records what the code under
 * test delivers. The capture classes append under a mutex, and their Take methods hand over the
 * list and leave it empty, so a test can check one phase at a time. The remaining helpers read
 * files back, split them into records and switch the time zone for a scope.
 */
#include "tests/core/support/stream_fixtures.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "core/protocol/packet.h"

namespace orva::testing {

// The length at offset 4 covers header and payload, the one at 12 the payload alone: 10 payload
// bytes give 34 and 10. Byte 10 is 0x85 for a key frame and 0x05 otherwise. Payload bytes count up
// from the stamp modulo 256, so content can be traced to its packet.
Bytes VideoPacket(int channel, uint32_t second, uint32_t stamp, bool key, int fps,
                  uint32_t payload) {
  Bytes b(24 + payload);
  PutMagic(b.data(), PKT_QVR);
  PutLe24(b.data() + 4, static_cast<uint32_t>(b.size()));
  b[8] = static_cast<uint8_t>(fps);
  b[9] = static_cast<uint8_t>(channel);
  b[10] = static_cast<uint8_t>((key ? 0x80 : 0) | 5);
  PutLe24(b.data() + 12, payload);
  PutLe32(b.data() + 16, second);
  PutLe32(b.data() + 20, stamp);
  for (uint32_t i = 0; i < payload; ++i) b[24 + i] = static_cast<uint8_t>(stamp + i);
  return b;
}

Bytes AudioPacket(uint32_t second, uint32_t stamp, uint32_t payload) {
  Bytes b(24 + payload);
  PutMagic(b.data(), PKT_QAR);
  PutLe24(b.data() + 4, static_cast<uint32_t>(b.size()));
  PutLe16(b.data() + 8, 1);
  PutLe16(b.data() + 12, static_cast<uint16_t>(payload));
  PutLe16(b.data() + 14, static_cast<uint16_t>(payload));
  PutLe32(b.data() + 16, second);
  PutLe32(b.data() + 20, stamp);
  return b;
}

Bytes ControlPacket(int kind, uint16_t code, uint8_t mode) {
  uint32_t len = MinPacketLength(kind);
  // At least 12 bytes, so the writes at offsets 8 to 10 below stay inside the buffer.
  if (len < 12) len = 12;
  Bytes b(len);
  PutMagic(b.data(), kind);
  PutLe24(b.data() + 4, len);
  if (kind == PKT_QJF) {
    PutLe16(b.data() + 8, code);
    b[10] = mode;
  }
  return b;
}

Bytes HeaderPacket(int kind, uint32_t payload) {
  uint32_t head = kind == PKT_QFH ? 16 : 12;
  Bytes b(head + payload);
  PutMagic(b.data(), kind);
  PutLe24(b.data() + 4, static_cast<uint32_t>(b.size()));
  if (kind == PKT_QFH) { b[14] = 16; b[15] = 16; }
  if (kind == PKT_QCI) b[8] = 16;
  for (uint32_t i = 0; i < payload; ++i) b[head + i] = static_cast<uint8_t>('A' + i % 26);
  return b;
}

SamplePtr Sample(const Bytes& b) { return MakeSample(b.data(), static_cast<uint32_t>(b.size())); }

static uint64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

FastClock::FastClock(uint32_t f) : factor(f), origin(SteadyMs()) {}
// Starts at 1000 and runs factor times as fast as real time: with factor 10, 50 real ms later it
// reads 1500.
uint32_t FastClock::Now() { return static_cast<uint32_t>(1000 + (SteadyMs() - origin) * factor); }
void FastClock::Sleep(uint32_t ms) {
  // The extra millisecond makes up for the rounded-down division: 25 ticks at factor 10 sleep 3
  // ms, not 2.
  std::this_thread::sleep_for(std::chrono::milliseconds(ms / factor + 1));
}
void FastClock::WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, uint32_t tick,
                          uint32_t limitMs, const std::function<bool()>& woken) {
  // The signed difference survives wraparound: tick 5 seen from 0xFFFFFFFB is 10 ahead, not far in
  // the past.
  const int32_t ahead = static_cast<int32_t>(tick - Now());
  if (ahead <= 0 || woken()) return;
  // limitMs is in clock ticks too, so it is divided by factor like the distance. The caller must
  // hold the lock.
  const uint32_t ms = std::min<uint32_t>(static_cast<uint32_t>(ahead), limitMs) / factor + 1;
  cv.wait_for(lock, std::chrono::milliseconds(ms), woken);
}

bool CaptureSink::Fn(void* ctx, int owner, SamplePtr& s, int mediaType, int channel) {
  auto* self = static_cast<CaptureSink*>(ctx);
  // Owner 2 with channel 5 gives slot 37. Only the low two owner bits and low four channel bits
  // count.
  int slot = ((owner & 3) << 4) | (channel & 15);
  // A nonzero earlier count means another video call for the same slot is still running, which
  // sets overlap.
  if (mediaType == MEDIA_VIDEO_FRAME && self->busy[slot].fetch_add(1) != 0) self->overlap = true;
  Delivery d{owner, mediaType, channel, GetPacketKind(s->data), MediaSeconds(s->data, s->length),
             MediaStamp(s->data, s->length), {}};
  if (s->channelName) {
    const char* n = reinterpret_cast<const char*>(s->channelName);
    // The length is bounded because a name may fill its block without a terminating zero.
    d.name.assign(n, strnlen(n, kChannelNameBlock));
  }
  {
    std::lock_guard<std::mutex> g(self->m);
    self->got.push_back(d);
  }
  if (mediaType == MEDIA_VIDEO_FRAME) self->busy[slot]--;
  // A refused sample is still recorded in got, but stays with the caller.
  if (self->refuse) return false;
  s.reset();  // taken and consumed
  return true;
}

std::vector<Delivery> CaptureSink::Take() {
  std::lock_guard<std::mutex> g(m);
  return std::exchange(got, {});
}

size_t CaptureSink::Count() {
  std::lock_guard<std::mutex> g(m);
  return got.size();
}

bool CommandLog::Command(CommandPtr& c) {
  std::lock_guard<std::mutex> g(m);
  cmds.push_back(*c);
  c.reset();
  return true;
}

std::vector<PlaybackCommand> CommandLog::Take() {
  std::lock_guard<std::mutex> g(m);
  return std::exchange(cmds, {});
}

bool CaptureFilter::Receive(SamplePtr& s, int mediaType) {
  if (mediaType != MEDIA_STREAM_PACKET) return false;
  std::lock_guard<std::mutex> g(m);
  packets.emplace_back(s->data, s->data + s->length);
  s.reset();
  return true;
}

std::vector<Bytes> CaptureFilter::Take() {
  std::lock_guard<std::mutex> g(m);
  return std::exchange(packets, {});
}

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> out;
  for (auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Record> WalkRecords(const Bytes& file) {
  std::vector<Record> out;
  size_t off = 0;
  while (off + 8 <= file.size()) {
    uint32_t len = GetLe24(file.data() + off + 4);
    // A length below 8 can't cover the record's own header, and zero would loop forever. A record
    // running past the end also stops the walk: in a 40-byte file, one at offset 24 with length 20
    // is left out.
    if (len < 8 || off + len > file.size()) break;
    out.push_back({GetPacketKind(file.data() + off), off, len});
    off += len;
  }
  return out;
}

ScopedTz::ScopedTz(const char* tz) {
  const char* o = getenv("TZ");
  // Kept apart from the value so that an unset TZ is restored as unset, not as empty.
  had = o != nullptr;
  if (o) old = o;
  setenv("TZ", tz, 1);
  tzset();
}

ScopedTz::~ScopedTz() {
  if (had) setenv("TZ", old.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

}  // namespace orva::testing
