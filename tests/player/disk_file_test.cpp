#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

#include "core/protocol/packet.h"
#include "core/util/byte_reader.h"
#include "player/disk/disk_file.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/player/support/disk_tools.h"

using namespace orva;
using namespace orva::player;
using namespace orva::testing;

namespace {

void WriteBytes(const std::string& path, const std::vector<uint8_t>& b) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// A layout-1 video index of one channel with records of the given times, each
// naming one key frame of `frame` bytes at position 0 of the stream.
std::vector<uint8_t> Layout1Index(const std::vector<uint32_t>& times, uint32_t frame = 4,
                                  bool trailer = true, uint8_t v = 1) {
  std::vector<uint8_t> b(14 + 32 * v, 0);
  b[0] = 'F';
  b[1] = 'H';
  b[7] = v;
  b[12 + 32 * v] = 'E';
  b[13 + 32 * v] = 'E';
  for (uint32_t t : times) {
    std::vector<uint8_t> r(36 + 360 * v, 0);
    r[0] = 'V';
    r[1] = 'R';
    PutLe32(r.data() + 4, t);
    r[16] = 25;
    PutLe32(r.data() + 32, t * 1000);  // channel 0, slot 0
    PutLe32(r.data() + 36, 0);
    PutLe24(r.data() + 40, frame);
    r[43] = 0x80;
    r[r.size() - 2] = 'E';
    r[r.size() - 1] = 'E';
    b.insert(b.end(), r.begin(), r.end());
  }
  if (trailer) {
    std::vector<uint8_t> t(84, 0);
    t[0] = 'D';
    t[1] = 'S';
    PutLe32(t.data() + 16, 1234);
    std::memcpy(t.data() + 80, "FEND", 4);
    b.insert(b.end(), t.begin(), t.end());
  }
  return b;
}

struct Opened {
  CTavDiskVideoFile video;
  CTavDiskAudioFile audio;
};

void OpenSet(Opened& o, const std::string& root, const std::string& date, const std::string& hhmm) {
  ASSERT_EQ(o.video.OpenIndex(root + "/DA" + date + "/IMG" + hhmm + ".IDX"), 0);
  ASSERT_EQ(o.video.OpenStream(root + "/DA" + date + "/IMG" + hhmm + ".264"), 0);
  ASSERT_EQ(o.audio.OpenIndex(root + "/SN" + date + "/SND" + hhmm + ".AID"), 0);
  ASSERT_EQ(o.audio.OpenStream(root + "/SN" + date + "/SND" + hhmm + ".ADO"), 0);
  o.video.ImportIndex();
  o.audio.ImportIndex();
}

// Opens the A.AID index and A.ADO stream in dir and imports the index.
void OpenAudio(CTavDiskAudioFile& f, const ScratchFolder& dir) {
  ASSERT_EQ(f.OpenIndex(dir.File("A.AID")), 0);
  ASSERT_EQ(f.OpenStream(dir.File("A.ADO")), 0);
  f.ImportIndex();
}

}  // namespace

TEST(DiskRecordSize, FollowsBothLayouts) {
  EXPECT_EQ(VideoRecordSize(false, 4, 0, 0), 1476u);
  EXPECT_EQ(VideoRecordSize(true, 4, 0, 0), 1464u);
  EXPECT_EQ(VideoRecordSize(true, 5, 2, 8), 2560u);
  EXPECT_EQ(VideoEntryOffset(true, 5, 2, 8, 0, 0), 36u);
  EXPECT_EQ(VideoEntryOffset(false, 4, 0, 0, 3, 29), 32u + 360 * 3 + 12 * 29);
}

// The generator's files, read back: every record and frame of every layout.
TEST(DiskVideoFile, ReadsEveryFrameOfGeneratedDisks) {
  struct Case {
    int layout, v, e, r, x;
    uint32_t size;
  } cases[] = {{1, 4, 0, 0, 0, 1476}, {2, 4, 0, 0, 0, 1464}, {2, 5, 2, 8, 4, 2560}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ScratchFolder dir;
    auto o = DiskOptions(dir.path(), "2024-01-15T10:00:00", 3, c.v, 2);
    o.layout = c.layout;
    o.extraStreams = c.e;
    o.recordExt = c.r;
    o.headerExt = c.x;
    o.width = 320;
    o.height = 240;
    ASSERT_TRUE(diskgen::GenerateDisk(o).ok);
    Opened f;
    OpenSet(f, dir.path(), "20240115", "1000");
    EXPECT_EQ(f.video.layout2(), c.layout == 2);
    ASSERT_TRUE(f.video.CheckFileHeader());
    EXPECT_EQ(f.video.recordSize(), c.size);
    EXPECT_EQ(f.video.GetChannelCount(), c.v);
    const uint32_t t0 = DiskTime("2024-01-15T10:00:00");
    for (uint32_t s = 0; s < 3; ++s) {
      ASSERT_EQ(f.video.GetRecordTime(), t0 + s);
      for (int ch = 0; ch < c.v; ++ch) {
        for (uint32_t slot = 0; slot < 2; ++slot) {
          SamplePtr p = f.video.ReadFrame(ch, slot);
          ASSERT_TRUE(p);
          VideoHeader h;
          ASSERT_TRUE(ParseVideo(p->data, p->length, &h));
          EXPECT_EQ(h.channel, ch);
          EXPECT_EQ(h.seconds, t0 + s);
          EXPECT_EQ(h.stamp, diskgen::FrameStamp(o, t0 + s, slot));
          EXPECT_EQ(p->time, h.stamp);
          EXPECT_EQ(h.fps, 2);
          EXPECT_EQ(h.keyFrame, slot == 0);
          const auto& want = diskgen::FrameData(o, ch, t0 + s, slot);
          ASSERT_EQ(h.frameLen, want.size());
          EXPECT_EQ(0, std::memcmp(h.frame, want.data(), want.size()));
          // Layout 2 with a record extension: the 28-byte form with the
          // channel's word of the extra block.
          EXPECT_EQ(h.ext, c.r ? 4 : 0);
          if (c.r) {
            EXPECT_EQ(h.width, 320);
            EXPECT_EQ(h.height, 240);
          }
        }
        EXPECT_FALSE(f.video.ReadFrame(ch, 2));  // empty slot
      }
      EXPECT_FALSE(f.video.ReadFrame(c.v, 0));
      EXPECT_EQ(f.video.NextRecord(), s < 2);
    }
    EXPECT_TRUE(f.video.IsLastRecord());
    EXPECT_TRUE(f.video.IsEnd());
    EXPECT_TRUE(f.video.IsCompleteFile());
    // Trailer counts: the frame bytes of each channel.
    uint64_t want = 0;
    for (uint32_t s = 0; s < 3; ++s)
      for (int slot = 0; slot < 2; ++slot) want += diskgen::FrameData(o, 1, t0 + s, slot).size();
    EXPECT_EQ(f.video.GetChannelBytes(1), want);
  }
}

// Header and first record of a layout-2 file, built byte by byte from the
// format's tables, equal what the generator writes.
TEST(DiskVideoFile, GeneratorMatchesTheFormatTables) {
  ScratchFolder dir;
  auto o = DiskOptions(dir.path(), "2024-01-15T10:00:00", 1, 5, 2);
  o.layout = 2;
  o.extraStreams = 2;
  o.recordExt = 8;
  o.headerExt = 4;
  o.width = 320;  // no code of its own: code 13, the size in the extra block
  o.height = 240;
  ASSERT_TRUE(diskgen::GenerateDisk(o).ok);
  const auto file = ReadFileBytes(dir.File("DA20240115/IMG1000.ID2"));
  const uint32_t t = DiskTime("2024-01-15T10:00:00");

  std::vector<uint8_t> head(178, 0);
  head[0] = 'F';
  head[1] = 'h';
  head[7] = 5;   // V
  head[9] = 2;   // E
  head[10] = 4;  // X
  head[11] = 8;  // R
  for (int ch = 0; ch < 5; ++ch) {
    // UTF-16LE names.
    const std::string name = "CH0" + std::to_string(ch + 1);
    for (size_t i = 0; i < name.size(); ++i) head[16 + 32 * ch + 2 * i] = static_cast<uint8_t>(name[i]);
  }
  head[176] = 'E';
  head[177] = 'E';
  ASSERT_GE(file.size(), head.size() + 2560);
  EXPECT_EQ(std::vector<uint8_t>(file.begin(), file.begin() + 178), head);

  std::vector<uint8_t> rec(2560, 0);
  rec[0] = 'V';
  rec[1] = 'R';
  PutLe32(&rec[4], t);
  PutLe32(&rec[16], 1);  // the extra block, right after one pad byte
  for (int ch = 0; ch < 5; ++ch) rec[24 + ch] = 2;
  uint32_t pos = 1 + 140;
  for (int n = 0; n < 2; ++n) {
    for (int ch = 0; ch < 5; ++ch) {
      const auto& f = diskgen::FrameData(o, ch, t, n);
      uint8_t* e = &rec[36 + 12 * (30 * ch + n)];
      PutLe32(e, t * 1000 + n * 500);
      PutLe32(e + 4, pos);
      PutLe24(e + 8, static_cast<uint32_t>(f.size()));
      e[11] = static_cast<uint8_t>((n == 0 ? 0x80 : 0) | 13);
      pos += static_cast<uint32_t>(f.size());
    }
  }
  rec[2558] = 'E';
  rec[2559] = 'E';
  EXPECT_EQ(std::vector<uint8_t>(file.begin() + 178, file.begin() + 178 + 2560), rec);

  // The audio index: 14-byte header and 20 + 12 x 17 byte records.
  const auto aid = ReadFileBytes(dir.File("SN20240115/SND1000.AID"));
  ASSERT_GE(aid.size(), 14u + 224 + 84);
  const uint8_t ahead[14] = {'F', 'H', 0, 0, 0, 0, 5, 5, 17, 0, 0, 0, 'E', 'E'};
  EXPECT_EQ(0, std::memcmp(aid.data(), ahead, 14));
  const uint8_t* ar = aid.data() + 14;
  EXPECT_EQ(ar[0], 'A');
  EXPECT_EQ(ar[1], 'R');
  EXPECT_EQ(GetLe16(ar + 2), 248);
  EXPECT_EQ(GetLe16(ar + 4), 0x1F);
  EXPECT_EQ(ar[6], 17);  // 60 ms blocks starting in a second at a multiple of 3 s
  EXPECT_EQ(GetLe32(ar + 12), t);
  EXPECT_EQ(GetLe24(ar + 16 + 8), 248u * 5);
  EXPECT_EQ(ar[222], 'E');
  EXPECT_EQ(ar[223], 'E');
}

TEST(DiskVideoFile, PrefersTheLayout2IndexBesideTheLayout1One) {
  ScratchFolder one, two;
  auto o = DiskOptions(one.path(), "2024-01-15T12:00:00", 2, 1, 1);
  ASSERT_TRUE(diskgen::GenerateDisk(o).ok);
  o.out = two.path();
  o.layout = 2;
  ASSERT_TRUE(diskgen::GenerateDisk(o).ok);
  // Both index files in one folder: the .ID2 one is read.
  std::filesystem::copy_file(one.File("DA20240115/IMG1200.IDX"), two.File("DA20240115/IMG1200.IDX"));
  CTavDiskVideoFile v;
  ASSERT_EQ(v.OpenIndex(two.File("DA20240115/IMG1200.IDX")), 0);
  v.ImportIndex();
  EXPECT_TRUE(v.layout2());
  EXPECT_EQ(v.recordSize(), 1464u - 360 * 3 + 0 - 4 * 0);  // V = 1: 20 + 4 x (1 + 90)
  CTavDiskVideoFile w;
  ASSERT_EQ(w.OpenIndex(one.File("DA20240115/IMG1200.IDX")), 0);
  w.ImportIndex();
  EXPECT_FALSE(w.layout2());
  EXPECT_EQ(w.recordSize(), 396u);
}

TEST(DiskVideoFile, FileStillBeingWrittenEndsBeforeItsTornRecord) {
  ScratchFolder dir;
  auto o = DiskOptions(dir.path(), "2024-01-15T10:00:00", 5, 2, 1);
  o.openLast = true;
  const auto r = diskgen::GenerateDisk(o);
  ASSERT_TRUE(r.ok);
  ASSERT_FALSE(r.files.back().complete);
  Opened f;
  OpenSet(f, dir.path(), "20240115", "1000");
  EXPECT_FALSE(f.video.IsCompleteFile());
  int records = 1;
  while (f.video.NextRecord()) ++records;
  EXPECT_EQ(records, 5);
  EXPECT_TRUE(f.video.IsLastRecord());
  EXPECT_EQ(f.video.GetRecordTime(), DiskTime("2024-01-15T10:00:04"));
  EXPECT_EQ(f.video.GetChannelBytes(0), 0u);
  EXPECT_EQ(f.audio.GetChannelBytes(0), 0u);
  EXPECT_TRUE(f.audio.SeekTime(DiskTime("2024-01-15T10:00:04"), 0, 0));
  EXPECT_FALSE(f.audio.NextRecord());
}

TEST(DiskVideoFile, SeekTimeStopsAtTheFirstLaterRecordOrRestores) {
  ScratchFolder dir;
  WriteBytes(dir.File("IMG0000.IDX"), Layout1Index({100, 101, 105}));
  WriteBytes(dir.File("IMG0000.264"), {0, 0, 0, 1});
  CTavDiskVideoFile v;
  ASSERT_EQ(v.OpenIndex(dir.File("IMG0000.IDX")), 0);
  ASSERT_EQ(v.OpenStream(dir.File("IMG0000.264")), 0);
  v.ImportIndex();
  EXPECT_FALSE(v.SeekTime(103, 0, 1));
  EXPECT_EQ(v.GetRecordTime(), 105u);
  v.FirstRecord();
  v.NextRecord();
  EXPECT_FALSE(v.SeekTime(103, 0, 0));
  EXPECT_EQ(v.GetRecordTime(), 101u);  // restored
  EXPECT_TRUE(v.SeekTime(100, 1, 0));  // from the last record backward
  EXPECT_TRUE(v.IsFirstRecord());
  EXPECT_FALSE(v.SeekTime(103, 1, 2));  // backward, stops at the first earlier one
  EXPECT_EQ(v.GetRecordTime(), 101u);
  EXPECT_EQ(v.GetChannelBytes(0), 1234u);
}

// A record whose time disagrees with its neighbours' (the one rule for
// seconds) is damaged: walked over, counted, its frames never read. A gap in
// the recording, and a clock set once (two records that agree), are kept.
TEST(DiskVideoFile, ARecordWhoseTimeDisagreesWithItsNeighboursIsDamaged) {
  constexpr uint32_t T = 1705312800;  // 2024-01-15 10:00:00
  constexpr uint32_t k2049 = 2502238813u;
  const struct {
    const char* name;
    std::vector<uint32_t> times, read;
  } cases[] = {
      {"a record of 2049 among its neighbours", {T, T + 1, T + 2, k2049, T + 4, T + 5}, {T, T + 1, T + 2, T + 4, T + 5}},
      {"the first record 2^24 s back", {T - (1u << 24), T, T + 1, T + 2}, {T, T + 1, T + 2}},
      {"a record back in time", {T, T + 1, T + 2, T - 50, T + 3}, {T, T + 1, T + 2, T + 3}},
      {"a gap of ten minutes", {T, T + 1, T + 600, T + 601}, {T, T + 1, T + 600, T + 601}},
      {"a clock set a day on", {T, T + 1, T + 86400, T + 86401}, {T, T + 1, T + 86400, T + 86401}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchFolder dir;
    WriteBytes(dir.File("IMG0000.IDX"), Layout1Index(c.times));
    WriteBytes(dir.File("IMG0000.264"), {0, 0, 0, 1});
    CTavDiskVideoFile v;
    ASSERT_EQ(v.OpenIndex(dir.File("IMG0000.IDX")), 0);
    ASSERT_EQ(v.OpenStream(dir.File("IMG0000.264")), 0);
    v.ImportIndex();
    std::vector<uint32_t> read;
    v.FirstRecord();
    do {
      read.push_back(v.GetRecordTime());
      EXPECT_TRUE(v.ReadFrame(0, 0));
    } while (v.NextRecord());
    EXPECT_EQ(read, c.read);
    EXPECT_EQ(v.damaged(), c.times.size() - c.read.size());
  }
}

TEST(DiskVideoFile, IntraOnlyModeReadsKeyFramesAlone) {
  ScratchFolder dir;
  auto o = DiskOptions(dir.path(), "2024-01-15T10:00:00", 1, 1, 4);
  ASSERT_TRUE(diskgen::GenerateDisk(o).ok);
  Opened f;
  OpenSet(f, dir.path(), "20240115", "1000");
  EXPECT_FALSE(f.video.SetMode(1, 1));
  ASSERT_TRUE(f.video.SetMode(0, 1));
  EXPECT_TRUE(f.video.ReadFrame(0, 0));
  for (int slot = 1; slot < 4; ++slot) EXPECT_FALSE(f.video.ReadFrame(0, slot)) << slot;
  f.video.SetMode(0, 0);
  EXPECT_TRUE(f.video.ReadFrame(0, 3));
}

TEST(DiskVideoFile, RefusesBadHeadersAndEntries) {
  ScratchFolder dir;
  // Frames begin with a start code (0 0 1) wherever the index puts them.
  std::vector<uint8_t> stream;
  for (int i = 0; i < 16; ++i) stream.insert(stream.end(), {0, 0, 1, 7});
  WriteBytes(dir.File("S.264"), stream);
  struct Case {
    const char* what;
    std::vector<uint8_t> index;
    bool header;
    bool frame;
  };
  auto withV = [](uint8_t v) {
    auto b = Layout1Index({100});
    b[7] = v;
    return b;
  };
  auto zeroV = Layout1Index({100});
  zeroV[7] = 0;
  zeroV[12] = 'E';
  zeroV[13] = 'E';
  auto farPos = Layout1Index({100});
  PutLe32(farPos.data() + 46 + 36, 61);  // 4 bytes at 61 pass the end of 64
  auto hugeSize = Layout1Index({100}, 0xFFFFFF);
  auto noEE = Layout1Index({100});
  noEE[44] = 'X';
  auto offStart = Layout1Index({100});
  PutLe32(offStart.data() + 46 + 36, 2);  // a frame placed two bytes in
  std::vector<Case> cases = {
      {"V = 0 with EE at 12", zeroV, false, false},
      {"V = 17", withV(17), false, false},
      {"header EE missing", noEE, false, false},
      {"frame beyond the stream", farPos, true, false},
      {"frame size beyond the stream", hugeSize, true, false},
      {"good", Layout1Index({100}), true, true},
      {"no start code where the index puts the frame", offStart, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes(dir.File("I.IDX"), c.index);
    CTavDiskVideoFile v;
    ASSERT_EQ(v.OpenIndex(dir.File("I.IDX")), 0);
    ASSERT_EQ(v.OpenStream(dir.File("S.264")), 0);
    v.ImportIndex();
    EXPECT_EQ(v.CheckFileHeader(), c.header);
    if (!c.header) {
      EXPECT_EQ(v.GetChannelCount(), 0);
      EXPECT_FALSE(v.SeekTime(100, 0, 0));
    }
    EXPECT_EQ(static_cast<bool>(v.ReadFrame(0, 0)), c.frame);
  }
  // A record with a broken tag has no time, so no second ever matches it.
  auto badTag = Layout1Index({100, 101});
  badTag[46 + 396] = 'X';
  WriteBytes(dir.File("I.IDX"), badTag);
  CTavDiskVideoFile v;
  ASSERT_EQ(v.OpenIndex(dir.File("I.IDX")), 0);
  ASSERT_EQ(v.OpenStream(dir.File("S.264")), 0);
  v.ImportIndex();
  EXPECT_EQ(v.GetRecordTime(), 100u);
  EXPECT_FALSE(v.NextRecord());
  EXPECT_TRUE(v.IsEnd());
  EXPECT_FALSE(v.SeekTime(101, 0, 0));
}

TEST(DiskVideoFile, IndexFilesOverTheCapAreNotLoaded) {
  ScratchFolder dir;
  const auto b = Layout1Index({100});
  WriteBytes(dir.File("I.IDX"), b);
  ASSERT_EQ(::truncate(dir.File("I.IDX").c_str(), static_cast<off_t>(kMaxIndexFileSize + 1)), 0);
  WriteBytes(dir.File("S.264"), std::vector<uint8_t>(8, 0));
  CTavDiskVideoFile v;
  ASSERT_EQ(v.OpenIndex(dir.File("I.IDX")), 0);
  ASSERT_EQ(v.OpenStream(dir.File("S.264")), 0);
  v.ImportIndex();
  EXPECT_TRUE(v.image().empty());
  EXPECT_FALSE(v.CheckFileHeader());
}

TEST(DiskAudioFile, PacketCarriesTheRequestedChannelsBlocks) {
  ScratchFolder dir;
  std::vector<uint8_t> idx(14, 0);
  idx[0] = 'F';
  idx[1] = 'H';
  idx[6] = 3;
  idx[8] = 1;  // one entry per record
  idx[12] = 'E';
  idx[13] = 'E';
  std::vector<uint8_t> rec(32, 0);
  rec[0] = 'A';
  rec[1] = 'R';
  PutLe16(&rec[2], 240);
  PutLe16(&rec[4], 0x000B);
  rec[6] = 1;
  PutLe32(&rec[12], 500);
  PutLe32(&rec[16], 500123);
  PutLe32(&rec[20], 0);
  PutLe24(&rec[24], 720);
  rec[30] = 'E';
  rec[31] = 'E';
  idx.insert(idx.end(), rec.begin(), rec.end());
  WriteBytes(dir.File("A.AID"), idx);
  // Each channel's block opens with its header: 00 01, the words after the
  // first four bytes, the predictor and the step index.
  const auto block = [](uint8_t fill) {
    std::vector<uint8_t> b(240, fill);
    b[0] = 0;
    b[1] = 1;
    PutLe16(&b[2], (240 - 4) / 2);
    b[6] = fill;
    b[7] = 0;
    return b;
  };
  std::vector<uint8_t> data;
  for (uint8_t b : {1, 2, 3}) {
    const std::vector<uint8_t> one = block(b);
    data.insert(data.end(), one.begin(), one.end());
  }
  WriteBytes(dir.File("A.ADO"), data);

  CTavDiskAudioFile a;
  ASSERT_NO_FATAL_FAILURE(OpenAudio(a, dir));
  ASSERT_TRUE(a.CheckFileHeader());
  EXPECT_EQ(a.GetChannelCount(), 3);
  EXPECT_EQ(a.GetRecordTime(), 500u);
  SamplePtr p = a.ReadFrame(0x0008, 0);
  ASSERT_TRUE(p);
  AudioHeader h;
  ASSERT_TRUE(ParseAudio(p->data, p->length, &h));
  EXPECT_EQ(h.channelMask, 0x0008);
  EXPECT_EQ(h.blockSize, 240);
  EXPECT_EQ(h.totalSize, 240);
  EXPECT_EQ(h.seconds, 500u);
  EXPECT_EQ(h.stamp, 500123u);
  ASSERT_EQ(h.blocksLen, 240u);
  EXPECT_EQ(std::vector<uint8_t>(h.blocks, h.blocks + 240), block(3));
  p = a.ReadFrame(0x0003, 0);
  ASSERT_TRUE(p);
  EXPECT_EQ(GetLe16(p->data + 14), 480);
  EXPECT_EQ(p->data[24 + 240 + 8], 2);
  EXPECT_FALSE(a.ReadFrame(0x0004, 0));  // no channel in common
  EXPECT_FALSE(a.ReadFrame(0x0008, 1));  // beyond the used entries

  // An entry too short for the blocks of its channels is refused.
  PutLe24(&idx[14 + 24], 700);
  WriteBytes(dir.File("A.AID"), idx);
  CTavDiskAudioFile b;
  ASSERT_NO_FATAL_FAILURE(OpenAudio(b, dir));
  EXPECT_FALSE(b.ReadFrame(0x0008, 0));
  // More used entries than the record holds.
  PutLe24(&idx[14 + 24], 720);
  idx[14 + 6] = 5;
  WriteBytes(dir.File("A.AID"), idx);
  CTavDiskAudioFile c;
  ASSERT_NO_FATAL_FAILURE(OpenAudio(c, dir));
  EXPECT_FALSE(c.ReadFrame(0x0008, 1));
}

TEST(DiskReaders, ClosedReadersAnswerAsAtTheEnd) {
  CTavDiskVideoFile v;
  EXPECT_NE(v.OpenIndex("/nonexistent/IMG0000.IDX"), 0);
  v.ImportIndex();
  EXPECT_TRUE(v.IsFirstRecord());
  EXPECT_TRUE(v.IsLastRecord());
  EXPECT_TRUE(v.IsEnd());
  EXPECT_FALSE(v.NextRecord());
  EXPECT_FALSE(v.ReadFrame(0, 0));
  uint8_t h[12];
  EXPECT_FALSE(v.GetHeaderInfo(h));
}
