// A DVR disk of arbitrary files as Reelview and dvrdisk meet it: the disk
// found by its marker, the walk of its day and file folders, a few seconds
// played forward or backward, the day file read, the range measured and
// backed up into .rvw files (pictures and sound). The files written are read
// back: each holds whole packets of the disk's channels, named after its
// first second. Byte 0 steers (layout, direction, backup); then the video
// index, the video stream, the sound index, the sound stream (each with its
// 16-bit length in front) and the day file.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/protocol/packet.h"
#include "core/stream/recording_format.h"
#include "player/disk/disk_exporter.h"
#include "player/disk/disk_streamer.h"
#include "tests/fuzz/fuzz_common.h"

using namespace orva;
using namespace orva::player;

namespace {

using fuzz::Check;

// 2024-01-15 10:00:00 on the DVR's clock, where the seeds' disk starts.
constexpr uint32_t kStart = 1705312800;

// Counts what playing delivers, checking each packet; answers each
// play-control packet with the next command while commands remain.
class CountingSink : public IMediaFilter {
 public:
  CountingSink(IMediaFilter* source, PlaybackCommand next, int commands)
      : source_(source), next_(next), left_(commands) {
    type = MEDIA_FILTER_SINK;
  }
  bool Receive(SamplePtr& s, int mediaType) override {
    Check(s && s->data && s->length >= 8);
    const uint8_t* p = s->data;
    const int kind = GetPacketKind(p);
    if (kind == PKT_QVR) {
      VideoHeader h;
      Check(ParseVideo(p, s->length, &h) && h.channel < 32);
    } else if (kind == PKT_QAR) {
      AudioHeader h;
      Check(ParseAudio(p, s->length, &h));
    } else if (kind == PKT_QJF && left_ > 0) {
      --left_;
      CommandPtr c = MakeCommand(next_.command, next_.speed, next_.direction, 0);
      source_->Command(c);
    }
    s.reset();
    return true;
  }

 private:
  IMediaFilter* source_;
  PlaybackCommand next_;
  int left_;
};

void OnDiskEnd(void* exporter) { static_cast<CTavDiskExporter*>(exporter)->SetDone(); }

// A backup file: named after a second of the range, whole packets within it.
void CheckBackupFile(const std::string& path, uint32_t from, uint32_t to) {
  uint32_t named = 0;
  Check(RecordingSecondOfName(std::filesystem::path(path).filename().string(), &named));
  Check(named >= from && named <= to);
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  size_t at = 0;
  while (at + 8 <= b.size()) {
    const uint32_t n = PacketLength(b.data() + at);
    Check(GetPacketKind(b.data() + at) != PKT_NONE && n >= 8 && at + n <= b.size());
    at += n;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t steer = data[0];
  fuzz::Parts parts(data + 1, size - 1);
  const uint8_t* part[5];
  size_t length[5];
  for (int i = 0; i < 4; ++i)
    if (!parts.Next(&part[i], &length[i])) return 0;
  parts.Next(&part[4], &length[4], true);

  const std::string root = fuzz::ScratchFolder() + "/disk/";
  std::filesystem::create_directories(root + "DA20240115");
  std::filesystem::create_directories(root + "SN20240115");
  std::filesystem::create_directories(root + "DLFILES");
  static const uint8_t kMarker[] = "TAV H.264 DVR";
  fuzz::WriteFile(root + kDiskMarkerName, kMarker, kDiskMarkerLength);
  fuzz::WriteFile(root + (steer & 1 ? "DA20240115/IMG1000.ID2" : "DA20240115/IMG1000.IDX"), part[0], length[0]);
  fuzz::WriteFile(root + "DA20240115/IMG1000.264", part[1], length[1]);
  fuzz::WriteFile(root + "SN20240115/SND1000.AID", part[2], length[2]);
  fuzz::WriteFile(root + "SN20240115/SND1000.ADO", part[3], length[3]);
  fuzz::WriteFile(root + "DLFILES/DL20240115", part[4], length[4]);

  const uint32_t mask = steer & 2 ? 0x1 : 0xFFFF;
  const uint32_t from = kStart + (steer >> 5 & 3), to = kStart + 20;
  {
    CTavDiskStreamer s(std::vector<std::string>{root});
    if (s.diskCount() == 0) {
      fuzz::ClearScratch();
      return 0;
    }
    std::vector<uint8_t> day;
    if (s.LoadDay(2024, 1, 15, &day)) Check(day.size() <= kMaxDayFileSize);
    s.MeasureSpan(mask, from, to);
    // A few seconds played, as the player's commands ask for them.
    PlaybackCommand c;
    c.command = steer & 4 ? PBCMD_STEP : PBCMD_PLAY;
    c.speed = 1;
    c.direction = steer & 8 ? 0 : 1;
    CountingSink sink(&s, c, 4);
    s.SetSink(&sink);
    s.SetChannelSelection(mask);
    CommandPtr first = MakeCommand(c.command, c.speed, c.direction, from);
    s.Command(first);
    while (CommandPtr next = s.PopCommand()) s.ExecuteCommand(std::move(next));
    s.SetSink(nullptr);
  }
  if (steer & 0x10) {
    // The backup of the range, run as the backup pane runs it.
    const std::string out = fuzz::ScratchFolder() + "/out/";
    std::filesystem::create_directories(out);
    CTavDiskExporter exporter;
    Check(exporter.SetFolder(out));
    CTavDiskStreamer s(std::vector<std::string>{root});
    s.SetSink(&exporter);
    s.SetEndCallback(&OnDiskEnd, &exporter);
    s.SetChannelSelection(mask);
    s.Start();
    exporter.SetSource(&s);
    const bool started = exporter.Start(from, to);
    while (started && !exporter.finished()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    s.Stop();
    s.SetSink(nullptr);
    for (const std::string& f : exporter.files()) CheckBackupFile(f, from, to);
  }
  fuzz::ClearScratch();
  return 0;
}
