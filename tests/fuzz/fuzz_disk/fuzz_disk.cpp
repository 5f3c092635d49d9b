// A DVR disk's index and stream files of arbitrary bytes through the disk
// readers: the video index (both layouts) or the audio index, each with its
// stream file, walked forward and backward, sought in and read frame by
// frame. Byte 0 steers; then the index file (with its 16-bit length in
// front) and the stream file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/protocol/packet.h"
#include "player/disk/disk_file.h"
#include "tests/fuzz/fuzz_common.h"

using namespace orva;
using namespace orva::player;

namespace {

using fuzz::Check;

// A frame read is a whole packet of its kind.
void CheckFrame(const SamplePtr& s, int kind) {
  if (!s) return;
  Check(s->data && s->length >= kMediaHeaderSize);
  Check(GetPacketKind(s->data) == kind && PacketLength(s->data) == s->length);
}

void Walk(ITADiskFile& f, bool video, uint8_t steer) {
  f.ImportIndex();
  uint8_t head[12];
  f.GetHeaderInfo(head);
  uint8_t table[512];
  f.CopyChannelTable(table, sizeof table);
  const uint32_t channels = std::min<uint32_t>(f.GetChannelCount(), 32);
  for (uint32_t c = 0; c < channels; ++c) f.GetChannelBytes(c);
  f.IsCompleteFile();
  f.FirstRecord();
  uint32_t previous = 0;
  int records = 0;
  do {
    const uint32_t t = f.GetRecordTime();
    if (t) previous = t;
    f.RecordBytes(0xFFFF);
    if (video) {
      for (uint32_t c = 0; c < channels; ++c)
        for (uint32_t slot = 0; slot < kSlotsPerRecord; ++slot) CheckFrame(f.ReadFrame(c, slot), PKT_QVR);
    } else {
      for (uint32_t slot = 0; slot < 32; ++slot) CheckFrame(f.ReadFrame(steer | 1u, slot), PKT_QAR);
    }
  } while (f.NextRecord() && ++records < 100000);
  f.LastRecord();
  for (int i = 0; i < 100000 && f.PrevRecord(); ++i) {
  }
  f.SeekTime(previous, steer & 1 ? 1 : 0, steer >> 1 & 3);
  f.HoldsFromCursor(0, previous);
  f.IsEnd();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t steer = data[0];
  fuzz::Parts parts(data + 1, size - 1);
  const uint8_t *index, *stream;
  size_t indexSize, streamSize;
  if (!parts.Next(&index, &indexSize) || !parts.Next(&stream, &streamSize, true)) return 0;
  const std::string dir = fuzz::ScratchFolder() + "/";
  const bool video = !(steer & 0x80);
  if (video) {
    // Layout 2 is the ".ID2" file beside the ".IDX" path.
    const bool layout2 = steer & 0x40;
    fuzz::WriteFile(dir + (layout2 ? "IMG1200.ID2" : "IMG1200.IDX"), index, indexSize);
    fuzz::WriteFile(dir + "IMG1200.264", stream, streamSize);
    CTavDiskVideoFile f;
    if (f.OpenIndex(dir + "IMG1200.IDX") == 0 && f.OpenStream(dir + "IMG1200.264") == 0) {
      IndexSpan span;
      f.ProbeSpan(&span);
      f.SetMode(0, steer & 0x20 ? 1 : 0);
      Walk(f, true, steer);
    }
  } else {
    fuzz::WriteFile(dir + "SND1200.AID", index, indexSize);
    fuzz::WriteFile(dir + "SND1200.ADO", stream, streamSize);
    CTavDiskAudioFile f;
    if (f.OpenIndex(dir + "SND1200.AID") == 0 && f.OpenStream(dir + "SND1200.ADO") == 0) Walk(f, false, steer);
  }
  fuzz::ClearScratch();
  return 0;
}
