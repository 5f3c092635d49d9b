#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "core/protocol/packet.h"
#include "core/stream/dvr_file_recorder.h"
#include "core/stream/dvr_streamer.h"
#include "core/stream/hi35xx_file_streamer.h"
#include "core/stream/recording_format.h"
#include "tests/core/support/stream_fixtures.h"

namespace orva {
namespace {

using namespace orva::testing;

constexpr uint32_t kT0 = 1700000000;
constexpr int kSeconds = 30;
constexpr int kChannels = 4;
constexpr int kFps = 5;

// 30 s of 4 channels at 5 frames per second, a key frame at each second's
// start, and audio every 500 ms; recorded through the recorder.
struct Recording {
  TempDir dir;
  std::string path;
  std::vector<Bytes> video;  // in stream order
  Recording() {
    path = dir / "rec.rvw";
    CTavDVRFileRecorder rec;
    rec.SetRollLength(kLiveRollLength);
    auto qfh = BuildQfh(7, kChannels, 16);
    Bytes names(kChannels * 32, 'x');
    EXPECT_TRUE(rec.Create(path, qfh.data(), BuildQciHead(0).data(), names.data(),
                           static_cast<uint32_t>(names.size())));
    for (int s = 0; s < kSeconds; ++s) {
      for (int f = 0; f < kFps; ++f) {
        uint32_t stamp = 10000 + s * 1000 + f * (1000 / kFps);
        for (int ch = 0; ch < kChannels; ++ch) {
          Bytes v = VideoPacket(ch, kT0 + s, stamp, f == 0, kFps, 40 + ch);
          video.push_back(v);
          SamplePtr p = Sample(v);
          rec.Receive(p, MEDIA_STREAM_PACKET);
        }
        if (f % 2 == 0) {
          SamplePtr a = Sample(AudioPacket(kT0 + s, stamp));
          rec.Receive(a, MEDIA_STREAM_PACKET);
        }
      }
    }
  }
};

// The offset of the n-th record of a kind.
size_t NthOf(const Bytes& b, int kind, int n) {
  for (const Record& r : WalkRecords(b))
    if (r.kind == kind && n-- == 0) return r.offset;
  return 0;
}

void WriteBytes(const std::string& path, const Bytes& b) {
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct Player {
  CTavHi35xxFileStreamer fs;
  CaptureFilter sink;
  int ends = 0;
  std::vector<int> progress;
  Player() {
    fs.SetSink(&sink);
    fs.SetEndCallback([](int, void* ctx) { static_cast<Player*>(ctx)->ends++; }, this);
    fs.SetProgressCallback(
        [](int, void* ctx, int pct) { static_cast<Player*>(ctx)->progress.push_back(pct); }, this);
  }
  // Runs one command; returns the packets it pushed.
  std::vector<Bytes> Run(int command, int speed, int direction) {
    fs.ExecuteCommand(MakeCommand(command, speed, direction, 0));
    return sink.Take();
  }
};

std::vector<Bytes> OfKind(const std::vector<Bytes>& ps, int kind) {
  std::vector<Bytes> out;
  for (auto& p : ps)
    if (GetPacketKind(p.data()) == kind) out.push_back(p);
  return out;
}

TEST(StreamFileStreamer, ForwardPlayReturnsEveryVideoPacketInOrder) {
  Recording rec;
  Player pl;
  ASSERT_TRUE(pl.fs.Open(rec.path));
  pl.fs.ScanFile();
  auto header = pl.sink.Take();
  ASSERT_EQ(header.size(), 2u);
  EXPECT_EQ(GetPacketKind(header[0].data()), PKT_QFH);
  EXPECT_EQ(GetPacketKind(header[1].data()), PKT_QCI);
  EXPECT_EQ(pl.fs.firstSecondMarker(), kT0);
  EXPECT_EQ(pl.fs.lastSecond(), kT0 + kSeconds - 1);

  std::vector<Bytes> video;
  int commands = 0;
  while (pl.ends == 0 && commands < 100) {
    auto got = pl.Run(PBCMD_PLAY, 1, 1);
    ++commands;
    // Each command ends with a continue marker of mode 0.
    ASSERT_FALSE(got.empty());
    EXPECT_EQ(GetPacketKind(got.back().data()), PKT_QJF);
    EXPECT_EQ(GetLe16(got.back().data() + 8), cmd::TA_CMDPKG_PLAYCTRL);
    EXPECT_EQ(got.back()[10], 0);
    for (auto& v : OfKind(got, PKT_QVR)) video.push_back(v);
  }
  EXPECT_EQ(commands, kSeconds);  // one second per command
  EXPECT_EQ(pl.ends, 1);
  EXPECT_EQ(video, rec.video);
  ASSERT_FALSE(pl.progress.empty());
  EXPECT_EQ(pl.progress.back(), 100);
}

TEST(StreamFileStreamer, BackwardPlayVisitsTheSecondsInReverse) {
  Recording rec;
  Player pl;
  ASSERT_TRUE(pl.fs.Open(rec.path));
  pl.fs.ScanFile();
  pl.sink.Take();
  // A scanned file stands at its start: nothing lies before it.
  EXPECT_TRUE(OfKind(pl.Run(PBCMD_SPEED, 2, 0), PKT_QVR).empty());
  EXPECT_EQ(pl.ends, 1);
  for (int i = 0; i < 100 && pl.ends == 1; ++i) pl.Run(PBCMD_PLAY, 1, 1);
  ASSERT_EQ(pl.ends, 2);
  pl.ends = 0;
  std::vector<uint32_t> seconds;
  for (int i = 0; i < 100 && pl.ends == 0; ++i) {
    auto got = pl.Run(PBCMD_SPEED, 2, 0);
    EXPECT_EQ(got.back()[10], 6);  // speed 2 backward
    auto video = OfKind(got, PKT_QVR);
    EXPECT_TRUE(OfKind(got, PKT_QAR).empty());
    if (video.empty()) continue;
    uint32_t s = MediaSeconds(video[0].data(), video[0].size());
    for (auto& v : video) {
      EXPECT_EQ(MediaSeconds(v.data(), v.size()), s);  // one second per command
      EXPECT_TRUE(v[10] & 0x80);                        // key frames only
    }
    seconds.push_back(s);
  }
  EXPECT_EQ(pl.ends, 1);
  ASSERT_GE(seconds.size(), static_cast<size_t>(kSeconds - 1));
  for (size_t i = 1; i < seconds.size(); ++i) EXPECT_EQ(seconds[i], seconds[i - 1] - 1);
  EXPECT_EQ(seconds.back(), kT0);
}

TEST(StreamFileStreamer, SpeedPlaySendsKeyFramesOnly) {
  struct Case {
    int speed;
    uint8_t mode;
    std::vector<uint32_t> firstSeconds;  // seconds delivered by the first commands
  };
  const Case cases[] = {
      {2, 12, {0, 1, 2}},
      {4, 13, {0, 2, 4}},
      {8, 14, {0, 4, 8}},
      {64, 17, {0}},  // one second of key frames, then 31 skipped: past the end
  };
  Recording rec;
  for (const Case& c : cases) {
    Player pl;
    ASSERT_TRUE(pl.fs.Open(rec.path));
    std::vector<uint32_t> seconds;
    for (size_t i = 0; i < c.firstSeconds.size(); ++i) {
      auto got = pl.Run(PBCMD_SPEED, c.speed, 1);
      EXPECT_EQ(got.back()[10], c.mode) << c.speed;
      EXPECT_TRUE(OfKind(got, PKT_QAR).empty()) << c.speed;
      auto video = OfKind(got, PKT_QVR);
      ASSERT_EQ(video.size(), static_cast<size_t>(kChannels)) << c.speed;
      for (auto& v : video) EXPECT_TRUE(v[10] & 0x80) << c.speed;
      seconds.push_back(MediaSeconds(video[0].data(), video[0].size()) - kT0);
    }
    EXPECT_EQ(seconds, c.firstSeconds) << c.speed;
    EXPECT_EQ(pl.ends, c.speed == 64 ? 1 : 0) << c.speed;
  }
}

TEST(StreamFileStreamer, TruncatedFilePlaysUpToTheLastWholeRecord) {
  Recording rec;
  const Bytes whole = ReadFileBytes(rec.path);
  for (size_t cut : {whole.size() - 10, whole.size() * 3 / 5}) {
    ASSERT_EQ(truncate(rec.path.c_str(), static_cast<off_t>(cut)), 0);
    Bytes part(whole.begin(), whole.begin() + static_cast<long>(cut));
    size_t expected = OfKind([&] {
      std::vector<Bytes> rs;
      for (auto& r : WalkRecords(part)) rs.emplace_back(part.begin() + r.offset, part.begin() + r.offset + r.length);
      return rs;
    }(), PKT_QVR).size();
    Player pl;
    ASSERT_TRUE(pl.fs.Open(rec.path));
    std::vector<Bytes> video;
    for (int i = 0; i < 100 && pl.ends == 0; ++i)
      for (auto& v : OfKind(pl.Run(PBCMD_PLAY, 1, 1), PKT_QVR)) video.push_back(v);
    EXPECT_EQ(pl.ends, 1);
    ASSERT_EQ(video.size(), expected) << cut;
    EXPECT_TRUE(std::equal(video.begin(), video.end(), rec.video.begin())) << cut;
    EXPECT_TRUE(pl.fs.lostPosition());
    std::ofstream(rec.path, std::ios::binary).write(reinterpret_cast<const char*>(whole.data()),
                                                    static_cast<std::streamsize>(whole.size()));
  }
}

TEST(StreamFileStreamer, DamagedLengthFieldIsRefused) {
  Recording rec;
  const Bytes whole = ReadFileBytes(rec.path);
  auto recs = WalkRecords(whole);
  // The 40th video record gets a bad length.
  size_t victim = 0;
  int seen = 0;
  for (auto& r : recs)
    if (r.kind == PKT_QVR && ++seen == 40) victim = r.offset;
  ASSERT_NE(victim, 0u);
  for (uint32_t bad : {0u, 3u, 7u, 20u, 0xFFFFFFu}) {
    Bytes damaged = whole;
    PutLe24(damaged.data() + victim + 4, bad);
    std::ofstream(rec.path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(damaged.data()), static_cast<std::streamsize>(damaged.size()));
    Player pl;
    ASSERT_TRUE(pl.fs.Open(rec.path));
    std::vector<Bytes> video;
    for (int i = 0; i < 100 && pl.ends == 0; ++i)
      for (auto& v : OfKind(pl.Run(PBCMD_PLAY, 1, 1), PKT_QVR)) video.push_back(v);
    EXPECT_EQ(pl.ends, 1) << bad;
    EXPECT_EQ(video.size(), 39u) << bad;
    EXPECT_TRUE(pl.fs.lostPosition()) << bad;
  }
}

TEST(StreamFileStreamer, FileWithoutHeaderPlaysNothing) {
  TempDir dir;
  Bytes v = VideoPacket(0, kT0, 1000, true);
  std::ofstream(dir / "bare.rvw", std::ios::binary).write(reinterpret_cast<const char*>(v.data()), v.size());
  Player pl;
  ASSERT_TRUE(pl.fs.Open(dir / "bare.rvw"));
  pl.fs.ScanFile();
  auto got = pl.Run(PBCMD_PLAY, 1, 1);
  EXPECT_TRUE(OfKind(got, PKT_QVR).empty());
  EXPECT_EQ(pl.ends, 1);
  EXPECT_TRUE(pl.progress.empty());
}

TEST(StreamFileStreamer, EndStreamDropsQueuedCommandsAndAnswers) {
  Player pl;
  for (int c : {PBCMD_PLAY, PBCMD_SPEED, PBCMD_END_STREAM, PBCMD_PLAY}) {
    CommandPtr cmd = MakeCommand(c, 1, 1, 0);
    EXPECT_TRUE(pl.fs.Command(cmd));
  }
  CommandPtr first = pl.fs.PopCommand();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->command, PBCMD_END_STREAM);
  EXPECT_EQ(pl.fs.PopCommand()->command, PBCMD_PLAY);
  EXPECT_EQ(pl.fs.PopCommand(), nullptr);
  auto got = pl.Run(PBCMD_END_STREAM, 1, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], ControlPacket(PKT_QJF, cmd::TA_CMDPKG_STREAMRESET));
  EXPECT_EQ(pl.ends, 0);
}

TEST(StreamFileStreamer, GoesOnWithTheNextFile) {
  Recording a;
  Recording b;
  Player pl;
  ASSERT_TRUE(pl.fs.Open(a.path));
  for (int i = 0; i < 100 && pl.ends == 0; ++i) pl.Run(PBCMD_PLAY, 1, 1);
  pl.fs.SetNextFile(b.path);
  auto got = pl.Run(PBCMD_PLAY, 1, 1);
  // A reset marker, then the next file's header records from its scan.
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(GetPacketKind(got[got.size() - 3].data()), PKT_QRT);
  std::vector<Bytes> video;
  for (int i = 0; i < 100 && pl.ends == 2; ++i)
    for (auto& v : OfKind(pl.Run(PBCMD_PLAY, 1, 1), PKT_QVR)) video.push_back(v);
  EXPECT_EQ(video, b.video);
}

// A recording that a recorder still holds is read in whole seconds only: a
// play waits for the writer to finish the second, fast play stops before it,
// and once the recorder lets go the last part is read too.
TEST(StreamFileStreamer, AFileBeingWrittenIsReadInWholeSeconds) {
  TempDir dir;
  const std::string path = dir / "live.rvw";
  CTavDVRFileRecorder rec;
  rec.SetRollLength(kLiveRollLength);
  ASSERT_TRUE(rec.Create(path, BuildQfh(7, kChannels, 16).data(), BuildQciHead(0).data(), nullptr, 0));
  auto write = [&](int second, int fromFrame, int toFrame) {
    for (int f = fromFrame; f < toFrame; ++f)
      for (int ch = 0; ch < kChannels; ++ch) {
        SamplePtr p = Sample(VideoPacket(ch, kT0 + second, 10000 + second * 1000 + f * 200, f == 0, kFps));
        rec.Receive(p, MEDIA_STREAM_PACKET);
      }
  };
  for (int s = 0; s < 3; ++s) write(s, 0, kFps);
  write(3, 0, 2);
  Player pl;
  ASSERT_TRUE(pl.fs.Open(path));
  pl.fs.ScanFile();
  pl.sink.Take();
  EXPECT_TRUE(pl.fs.BeingWritten());
  for (int s = 0; s < 3; ++s) EXPECT_EQ(OfKind(pl.Run(PBCMD_PLAY, 1, 1), PKT_QVR).size(), size_t{kChannels * kFps}) << s;
  // Fast play does not wait: nothing of the unfinished second.
  EXPECT_TRUE(OfKind(pl.Run(PBCMD_SPEED, 2, 1), PKT_QVR).empty());
  EXPECT_EQ(pl.ends, 1);
  // Play waits until the next second has begun, then gives the whole one.
  std::vector<Bytes> got;
  std::thread reader([&] { got = pl.Run(PBCMD_PLAY, 1, 1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(150));  // time to read half a second, were it allowed
  write(3, 2, kFps);
  write(4, 0, 1);
  reader.join();
  const auto video = OfKind(got, PKT_QVR);
  ASSERT_EQ(video.size(), size_t{kChannels * kFps});
  for (const Bytes& v : video) EXPECT_EQ(MediaSeconds(v.data(), v.size()), kT0 + 3);
  // Finished: the rest is read and the end is reported.
  rec.Close();
  EXPECT_FALSE(pl.fs.BeingWritten());
  EXPECT_EQ(OfKind(pl.Run(PBCMD_PLAY, 1, 1), PKT_QVR).size(), size_t{kChannels});
  EXPECT_EQ(pl.ends, 2);
}

// One received packet and whether it is only to be decoded.
struct StepSink : IMediaFilter {
  std::vector<std::pair<Bytes, bool>> got;
  StepSink() { acceptMask = 2; }
  bool Receive(SamplePtr& s, int) override {
    got.push_back({Bytes(s->data, s->data + s->length), s->decodeOnly});
    s.reset();
    return true;
  }
};

// A step from the pictures shown goes out with the stream reset's answer:
// per channel the key frame before the wanted picture and the pictures up
// to it decode-only, then the wanted one and the rest of its second.
TEST(StreamFileStreamer, AStepStartsDecodingAtTheKeyFrameBeforeThePicture) {
  Recording rec;
  const struct {
    int second, frame, direction;  // the picture shown (frame 0 is a key frame)
    int wantSecond, wantFrame, decodeOnly;
  } cases[] = {
      {2, 3, 0, 2, 2, 2},  // back inside a second
      {2, 0, 0, 1, 4, 4},  // back over a second's start: decoding starts a second earlier
      {1, 4, 1, 2, 0, 0},  // forward onto a key frame
      {2, 1, 1, 2, 2, 2},  // forward inside a second
      {0, 0, 0, 0, 0, 0},  // back at the first picture: it stays
  };
  for (const auto& c : cases) {
    CTavHi35xxFileStreamer fs;
    StepSink sink;
    fs.SetSink(&sink);
    ASSERT_TRUE(fs.Open(rec.path));
    fs.ScanFile();
    sink.got.clear();
    ShownPicture shown[kStepChannels];
    for (int ch = 0; ch < kChannels; ++ch)
      shown[ch] = ShownPicture{true, kT0 + c.second, uint32_t(10000 + c.second * 1000 + c.frame * (1000 / kFps))};
    fs.RequestStep(shown, c.direction);
    fs.ExecuteCommand(MakeCommand(PBCMD_END_STREAM, 1, 1, 0));
    ASSERT_GE(sink.got.size(), 2u);
    EXPECT_EQ(sink.got.front().first, ControlPacket(PKT_QJF, cmd::TA_CMDPKG_STREAMRESET));
    EXPECT_EQ(sink.got.back().first, ControlPacket(PKT_QJF, cmd::TA_CMDPKG_PLAYCTRL, c.direction ? 1 : 4));
    for (int ch = 0; ch < kChannels; ++ch) {
      std::vector<std::pair<uint32_t, bool>> pics;  // stamp, decode-only
      for (const auto& [b, decodeOnly] : sink.got)
        if (GetPacketKind(b.data()) == PKT_QVR && b[9] == ch) pics.push_back({MediaStamp(b.data(), b.size()), decodeOnly});
      ASSERT_GT(pics.size(), static_cast<size_t>(c.decodeOnly)) << c.second << "." << c.frame;
      const uint32_t want = 10000 + c.wantSecond * 1000 + c.wantFrame * (1000 / kFps);
      int hidden = 0;
      while (hidden < static_cast<int>(pics.size()) && pics[hidden].second) ++hidden;
      EXPECT_EQ(hidden, c.decodeOnly) << c.second << "." << c.frame << " channel " << ch;
      EXPECT_EQ(pics[hidden].first, want) << c.second << "." << c.frame << " channel " << ch;
      for (size_t i = hidden; i < pics.size(); ++i) EXPECT_FALSE(pics[i].second);
      // The first decoded picture is a key frame.
      EXPECT_EQ((pics[0].first - 10000) % 1000, 0u);
    }
  }
}

// The whole road on real threads: recording -> file streamer -> streamer ->
// frame sink, paced on a clock twenty times faster than real time.
TEST(StreamFileStreamer, PlaysThroughTheStreamer) {
  Recording rec;
  FastClock clock(20);
  CaptureSink sink;
  StreamerOptions o;
  o.clock = &clock;
  auto streamer = std::make_unique<CTavDVRStreamer>(o);
  int headers = 0;
  streamer->SetHeaderCallback([](void* ctx, const uint8_t*) { ++*static_cast<int*>(ctx); }, &headers);
  CTavHi35xxFileStreamer fs;
  ASSERT_TRUE(fs.SetSink(streamer.get()));
  ASSERT_TRUE(fs.Open(rec.path));
  fs.ScanFile();
  fs.Start();
  streamer->SetSource(&fs);
  streamer->Start();
  streamer->SetFrameSink(&CaptureSink::Fn, &sink);
  CommandPtr play = MakeCommand(PBCMD_PLAY, 1, 1, 0);
  streamer->Command(play);

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto videoCount = [&] {
    std::lock_guard<std::mutex> g(sink.m);
    size_t n = 0;
    for (auto& d : sink.got) n += d.mediaType == MEDIA_VIDEO_FRAME;
    return n;
  };
  while (videoCount() < rec.video.size() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  streamer->SetFrameSink(nullptr, nullptr);
  streamer->SetSource(nullptr);
  fs.Stop();
  streamer.reset();

  EXPECT_EQ(headers, 2);  // from the scan and from the first second read
  std::vector<uint32_t> stamps[kChannels];
  size_t audio = 0;
  for (auto& d : sink.Take()) {
    if (d.mediaType == MEDIA_AUDIO_FRAME) {
      ++audio;
      continue;
    }
    ASSERT_EQ(d.mediaType, MEDIA_VIDEO_FRAME);
    ASSERT_LT(d.channel, kChannels);
    stamps[d.channel].push_back(d.stamp);
  }
  for (int ch = 0; ch < kChannels; ++ch) {
    std::vector<uint32_t> want;
    for (auto& v : rec.video)
      if (v[9] == ch) want.push_back(MediaStamp(v.data(), v.size()));
    EXPECT_EQ(stamps[ch], want) << "channel " << ch;
  }
  EXPECT_GT(audio, 0u);
}

}  // namespace
}  // namespace orva

namespace orva {
namespace {

// The one rule for seconds in the reader: a video record or seek point whose
// second disagrees with its neighbours' is left out (counted and told), one
// a second behind its neighbours is not, and neither is a gap in the
// recording that the records after it keep to. The file's span comes from
// the seconds that keep to the line.
TEST(StreamFileStreamer, SecondsThatDisagreeWithTheirNeighboursAreLeftOut) {
  struct Case {
    const char* name;
    void (*damage)(Bytes& file);
    size_t leftOut;        // records left out
    size_t videoMissing;   // video records not delivered
  };
  const Case cases[] = {
      {"a frame 2^20 seconds ahead",
       [](Bytes& f) { PutLe32(f.data() + NthOf(f, PKT_QVR, 200) + 16, kT0 + 10 + (1u << 20)); }, 1, 1},
      {"a frame of 2049", [](Bytes& f) { PutLe32(f.data() + NthOf(f, PKT_QVR, 201) + 16, 2502238813u); }, 1, 1},
      {"a seek point 2^20 seconds ahead",
       [](Bytes& f) { PutLe32(f.data() + NthOf(f, PKT_QSP, 12) + 8, kT0 + 13 + (1u << 20)); }, 1, 0},
      {"a frame a second behind", [](Bytes& f) { PutLe32(f.data() + NthOf(f, PKT_QVR, 202) + 16, kT0 + 9); }, 0, 0},
      {"two frames apart", [](Bytes& f) {
         PutLe32(f.data() + NthOf(f, PKT_QVR, 40) + 16, 1);
         PutLe32(f.data() + NthOf(f, PKT_QVR, 500) + 16, 0xFFFFFFF0u);
       }, 2, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recording rec;
    Bytes file = ReadFileBytes(rec.path);
    c.damage(file);
    WriteBytes(rec.path, file);
    Player pl;
    uint32_t told = 0;
    pl.fs.SetSkipDamage(false, [](void* ctx, uint32_t, uint32_t) { ++*static_cast<uint32_t*>(ctx); }, &told);
    ASSERT_TRUE(pl.fs.Open(rec.path));
    pl.fs.ScanFile();
    pl.sink.Take();
    EXPECT_EQ(pl.fs.firstSecondMarker(), kT0);
    EXPECT_EQ(pl.fs.lastSecond(), kT0 + kSeconds - 1);
    std::vector<Bytes> video;
    for (int commands = 0; pl.ends == 0 && commands < 100; ++commands)
      for (auto& v : OfKind(pl.Run(PBCMD_PLAY, 1, 1), PKT_QVR)) video.push_back(v);
    EXPECT_EQ(video.size(), rec.video.size() - c.videoMissing);
    uint32_t previous = 0;
    for (const Bytes& v : video) {
      const uint32_t second = GetLe32(v.data() + 16);
      EXPECT_GE(second + 1, previous);
      EXPECT_LE(second, kT0 + kSeconds - 1);
      previous = std::max(previous, second);
    }
    EXPECT_EQ(pl.fs.leftOut().records, c.leftOut);
    EXPECT_EQ(told > 0, c.leftOut > 0);
  }
}

TEST(StreamFileStreamer, AGapInTheRecordingIsKept) {
  // The second half of the recording an hour later, as after a stop of the DVR.
  Recording rec;
  Bytes file = ReadFileBytes(rec.path);
  for (const Record& r : WalkRecords(file)) {
    const size_t field = r.kind == PKT_QSP ? 8 : (r.kind == PKT_QVR || r.kind == PKT_QAR) ? 16 : 0;
    if (field && GetLe32(file.data() + r.offset + field) >= kT0 + 15)
      PutLe32(file.data() + r.offset + field, GetLe32(file.data() + r.offset + field) + 3600);
  }
  WriteBytes(rec.path, file);
  Player pl;
  ASSERT_TRUE(pl.fs.Open(rec.path));
  pl.fs.ScanFile();
  EXPECT_EQ(pl.fs.lastSecond(), kT0 + kSeconds - 1 + 3600);
  size_t video = 0;
  for (int commands = 0; pl.ends == 0 && commands < 100; ++commands) video += OfKind(pl.Run(PBCMD_PLAY, 1, 1), PKT_QVR).size();
  EXPECT_EQ(video, rec.video.size());
  EXPECT_EQ(pl.fs.leftOut().records, 0u);
}

}  // namespace
}  // namespace orva
