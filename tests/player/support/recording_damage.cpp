/*
 * Makes recordings from simulated packets and damages copies of them in repeatable ways.
 * FourChannelRecording sends the packets through the recorder and reads the file back, RecordsOf
 * walks those bytes to find where the records lie, and the damages use these offsets to choose
 * what Scramble overwrites. Fixed seeds give the same damage for the same recording on each run.
 */
#include "tests/player/support/recording_damage.h"

#include <random>

#include "core/protocol/packet.h"
#include "core/stream/dvr_file_recorder.h"
#include "core/stream/recording_format.h"
#include "tests/player/support/disk_tools.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/standins/dvrsim/sim_media.h"

namespace orva::player::test {

namespace {

constexpr int kWidth = 176, kHeight = 144;
constexpr int64_t kBlockMs = 60;

}  // namespace

std::vector<uint8_t> FourChannelRecording(uint32_t first, int seconds, int channels, int fps) {
  orva::testing::ScratchFolder dir;
  const std::string path = dir.File("r.rvw");
  {
    // The recorder lives in its own block so that it is destroyed before the file is read back.
    CTavDVRFileRecorder rec;
    const auto qfh = BuildQfh(0, static_cast<uint8_t>(channels), static_cast<uint8_t>(channels));
    const auto qci = BuildQciHead(0);
    rec.Create(path, qfh.data(), qci.data(), nullptr, 0);
    // One bit for each channel: 4 channels give (1 << 4) - 1 = 0xF.
    const uint16_t mask = static_cast<uint16_t>((1u << channels) - 1);
    // Pictures and sound in time order, as a DVR sends them.
    int64_t frame = int64_t{first} * fps, block = (int64_t{first} * 1000 + kBlockMs - 1) / kBlockMs;
    // The first sound block is rounded up, so none lies before the start: with first at 1, (1000 +
    // 59) / 60 = 17, which is 1,020 ms.
    const int64_t end = (int64_t{first} + seconds) * 1000;
    for (;;) {
      const int64_t frameMs = frame * 1000 / fps, blockMs = block * kBlockMs;
      // The earlier of the two goes next, pictures first on a tie. At 2 frames a second, sound at
      // 480 ms is followed by the pictures at 500 and sound at 540. Once the earlier one reaches
      // the end, so has the other.
      const bool video = frameMs <= blockMs;
      if ((video ? frameMs : blockMs) >= end) break;
      std::vector<std::vector<uint8_t>> packets;
      if (video) {
        for (int ch = 0; ch < channels; ++ch)
          packets.push_back(dvrsim::SimVideoPacket(dvrsim::LoopFor(ch, kWidth, kHeight, fps), ch, kWidth, kHeight, frame));
        ++frame;
      } else {
        packets.push_back(dvrsim::SimAudioPacket(mask, block));
        ++block;
      }
      for (const auto& p : packets) {
        SamplePtr s = MakeSample(p.data(), static_cast<uint32_t>(p.size()));
        rec.Receive(s, MEDIA_STREAM_PACKET);
      }
    }
  }
  return orva::testing::ReadFileBytes(path);
}

std::vector<RecordAt> RecordsOf(const std::vector<uint8_t>& b) {
  std::vector<RecordAt> out;
  for (size_t at = 0; at + 8 <= b.size();) {
    const uint32_t len = GetLe24(b.data() + at + 4);
    // A length below 8 cannot cover the record's own head, and 0 would keep the walk in place
    // forever. A record that runs past the end stops the walk too; it does not look for a later
    // one.
    if (len < 8 || at + len > b.size()) break;
    const int kind = GetPacketKind(b.data() + at);
    // The seconds are read only from picture and sound records long enough to hold them; other
    // records get 0.
    const bool media = (kind == PKT_QVR || kind == PKT_QAR) && len >= 24;
    out.push_back({at, len, kind, kind == PKT_QVR ? b[at + 9] : -1, media ? GetLe32(b.data() + at + 16) : 0});
    at += len;
  }
  return out;
}

void Scramble(std::vector<uint8_t>* file, size_t at, size_t n, uint32_t seed) {
  std::mt19937 g(seed);
  // A run that passes the end is cut short, so the file keeps its size. The standard fixes the
  // numbers mt19937 gives for a seed, so the bytes are the same on every platform.
  for (size_t i = at; i < at + n && i < file->size(); ++i) (*file)[i] = static_cast<uint8_t>(g());
}

namespace {

// The n-th video record (from 0) of channel 1 (CH02) in the recording's
// first second that is at most maxLength bytes long.
const RecordAt& SecondChannelFrame(const std::vector<RecordAt>& records, int n, size_t maxLength) {
  // Needs at least three records; the third one sets which second counts as the first.
  const uint32_t first = records[2].second;
  for (const RecordAt& r : records)
    if (r.kind == PKT_QVR && r.channel == 1 && r.second == first && r.length <= maxLength && n-- == 0) return r;
  // With too few matches the last record stands in. The result refers into the caller's list and
  // lives no longer than that.
  return records.back();
}

}  // namespace

// Each damages the recording's first second, before its first seek point: a
// frame whose seconds and stamp are wild, with reading (and the scan for the
// recording's span) stopped a little later.
const RecordingDamage kRunawayDamages[3] = {
    {"69 random bytes from a CH02 frame's seconds across the head of the next record",
     [](const std::vector<uint8_t>& sound) {
       std::vector<uint8_t> b = sound;
       // A frame of at most 84 bytes makes the run reach the next record, as 16 + 69 = 85. The
       // list from RecordsOf is a temporary, but it lasts until this whole statement is done.
       Scramble(&b, SecondChannelFrame(RecordsOf(sound), 1, 84).offset + 16, 69, 4);
       return b;
     }},
    {"a run of 4,096 random bytes from a CH02 frame's seconds on",
     [](const std::vector<uint8_t>& sound) {
       std::vector<uint8_t> b = sound;
       // SIZE_MAX lifts the length limit, so this is the third CH02 frame of the first second,
       // whatever its size.
       Scramble(&b, SecondChannelFrame(RecordsOf(sound), 2, SIZE_MAX).offset + 16, 4096, 4);
       return b;
     }},
    {"several small damages: two frames' seconds and stamps, a later record's magic",
     [](const std::vector<uint8_t>& sound) {
       std::vector<uint8_t> b = sound;
       const auto records = RecordsOf(sound);
       int k = 0;
       for (const RecordAt& r : records) {
         // k counts the video records of all channels that pass this test, from 0. The list comes
         // from the undamaged bytes, so one damage does not shift the place of the next.
         if (r.second != records[2].second || r.kind != PKT_QVR || r.length > 2000) continue;
         // Eight bytes from 16 on cover the seconds and the four bytes after them; the record's
         // length stays as it was, so a walk can still step over it.
         if (k == 5 || k == 9) Scramble(&b, r.offset + 16, 8, 1 + k);
         if (k == 14) Scramble(&b, r.offset, 4, 1 + k);
         ++k;
       }
       return b;
     }},
};

}  // namespace orva::player::test
