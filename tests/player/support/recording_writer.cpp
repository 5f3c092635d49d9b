/*
 * Feeds simulator packets to a live recorder, either in a burst on the caller's thread or on a
 * thread that follows the wall clock. Each way of writing ends in WriteFrame, which hands the
 * recorder one packet per channel. The first file is opened from the first packet's second, or
 * ahead of the pictures for event recordings; later ones come from the recorder's roll-over
 * callback. The list of files is shared with readers under its lock.
 */
#include "tests/player/support/recording_writer.h"

#include <chrono>
#include <cstring>

#include "core/protocol/packet.h"
#include "core/stream/recording_format.h"
#include "tests/standins/dvrsim/sim_media.h"

namespace orva::player::test {

namespace {

constexpr int kWidth = 352, kHeight = 288;

// Frames are numbered from the Unix epoch, rounded down: at 25 fps, 1000040 ms is frame 25001.
int64_t NowFrame(int fps) {
  using namespace std::chrono;
  const int64_t ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms * fps / 1000;
}

}  // namespace

// Puts a 24-byte header before an encoded picture, which repeats once k passes the loop's length.
// With first 100, k = 25 gives second 102, stamp 1002500 and no key bit, as 25 is no multiple of
// ten.
SamplePtr TenPerSecondPicture(uint32_t first, int k) {
  const auto& loop = dvrsim::LoopFor(0, kWidth, kHeight, 10);
  const auto& au = loop.frames[k % loop.frames.size()];
  std::vector<uint8_t> p(24 + au.size(), 0);
  PutMagic(p.data(), PKT_QVR);
  PutLe24(p.data() + 4, static_cast<uint32_t>(p.size()));
  p[8] = 10;
  p[10] = static_cast<uint8_t>((k % 10 == 0 ? 0x80 : 0) | 9);
  PutLe24(p.data() + 12, static_cast<uint32_t>(au.size()));
  PutLe32(p.data() + 16, first + k / 10);
  PutLe32(p.data() + 20, 1000000 + 100 * k);
  std::memcpy(p.data() + 24, au.data(), au.size());
  return MakeSample(p.data(), static_cast<uint32_t>(p.size()));
}

RecordingWriter::RecordingWriter(std::string folder, int channels, uint32_t rollSeconds, int fps)
    : folder_(std::move(folder)), channels_(channels), fps_(fps) {
  recorder_.SetRollLength(rollSeconds);
  recorder_.SetRollOverCallback(&RecordingWriter::OnRollOver, this);
  for (int ch = 0; ch < channels_; ++ch) dvrsim::LoopFor(ch, kWidth, kHeight, fps_);  // encoded up front
}

// A std::thread destroyed while still joinable ends the program, so the writer is joined first.
RecordingWriter::~RecordingWriter() { Stop(); }

bool RecordingWriter::Open(uint32_t second) {
  const auto qfh = BuildQfh(0, static_cast<uint8_t>(channels_), static_cast<uint8_t>(channels_));
  const auto qci = BuildQciHead(0);
  std::string path;
  if (!recorder_.CreateInFolder(folder_, second, qfh.data(), qci.data(), nullptr, 0, &path)) return false;
  // Roll-overs add paths on the writing thread while a test may be calling Files.
  std::lock_guard<std::mutex> g(filesLock_);
  files_.push_back(path);
  return true;
}

void RecordingWriter::OnRollOver(void* self, uint32_t second) {
  static_cast<RecordingWriter*>(self)->Open(second);
}

void RecordingWriter::WriteFrame(int64_t frame) {
  for (int ch = 0; ch < channels_; ++ch) {
    const std::vector<uint8_t> b =
        dvrsim::SimVideoPacket(dvrsim::LoopFor(ch, kWidth, kHeight, fps_), ch, kWidth, kHeight, frame);
    if (!open_) {
      // A failed open leaves the frame uncounted, and the next frame tries again.
      if (!Open(GetLe32(b.data() + 16))) return;
      open_ = true;
    }
    SamplePtr s = MakeSample(b.data(), static_cast<uint32_t>(b.size()));
    recorder_.Receive(s, MEDIA_STREAM_PACKET);
  }
  ++written_;
}

void RecordingWriter::WriteAll(uint32_t start, int seconds) {
  // The start is widened before multiplying: second 1700000000 at 25 fps is frame 42500000000,
  // past 32 bits.
  for (int64_t f = int64_t{start} * fps_; f < (int64_t{start} + seconds) * fps_; ++f) WriteFrame(f);
  recorder_.Close();
}

void RecordingWriter::WriteEvents(uint32_t start, int count, int seconds) {
  for (int i = 0; i < count; ++i) {
    const uint32_t first = start + static_cast<uint32_t>(i * seconds);
    if (!Open(first)) return;
    open_ = true;
    for (int64_t f = int64_t{first} * fps_; f < (int64_t{first} + seconds) * fps_; ++f) WriteFrame(f);
    recorder_.Close();
    open_ = false;
  }
}

void RecordingWriter::Start() {
  stop_ = false;
  thread_ = std::thread([this] {
    int64_t next = NowFrame(fps_);
    while (!stop_) {
      // Frames missed during a delay are caught up, not skipped: 200 ms late at 25 fps writes five
      // in a row.
      for (const int64_t now = NowFrame(fps_); next <= now; ++next) WriteFrame(next);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Closing on this thread, after its last frame, means the file is closed once Stop has joined.
    recorder_.Close();
  });
}

void RecordingWriter::Stop() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

std::vector<std::string> RecordingWriter::Files() const {
  std::lock_guard<std::mutex> g(filesLock_);
  return files_;
}

}  // namespace orva::player::test
