#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "core/protocol/packet.h"
#include "core/stream/dvr_file_recorder.h"
#include "core/stream/hi35xx_file_streamer.h"
#include "core/stream/recording_format.h"
#include "tests/core/support/stream_fixtures.h"

namespace orva {
namespace {

using namespace orva::testing;

Bytes Hex(const char* s) {
  Bytes b;
  unsigned v;
  int n;
  while (std::sscanf(s, "%x%n", &v, &n) == 1) {
    b.push_back(static_cast<uint8_t>(v));
    s += n;
  }
  return b;
}

void Feed(CTavDVRFileRecorder& r, const Bytes& b) {
  SamplePtr s = Sample(b);
  EXPECT_TRUE(r.Receive(s, MEDIA_STREAM_PACKET));
}

TEST(StreamRecorder, GoldenBytesOfAScriptedRecording) {
  TempDir dir;
  const auto qfh = BuildQfh(0x23, 4, 8);
  auto qci = BuildQciHead(0);
  PutLe24(qci.data() + 4, 12 + 32 * 8);  // the session's head claims 8 names
  Bytes names = HeaderPacket(PKT_QCI, 64);
  names.erase(names.begin(), names.begin() + 12);  // 64 bytes of names: 2 channels

  CTavDVRFileRecorder rec;
  rec.SetRollLength(kLiveRollLength);
  const std::string path = dir / "a.rvw";
  ASSERT_TRUE(rec.Create(path, qfh.data(), qci.data(), names.data(), 64));

  const Bytes v100 = VideoPacket(0, 100, 0, true, 25, 8);
  const Bytes a100 = AudioPacket(100, 10, 8);
  const Bytes v101 = VideoPacket(1, 101, 1000, true, 25, 8);
  const Bytes qgp = ControlPacket(PKT_QGP);
  const Bytes v102 = VideoPacket(0, 102, 2000, false, 25, 8);
  Bytes lying = VideoPacket(0, 101, 1500, false, 25, 8);
  PutLe24(lying.data() + 4, 40);  // claims more than it holds
  Bytes shortVideo(20);
  PutMagic(shortVideo.data(), PKT_QVR);
  PutLe24(shortVideo.data() + 4, 20);

  for (const Bytes* b : {&v100, &a100}) Feed(rec, *b);
  Feed(rec, ControlPacket(PKT_QSP));                   // the stream's own: never stored
  Feed(rec, BuildCommand(0x7979, 0, 0, 0));            // commands: never stored
  Feed(rec, ControlPacket(PKT_QJF, 0x7979));
  Feed(rec, v101);
  Feed(rec, qgp);
  Feed(rec, lying);
  Feed(rec, shortVideo);
  Feed(rec, a100);                                     // earlier second: no seek point
  Feed(rec, v102);
  rec.Close();

  Bytes expect = Hex("51 46 48 FF 10 00 00 00 00 23 00 00 00 00 04 08"
                     " 51 43 49 FF 4C 00 00 00 10 00 00 00");
  expect.insert(expect.end(), names.begin(), names.end());  // 16 + 76 = 92
  for (const Bytes* b : {&v100, &a100}) expect.insert(expect.end(), b->begin(), b->end());
  ASSERT_EQ(expect.size(), 156u);
  Bytes qsp1 = Hex("51 53 50 FF 14 00 00 00 65 00 00 00 9C 00 00 00 00 00 00 00");
  expect.insert(expect.end(), qsp1.begin(), qsp1.end());
  for (const Bytes* b : {&v101, &qgp, &a100}) expect.insert(expect.end(), b->begin(), b->end());
  ASSERT_EQ(expect.size(), 256u);
  Bytes qsp2 = Hex("51 53 50 FF 14 00 00 00 66 00 00 00 64 00 00 00 00 00 00 00");
  expect.insert(expect.end(), qsp2.begin(), qsp2.end());
  expect.insert(expect.end(), v102.begin(), v102.end());

  EXPECT_EQ(ReadFileBytes(path), expect);
}

TEST(StreamRecorder, HeaderBlockIsAlwaysWrittenAndMatchesItsLength) {
  struct Case {
    const char* what;
    uint32_t block;
    uint32_t templateLength;
    uint32_t qciLength;
  };
  const Case cases[] = {
      {"names not known yet", 0, 12, 12},
      {"fewer names than the head claims", 64, 12 + 32 * 16, 76},
      {"more names than 16 channels", 600, 12 + 600, 524},
  };
  TempDir dir;
  for (const Case& c : cases) {
    Bytes block(c.block, 'n');
    auto qfh = BuildQfh();
    auto qci = BuildQciHead(0);
    PutLe24(qci.data() + 4, c.templateLength);
    CTavDVRFileRecorder rec;
    std::string path = dir / (std::string(c.what) + ".rvw");
    ASSERT_TRUE(rec.Create(path, qfh.data(), qci.data(), block.empty() ? nullptr : block.data(),
                           c.block))
        << c.what;
    Feed(rec, VideoPacket(0, 1, 1, true));
    rec.Close();
    Bytes f = ReadFileBytes(path);
    auto recs = WalkRecords(f);
    ASSERT_EQ(recs.size(), 3u) << c.what;
    EXPECT_EQ(recs[0].kind, PKT_QFH) << c.what;
    EXPECT_EQ(recs[1].kind, PKT_QCI) << c.what;
    EXPECT_EQ(recs[1].length, c.qciLength) << c.what;
    EXPECT_EQ(recs[2].kind, PKT_QVR) << c.what;
    EXPECT_EQ(recs[2].offset + recs[2].length, f.size()) << c.what;
  }
}

TEST(StreamRecorder, FileWithoutHeaderTemplateStillStartsWithQfh) {
  TempDir dir;
  {
    CTavDVRFileRecorder rec;
    ASSERT_TRUE(rec.Create(dir / "bare.rvw"));
    Feed(rec, VideoPacket(0, 1, 1, true));
  }
  auto recs = WalkRecords(ReadFileBytes(dir / "bare.rvw"));
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[0].kind, PKT_QFH);
  EXPECT_EQ(recs[1].kind, PKT_QCI);
  EXPECT_EQ(recs[1].length, 12u);

  // A stream that brings its own header keeps it, with nothing in front.
  {
    CTavDVRFileRecorder rec;
    ASSERT_TRUE(rec.Create(dir / "own.rvw"));
    Feed(rec, HeaderPacket(PKT_QFH, 0));
    Feed(rec, HeaderPacket(PKT_QCI, 64));
    Feed(rec, VideoPacket(0, 1, 1, true));
  }
  recs = WalkRecords(ReadFileBytes(dir / "own.rvw"));
  ASSERT_EQ(recs.size(), 3u);
  EXPECT_EQ(recs[1].length, 76u);
}

// A file that a stream left without a whole header block is completed: a
// lone QFH gets its QCI, an empty file both, a whole block nothing.
TEST(StreamRecorder, HeaderBlockIsCompletedWhereTheStreamLeftIt) {
  TempDir dir;
  struct Case {
    const char* name;
    std::vector<Bytes> stream;
    std::vector<int> kinds;
    uint32_t qciLength;
  } cases[] = {
      {"empty", {}, {PKT_QFH, PKT_QCI}, 12},
      {"lone QFH", {HeaderPacket(PKT_QFH, 0)}, {PKT_QFH, PKT_QCI}, 12},
      {"QFH then video", {HeaderPacket(PKT_QFH, 0), VideoPacket(0, 1, 1, true)},
       {PKT_QFH, PKT_QCI, PKT_QVR}, 12},
      {"whole block", {HeaderPacket(PKT_QFH, 0), HeaderPacket(PKT_QCI, 64)}, {PKT_QFH, PKT_QCI}, 76},
  };
  for (const auto& c : cases) {
    const std::string path = dir / (std::string(c.name) + ".rvw");
    {
      CTavDVRFileRecorder rec;
      ASSERT_TRUE(rec.Create(path));
      for (const auto& p : c.stream) Feed(rec, p);
      rec.CompleteHeaderBlock();
      rec.CompleteHeaderBlock();  // once is enough
    }
    const auto recs = WalkRecords(ReadFileBytes(path));
    ASSERT_EQ(recs.size(), c.kinds.size()) << c.name;
    for (size_t i = 0; i < recs.size(); ++i) EXPECT_EQ(recs[i].kind, c.kinds[i]) << c.name << " " << i;
    EXPECT_EQ(recs[1].length, c.qciLength) << c.name;
  }
}

struct RollRig {
  CTavDVRFileRecorder rec;
  std::string folder;
  std::array<uint8_t, kQfhSize> qfh = BuildQfh(1, 16, 16);
  std::array<uint8_t, kQciHeadSize> qci = BuildQciHead(0);
  std::vector<std::pair<uint32_t, uint32_t>> closed;
  std::vector<std::string> opened;

  explicit RollRig(const std::string& dir) : folder(dir) {
    rec.SetRollLength(kLiveRollLength);
    rec.SetFileClosedCallback(
        [](void* ctx, uint32_t first, uint32_t last) {
          static_cast<RollRig*>(ctx)->closed.emplace_back(first, last);
        },
        this);
    rec.SetRollOverCallback(
        [](void* ctx, uint32_t t) { static_cast<RollRig*>(ctx)->Open(t); }, this);
  }
  void Open(uint32_t t) {
    std::string p;
    ASSERT_TRUE(rec.CreateInFolder(folder, t, qfh.data(), qci.data(), nullptr, 0, &p));
    opened.push_back(p.substr(p.rfind('/') + 1));
  }
};

TEST(StreamRecorder, RollsOverEvery300Seconds) {
  struct Zone {
    const char* tz;
    const char* names[3];
  };
  const Zone zones[] = {
      {"UTC", {"20240701-120000.rvw", "20240701-120500.rvw", "20240701-121000.rvw"}},
      // In summer the client's breakdown of DVR time gives one hour more.
      {"Europe/Berlin", {"20240701-130000.rvw", "20240701-130500.rvw", "20240701-131000.rvw"}},
  };
  const uint32_t t0 = static_cast<uint32_t>(MakeDvrTime(2024, 7, 1, 12, 0, 0));
  for (const Zone& z : zones) {
    ScopedTz tz(z.tz);
    TempDir dir;
    RollRig rig(dir.path);
    rig.Open(t0);
    for (uint32_t t = t0; t <= t0 + 650; ++t) {
      Feed(rig.rec, VideoPacket(0, t, (t - t0) * 1000, true, 1, 4));
      Feed(rig.rec, AudioPacket(t, (t - t0) * 1000 + 500, 4));
    }
    rig.rec.Close();

    // The rolled packet opens the next file; its audio of the same second
    // restarts that file's clock.
    EXPECT_EQ(ListDir(dir.path), (std::vector<std::string>{z.names[0], z.names[1], z.names[2]}))
        << z.tz;
    // The file-closed callback: first second and the second of the last video
    // or audio record of each file.
    EXPECT_EQ(rig.closed, (std::vector<std::pair<uint32_t, uint32_t>>{
                              {t0, t0 + 299}, {t0 + 300, t0 + 599}, {t0 + 600, t0 + 650}}))
        << z.tz;

    // The first file ends with the seek point of the next file's first second;
    // the next file starts with that packet, right after its header block.
    Bytes f1 = ReadFileBytes(dir / z.names[0]);
    auto r1 = WalkRecords(f1);
    ASSERT_EQ(r1.back().offset + r1.back().length, f1.size());
    ASSERT_EQ(r1.back().kind, PKT_QSP);
    EXPECT_EQ(GetLe32(f1.data() + r1.back().offset + 8), t0 + 300);
    // Every seek point's distance leads back to the previous one.
    size_t prev = 0;
    int seekPoints = 0;
    for (auto& r : r1) {
      if (r.kind != PKT_QSP) continue;
      EXPECT_EQ(GetLe32(f1.data() + r.offset + 12), r.offset - prev);
      prev = r.offset;
      ++seekPoints;
    }
    EXPECT_EQ(seekPoints, 300);

    Bytes f2 = ReadFileBytes(dir / z.names[1]);
    auto r2 = WalkRecords(f2);
    ASSERT_GE(r2.size(), 4u);
    EXPECT_EQ(r2[0].kind, PKT_QFH);
    EXPECT_EQ(r2[1].kind, PKT_QCI);
    EXPECT_EQ(r2[2].kind, PKT_QVR);
    EXPECT_EQ(MediaSeconds(f2.data() + r2[2].offset, r2[2].length), t0 + 300);
  }
}

// The recordings of a folder in name order, each with the first second its
// records hold and the side-file second the pairing gives it.
struct Listed {
  std::string name;
  uint32_t first;
  int64_t side;
};
std::vector<Listed> ListInNameOrder(const std::string& folder, const std::vector<int64_t>& sides) {
  std::vector<Listed> out;
  const std::vector<std::string> names = ListDir(folder);
  const RecordingPairing pairing = PairRecordings(folder, names, sides);
  for (size_t i = 0; i < names.size(); ++i) {
    uint32_t first = 0;
    EXPECT_TRUE(ReadRecordingFirstSecond(folder + "/" + names[i], &first)) << names[i];
    out.push_back({names[i], first, pairing.sideOf[i]});
  }
  return out;
}

// Through the night the clocks go back (Berlin, 2026-10-25: DVR 01:00 to 02:00
// and 02:00 to 03:00 both fall on 02:00 to 03:00), and where the writer's own
// times repeat (a DVR clock set back): names sort in the order recorded, none
// is reused, and each still pairs with its true start.
TEST(RecordingNames, RepeatedHourNamesSortInTheOrderRecorded) {
  ScopedTz tz("Europe/Berlin");
  auto at = [](int h, int m) { return static_cast<uint32_t>(MakeDvrTime(2026, 10, 25, h, m, 0)); };
  auto check = [](const std::string& folder, const std::vector<uint32_t>& recorded, const char* what) {
    const std::vector<int64_t> sides(recorded.begin(), recorded.end());
    const std::vector<Listed> listed = ListInNameOrder(folder, sides);
    ASSERT_EQ(listed.size(), recorded.size()) << what;
    for (size_t i = 0; i < listed.size(); ++i) {
      EXPECT_EQ(listed[i].first, recorded[i]) << what << ": " << listed[i].name;
      EXPECT_EQ(listed[i].side, recorded[i]) << what << ": " << listed[i].name;
      uint32_t start = 0;
      ASSERT_TRUE(StartOfLoneRecording(folder, listed[i].name, &start));
      EXPECT_EQ(start, recorded[i]) << what << ": " << listed[i].name;
    }
  };
  {
    // A live recording through the night, a file every five minutes.
    TempDir dir;
    RollRig rig(dir.path);
    rig.Open(at(0, 30));
    for (uint32_t t = at(0, 30); t < at(3, 30); t += 10) Feed(rig.rec, VideoPacket(0, t, t * 1000u, true, 1, 4));
    rig.rec.Close();
    std::vector<uint32_t> recorded;
    for (const auto& c : rig.closed) recorded.push_back(c.first);
    ASSERT_GE(recorded.size(), 30u);
    // The side files' seconds are the true starts; this process gives the names.
    for (const auto& c : rig.closed)
      EXPECT_EQ(RecordingFilesOf(dir.path, c.first).rvw,
                dir / rig.opened[static_cast<size_t>(&c - rig.closed.data())]);
    check(dir.path, recorded, "live");
  }
  {
    // Three short backups, one after the other, into one folder.
    TempDir dir;
    std::vector<uint32_t> recorded;
    for (uint32_t t : {at(1, 35), at(2, 10), at(2, 40)}) {
      RollRig rig(dir.path);
      rig.rec.SetRollLength(kBackupRollLength);
      rig.Open(t);
      for (uint32_t s = t; s < t + 60; s += 5) Feed(rig.rec, VideoPacket(0, s, s * 1000u, true, 1, 4));
      rig.rec.Close();
      recorded.push_back(t);
    }
    check(dir.path, recorded, "backups");
  }
  {
    // One writer whose times go back an hour (an exporter handing over a DVR
    // disk's two copies of an hour): the second copy sorts after the first.
    TempDir dir;
    RollRig rig(dir.path);
    rig.rec.SetRollLength(kBackupRollLength);
    std::vector<uint32_t> recorded;
    for (int copy = 0; copy < 2; ++copy) {
      rig.rec.Close();
      rig.Open(at(6, 0));
      for (uint32_t t = at(6, 0); t < at(7, 0); t += 10) Feed(rig.rec, VideoPacket(0, t, t * 1000u, true, 1, 4));
    }
    rig.rec.Close();
    for (const auto& c : rig.closed) recorded.push_back(c.first);
    const std::vector<std::string> names = ListDir(dir.path);
    ASSERT_EQ(names.size(), recorded.size());
    ASSERT_GE(names.size(), 10u);
    for (size_t i = 0; i < names.size(); ++i) {
      uint32_t first = 0;
      ASSERT_TRUE(ReadRecordingFirstSecond(dir / names[i], &first));
      EXPECT_EQ(first, recorded[i]) << names[i];
    }
  }
}

// A record marked as the first after the stream's clock was set (back an
// hour, forward a day) ends the file at the jump: its close report names the
// last second before the jump, and the next file starts at the new time.
// A recording made by another process: its side-file second and its name.
struct Made {
  uint32_t used = 0;
  std::string name;
};
Made MakeRecording(const std::string& folder, uint32_t t, const std::string& previous = {}) {
  Made m;
  std::string path;
  const int fd = CreateRecordingFile(folder, t, &path, &m.used, previous);
  if (fd < 0) return m;
  ::close(fd);
  m.name = path.substr(path.size() - 19);
  return m;
}
// Runs f in a child process and hands back what it made.
std::vector<Made> InOtherProcess(const std::function<std::vector<Made>()>& f) {
  int fds[2];
  if (::pipe(fds) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    for (const Made& m : f()) out += std::to_string(m.used) + " " + m.name + "\n";
    const bool ok = ::write(fds[1], out.data(), out.size()) == static_cast<ssize_t>(out.size());
    ::_exit(ok ? 0 : 1);
  }
  ::close(fds[1]);
  std::string in;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) in.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<Made> made;
  std::istringstream lines(in);
  for (Made m; lines >> m.used >> m.name;) made.push_back(m);
  return made;
}

// Two ORVAs recording one DVR into one folder, each restarting a recording
// in the second its first began (before either wrote a side file): every
// recording gets a side-file second of its own, and the folder pairs each
// name with its own writer's second.
TEST(RecordingNames, TwoWritersInOneFolderNeverShareASideSecond) {
  ScopedTz tz("Europe/Berlin");
  const uint32_t t = static_cast<uint32_t>(MakeDvrTime(2026, 6, 1, 12, 0, 0));
  struct Case {
    const char* what;
    uint32_t restartAt;  // the second writer's second recording
  };
  for (const Case& c : {Case{"restart at the second its own name took", t + 1},
                        Case{"restart at the second the first writer's name took", t}}) {
    TempDir dir;
    // Each writer in a process of its own: a child shares nothing this test
    // process noted, and none of the writers sees another's notes.
    std::vector<Made> all = InOtherProcess([&] { return std::vector<Made>{MakeRecording(dir.path, t)}; });
    ASSERT_EQ(all.size(), 1u) << c.what;
    const std::vector<Made> other = InOtherProcess([&] {
      std::vector<Made> m{MakeRecording(dir.path, t)};
      m.push_back(MakeRecording(dir.path, c.restartAt, m[0].name));
      return m;
    });
    ASSERT_EQ(other.size(), 2u) << c.what;
    all.insert(all.end(), other.begin(), other.end());
    const std::vector<Made> rolled =
        InOtherProcess([&] { return std::vector<Made>{MakeRecording(dir.path, t + 1, all[0].name)}; });
    ASSERT_EQ(rolled.size(), 1u) << c.what;
    all.push_back(rolled[0]);
    std::vector<std::string> names;
    std::vector<int64_t> sides;
    std::set<uint32_t> distinct;
    for (const Made& m : all) {
      ASSERT_FALSE(m.name.empty()) << c.what;
      names.push_back(m.name);
      sides.push_back(m.used);
      EXPECT_TRUE(distinct.insert(m.used).second) << c.what << ": " << m.name << " takes side second " << m.used
                                                  << ", another recording's";
    }
    const RecordingPairing pairing = PairRecordings(dir.path, names, sides);
    for (size_t i = 0; i < all.size(); ++i)
      EXPECT_EQ(pairing.sideOf[i], sides[i]) << c.what << ": " << names[i];
    // Names still sort in the order each writer recorded.
    EXPECT_LT(other[0].name, other[1].name) << c.what;
    EXPECT_LT(all[0].name, all[3].name) << c.what;
  }
}

TEST(StreamRecorder, AClockSetEndsTheFileAtTheJump) {
  ScopedTz tz("UTC");
  const uint32_t t0 = static_cast<uint32_t>(MakeDvrTime(2024, 7, 1, 12, 0, 0));
  for (int64_t shift : {int64_t{-3600}, int64_t{86400}, int64_t{-365} * 86400}) {
    TempDir dir;
    RollRig rig(dir.path);
    rig.Open(t0);
    const uint32_t to = static_cast<uint32_t>(t0 + 40 + shift);
    for (uint32_t t = t0; t < t0 + 40; ++t) Feed(rig.rec, VideoPacket(0, t, (t - t0) * 1000, true, 1, 4));
    for (uint32_t t = to; t < to + 20; ++t) {
      SamplePtr s = Sample(VideoPacket(0, t, (t - to + 40) * 1000, true, 1, 4));
      s->clockSet = t == to;
      EXPECT_TRUE(rig.rec.Receive(s, MEDIA_STREAM_PACKET));
    }
    rig.rec.Close();
    EXPECT_EQ(rig.closed, (std::vector<std::pair<uint32_t, uint32_t>>{{t0, t0 + 39}, {to, to + 19}})) << shift;
    ASSERT_EQ(rig.opened.size(), 2u) << shift;
    // A file of the new time holds only its records.
    Bytes f2 = ReadFileBytes(dir / rig.opened[1]);
    uint32_t lowest = 0xFFFFFFFF;
    for (auto& r : WalkRecords(f2))
      if (r.kind == PKT_QVR) lowest = std::min(lowest, MediaSeconds(f2.data() + r.offset, r.length));
    EXPECT_EQ(lowest, to) << shift;
    // Set back an hour, the name sorts after the file before (the repeated
    // hour's rule); set back a year, it is named after its start (a name a
    // year past its start could not be paired with its side file).
    if (shift == -3600) {
      EXPECT_GT(rig.opened[1], rig.opened[0]);
    }
    if (shift < -86400) {
      EXPECT_EQ(rig.opened[1], RecordingFileName(to));
    }
  }
}

TEST(StreamRecorder, WithoutRollOverCallbackOneFileGrows) {
  TempDir dir;
  CTavDVRFileRecorder rec;
  rec.SetRollLength(10);
  ASSERT_TRUE(rec.Create(dir / "one.rvw"));
  for (uint32_t t = 0; t < 40; ++t) Feed(rec, VideoPacket(0, 1000 + t, t * 1000, true));
  EXPECT_TRUE(rec.IsOpen());
  rec.Close();
  EXPECT_EQ(ListDir(dir.path).size(), 1u);
}

TEST(StreamRecorder, NeverOverwritesAnExistingRecording) {
  TempDir dir;
  ScopedTz tz("UTC");
  const uint32_t t0 = static_cast<uint32_t>(MakeDvrTime(2024, 1, 2, 3, 4, 5));
  const std::string taken = dir / "20240102-030405.rvw";
  { std::ofstream(taken) << "keep"; }
  { std::ofstream(dir / "20240102-030406.rvw") << "keep too"; }

  CTavDVRFileRecorder rec;
  EXPECT_FALSE(rec.Create(taken));
  EXPECT_EQ(rec.lastError(), EEXIST);
  std::string path;
  auto qfh = BuildQfh();
  ASSERT_TRUE(rec.CreateInFolder(dir.path, t0, qfh.data(), nullptr, nullptr, 0, &path));
  EXPECT_EQ(path, dir / "20240102-030407.rvw");
  rec.Close();
  Bytes kept = ReadFileBytes(taken);
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
}

// Lowers the file-size limit of this process for a scope; writes beyond it
// fail with EFBIG instead of raising SIGXFSZ.
struct FileSizeLimit {
  rlimit old{};
  void (*oldHandler)(int);
  explicit FileSizeLimit(rlim_t bytes) {
    oldHandler = signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &old);
    rlimit l = old;
    l.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &l);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
  }
};

TEST(StreamRecorder, DiskFullStopsRecordingAndKeepsWholeRecords) {
  TempDir dir;
  const std::string path = dir / "full.rvw";
  struct Report {
    int error = 0;
    int closed = 0;
  } report;
  std::vector<Bytes> sent;
  {
    CTavDVRFileRecorder rec;
    rec.SetRollLength(kLiveRollLength);
    rec.SetWriteErrorCallback([](void* ctx, int e) { static_cast<Report*>(ctx)->error = e; },
                              &report);
    rec.SetFileClosedCallback([](void* ctx, uint32_t, uint32_t) { static_cast<Report*>(ctx)->closed++; },
                              &report);
    auto qfh = BuildQfh();
    ASSERT_TRUE(rec.Create(path, qfh.data(), nullptr, nullptr, 0));
    {
      FileSizeLimit limit(10000);
      for (uint32_t i = 0; i < 200 && report.error == 0; ++i) {
        Bytes v = VideoPacket(i % 4, 100 + i / 20, i * 50, i % 20 < 4, 20, 100 + i * 7 % 50);
        sent.push_back(v);
        SamplePtr s = Sample(v);
        rec.Receive(s, MEDIA_STREAM_PACKET);
      }
    }
    EXPECT_EQ(report.error, EFBIG);
    EXPECT_EQ(report.closed, 1);
    EXPECT_FALSE(rec.IsOpen());
    // Nothing more is stored after the failure.
    Feed(rec, VideoPacket(0, 500, 0, true));
  }
  EXPECT_EQ(report.closed, 1);

  Bytes f = ReadFileBytes(path);
  auto recs = WalkRecords(f);
  ASSERT_FALSE(recs.empty());
  EXPECT_EQ(recs.back().offset + recs.back().length, f.size());  // no torn record
  EXPECT_LE(f.size(), 10000u);

  // The file plays up to the failure.
  CTavHi35xxFileStreamer fs;
  CaptureFilter sink;
  fs.SetSink(&sink);
  ASSERT_TRUE(fs.Open(path));
  for (int i = 0; i < 100; ++i) fs.ExecuteCommand(MakeCommand(PBCMD_PLAY, 1, 1, 0));
  std::vector<Bytes> video;
  for (auto& p : sink.Take())
    if (GetPacketKind(p.data()) == PKT_QVR) video.push_back(p);
  ASSERT_GT(video.size(), 10u);
  ASSERT_LT(video.size(), sent.size());
  for (size_t i = 0; i < video.size(); ++i) EXPECT_EQ(video[i], sent[i]) << i;
}

// A write that fails just after a seek point, or amid a second's records: the
// file ends with its last whole video or audio record (never with the seek
// point of a second it holds nothing of), and the close names that record's
// second.
TEST(StreamRecorder, AFailedWriteEndsTheFileAtItsLastRecord) {
  std::vector<Bytes> feed;
  for (uint32_t second = 100; second <= 104; ++second) {
    for (int ch = 0; ch < 3; ++ch) feed.push_back(VideoPacket(ch, second, second * 1000 + ch, ch == 0, 25, 300));
    feed.push_back(AudioPacket(second, second * 1000 + 500));
  }
  struct Report {
    int error = 0;
    std::vector<std::pair<uint32_t, uint32_t>> closed;
  };
  // Records the feed into path, writes beyond limit bytes failing.
  auto record = [&](const std::string& path, rlim_t limit, Report* report) {
    CTavDVRFileRecorder rec;
    rec.SetRollLength(kLiveRollLength);
    rec.SetWriteErrorCallback([](void* ctx, int e) { static_cast<Report*>(ctx)->error = e; }, report);
    rec.SetFileClosedCallback(
        [](void* ctx, uint32_t first, uint32_t last) { static_cast<Report*>(ctx)->closed.emplace_back(first, last); },
        report);
    auto qfh = BuildQfh();
    ASSERT_TRUE(rec.Create(path, qfh.data(), nullptr, nullptr, 0));
    FileSizeLimit fsize(limit);
    for (const Bytes& b : feed) Feed(rec, b);
    rec.Close();
  };
  TempDir dir;
  Report whole;
  record(dir / "whole.rvw", RLIM_INFINITY, &whole);
  const Bytes reference = ReadFileBytes(dir / "whole.rvw");
  const auto records = WalkRecords(reference);
  // The seek point of second 103 and the records after it.
  size_t at = 0;
  while (at < records.size() && !(records[at].kind == PKT_QSP && GetLe32(reference.data() + records[at].offset + 8) == 103))
    ++at;
  ASSERT_LT(at + 2, records.size());
  const struct Case {
    const char* where;
    size_t limit;
    uint32_t last;  // the second the file ends with
  } cases[] = {
      {"just after the seek point", records[at].offset + records[at].length + 10, 102},
      {"amid the second's records", records[at + 2].offset + 10, 103},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    const std::string path = dir / (std::string(c.where) + ".rvw");
    Report report;
    record(path, c.limit, &report);
    EXPECT_EQ(report.error, EFBIG);
    ASSERT_EQ(report.closed.size(), 1u);
    EXPECT_EQ(report.closed[0], std::make_pair(100u, c.last));
    const Bytes f = ReadFileBytes(path);
    const auto got = WalkRecords(f);
    ASSERT_FALSE(got.empty());
    const Record& end = got.back();
    EXPECT_EQ(end.offset + end.length, f.size()) << "a torn record is left";
    ASSERT_TRUE(end.kind == PKT_QVR || end.kind == PKT_QAR) << "ends with kind " << end.kind;
    EXPECT_EQ(GetLe32(f.data() + end.offset + 16), c.last);
    // What is there is what was recorded.
    EXPECT_TRUE(std::equal(f.begin(), f.end(), reference.begin()));
  }
}

TEST(RecordingNames, BothFilesFromTheStartSecondAndBackFromTheName) {
  // Around the daylight-saving changes of two zones as well as in UTC.
  const char* zones[] = {"UTC", "Europe/Berlin", "America/New_York"};
  const uint32_t seconds[] = {1000000000u, static_cast<uint32_t>(MakeDvrTime(2024, 3, 31, 0, 59, 59)),
                              static_cast<uint32_t>(MakeDvrTime(2024, 3, 31, 3, 0, 0)),
                              static_cast<uint32_t>(MakeDvrTime(2024, 7, 1, 12, 0, 0)),
                              static_cast<uint32_t>(MakeDvrTime(2024, 11, 3, 12, 0, 0)), 0x7FFFFFF0u};
  for (const char* zone : zones) {
    ScopedTz tz(zone);
    for (uint32_t t : seconds) {
      const RecordingFiles f = RecordingFilesOf("/rec/10.0.0.1/", t);
      EXPECT_EQ(f.rvw, "/rec/10.0.0.1/" + RecordingFileName(t)) << zone;
      EXPECT_EQ(f.side, "/rec/10.0.0.1/" + std::to_string(t) + ".ini") << zone;
      uint32_t back = 0;
      ASSERT_TRUE(RecordingSecondOfName(RecordingFileName(t), &back)) << zone << " " << t;
      EXPECT_EQ(back, t) << zone;
    }
  }
  ScopedTz tz("UTC");
  uint32_t t = 0;
  EXPECT_TRUE(RecordingSecondOfName("20240102-030405.RVW", &t));
  EXPECT_EQ(t, static_cast<uint32_t>(MakeDvrTime(2024, 1, 2, 3, 4, 5)));
  for (const char* bad : {"20240102-030405.avi", "2024010-030405.rvw", "x0240102-030405.rvw",
                          "20240102_030405.rvw", "20241302-030405.rvw", "20240102-030405.rvw~", ""})
    EXPECT_FALSE(RecordingSecondOfName(bad, &t)) << bad;
}

TEST(RecordingNames, SpanOfARecordingReadFromItsRecordsWhereverItWasCut) {
  TempDir dir;
  const std::string path = dir / "a.rvw";
  {
    CTavDVRFileRecorder rec;
    rec.SetRollLength(kLiveRollLength);
    auto qfh = BuildQfh(0x23, 8, 16);
    ASSERT_TRUE(rec.Create(path, qfh.data(), nullptr, nullptr, 0));
    for (uint32_t s = 100; s <= 140; ++s) {
      Feed(rec, VideoPacket(0, s, s * 1000, true, 25, 300));
      Feed(rec, AudioPacket(s, s * 1000 + 500, 100));
    }
  }
  RecordingSpan span;
  ASSERT_TRUE(ReadRecordingSpan(path, &span));
  EXPECT_EQ(span.first, 100u);
  EXPECT_EQ(span.last, 140u);
  EXPECT_EQ(span.channels, 8);

  // Cut inside a record (a crash while writing), or right after a seek point
  // (a file that rolled over ends so): the whole video and audio records
  // count, a seek point names a second the file does not hold.
  const Bytes whole = ReadFileBytes(path);
  const auto records = WalkRecords(whole);
  ASSERT_GT(records.size(), 4u);
  size_t afterSeekPoint = 0;
  for (const auto& r : records)
    if (GetPacketKind(whole.data() + r.offset) == PKT_QSP) afterSeekPoint = r.offset + r.length;
  ASSERT_GT(afterSeekPoint, 0u);
  for (size_t cut : {whole.size() - 1, whole.size() / 2, static_cast<size_t>(records[3].offset + 5), afterSeekPoint}) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(whole.data()), cut);
    uint32_t expected = 0;
    for (const auto& r : records) {
      if (r.offset + r.length > cut) break;
      const int kind = GetPacketKind(whole.data() + r.offset);
      if (kind == PKT_QVR || kind == PKT_QAR) expected = std::max(expected, GetLe32(whole.data() + r.offset + 16));
    }
    if (cut == afterSeekPoint) {
      EXPECT_EQ(expected, 139u);
    }
    ASSERT_TRUE(ReadRecordingSpan(path, &span)) << cut;
    EXPECT_EQ(span.first, 100u) << cut;
    EXPECT_EQ(span.last, expected) << cut;
  }
  // No video or audio record at all: not a recording that can be read.
  const std::pair<const char*, Bytes> unreadable[] = {
      {"zeros", Bytes(4096, 0)},
      {"header only", Bytes(whole.begin(), whole.begin() + 28)},
      {"empty", Bytes()}};
  for (const auto& [what, bytes] : unreadable) {
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::string why;
    EXPECT_FALSE(ReadRecordingSpan(path, &span, &why)) << what;
    EXPECT_FALSE(why.empty()) << what;
  }
  EXPECT_FALSE(ReadRecordingSpan(dir / "missing.rvw", &span));
}

// What a failed disk leaves at a recording's end is cut back; damage inside
// and files that are not recordings are left as they are, never cut or removed.
TEST(RecordingNames, OnlyATornEndIsCutBackAndOnlyNothingRecordedIsEmpty) {
  TempDir dir;
  const std::string path = dir / "a.rvw";
  {
    CTavDVRFileRecorder rec;
    rec.SetRollLength(kLiveRollLength);
    auto qfh = BuildQfh(0x23, 8, 16);
    ASSERT_TRUE(rec.Create(path, qfh.data(), nullptr, nullptr, 0));
    for (uint32_t s = 100; s <= 120; ++s) Feed(rec, VideoPacket(0, s, s * 1000, true, 25, 300));
  }
  const Bytes whole = ReadFileBytes(path);
  const auto records = WalkRecords(whole);
  ASSERT_GT(records.size(), 8u);
  const size_t mid = records[6].offset;
  size_t firstPicture = 0;
  for (const auto& r : records)
    if (!firstPicture && GetPacketKind(whole.data() + r.offset) == PKT_QVR) firstPicture = r.offset;
  ASSERT_GT(firstPicture, 0u);
  const auto cat = [](Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  Bytes damagedInside = whole;
  for (size_t i = mid; i < mid + 8; ++i) damagedInside[i] ^= 0x5A;
  // A pull or a power cut between a second's seek point and its first record.
  const auto seek = BuildQsp(121, 1000);
  const Bytes seekPoint(seek.begin(), seek.end());
  const Bytes next = VideoPacket(0, 121, 121000, true, 25, 300);
  // Where a cut at `at` ends: before the seek points right in front of it.
  const auto seekFree = [&](size_t at) {
    for (size_t i = records.size(); i-- > 0;)
      if (records[i].offset < at && records[i].kind == PKT_QSP && records[i].offset + records[i].length == at)
        at = records[i].offset;
    return at;
  };
  const struct {
    const char* what;
    Bytes bytes;
    CutBack want;
    size_t size;  // the file's size afterwards
  } rows[] = {
      {"whole", whole, CutBack::kWhole, whole.size()},
      {"torn inside its last record", Bytes(whole.begin(), whole.end() - 7), CutBack::kCut,
       seekFree(records.back().offset)},
      {"a piece of a header after whole records", Bytes(whole.begin(), whole.begin() + mid + 5), CutBack::kCut,
       seekFree(mid)},
      {"zeros the disk never wrote", cat(whole, Bytes(1000, 0)), CutBack::kCut, whole.size()},
      {"a seek point no record followed", cat(whole, seekPoint), CutBack::kCut, whole.size()},
      {"a seek point and a torn record", cat(cat(whole, seekPoint), Bytes(next.begin(), next.begin() + 40)),
       CutBack::kCut, whole.size()},
      {"damage inside", damagedInside, CutBack::kDamaged, whole.size()},
      {"other bytes after whole records", cat(whole, Bytes(300, 'x')), CutBack::kDamaged, whole.size() + 300},
      {"not a recording", Bytes{'r'}, CutBack::kDamaged, 1},
      {"no byte", Bytes(), CutBack::kEmpty, 0},
      {"its header only", Bytes(whole.begin(), whole.begin() + firstPicture), CutBack::kEmpty, firstPicture},
      {"zeros only", Bytes(4096, 0), CutBack::kEmpty, 4096},
  };
  for (const auto& row : rows) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(row.bytes.data()), row.bytes.size());
    RecordingSpan span;
    EXPECT_EQ(CutRecordingToWhole(path, &span), row.want) << row.what;
    EXPECT_EQ(ReadFileBytes(path).size(), row.size) << row.what;
  }
}

TEST(StreamRecorder, ReportsProgressEveryIntervalAndBeforeTheClose) {
  TempDir dir;
  struct Log {
    std::vector<std::string> events;
  } log;
  CTavDVRFileRecorder rec;
  rec.SetRollLength(kLiveRollLength);
  rec.SetProgressCallback([](void* ctx, uint32_t first, uint32_t last) {
    static_cast<Log*>(ctx)->events.push_back("grown " + std::to_string(first) + " " + std::to_string(last));
  }, &log, 30);
  rec.SetFileClosedCallback([](void* ctx, uint32_t first, uint32_t last) {
    static_cast<Log*>(ctx)->events.push_back("closed " + std::to_string(first) + " " + std::to_string(last));
  }, &log);
  auto qfh = BuildQfh();
  ASSERT_TRUE(rec.Create(dir / "p.rvw", qfh.data(), nullptr, nullptr, 0));
  for (uint32_t s = 1000; s <= 1100; ++s) Feed(rec, VideoPacket(0, s, 0, true));
  rec.Close();
  EXPECT_EQ(log.events, (std::vector<std::string>{"grown 1000 1030", "grown 1000 1060", "grown 1000 1090",
                                                  "closed 1000 1100"}));
}

}  // namespace
}  // namespace orva
