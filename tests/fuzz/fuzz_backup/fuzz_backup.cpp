// A backup link's bytes of arbitrary content (the DVR's answer, then its
// packets) through the backup streamer into .rvw files, cut into pieces as
// a link delivers them. The files it leaves are read back: each is named
// after its first second, and none holds a frame of a channel beyond the
// DVR's or a second outside the range. Byte 0 steers the range and the
// pieces; the rest is the link's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/protocol/packet.h"
#include "core/stream/backup_streamer.h"
#include "core/stream/recording_format.h"
#include "core/util/byte_reader.h"
#include "tests/fuzz/fuzz_common.h"

using namespace orva;

namespace {

using fuzz::Check;

// 2024-05-10 10:00:00 on the DVR's clock, as the project's backups use.
constexpr uint32_t kStart = 1715335200;

void CheckFile(const std::string& path, uint32_t start, uint32_t end) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<uint8_t> b{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::string name = std::filesystem::path(path).filename().string();
  const std::string aside = kAsideSuffix;
  if (name.size() > aside.size() && name.compare(name.size() - aside.size(), aside.size(), aside) == 0)
    name = name.substr(0, name.size() - aside.size()) + ".rvw";
  uint32_t named = 0;
  Check(RecordingSecondOfName(name, &named));
  uint32_t channels = 16;
  bool first = true;
  for (size_t at = 0; at + 8 <= b.size();) {
    const uint8_t* p = b.data() + at;
    const uint32_t len = PacketLength(p);
    Check(len >= 8 && at + len <= b.size());
    const int kind = GetPacketKind(p);
    if (kind == PKT_QFH && len >= 16) {
      const uint32_t c = std::max<uint32_t>(p[14], p[15]);
      channels = c >= 1 && c <= 16 ? c : 16;
    }
    if ((kind == PKT_QVR || kind == PKT_QAR) && len >= kMediaHeaderSize) {
      const uint32_t second = GetLe32(p + 16);
      Check(second >= start && second <= end);
      if (first) Check(second == named);
      first = false;
      if (kind == PKT_QVR) Check(p[9] < channels);
    }
    at += len;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t steer = data[0];
  const std::string folder = fuzz::ScratchFolder() + "/backup";
  std::filesystem::create_directories(folder);
  const uint32_t start = kStart + (steer & 7);
  const uint32_t end = start + 600 + (steer >> 3 & 7) * 100;
  {
    CTavDVRBackupStreamer b;
    b.SetFolder(folder);
    b.PrepareBackup(start, end, steer & 0x40 ? 0 : 4096);
    // Pieces of 1 to 9 bytes, or of up to 1460 as a network brings them.
    uint32_t state = steer * 2654435761u + 1;
    for (size_t at = 1; at < size && !b.Finished();) {
      state = state * 1103515245u + 12345u;
      size_t n = 1 + (state >> 16) % (steer & 0x80 ? 9 : 1460);
      if (n > size - at) n = size - at;
      b.TakeLinkBytes(data + at, static_cast<int32_t>(n));
      at += n;
    }
    if (!b.Finished()) b.Stop();
    const BackupReport r = b.Report();
    Check(r.files >= 0 && r.asideFiles >= 0);
  }
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) CheckFile(e.path().string(), start, end);
  fuzz::ClearScratch();
  return 0;
}
