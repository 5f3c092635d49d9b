// A .rvw recording of arbitrary bytes through its readers: the span readers,
// the file streamer's scan and its reading forward and backward (ending at
// damage or skipping it), and the AVI conversion of what it reads. Byte 0
// steers; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/protocol/packet.h"
#include "core/stream/hi35xx_file_streamer.h"
#include "core/stream/recording_format.h"
#include "player/view/avi_export.h"
#include "tests/fuzz/fuzz_common.h"

using namespace orva;

namespace {

using fuzz::Check;

// Passes what the reader pushes on to the converter, checking each record on
// the way: a known kind, whole, its length as its header says.
class CheckingSink : public IMediaFilter {
 public:
  explicit CheckingSink(player::CTavDVRAviConverter* next) : next_(next) { type = MEDIA_FILTER_SINK; }
  bool Receive(SamplePtr& s, int mediaType) override {
    Check(mediaType == MEDIA_STREAM_PACKET && s && s->data && s->length >= 8);
    const int kind = GetPacketKind(s->data);
    Check(kind != PKT_NONE);
    Check(PacketLength(s->data) == s->length || kind == PKT_QRT || kind == PKT_QJF);
    return next_->Receive(s, mediaType);
  }

 private:
  player::CTavDVRAviConverter* next_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t steer = data[0];
  const std::string path = fuzz::ScratchFolder() + "/20250101-000000.rvw";
  fuzz::WriteFile(path, data + 1, size - 1);

  RecordingSpan span;
  if (ReadRecordingSpan(path, &span)) Check(span.first <= span.last);
  uint32_t first = 0;
  ReadRecordingFirstSecond(path, &first);

  {
    CTavHi35xxFileStreamer reader;
    player::CTavDVRAviConverter converter;
    CheckingSink sink(&converter);
    Check(converter.SetBaseName(path));
    reader.SetSink(&sink);
    reader.SetSkipDamage(steer & 1);
    if (reader.Open(path)) {
      reader.ScanFile();
      converter.SetRecordingSeconds(reader.firstSecondMarker(), reader.lastSecond());
      const bool keys = steer & 2;
      // Forward to the end (each read moves on by one second at least), then
      // backward from where it stopped.
      for (int i = 0; i < 4096 && reader.ReadSegment(keys, false, false, true); ++i) {
      }
      if (steer & 4) {
        for (int i = 0; i < 4096 && reader.ReadSegment(true, (steer & 8) != 0, true, true); ++i) {
        }
      }
    }
    converter.Close();
    // An AVI is never longer than an hour of the recording, gaps and all.
    for (const std::string& avi : converter.fileNames()) {
      std::error_code ec;
      const uintmax_t bytes = std::filesystem::file_size(avi, ec);
      Check(ec || bytes <= (64u << 20) + 4 * size);
    }
  }
  fuzz::ClearScratch();
  return 0;
}
