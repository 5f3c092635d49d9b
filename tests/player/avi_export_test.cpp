#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <thread>

#include "core/protocol/packet.h"
#include "core/stream/dvr_file_recorder.h"
#include "core/stream/recording_format.h"
#include "core/util/byte_reader.h"
#include "player/panel/file_player.h"
#include "player/panel/panel_texts.h"
#include "player/view/avi_export.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/platform/support/wait_for.h"
#include "tests/player/support/cut_disk.h"
#include "tests/player/support/disk_tools.h"
#include "tests/player/support/recording_writer.h"
#include "tests/player/support/reelview_run.h"
#include "tests/standins/dvrsim/dvr_sim.h"
#include "tests/standins/dvrsim/session_answers.h"
#include "tests/standins/dvrsim/sim_media.h"

using namespace orva;
using namespace orva::player;
using namespace orva::testing;
namespace fs = std::filesystem;

namespace {

struct IndexEntry {
  std::string id;
  uint32_t flags, offset, size;
};

struct AviFile {
  std::vector<uint8_t> bytes;
  std::vector<IndexEntry> index;
  // Chunk payloads of the strh / strf chunks, in file order.
  std::vector<std::vector<uint8_t>> strh, strf;
  size_t movi = 0;  // offset of the "movi" fourcc

  std::vector<uint8_t> Data(const IndexEntry& e) const {
    const size_t at = movi + e.offset + 8;
    return std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + e.size);
  }
};

std::string Four(const uint8_t* p) { return std::string(reinterpret_cast<const char*>(p), 4); }

void WalkChunks(AviFile& f, size_t at, size_t end) {
  const auto& b = f.bytes;
  while (at + 8 <= end) {
    const std::string id = Four(&b[at]);
    const uint32_t size = GetLe32(&b[at + 4]);
    if (id == "LIST") {
      if (Four(&b[at + 8]) == "movi") f.movi = at + 8;
      else WalkChunks(f, at + 12, at + 8 + size);
    } else if (id == "strh") {
      f.strh.emplace_back(b.begin() + at + 8, b.begin() + at + 8 + size);
    } else if (id == "strf") {
      f.strf.emplace_back(b.begin() + at + 8, b.begin() + at + 8 + size);
    } else if (id == "idx1") {
      for (uint32_t i = 0; i < size / 16; ++i) {
        const uint8_t* e = &b[at + 8 + 16 * i];
        f.index.push_back({Four(e), GetLe32(e + 4), GetLe32(e + 8), GetLe32(e + 12)});
      }
    }
    at += 8 + size + (size & 1);
  }
}

AviFile ReadAvi(const std::string& path) {
  AviFile f;
  f.bytes = ReadFileBytes(path);
  const auto& b = f.bytes;
  EXPECT_GE(b.size(), 12u);
  if (b.size() < 12) return f;
  EXPECT_EQ(Four(&b[0]), "RIFF");
  EXPECT_EQ(GetLe32(&b[4]), b.size() - 8);
  EXPECT_EQ(Four(&b[8]), "AVI ");
  WalkChunks(f, 12, b.size());
  return f;
}

// Video positions of the index: -1 for an empty one, else the chunk's number
// among the written frames.
std::vector<int> VideoPositions(const AviFile& f) {
  std::vector<int> out;
  int n = 0;
  for (const auto& e : f.index)
    if (e.id == "00dc") out.push_back(e.size ? n++ : -1);
  return out;
}

std::vector<uint8_t> Frame(int n) { return std::vector<uint8_t>(100 + n, static_cast<uint8_t>(n)); }

std::vector<uint8_t> VideoPacket(int channel, bool key, uint32_t ms, const std::vector<uint8_t>& au,
                                 int code = 9, int width = 0, int height = 0) {
  const uint32_t ext = width ? 4 : 0;
  std::vector<uint8_t> b(24 + ext + au.size(), 0);
  PutMagic(b.data(), PKT_QVR);
  PutLe24(b.data() + 4, static_cast<uint32_t>(b.size()));
  b[7] = static_cast<uint8_t>(ext);
  b[8] = 25;
  b[9] = static_cast<uint8_t>(channel);
  b[10] = static_cast<uint8_t>((key ? 0x80 : 0) | code);
  PutLe24(b.data() + 12, static_cast<uint32_t>(au.size()));
  PutLe32(b.data() + 16, ms / 1000);
  PutLe32(b.data() + 20, ms);
  if (ext) {
    PutLe16(b.data() + 24, static_cast<uint16_t>(width));
    PutLe16(b.data() + 26, static_cast<uint16_t>(height));
  }
  std::memcpy(b.data() + 24 + ext, au.data(), au.size());
  return b;
}

std::vector<uint8_t> AudioPacket(uint16_t mask, uint32_t ms) {
  auto p = dvrsim::SimAudioPacket(mask, 1);
  PutLe32(p.data() + 16, ms / 1000);
  PutLe32(p.data() + 20, ms);
  return p;
}

std::map<std::string, std::string> Probe(const std::string& path, const char* stream) {
  const auto r = RunSystem({"ffprobe", "-v", "error", "-count_packets", "-select_streams", stream,
                            "-show_streams", "-show_format", path});
  EXPECT_EQ(r.status, 0) << r.err;
  std::map<std::string, std::string> out;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) {
    const size_t eq = l.find('=');
    if (eq != std::string::npos && !out.count(l.substr(0, eq))) out[l.substr(0, eq)] = l.substr(eq + 1);
  }
  return out;
}

void ExpectDecodesClean(const std::string& path) {
  const auto r = RunSystem({"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"});
  EXPECT_EQ(r.status, 0) << path << r.err;
  EXPECT_EQ(r.err, "") << path;
}

}  // namespace

// Frame positions follow the time stamps at the frame rate's step (40 ms at
// 25 frames a second): frames closer than that take the next position, gaps
// leave empty ones, a first audio block moves the first frame to position 1.
TEST(AviFileWriter, FramePositionsFollowTheirTimes) {
  ScratchFolder dir;
  struct Case {
    const char* what;
    std::vector<std::pair<char, uint32_t>> writes;  // 'v' / 'a' and time
    std::vector<int> positions;
  } cases[] = {
      {"20 ms apart, then 100 ms later", {{'v', 1000}, {'v', 1020}, {'v', 1120}}, {0, 1, -1, 2}},
      {"audio first", {{'a', 1000}, {'v', 1000}, {'v', 1010}}, {-1, 0, 1}},
      {"earlier frame", {{'v', 1000}, {'v', 1100}, {'v', 900}}, {0, -1, -1, 1, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto w = AviFileWriter::Open(dir.File("a.avi"));
    ASSERT_TRUE(w);
    w->SetFrameRate(25);
    int16_t pcm[480] = {};
    int n = 0;
    for (auto [kind, t] : c.writes) {
      const auto f = Frame(n++);
      if (kind == 'v') EXPECT_EQ(w->WriteVideo(f.data(), f.size(), 352, 288, true, 0x34363268, t), 0);
      else EXPECT_EQ(w->WriteAudio(t, pcm), 0);
    }
    ASSERT_TRUE(w->Release());
    const auto avi = ReadAvi(dir.File("a.avi"));
    EXPECT_EQ(VideoPositions(avi), c.positions);
    ASSERT_FALSE(avi.strh.empty());
    EXPECT_EQ(GetLe32(avi.strh[0].data() + 32), c.positions.size());  // length
  }
}

TEST(AviFileWriter, AudioGapsAreFilledAndEarlyBlocksAppended) {
  ScratchFolder dir;
  int16_t pcm[480];
  for (int i = 0; i < 480; ++i) pcm[i] = static_cast<int16_t>(i + 1);
  const auto f = Frame(0);
  {
    auto w = AviFileWriter::Open(dir.File("gap.avi"));
    w->WriteVideo(f.data(), f.size(), 352, 288, true, 0x34363268, 1000);
    EXPECT_EQ(w->WriteAudio(3000, pcm), 0);  // 2 s after the first packet
    EXPECT_EQ(w->WriteAudio(3100, pcm), 0);  // 320 samples past the end: appended
    EXPECT_EQ(w->audioSamples(), 16000u + 960);
    ASSERT_TRUE(w->Release());
  }
  auto avi = ReadAvi(dir.File("gap.avi"));
  std::vector<uint32_t> audio;
  for (const auto& e : avi.index)
    if (e.id == "01wb") audio.push_back(e.size);
  EXPECT_EQ(audio, (std::vector<uint32_t>{32000, 960, 960}));
  EXPECT_EQ(avi.Data(avi.index[1]), std::vector<uint8_t>(32000, 0));
  EXPECT_EQ(GetLe16(avi.Data(avi.index[2]).data() + 2), 2);

  {
    // A block stamped before the file's first packet is appended, not
    // placed four billion samples on.
    auto w = AviFileWriter::Open(dir.File("early.avi"));
    w->WriteVideo(f.data(), f.size(), 352, 288, true, 0x34363268, 5000);
    EXPECT_EQ(w->WriteAudio(4990, pcm), 0);
    EXPECT_EQ(w->audioSamples(), 480u);
    ASSERT_TRUE(w->Release());
  }
  avi = ReadAvi(dir.File("early.avi"));
  ASSERT_EQ(avi.index.size(), 2u);
  EXPECT_EQ(avi.index[1].size, 960u);
}

// The video's time base is the recording's frame rate (1/25 s here), so that
// readers find each frame a time of its own.
TEST(AviFileWriter, StreamHeadersCarryTheFixedValues) {
  ScratchFolder dir;
  auto w = AviFileWriter::Open(dir.File("h.avi"));
  w->SetFrameRate(25);
  const auto f = Frame(0);
  int16_t pcm[480] = {};
  w->WriteAudio(1000, pcm);
  w->WriteVideo(f.data(), f.size(), 704, 480, true, 0x34363268, 1000);
  ASSERT_TRUE(w->Release());
  const auto avi = ReadAvi(dir.File("h.avi"));
  ASSERT_GT(avi.bytes.size(), 36u);
  EXPECT_EQ(GetLe32(&avi.bytes[32]), 40000u);  // microseconds a frame
  ASSERT_EQ(avi.strh.size(), 2u);
  ASSERT_EQ(avi.strf.size(), 2u);
  // Video first.
  std::vector<uint8_t> vh(56, 0);
  std::memcpy(&vh[0], "vidsh264", 8);
  PutLe32(&vh[20], 1000);
  PutLe32(&vh[24], 25000);
  PutLe32(&vh[32], 2);  // positions: empty 0, frame 1
  PutLe32(&vh[40], 10000);
  PutLe16(&vh[52], 704);
  PutLe16(&vh[54], 480);
  EXPECT_EQ(avi.strh[0], vh);
  std::vector<uint8_t> vf(40, 0);
  PutLe32(&vf[0], 40);
  PutLe32(&vf[4], 704);
  PutLe32(&vf[8], 480);
  PutLe16(&vf[12], 1);
  PutLe16(&vf[14], 16);
  std::memcpy(&vf[16], "h264", 4);
  EXPECT_EQ(avi.strf[0], vf);
  std::vector<uint8_t> ah(56, 0);
  std::memcpy(&ah[0], "auds", 4);
  PutLe32(&ah[20], 2);
  PutLe32(&ah[24], 16000);
  PutLe32(&ah[32], 480);
  PutLe32(&ah[40], 0xFFFFFFFF);
  PutLe32(&ah[44], 2);
  EXPECT_EQ(avi.strh[1], ah);
  const std::vector<uint8_t> wf = {1, 0, 1, 0, 0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0, 0, 0};
  EXPECT_EQ(avi.strf[1], wf);
  EXPECT_EQ(avi.index[0].id, "01wb");
  EXPECT_EQ(avi.index[1].id, "00dc");
}

// A recording made here, converted by rvw2avi and judged by ffprobe.
TEST(AviExport, ScriptedRecordingConvertsChannelByChannel) {
  ScratchFolder dir;
  const std::string rvw = dir.File("20240115-100000.rvw");
  {
    CTavDVRFileRecorder rec;
    const auto qfh = BuildQfh(0, 8, 8);  // eight channels announced
    ASSERT_TRUE(rec.Create(rvw, qfh.data()));
    auto send = [&](const std::vector<uint8_t>& p) {
      SamplePtr s = MakeSample(p.data(), static_cast<uint32_t>(p.size()));
      ASSERT_TRUE(rec.Receive(s, MEDIA_STREAM_PACKET));
    };
    // Ten frames a second in packets that say 25: the file's 25 positions a
    // second give every frame a time of its own.
    const auto& cif = dvrsim::LoopFor(0, 352, 288, 10);
    const auto& small = dvrsim::LoopFor(2, 320, 240, 10);
    ASSERT_EQ(cif.frames.size(), 20u);
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> packets;
    packets.push_back({960, VideoPacket(0, false, 960, cif.frames[1])});  // before the first key frame
    for (int k = 0; k < 20; ++k) {
      const uint32_t ms = 1000 + 100 * k;
      packets.push_back({ms, VideoPacket(0, k % 10 == 0, ms, cif.frames[k])});
      // Channel 2 says its size in the header extension (code 13).
      if (k < 10) packets.push_back({ms, VideoPacket(2, k == 0, ms, small.frames[k], 13, 320, 240)});
    }
    for (int j = 0; j < 33; ++j) packets.push_back({1000 + 60 * j, AudioPacket(0x0005, 1000 + 60 * j)});
    std::stable_sort(packets.begin(), packets.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& p : packets) send(p.second);
    send(VideoPacket(20, true, 3000, cif.frames[0]));  // no such channel
  }
  const auto r = RunTool("rvw2avi", {rvw});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::string> names;
  for (int k = 1; k <= 8; ++k) names.push_back(dir.File("20240115-100000CH0" + std::to_string(k) + ".avi"));
  // Only the channels with frames get a file, made with their first frame.
  EXPECT_EQ(r.out, names[0] + "\n" + names[2] + "\nAVI converted!\n");
  for (int k : {0, 2}) ASSERT_TRUE(fs::exists(names[k])) << names[k];

  auto v = Probe(names[0], "v");
  EXPECT_EQ(v["codec_name"], "h264");
  EXPECT_EQ(v["width"], "352");
  EXPECT_EQ(v["height"], "288");
  EXPECT_EQ(v["nb_frames"], "49");  // 1900 ms / 40 ms, rounded, + 1 positions
  EXPECT_EQ(v["nb_read_packets"], "20");
  EXPECT_EQ(v["time_base"], "1/25");
  EXPECT_EQ(v["duration"], "1.960000");  // 49 / 25
  auto a = Probe(names[0], "a");
  EXPECT_EQ(a["codec_name"], "pcm_s16le");
  EXPECT_EQ(a["sample_rate"], "8000");
  EXPECT_EQ(a["channels"], "1");
  EXPECT_EQ(a["nb_read_packets"], "33");
  EXPECT_EQ(a["nb_frames"], std::to_string(33 * 480));
  ExpectDecodesClean(names[0]);

  // The size comes from the stream itself, and the frames hold H.264 alone.
  v = Probe(names[2], "v");
  EXPECT_EQ(v["width"], "320");
  EXPECT_EQ(v["height"], "240");
  EXPECT_EQ(v["nb_read_packets"], "10");
  const auto avi = ReadAvi(names[2]);
  ASSERT_FALSE(avi.index.empty());
  EXPECT_EQ(avi.Data(avi.index[0]), dvrsim::LoopFor(2, 320, 240, 10).frames[0]);
  ExpectDecodesClean(names[2]);

  for (int k : {1, 3, 4, 5, 6, 7}) EXPECT_FALSE(fs::exists(names[k])) << names[k];
}

// A two-channel recording with one key frame of channel 0.
void OneFrameRecording(const std::string& rvw) {
  CTavDVRFileRecorder rec;
  const auto qfh = BuildQfh(0, 2, 2);
  ASSERT_TRUE(rec.Create(rvw, qfh.data()));
  const auto& cif = dvrsim::LoopFor(0, 352, 288, 25);
  const auto packet = VideoPacket(0, true, 1000, cif.frames[0]);
  SamplePtr s = MakeSample(packet.data(), static_cast<uint32_t>(packet.size()));
  rec.Receive(s, MEDIA_STREAM_PACKET);
}

TEST(AviExport, FailuresAreReportedAsFailures) {
  ScratchFolder dir;
  auto r = RunTool("rvw2avi", {dir.File("missing.rvw")});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out.find("AVI converted!"), std::string::npos);

  // A file that cannot be created: a folder stands in its name.
  const std::string rvw = dir.File("20240115-100000.rvw");
  OneFrameRecording(rvw);
  fs::create_directory(dir.File("20240115-100000CH01.avi"));
  r = RunTool("rvw2avi", {rvw});
  EXPECT_EQ(r.status, 3) << r.out;
  EXPECT_EQ(r.out.find("AVI converted!"), std::string::npos);
  EXPECT_NE(r.err.find("cannot write " + dir.File("20240115-100000CH01.avi") + ": Is a directory"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(dir.File("20240115-100000CH02.avi")));

  // A base name that would be cut to fit is refused.
  CTavDVRAviConverter c;
  EXPECT_FALSE(c.SetBaseName("/" + std::string(260, 'a') + ".rvw"));
  EXPECT_TRUE(c.SetBaseName(dir.File("x.rvw")));
}

// The recording's folder read-only, or full (private mounts): the tool names
// the file it could not write and the system's reason, and leaves no AVI
// file behind that would look whole.
TEST(AviExport, UnwritableFolderIsNamedWithTheReason) {
  ScratchFolder dir;
  const std::string rvw = dir.File("20240115-100000.rvw");
  OneFrameRecording(rvw);
  const auto probe = RunSystem({"unshare", "-m", "sh", "-c", "mount -t tmpfs tmpfs \"$0\"", dir.path()});
  if (probe.status != 0) GTEST_SKIP() << "no private mounts here: " << probe.err;
  // $0 the folder, $1 rvw2avi, $2 the recording's name; the folder's names
  // are listed after the run.
  struct Case {
    const char* name;
    std::string mount;
    const char* why;
  } cases[] = {
      {"read-only", "mount --bind \"$0\" \"$0\" && mount -o remount,ro,bind \"$0\"", "Read-only file system"},
      {"full",
       "cp \"$0/$2\" /tmp/$$.rvw && mount -t tmpfs -o size=64k tmpfs \"$0\" && mv /tmp/$$.rvw \"$0/$2\" && "
       "{ dd if=/dev/zero of=\"$0/fill\" bs=1k count=1024 2>/dev/null; true; }",
       "No space left on device"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto r = RunSystem({"unshare", "-m", "sh", "-c",
                              c.mount + " || exit 99; \"$1\" \"$0/$2\"; s=$?; ls \"$0\"; exit $s", dir.path(),
                              BinPath("rvw2avi"), "20240115-100000.rvw"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("AVI conversion failed!"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("rvw2avi: cannot write " + dir.File("20240115-100000CH01.avi") + ": " + c.why),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out.find("CH01.avi"), std::string::npos) << r.out;  // neither made nor listed
  }
}

// A recording made by dvrprobe from the simulator converts, and every file reads.
TEST(AviExport, DvrprobeRecordingConverts) {
  ScratchFolder dir;
  dvrsim::SimConfig cfg;
  cfg.password = "4321";
  cfg.channels = 4;
  cfg.fps = 10;
  dvrsim::DvrSimulator sim(cfg);
  dvrsim::SessionSim session(sim);
  dvrsim::MediaOptions media;
  media.timeScale = 10;
  dvrsim::RegisterMediaHandlers(sim, media);
  ASSERT_TRUE(sim.Start());
  const auto rec = RunTool("dvrprobe", {"--host", "127.0.0.1", "--port", std::to_string(sim.Port()),
                                        "--user", "admin", "--password", "4321", "--record", "5",
                                        "--channels", "0x5", "--out", dir.path()});
  sim.Stop();
  ASSERT_EQ(rec.status, 0) << rec.err;
  std::vector<std::string> recordings;
  for (const auto& e : fs::directory_iterator(dir.path()))
    if (e.path().extension() == ".rvw") recordings.push_back(e.path().string());
  ASSERT_FALSE(recordings.empty());
  for (const auto& path : recordings) {
    const auto r = RunTool("rvw2avi", {path});
    ASSERT_EQ(r.status, 0) << path << r.err;
    std::istringstream in(r.out);
    int files = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.size() < 4 || line.substr(line.size() - 4) != ".avi") continue;
      ++files;
      const auto p = RunSystem({"ffprobe", "-v", "error", "-show_streams", line});
      EXPECT_EQ(p.status, 0) << line << p.err;
      if (line.find("CH01") != std::string::npos) {
        EXPECT_NE(p.out.find("codec_name=h264"), std::string::npos);
        EXPECT_NE(p.out.find("codec_name=pcm_s16le"), std::string::npos);
      }
    }
    EXPECT_EQ(files, 2);  // the two channels recorded; the others have no frame
  }
}

namespace {

// Six seconds of four CIF channels at ten frames a second with the audio of
// all four every 60 ms, as the recorder writes them; damage (if set) changes
// one packet's millisecond stamp before it is written.
void FourChannelRecording(const std::string& rvw,
                          const std::function<void(int channel, int k, std::vector<uint8_t>&)>& damage = {}) {
  CTavDVRFileRecorder rec;
  const auto qfh = BuildQfh(0, 4, 4);
  ASSERT_TRUE(rec.Create(rvw, qfh.data()));
  constexpr uint32_t kBase = 1000000;  // ms; second 1000
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> packets;
  for (int ch = 0; ch < 4; ++ch) {
    const auto& loop = dvrsim::LoopFor(ch, 352, 288, 10);
    for (int k = 0; k < 60; ++k) {
      const uint32_t ms = kBase + 100 * k;
      packets.push_back({ms, VideoPacket(ch, k % 10 == 0, ms, loop.frames[k % loop.frames.size()])});
      if (damage) damage(ch, k, packets.back().second);
    }
  }
  for (int j = 0; j < 100; ++j) {
    const uint32_t ms = kBase + 60 * j;
    packets.push_back({ms, AudioPacket(0x000F, ms)});
    if (damage) damage(-1, j, packets.back().second);
  }
  std::stable_sort(packets.begin(), packets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [ms, p] : packets) {
    SamplePtr s = MakeSample(p.data(), static_cast<uint32_t>(p.size()));
    ASSERT_TRUE(rec.Receive(s, MEDIA_STREAM_PACKET));
  }
}

// The peak resident memory of a running process, from its own accounting.
uint64_t PeakKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  return 0;
}

// The player's ToAVI of a recording, answered from a script: the status
// line it ends with, and its peak memory.
uint64_t ToAvi(const std::string& rvw, std::string* status) {
  player::test::ReelviewRun run;
  run.cwd = fs::path(rvw).parent_path().string();
  run.script = "100 answer " + rvw + "\n100 cmd " + std::to_string(kCmdToAvi) + "\n";
  const std::string log = run.cwd + "/log";
  const pid_t pid = player::test::StartReelview(run, log);
  const std::string start = "status " + PanelText(false, 19).toStdString();
  WaitFor(
      [&] {
        for (const auto& l : player::test::ReadLines(log))
          if (l.rfind("status ", 0) == 0 && l != start) *status = l.substr(7);
        return !status->empty();
      },
      std::chrono::seconds(60));
  const uint64_t peak = PeakKb(player::test::PlayerProcess(pid));
  kill(pid, SIGTERM);
  player::test::WaitChild(pid, 10000);
  return peak;
}

// How long a stream of the file lasts as ffmpeg reads it: the end of its
// last packet, in seconds.
double StreamSeconds(const std::string& path, const char* stream) {
  const auto r = RunSystem({"ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                            "packet=dts_time,duration_time", "-of", "csv=p=0", path});
  EXPECT_EQ(r.status, 0) << r.err;
  double end = 0;
  std::istringstream in(r.out);
  for (std::string l; std::getline(in, l);) {
    double dts = 0, duration = 0;
    if (std::sscanf(l.c_str(), "%lf,%lf", &dts, &duration) >= 1) end = std::max(end, dts + duration);
  }
  return end;
}

// ffmpeg's complaints when it decodes the file (its guess of a mono layout aside).
std::string DecodeWarnings(const std::string& path) {
  const auto r = RunSystem({"ffmpeg", "-v", "warning", "-nostdin", "-i", path, "-f", "null", "-"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string out;
  std::istringstream in(r.err);
  for (std::string l; std::getline(in, l);)
    if (l.find("Guessed Channel Layout") == std::string::npos) out += l + "\n";
  return out;
}

uint64_t FolderAviBytes(const std::string& dir) {
  uint64_t n = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().extension() == ".avi") n += fs::file_size(e.path());
  return n;
}

}  // namespace

// One millisecond stamp damaged as a mutation leaves it (a video frame's, an
// audio block's): rvw2avi and the player's ToAVI pass it over, the frame or
// block right after the one before, with no gap padded. Every channel's file
// is written and decodes, and memory and output stay those of the intact
// recording (the same run's conversion of it is the reference); the user is
// told which channels and seconds.
TEST(AviExport, ADamagedStampIsPassedOverInBoundedMemoryAndTold) {
  ScratchFolder intactDir;
  const std::string intact = intactDir.File("20240115-100000.rvw");
  FourChannelRecording(intact);
  const auto ref = RunTool("rvw2avi", {intact}, {"TZ=UTC"});
  ASSERT_EQ(ref.status, 0) << ref.err;
  const uint64_t refBytes = FolderAviBytes(intactDir.path());
  std::map<int, std::string> refFrames;  // channel -> nb_frames
  for (int ch = 1; ch <= 4; ++ch)
    refFrames[ch] = Probe(intactDir.File("20240115-100000CH0" + std::to_string(ch) + ".avi"), "v")["nb_frames"];

  const struct {
    const char* what;
    std::function<void(int, int, std::vector<uint8_t>&)> damage;
    std::string told;
  } cases[] = {
      {"a non-key frame of CH03 stamped 0xFFFFFFFF",
       [](int ch, int k, std::vector<uint8_t>& p) {
         if (ch == 2 && k == 25) PutLe32(p.data() + 20, 0xFFFFFFFFu);
       },
       "CH03, 1970-01-01 00:16:42 to 1970-01-01 00:16:42"},
      {"an audio block stamped 2^30 ms on",
       [](int ch, int j, std::vector<uint8_t>& p) {
         if (ch < 0 && j == 50) PutLe32(p.data() + 20, GetLe32(p.data() + 20) + 0x40000000u);
       },
       "CH01, CH02, CH03, CH04, 1970-01-01 00:16:43 to 1970-01-01 00:16:43"},
      // Stamps that run back: placed at the channel's step after the one
      // before, so that readers find the frames in order.
      {"a frame of CH02 stamped 5 s back",
       [](int ch, int k, std::vector<uint8_t>& p) {
         if (ch == 1 && k == 33) PutLe32(p.data() + 20, GetLe32(p.data() + 20) - 5000);
       },
       "CH02, 1970-01-01 00:16:43 to 1970-01-01 00:16:43"},
      {"an audio block stamped 0",
       [](int ch, int j, std::vector<uint8_t>& p) {
         if (ch < 0 && j == 50) PutLe32(p.data() + 20, 0);
       },
       "CH01, CH02, CH03, CH04, 1970-01-01 00:16:43 to 1970-01-01 00:16:43"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchFolder dir;
    const std::string rvw = dir.File("20240115-100000.rvw");
    FourChannelRecording(rvw, c.damage);
    const auto r = RunTool("rvw2avi", {rvw}, {"TZ=UTC"}, 60000);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::string names;
    for (int ch = 1; ch <= 4; ++ch) names += dir.File("20240115-100000CH0" + std::to_string(ch) + ".avi") + "\n";
    EXPECT_EQ(r.out, names + "AVI converted; a damaged part was passed over!\n");
    EXPECT_NE(r.err.find("1 damaged time stamps passed over (" + c.told + ")"), std::string::npos) << r.err;
    for (int ch = 1; ch <= 4; ++ch) {
      const std::string avi = dir.File("20240115-100000CH0" + std::to_string(ch) + ".avi");
      ExpectDecodesClean(avi);
      EXPECT_EQ(DecodeWarnings(avi), "") << avi;
      auto v = Probe(avi, "v");
      EXPECT_EQ(v["nb_read_packets"], "60") << avi;      // every frame kept
      EXPECT_EQ(v["nb_frames"], refFrames[ch]) << avi;   // no gap padded
      EXPECT_EQ(Probe(avi, "a")["nb_read_packets"], "100") << avi;
    }
    std::printf("%s: peak %llu KB (intact %llu KB), %llu bytes of AVI (intact %llu)\n", c.what,
                static_cast<unsigned long long>(r.peakKb), static_cast<unsigned long long>(ref.peakKb),
                static_cast<unsigned long long>(FolderAviBytes(dir.path())),
                static_cast<unsigned long long>(refBytes));
    EXPECT_LE(r.peakKb, 2 * ref.peakKb);
    EXPECT_LE(FolderAviBytes(dir.path()), refBytes + 4096);
  }

  // The player's ToAVI on the damaged frame: the same files, told on the
  // status line; its peak memory against its own conversion of the intact one.
  ScopedEnv tz("TZ", "UTC");
  ScratchFolder playerIntact, playerDamaged;
  FourChannelRecording(playerIntact.File("20240115-100000.rvw"));
  FourChannelRecording(playerDamaged.File("20240115-100000.rvw"), cases[0].damage);
  std::string status;
  const uint64_t intactPeak = ToAvi(playerIntact.File("20240115-100000.rvw"), &status);
  EXPECT_EQ(status, PanelText(false, 17).toStdString());
  status.clear();
  const uint64_t damagedPeak = ToAvi(playerDamaged.File("20240115-100000.rvw"), &status);
  EXPECT_EQ(status,
            "Convert rvw to avi completed! Damaged time stamps passed over: CH03 1970/01/01 00:16:42 - 1970/01/01 "
            "00:16:42");
  std::printf("ToAVI: peak %llu KB (intact %llu KB)\n", static_cast<unsigned long long>(damagedPeak),
              static_cast<unsigned long long>(intactPeak));
  EXPECT_GT(intactPeak, 0u);
  EXPECT_LE(damagedPeak, 2 * intactPeak);
  for (int ch = 1; ch <= 4; ++ch) {
    const std::string avi = playerDamaged.File("20240115-100000CH0" + std::to_string(ch) + ".avi");
    ExpectDecodesClean(avi);
    EXPECT_EQ(Probe(avi, "v")["nb_read_packets"], "60") << avi;
  }
}

// A DVR records by motion or schedule: a disk with a quiet span backed up
// into one recording has a gap. Its stamps move with its seconds, so it is
// no damage: rvw2avi and the player's ToAVI say "AVI converted!", and each
// AVI's picture and sound keep one time line, the gap in both (as ffmpeg
// reads them), with no complaint from ffmpeg.
TEST(AviExport, ARecordingGapIsNoDamageAndPictureAndSoundKeepIt) {
  ScratchFolder dir;
  const std::string disk = dir.File("D"), out = dir.File("B");
  const auto gen = RunTool("dvrdiskgen", {"--out", disk, "--segment", "2026-12-14T10:00:00,120", "--segment",
                                          "2026-12-14T10:05:00,60", "--channels", "4", "--audio-channels", "4",
                                          "--fps", "25"});
  ASSERT_EQ(gen.status, 0) << gen.err;
  const auto backup = RunTool("dvrdisk", {"--root", disk, "--backup", "2026-12-14T10:00:00", "2026-12-14T10:10:00",
                                          "--channels", "0xf", "--out", out},
                              {"TZ=UTC"});
  ASSERT_EQ(backup.status, 0) << backup.out << backup.err;
  const std::string rvw = out + "/20261214-100000.rvw";
  const auto r = RunTool("rvw2avi", {rvw}, {"TZ=UTC"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("\nAVI converted!\n"), std::string::npos) << r.out << r.err;
  auto judge = [](const std::string& avi) {
    const double picture = StreamSeconds(avi, "v"), sound = StreamSeconds(avi, "a");
    EXPECT_NEAR(picture, 360, 1) << avi;  // 10:00:00 to 10:06:00, the gap kept
    EXPECT_NEAR(sound, picture, 1) << avi;
    EXPECT_EQ(DecodeWarnings(avi), "") << avi;
  };
  for (int ch = 1; ch <= 4; ++ch) judge(out + "/20261214-100000CH0" + std::to_string(ch) + ".avi");

  // The player's ToAVI of the same recording, in a folder of its own.
  ScratchFolder player;
  fs::copy_file(rvw, player.File("20261214-100000.rvw"));
  ScopedEnv tz("TZ", "UTC");
  std::string status;
  ToAvi(player.File("20261214-100000.rvw"), &status);
  EXPECT_EQ(status, PanelText(false, 17).toStdString());
  judge(player.File("20261214-100000CH01.avi"));
}

// The folder of the recording and its AVI files removed while rvw2avi writes
// them: the files are looked for at the end, and a lost one is "cannot
// write", exit 3, never "AVI converted!" with no file anywhere.
TEST(AviExport, AFolderRemovedMeanwhileIsCannotWrite) {
  ScratchFolder dir;
  const std::string folder = dir.File("rec");
  fs::create_directories(folder);
  std::vector<std::string> files;
  {
    player::test::RecordingWriter w(folder, 4, 300, 25);
    w.WriteAll(1765000000, 120);
    files = w.Files();
  }
  ASSERT_EQ(files.size(), 1u);
  int fd = -1;
  const pid_t pid = player::test::SpawnReading({BinPath("rvw2avi"), files[0]}, &fd);
  ASSERT_GT(pid, 0);
  std::string line, output;
  bool removed = false;
  while (player::test::ReadLine(fd, &line)) {
    output += line + "\n";
    // Held at its first progress while its folder goes.
    if (!removed && line.rfind("progress ", 0) == 0) {
      ::kill(pid, SIGSTOP);
      fs::remove_all(folder);
      removed = true;
      ::kill(pid, SIGCONT);
    }
  }
  ::close(fd);
  EXPECT_EQ(player::test::WaitChild(pid, 60000), 3) << output;
  EXPECT_EQ(output.find("AVI converted"), std::string::npos) << output;
  EXPECT_NE(output.find("rvw2avi: cannot write " + folder + "/"), std::string::npos) << output;
  EXPECT_NE(output.find("No such file or directory"), std::string::npos) << output;
}

// A recording still being written: rvw2avi follows it to its end and tells
// each percentage once, not "progress 100" over and over while it waits;
// the seconds it grew by meanwhile are no damage.
TEST(AviExport, ARecordingBeingWrittenTellsEachProgressOnce) {
  ScratchFolder dir;
  player::test::RecordingWriter w(dir.path(), 2, 300, 10);
  w.Start();
  ASSERT_TRUE(WaitFor([&] { return w.Written() > 20; }, std::chrono::seconds(20)));
  const auto files = w.Files();
  ASSERT_EQ(files.size(), 1u);
  int fd = -1;
  const pid_t pid = player::test::SpawnReading({BinPath("rvw2avi"), files[0]}, &fd);
  ASSERT_GT(pid, 0);
  // The recording goes on for 6 s of the conversion, then is finished.
  std::thread writer([&w] {
    std::this_thread::sleep_for(std::chrono::seconds(6));
    w.Stop();
  });
  std::string line, output;
  std::map<std::string, int> seen;
  while (player::test::ReadLine(fd, &line)) {
    output += line + "\n";
    ++seen[line];
  }
  ::close(fd);
  writer.join();
  EXPECT_EQ(player::test::WaitChild(pid, 60000), 0) << output;
  EXPECT_EQ(seen["AVI converted!"], 1) << output;
  EXPECT_EQ(output.find("damaged"), std::string::npos) << output;
  EXPECT_EQ(seen["progress 100"], 1) << output;
  for (const auto& [l, n] : seen) {
    if (l.rfind("progress ", 0) == 0) {
      EXPECT_EQ(n, 1) << l << "\n" << output;
    }
  }

  // The player's ToAVI of a recording being written alike.
  ScratchFolder other;
  player::test::RecordingWriter growing(other.path(), 2, 300, 10);
  growing.Start();
  ASSERT_TRUE(WaitFor([&] { return growing.Written() > 20; }, std::chrono::seconds(20)));
  std::thread finish([&growing] {
    std::this_thread::sleep_for(std::chrono::seconds(6));
    growing.Stop();
  });
  ScopedEnv tz("TZ", "UTC");
  std::string status;
  ToAvi(growing.Files()[0], &status);
  finish.join();
  EXPECT_EQ(status, PanelText(false, 17).toStdString());
}

namespace {

// `channels` CIF channels at `rate` frames a second (the records say 25)
// with their audio every 60 ms, as the recorder writes them: parts of
// `seconds` seconds each, the first from firstSecond, every later one from
// `back` seconds before the end of the one before (the DVR's clock set back
// under a running recording). copies (if set) says how many times a picture
// is written (a DVR looping on it).
void SetBackRecording(const std::string& rvw, int parts, int seconds, int back, int rate = 10, int channels = 4,
                      const std::function<int(int channel, int second, int k)>& copies = {},
                      uint32_t firstSecond = 1000) {
  CTavDVRFileRecorder rec;
  const auto qfh = BuildQfh(0, channels, channels);
  ASSERT_TRUE(rec.Create(rvw, qfh.data()));
  const uint16_t mask = static_cast<uint16_t>((1u << channels) - 1);
  uint32_t base = firstSecond * 1000;
  for (int part = 0; part < parts; ++part) {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> packets;
    for (int ch = 0; ch < channels; ++ch) {
      const auto& loop = dvrsim::LoopFor(ch % 4, 352, 288, 10);
      for (int k = 0; k < seconds * rate; ++k) {
        const uint32_t ms = base + 1000 * k / rate;
        const auto p = VideoPacket(ch, k % rate == 0, ms, loop.frames[k % loop.frames.size()]);
        const int n = copies ? copies(ch, static_cast<int>(ms / 1000), k % rate) : 1;
        for (int i = 0; i < n; ++i) packets.push_back({ms, p});
      }
    }
    for (int j = 0; j < seconds * 1000 / 60; ++j) packets.push_back({base + 60 * j, AudioPacket(mask, base + 60 * j)});
    std::stable_sort(packets.begin(), packets.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [ms, p] : packets) {
      SamplePtr s = MakeSample(p.data(), static_cast<uint32_t>(p.size()));
      ASSERT_TRUE(rec.Receive(s, MEDIA_STREAM_PACKET));
    }
    base += (seconds - back) * 1000;
  }
}

}  // namespace

// A DVR's clock set back under a running recording records its seconds
// twice: no damage, by a few seconds or an hour (the autumn). rvw2avi says
// "AVI converted!" and each AVI holds both recordings one after the other
// (picture and sound alike). A single damaged first stamp, a picture's or a
// sound block's, ahead or back, is one damaged stamp, not the second after
// it, and the AVIs keep the recording's length in picture and sound.
TEST(AviExport, AClockSetBackIsNoDamageAndOneDamagedFirstStampIsOne) {
  struct SetBack {
    int seconds, back, rate;
    uint32_t first;
  } setBacks[] = {{20, 12, 10, 1000}, {30, 3, 25, 1000}, {60, 3660, 25, 100000}};
  for (const SetBack& b : setBacks) {
    SCOPED_TRACE("set back " + std::to_string(b.back - 1) + " s");
    ScratchFolder dir;
    const std::string rvw = dir.File("20240115-100000.rvw");
    SetBackRecording(rvw, 2, b.seconds, b.back, b.rate, 4, {}, b.first);
    const auto r = RunTool("rvw2avi", {rvw}, {"TZ=UTC"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nAVI converted!\n"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(r.err.find("damaged"), std::string::npos) << r.err;
    for (int ch = 1; ch <= 4; ++ch) {
      const std::string avi = dir.File("20240115-100000CH0" + std::to_string(ch) + ".avi");
      EXPECT_NEAR(StreamSeconds(avi, "v"), 2 * b.seconds, 1) << avi;
      EXPECT_NEAR(StreamSeconds(avi, "a"), 2 * b.seconds, 1) << avi;
      int frames = 0;
      for (int position : VideoPositions(ReadAvi(avi))) frames += position >= 0;
      EXPECT_EQ(frames, 2 * b.seconds * b.rate) << avi;
    }
  }

  for (const int channel : {0, -1}) {  // a picture of CH01, a sound block
    for (const int64_t delta : {int64_t{3600000}, int64_t{-3600000}, int64_t{-5000}}) {
      SCOPED_TRACE((channel < 0 ? "sound " : "picture ") + std::to_string(delta));
      ScratchFolder first;
      const std::string one = first.File("20240115-100000.rvw");
      FourChannelRecording(one, [&](int c, int k, std::vector<uint8_t>& p) {
        if (c == channel && k == 0) PutLe32(p.data() + 20, static_cast<uint32_t>(GetLe32(p.data() + 20) + delta));
      });
      const auto d = RunTool("rvw2avi", {one}, {"TZ=UTC"});
      ASSERT_EQ(d.status, 0) << d.err;
      EXPECT_NE(d.err.find(": 1 damaged time stamps passed over (CH01"), std::string::npos) << d.err;
      const std::string avi = first.File("20240115-100000CH01.avi");
      EXPECT_NEAR(StreamSeconds(avi, "v"), 6, 0.3) << avi;
      EXPECT_NEAR(StreamSeconds(avi, "a"), 6, 0.3) << avi;
    }
  }
}

namespace {

// Six seconds of FourChannelRecording whose channel 1 holds, in its fourth
// second, one picture written `copies` times over (a DVR looping on it).
void RepeatedPictureRecording(const std::string& rvw, int copies) {
  CTavDVRFileRecorder rec;
  const auto qfh = BuildQfh(0, 4, 4);
  ASSERT_TRUE(rec.Create(rvw, qfh.data()));
  const auto& loop = dvrsim::LoopFor(0, 352, 288, 10);
  for (int k = 0; k < 60; ++k) {
    const uint32_t ms = 1000000 + 100 * k;
    const auto p = VideoPacket(0, k % 10 == 0, ms, loop.frames[k % loop.frames.size()]);
    for (int n = 0; n < (k == 35 ? copies : 1); ++n) {
      SamplePtr s = MakeSample(p.data(), static_cast<uint32_t>(p.size()));
      ASSERT_TRUE(rec.Receive(s, MEDIA_STREAM_PACKET));
    }
  }
}

}  // namespace

// One picture written 20,000 times in one second is damage: rvw2avi passes
// the pictures past what a second holds over and says so (no hour-long
// AVI), and the player says it skipped a damaged part while it plays on.
TEST(AviExport, APictureRepeatedThousandsOfTimesInASecondIsDamageTold) {
  ScratchFolder dir;
  const std::string rvw = dir.File("20240115-100000.rvw");
  RepeatedPictureRecording(rvw, 20000);
  const auto r = RunTool("rvw2avi", {rvw}, {"TZ=UTC"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("AVI converted; a damaged part was passed over!"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find("pictures passed over (CH01, 1970-01-01 00:16:43 to 1970-01-01 00:16:43): more than one "
                       "second can hold"),
            std::string::npos)
      << r.err;
  EXPECT_LT(StreamSeconds(dir.File("20240115-100000CH01.avi"), "v"), 20);

  player::test::ReelviewRun run;
  run.cwd = dir.path();
  run.args = {rvw};
  run.script = "20000 quit\n";
  const std::string log = dir.File("log");
  const pid_t pid = player::test::StartReelview(run, log);
  const auto started = std::chrono::steady_clock::now();
  const std::string told = "status " + DamageSkippedText(false, 1003, 1003).toStdString();
  const bool said = WaitFor(
      [&] {
        const auto lines = player::test::ReadLines(log);
        return std::find(lines.begin(), lines.end(), told) != lines.end();
      },
      std::chrono::seconds(20));
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  // Play goes on past it.
  auto latest = [&] {
    uint32_t t = 0;
    for (const auto& v : player::test::VideoLines(player::test::ReadLines(log)))
      if (v.shown) t = std::max(t, v.seconds);
    return t;
  };
  const bool goesOn = WaitFor([&] { return latest() >= 1004; }, std::chrono::seconds(20));
  kill(pid, SIGTERM);
  EXPECT_EQ(player::test::WaitChild(pid, 20000), 0);
  EXPECT_TRUE(goesOn) << "play stopped at " << latest();
  ASSERT_TRUE(said) << "no word of the damaged second; the log:\n" << [&] {
    const auto lines = player::test::ReadLines(log);
    std::string tail;
    for (const auto& l : lines)
      if (l.rfind("video ", 0) != 0 || l.find(" 1003 ") != std::string::npos) tail += l + "\n";
    return tail;
  }();
  EXPECT_LT(took, 10.0 * kSanitizerSlowdown);
}

// One second of a channel written over and over (100 pictures at 25 a
// second) is damage, and takes one second of the AVI as every other second
// does: picture and sound of each AVI keep the same length, in rvw2avi's
// files and the player's ToAVI alike (ffprobe judges them).
TEST(AviExport, AnOverFullSecondTakesOneSecondOfTheAvi) {
  ScratchFolder dir;
  const std::string rvw = dir.File("20240115-100000.rvw");
  SetBackRecording(rvw, 1, 20, 0, 25, 2, [](int channel, int second, int k) {
    return channel == 0 && second == 1005 && k == 12 ? 100 : 1;
  });
  auto judge = [](const std::string& avi) {
    const double picture = StreamSeconds(avi, "v"), sound = StreamSeconds(avi, "a");
    EXPECT_NEAR(picture, 20, 0.1) << avi;
    EXPECT_NEAR(sound, picture, 0.1) << avi;
  };
  const auto r = RunTool("rvw2avi", {rvw}, {"TZ=UTC"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("AVI converted; a damaged part was passed over!"), std::string::npos) << r.out;
  // 124 pictures in that second, 25 converted.
  EXPECT_NE(r.err.find(": 99 pictures passed over (CH01, 1970-01-01 00:16:45 to 1970-01-01 00:16:45)"),
            std::string::npos)
      << r.err;
  judge(dir.File("20240115-100000CH01.avi"));
  judge(dir.File("20240115-100000CH02.avi"));

  ScratchFolder player;
  fs::copy_file(rvw, player.File("20240115-100000.rvw"));
  std::string status;
  ToAvi(player.File("20240115-100000.rvw"), &status);
  EXPECT_NE(status.find("CH01"), std::string::npos) << status;
  judge(player.File("20240115-100000CH01.avi"));
}

// Storage that fails while rvw2avi writes (a file past the size limit, a
// full disk): exit 3 with the reason, and no AVI left under a finished name:
// the conversion stops, the file that failed is removed (or kept, cut, where
// the storage took it), and every other one (four of the 16 channels alike,
// meeting the limit together) keeps what fits with its index under a name
// that says it is cut, listed, and reads.
TEST(AviExport, StorageFailingMidwayLeavesNoUnfinishedAviUnderAFinishedName) {
  ScratchFolder dir;
  const std::string rvw = dir.File("20240115-100000.rvw");
  constexpr int kChannels = 16;
  SetBackRecording(rvw, 1, 60, 0, 10, kChannels);
  // The files of a whole conversion, as a measure.
  ScratchFolder whole;
  fs::copy_file(rvw, whole.File("20240115-100000.rvw"));
  ASSERT_EQ(RunTool("rvw2avi", {whole.File("20240115-100000.rvw")}).status, 0);
  uint64_t smallest = UINT64_MAX, largest = 0, total = 0;
  for (int ch = 1; ch <= kChannels; ++ch) {
    char name[32];
    std::snprintf(name, sizeof name, "20240115-100000CH%02d.avi", ch);
    const uint64_t n = fs::file_size(whole.File(name));
    smallest = std::min(smallest, n);
    largest = std::max(largest, n);
    total += n;
  }
  ASSERT_LT(smallest + 4096, largest) << "the channels' files are alike: no limit fails one alone";
  const uint64_t rvwBytes = fs::file_size(rvw);
  const auto probe = RunSystem({"unshare", "-m", "sh", "-c", "mount -t tmpfs tmpfs \"$0\"", dir.path()});
  struct Case {
    const char* name;
    std::string shell;
    const char* why;
    bool mounts;
  } cases[] = {
      // The largest channel's file meets the limit; the others are whole but cut.
      {"size limit", "ulimit -f " + std::to_string((smallest + largest) / 2 / 512) + "; \"$1\" \"$0/$2\"",
       "File too large", false},
      {"full",
       "cp \"$0/$2\" /tmp/$$.rvw && mount -t tmpfs -o size=" + std::to_string((rvwBytes + total / 2) / 1024) +
           "k tmpfs \"$0\" && mv /tmp/$$.rvw \"$0/$2\" && \"$1\" \"$0/$2\"",
       "No space left on device", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.mounts && probe.status != 0) {
      std::printf("skipped %s: no private mounts here: %s\n", c.name, probe.err.c_str());
      continue;
    }
    const std::string script = c.shell + "; s=$?; echo ---; ls \"$0\"; exit $s";
    const auto r = c.mounts ? RunSystem({"unshare", "-m", "sh", "-c", script, dir.path(), BinPath("rvw2avi"),
                                         "20240115-100000.rvw"})
                            : RunSystem({"sh", "-c", script, dir.path(), BinPath("rvw2avi"), "20240115-100000.rvw"});
    EXPECT_EQ(r.status, 3) << r.out << r.err;
    EXPECT_NE(r.out.find("AVI conversion failed!"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    // What the folder held at the end (a private mount's files as the shell listed them).
    const std::string listed = r.out.substr(r.out.find("---\n") + 4);
    std::istringstream in(listed);
    int cut = 0;
    for (std::string l; std::getline(in, l);) {
      EXPECT_FALSE(std::regex_search(l, std::regex("CH[0-9][0-9]\\.avi$"))) << "left under a finished name: " << l;
      cut += std::regex_search(l, std::regex("CH[0-9][0-9]\\.cut\\.avi$"));
    }
    // The file that failed may be kept too, when what it holds fits with its index.
    EXPECT_GE(cut, kChannels - 1) << r.out << r.err;
    if (!c.mounts) {
      for (const auto& e : fs::directory_iterator(dir.path())) {
        const std::string name = e.path().filename().string();
        if (name.size() > 8 && name.substr(name.size() - 8) == ".cut.avi") {
          EXPECT_NE(r.out.find(e.path().string()), std::string::npos) << "not listed: " << name;
          ExpectDecodesClean(e.path().string());
          fs::remove(e.path());
        }
      }
    }
  }
}

