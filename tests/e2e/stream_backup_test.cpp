#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <poll.h>

#include "core/device/dvr_session.h"
#include "core/net/splitter.h"
#include "core/protocol/packet.h"
#include "core/stream/backup_streamer.h"
#include "core/stream/hi35xx_file_streamer.h"
#include "core/stream/recording_format.h"
#include "tests/e2e/support/stream_fixture.h"
#include "tests/platform/support/wait_for.h"

using namespace orva;
using namespace orva::e2e;
using namespace std::chrono_literals;

namespace {

// 2024-03-01 10:00:00 as DVR time.
constexpr uint32_t kStart = 1709287200;

dvrsim::SimConfig Config(const std::string& user = "admin") {
  dvrsim::SimConfig c;
  c.user = user;
  c.password = "4321";
  c.channels = 4;
  c.fps = 1;  // one key frame per second keeps long ranges small
  return c;
}

// Waits for the finish callback of a backup streamer.
struct Outcome {
  std::mutex m;
  std::condition_variable cv;
  int result = 0;
  std::vector<int> progress;
  static void Finished(void* self, int result) {
    auto* o = static_cast<Outcome*>(self);
    std::lock_guard<std::mutex> g(o->m);
    o->result = result;
    o->cv.notify_all();
  }
  static void Progress(void* self, int percent) {
    auto* o = static_cast<Outcome*>(self);
    std::lock_guard<std::mutex> g(o->m);
    o->progress.push_back(percent);
    o->cv.notify_all();
  }
  int Wait(std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> l(m);
    cv.wait_for(l, limit * orva::testing::kWaitScale, [&] { return result != 0; });
    return result;
  }
};

std::unique_ptr<CTavDVRBackupStreamer> MakeBackup(Outcome& o, const std::string& folder,
                                                  const std::string& password, uint32_t end) {
  auto b = std::make_unique<CTavDVRBackupStreamer>();
  b->SetFinishCallback(&Outcome::Finished, &o);
  b->SetProgressCallback(&Outcome::Progress, &o);
  b->SetLogin("admin", password);
  b->SetFolder(folder);
  b->PrepareBackup(kStart, end, 0);
  return b;
}

TEST(StreamBackup, RangeGoesInto600SecondFilesWithProgress) {
  StreamSim s(Config());
  ASSERT_NE(s.Port(), 0);
  TempDir dir;
  auto args = ProbeLogin(s.Port(), "admin", "4321");
  args.insert(args.end(), {"--backup", std::to_string(kStart), std::to_string(kStart + 1300), "--out", dir.path});
  const auto r = RunProbe(args, 60000);
  ASSERT_EQ(r.status, 0) << r.err;

  // Progress climbs to 100.
  int last = -1;
  size_t lines = 0;
  for (size_t at = 0; (at = r.err.find("progress ", at)) != std::string::npos; ++at) {
    const int p = std::atoi(r.err.c_str() + at + 9);
    EXPECT_GE(p, last);
    last = p;
    ++lines;
  }
  EXPECT_GT(lines, 10u);
  EXPECT_EQ(last, 100);

  const auto files = dir.Files();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(std::filesystem::path(files[0]).filename(), RecordingFileName(kStart));
  EXPECT_EQ(std::filesystem::path(files[1]).filename(), RecordingFileName(kStart + 600));
  EXPECT_EQ(std::filesystem::path(files[2]).filename(), RecordingFileName(kStart + 1200));
  uint32_t videoSeconds = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    uint64_t tail = 0;
    const auto records = ReadRecords(files[i], &tail);
    EXPECT_EQ(tail, 0u);
    ASSERT_GE(records.size(), 3u);
    // The first file starts with the stream's own header records, later
    // ones with the copied header block; both carry the channel names.
    EXPECT_EQ(records[0].kind, PKT_QFH);
    EXPECT_EQ(records[1].kind, PKT_QCI);
    EXPECT_EQ(records[1].bytes.size(), 12u + 4 * 32);
    for (const auto& rec : records) {
      EXPECT_NE(rec.kind, PKT_QCM);
      EXPECT_NE(rec.kind, PKT_QJF);
      if (rec.kind == PKT_QVR && rec.bytes[9] == 0) ++videoSeconds;
    }
    CaptureSink sink;
    CTavHi35xxFileStreamer fs;
    ASSERT_TRUE(fs.Open(files[i]));
    fs.SetSink(&sink);
    fs.ScanFile();
    EXPECT_EQ(fs.firstSecondMarker() + 1, kStart + 600 * i + 1);
  }
  EXPECT_EQ(videoSeconds, 1300u);
}

TEST(StreamBackup, FailuresAreReportedNotHung) {
  struct Case {
    const char* name;
    dvrsim::MediaOptions media;
    std::string password;
    bool stopSimulator;
    int expected;
  };
  dvrsim::MediaOptions slow;
  slow.backupRate = 200;
  dvrsim::MediaOptions stalling;
  stalling.backupStallAfter = 20;
  const Case cases[] = {
      {"wrong password", {}, "wrong", false, BACKUP_LOGIN_REFUSED},
      {"simulator gone mid-backup", slow, "4321", true, BACKUP_CONNECTION_LOST},
      {"stalled stream", stalling, "4321", false, BACKUP_STALLED},
  };
  for (const auto& c : cases) {
    StreamSim s(Config(), c.media);
    TempDir dir;
    Outcome o;
    auto b = MakeBackup(o, dir.path, c.password, kStart + 5000);
    // Only the stalled stream is to be seen stalling; a loaded machine may
    // pause the others longer than that.
    if (c.expected == BACKUP_STALLED) b->SetStallTimeout(500);
    ASSERT_TRUE(b->Connect("127.0.0.1", s.Port())) << c.name;
    if (c.stopSimulator) {
      std::unique_lock<std::mutex> l(o.m);
      ASSERT_TRUE(o.cv.wait_for(l, 10s * orva::testing::kWaitScale, [&] { return o.progress.size() > 5; })) << c.name;
      l.unlock();
      s.sim.Stop();
    }
    EXPECT_EQ(o.Wait(), c.expected) << c.name;
    EXPECT_EQ(b->Result(), c.expected) << c.name;
    // What arrived before the failure still plays.
    for (const auto& f : dir.Files()) {
      uint64_t tail = 0;
      ReadRecords(f, &tail);
      EXPECT_EQ(tail, 0u) << c.name;
    }
  }
}

// A DVR gone wrong on the backup link: every run ends within its limit with
// exit 3 and a reason, progress stays within 100, and a file is left only
// with a whole second in it, opening with its header block.
using Fault = dvrsim::MediaOptions::BackupFault;
class HostileBackup : public ::testing::TestWithParam<Fault> {};

TEST_P(HostileBackup, EndsWithAReasonAndWholeFiles) {
  dvrsim::MediaOptions media;
  media.backupFault = GetParam();
  StreamSim s(Config(), media);
  ASSERT_NE(s.Port(), 0);
  TempDir dir;
  auto args = ProbeLogin(s.Port(), "admin", "4321");
  args.insert(args.end(), {"--backup", std::to_string(kStart), std::to_string(kStart + 20), "--out", dir.path});
  setenv("DVRPROBE_STALL_MS", "1500", 1);
  const auto began = std::chrono::steady_clock::now();
  const auto r = RunProbe(args, 30000);
  const auto took = std::chrono::steady_clock::now() - began;
  unsetenv("DVRPROBE_STALL_MS");
  EXPECT_EQ(r.status, 3) << r.err;
  EXPECT_LT(took, 10s);

  std::istringstream lines(r.err);
  std::string line, reason;
  while (std::getline(lines, line)) {
    if (line.rfind("progress ", 0) == 0) {
      EXPECT_LE(std::atoi(line.c_str() + 9), 100) << line;
    } else if (line.rfind("received ", 0) == 0) {
      continue;
    } else {
      EXPECT_TRUE(reason.empty()) << "second reason: " << line;
      reason = line;
    }
  }
  // Bytes that are no packets are damaged data; a byte a second is too slow,
  // not silence; silence is none.
  EXPECT_EQ(reason, GetParam() == Fault::kRandomBytes ? "dvrprobe: backup failed: the data from the DVR arrived damaged"
                    : GetParam() == Fault::kTrickle
                        ? "dvrprobe: backup failed: the DVR sent too slowly (under 1 kB/s over the slow window)"
                        : "dvrprobe: backup failed: no data from the DVR");

  const auto files = dir.Files();
  if (GetParam() == Fault::kNoEndMark) ExpectWholeRecordings(files, 3);
  else EXPECT_TRUE(files.empty()) << "a file of headers only was left: " << files.front();
}

INSTANTIATE_TEST_SUITE_P(Faults, HostileBackup,
                         ::testing::Values(Fault::kRandomBytes, Fault::kTrickle, Fault::kNoEndMark,
                                           Fault::kSilent),
                         [](const auto& info) {
                           switch (info.param) {
                             case Fault::kRandomBytes: return "RandomBytes";
                             case Fault::kTrickle: return "Trickle";
                             case Fault::kNoEndMark: return "NoEndMark";
                             default: return "Silent";
                           }
                         });

// One damaged packet among a range's: it is left out and told, no file is
// named outside the range, and every second the DVR sent whole is kept; the
// files from the one it was left out of on are set aside, not called whole.
class DamagedBackup : public ::testing::TestWithParam<Fault> {};

TEST_P(DamagedBackup, IsLeftOutToldAndNamesNoFileOutsideTheRange) {
  dvrsim::MediaOptions media;
  media.backupFault = GetParam();
  StreamSim s(Config(), media);
  TempDir dir;
  Outcome o;
  auto b = MakeBackup(o, dir.path, "4321", kStart + 1300);
  b->SetStallTimeout(3000);
  ASSERT_TRUE(b->Connect("127.0.0.1", s.Port()));
  EXPECT_EQ(o.Wait(), BACKUP_DAMAGED);
  const BackupReport r = b->Report();
  EXPECT_GE(r.damaged, 1u);
  EXPECT_EQ(r.files, 0);
  EXPECT_EQ(r.asideFiles, 3);
  EXPECT_EQ(r.asideFirst, kStart);
  EXPECT_EQ(r.asideLast, kStart + 1299);

  const auto files = dir.Files();
  ExpectWholeRecordings(files, 3);
  for (const auto& f : files) {
    std::string name = std::filesystem::path(f).filename().string();
    ASSERT_EQ(name.substr(15), kAsideSuffix) << f;
    uint32_t named = 0;
    ASSERT_TRUE(RecordingSecondOfName(name.substr(0, 15) + ".rvw", &named)) << f;
    EXPECT_GE(named, kStart) << f;
    EXPECT_LT(named, kStart + 1300) << f;
  }
  // One picture a second on each of the four channels, each once.
  std::set<std::pair<int, uint32_t>> seen;
  for (const VideoFrame& v : ReadVideoFrames(files)) {
    EXPECT_TRUE(seen.insert({v.channel, v.second}).second) << "channel " << v.channel << " second " << v.second;
    EXPECT_GE(v.second, kStart);
    EXPECT_LT(v.second, kStart + 1300);
  }
  EXPECT_EQ(seen.size(), 4u * 1300);
}

INSTANTIATE_TEST_SUITE_P(Faults, DamagedBackup,
                         ::testing::Values(Fault::kLengthZero, Fault::kLengthHuge, Fault::kFarSecond),
                         [](const auto& info) {
                           switch (info.param) {
                             case Fault::kLengthZero: return "LengthZero";
                             case Fault::kLengthHuge: return "Length16MB";
                             default: return "TwelveDaysLater";
                           }
                         });

// A DVR of the test's own on a loopback port: it answers the backup
// streamer's login and requests, sends what `send` writes once the range is
// asked for, and keeps the link open until the streamer goes.
class ScriptedBackupDvr {
 public:
  explicit ScriptedBackupDvr(std::function<void(int fd)> send) : send_(std::move(send)) {
    listener_ = ListenOnLoopback(1, &address_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedBackupDvr() {
    quit_ = true;
    thread_.join();
    close(listener_);
  }
  uint16_t Port() const { return ntohs(address_.sin_port); }

 private:
  static void Put(int fd, const std::vector<uint8_t>& p) { send(fd, p.data(), p.size(), MSG_NOSIGNAL); }
  void Serve() {
    pollfd l{listener_, POLLIN, 0};
    while (!quit_ && poll(&l, 1, 50) <= 0) {
    }
    if (quit_) return;
    const int fd = accept(listener_, nullptr, nullptr);
    const std::string answer = "HTTP/1.1 200 OK\r\n\r\n";
    std::vector<uint8_t> in;
    bool loggedIn = false;
    uint8_t buf[4096];
    while (!quit_) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.insert(in.end(), buf, buf + n);
      if (!loggedIn) {
        const std::string text(in.begin(), in.end());
        const size_t end = text.find("\r\n\r\n");
        if (end == std::string::npos) continue;
        in.erase(in.begin(), in.begin() + static_cast<ptrdiff_t>(end + 4));
        send(fd, answer.data(), answer.size(), MSG_NOSIGNAL);
        Put(fd, BuildCommand(cmd::TA_CMDPKG_SESSIONREADY, 0, 1, 0));
        loggedIn = true;
      }
      while (in.size() >= 16 && PacketLength(in.data()) <= in.size()) {
        const uint16_t code = GetLe16(in.data() + 8);
        const uint8_t sub = in[10];
        in.erase(in.begin(), in.begin() + PacketLength(in.data()));
        if (code == cmd::TA_CMDPKG_SETSTREAMMODE) Put(fd, BuildCommand(cmd::TA_CMDPKG_SETSTREAMMODEACK, sub, 1, 0));
        if (code == cmd::TA_CMDPKG_SETVIDEOCHANNELS) Put(fd, BuildCommand(cmd::TA_CMDPKG_SETVIDEOCHANNELSACK, 0, 1, 0));
        if (code == cmd::TA_CMDPKG_SETAUDIOCHANNELS) Put(fd, BuildCommand(cmd::TA_CMDPKG_SETAUDIOCHANNELSACK, 0, 1, 0));
        if (code == cmd::TA_CMDPKG_BACKUPSTART) send_(fd);
      }
    }
    close(fd);
  }

  std::function<void(int)> send_;
  sockaddr_in address_{};
  int listener_ = -1;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

// Video of two channels at five pictures a second, seconds [from, to), and
// the first `partial` pictures of each channel of the second `to`.
void SendSeconds(int fd, uint32_t from, uint32_t to, int partial, bool endMark) {
  constexpr int kFps = 5;
  auto put = [fd](const std::vector<uint8_t>& p) { send(fd, p.data(), p.size(), MSG_NOSIGNAL); };
  for (uint32_t sec = from; sec <= to; ++sec)
    for (int k = 0; k < (sec < to ? kFps : partial); ++k)
      for (int ch = 0; ch < 2; ++ch)
        put(dvrsim::SimVideoPacket(dvrsim::LoopFor(ch, 176, 144, kFps), ch, 176, 144, int64_t{sec} * kFps + k));
  if (endMark) {
    std::vector<uint8_t> mark(16, 0);
    PutMagic(mark.data(), PKT_QJF);
    PutLe24(mark.data() + 4, 16);
    put(mark);
  }
}

// A stop in the middle of a second keeps the seconds before it whole and
// none of that second; a backup resumed from the next second writes no
// picture twice.
TEST(StreamBackup, StopKeepsWholeSecondsAndAResumeDuplicatesNothing) {
  TempDir dir;
  {
    ScriptedBackupDvr dvr([](int fd) { SendSeconds(fd, kStart, kStart + 10, 3, false); });
    Outcome o;
    auto b = MakeBackup(o, dir.path, "4321", kStart + 15);
    ASSERT_TRUE(b->Connect("127.0.0.1", dvr.Port()));
    {
      // The second kStart + 10 has begun.
      std::unique_lock<std::mutex> l(o.m);
      ASSERT_TRUE(o.cv.wait_for(l, 10s * orva::testing::kWaitScale, [&] { return o.progress.size() >= 11; }));
    }
    b->Stop();
    const BackupReport r = b->Report();
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.files, 1);
    EXPECT_EQ(r.first, kStart);
    EXPECT_EQ(r.last, kStart + 9);
    EXPECT_EQ(r.folder, dir.path);
  }
  std::map<uint32_t, int> perSecond;
  for (const VideoFrame& v : ReadVideoFrames(dir.Files())) ++perSecond[v.second];
  ASSERT_FALSE(perSecond.empty());
  EXPECT_EQ(perSecond.begin()->first, kStart);
  EXPECT_EQ(perSecond.rbegin()->first, kStart + 9);
  for (const auto& [second, frames] : perSecond) EXPECT_EQ(frames, 10) << second;

  // Resumed from the next second into the same folder.
  {
    ScriptedBackupDvr dvr([](int fd) { SendSeconds(fd, kStart + 10, kStart + 15, 0, true); });
    Outcome o;
    auto b = std::make_unique<CTavDVRBackupStreamer>();
    b->SetFinishCallback(&Outcome::Finished, &o);
    b->SetFolder(dir.path);
    b->PrepareBackup(kStart + 10, kStart + 15, 0);
    ASSERT_TRUE(b->Connect("127.0.0.1", dvr.Port()));
    ASSERT_EQ(o.Wait(), BACKUP_DONE);
  }
  // In name order each picture once, and each channel's time only goes on.
  const auto files = dir.Files();
  ASSERT_EQ(files.size(), 2u);
  std::set<std::pair<int, uint32_t>> seen;
  std::map<int, uint32_t> latest;
  for (const VideoFrame& v : ReadVideoFrames(files)) {
    EXPECT_TRUE(seen.insert({v.channel, v.stamp}).second) << "channel " << v.channel << " stamp " << v.stamp;
    if (latest.count(v.channel)) {
      EXPECT_GT(v.stamp, latest[v.channel]) << "channel " << v.channel;
    }
    latest[v.channel] = v.stamp;
  }
  EXPECT_EQ(seen.size(), 2u * 5 * 15);
}

// Damage that a link's flipped bits make of a DVR's packets: a frame of a
// channel the DVR does not have (its header says 4), a frame whose second
// jumps 400 s on inside the range. Each is left out and counted, names no
// file (no roll-over at the jump), and the files from the one it was left
// out of on are set aside: the files before stay, whole.
TEST(StreamBackup, DamagedChannelsAndSecondsAreLeftOutAndTheirFilesSetAside) {
  struct Case {
    const char* name;
    uint32_t damagedAt;  // the second in front of which the damaged frame comes
    void (*damage)(std::vector<uint8_t>& frame);
  };
  const Case cases[] = {
      {"channel 20 in the first file", 5, [](std::vector<uint8_t>& f) { f[9] = 20; }},
      {"400 s on in the first file", 5, [](std::vector<uint8_t>& f) { PutLe32(f.data() + 16, GetLe32(f.data() + 16) + 400); }},
      {"400 s on in the second file", 650,
       [](std::vector<uint8_t>& f) { PutLe32(f.data() + 16, GetLe32(f.data() + 16) + 400); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    static const Case* current;
    current = &c;
    ScriptedBackupDvr dvr([](int fd) {
      auto put = [fd](const std::vector<uint8_t>& p) { send(fd, p.data(), p.size(), MSG_NOSIGNAL); };
      const auto qfh = BuildQfh(0, 4, 4);
      put(std::vector<uint8_t>(qfh.begin(), qfh.end()));
      const auto qci = BuildQciHead(0);
      put(std::vector<uint8_t>(qci.begin(), qci.end()));
      SendSeconds(fd, kStart, kStart + current->damagedAt, 0, false);
      auto frame = dvrsim::SimVideoPacket(dvrsim::LoopFor(1, 176, 144, 5), 1, 176, 144, int64_t{kStart + current->damagedAt} * 5);
      current->damage(frame);
      put(frame);
      SendSeconds(fd, kStart + current->damagedAt, kStart + 700, 0, true);
    });
    Outcome o;
    auto b = MakeBackup(o, dir.path, "4321", kStart + 700);
    ASSERT_TRUE(b->Connect("127.0.0.1", dvr.Port()));
    ASSERT_EQ(o.Wait(), BACKUP_DAMAGED);
    const BackupReport r = b->Report();
    EXPECT_EQ(r.damaged, 1u);
    const bool secondFile = c.damagedAt >= 600;
    EXPECT_EQ(r.files, secondFile ? 1 : 0);
    if (secondFile) {
      EXPECT_EQ(std::make_pair(r.first, r.last), std::make_pair(kStart, kStart + 599));
    }
    EXPECT_EQ(r.asideFiles, secondFile ? 1 : 2);
    EXPECT_EQ(r.asideFirst, secondFile ? kStart + 600 : kStart);
    EXPECT_EQ(r.asideLast, kStart + 699);
    const std::vector<std::string> names = {secondFile ? "20240301-100000.rvw" : "20240301-100000.damaged.rvw",
                                            "20240301-101000.damaged.rvw"};
    std::vector<std::string> made;
    for (const auto& f : dir.Files()) made.push_back(std::filesystem::path(f).filename().string());
    EXPECT_EQ(made, names);
    // Every picture the DVR sent whole, once, in order, of its own channels.
    std::set<std::pair<int, uint32_t>> seen;
    for (const auto& f : dir.Files()) {
      uint32_t previous = 0;
      for (const VideoFrame& v : ReadVideoFrames({f})) {
        EXPECT_LT(v.channel, 2);
        EXPECT_GE(v.second, previous);
        previous = v.second;
        EXPECT_TRUE(seen.insert({v.channel, v.stamp}).second);
      }
    }
    EXPECT_EQ(seen.size(), 2u * 5 * 700);
  }
}

// A backup that fails before its first whole second (the headers came, then
// bytes that are no packet): no file of headers only is left under a
// recording's name, so a clean backup into the folder afterwards finds
// nothing in its way and writes the range.
TEST(StreamBackup, AFailureBeforeTheFirstSecondLeavesNoFileOfHeadersOnly) {
  TempDir dir;
  {
    ScriptedBackupDvr dvr([](int fd) {
      auto put = [fd](const std::vector<uint8_t>& p) { send(fd, p.data(), p.size(), MSG_NOSIGNAL); };
      const auto qfh = BuildQfh(0, 4, 4);
      put(std::vector<uint8_t>(qfh.begin(), qfh.end()));
      const auto qci = BuildQciHead(0);
      put(std::vector<uint8_t>(qci.begin(), qci.end()));
      std::vector<uint8_t> junk(48, 0x5A);
      junk[0] = 'Q';  // a packet's start with a flipped bit: no known kind
      put(junk);
    });
    Outcome o;
    auto b = MakeBackup(o, dir.path, "4321", kStart + 10);
    b->SetStallTimeout(1500);
    ASSERT_TRUE(b->Connect("127.0.0.1", dvr.Port()));
    const int result = o.Wait();
    EXPECT_LT(result, 0);
    EXPECT_EQ(b->Report().files, 0);
  }
  EXPECT_TRUE(dir.Files().empty()) << dir.Files().front() << " was left";
  ScriptedBackupDvr clean([](int fd) { SendSeconds(fd, kStart, kStart + 10, 0, true); });
  Outcome o;
  auto b = MakeBackup(o, dir.path, "4321", kStart + 10);
  ASSERT_TRUE(b->Connect("127.0.0.1", clean.Port()));
  EXPECT_EQ(o.Wait(), BACKUP_DONE);
  ASSERT_EQ(dir.Files().size(), 1u);
  EXPECT_EQ(std::filesystem::path(dir.Files()[0]).filename().string(), "20240301-100000.rvw");
  EXPECT_EQ(ReadVideoFrames(dir.Files()).size(), 2u * 5 * 10);
}

// A DVR whose recording begins after the range's start: the file is named
// after its first second, and opens with a header block all the same.
TEST(StreamBackup, TheFirstFileIsNamedAfterItsFirstSecond) {
  TempDir dir;
  ScriptedBackupDvr dvr([](int fd) { SendSeconds(fd, kStart + 7, kStart + 12, 0, true); });
  Outcome o;
  auto b = MakeBackup(o, dir.path, "4321", kStart + 15);
  ASSERT_TRUE(b->Connect("127.0.0.1", dvr.Port()));
  ASSERT_EQ(o.Wait(), BACKUP_DONE);
  const auto files = dir.Files();
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(std::filesystem::path(files[0]).filename().string(), "20240301-100007.rvw");
  ExpectWholeRecordings(files, 3);
  EXPECT_EQ(ReadVideoFrames(files).front().second, kStart + 7);
}

// A DVR that counts the end of a range in sends the second after it: it is
// not kept, and it is no damage.
TEST(StreamBackup, TheSecondAfterTheRangeIsNeitherKeptNorDamage) {
  TempDir dir;
  ScriptedBackupDvr dvr([](int fd) { SendSeconds(fd, kStart, kStart + 3, 5, true); });
  Outcome o;
  auto b = MakeBackup(o, dir.path, "4321", kStart + 3);
  ASSERT_TRUE(b->Connect("127.0.0.1", dvr.Port()));
  ASSERT_EQ(o.Wait(), BACKUP_DONE);
  const BackupReport r = b->Report();
  EXPECT_EQ(r.damaged, 0u);
  EXPECT_EQ(r.last, kStart + 2);
  std::map<uint32_t, int> perSecond;
  for (const VideoFrame& v : ReadVideoFrames(dir.Files())) ++perSecond[v.second];
  EXPECT_EQ(perSecond, (std::map<uint32_t, int>{{kStart, 10}, {kStart + 1, 10}, {kStart + 2, 10}}));
}

// A DVR that keeps sending new seconds slower than real time is slow, not
// stopped: the backup runs past the range's length to its end.
TEST(StreamBackup, SlowerThanRealTimeGoesOnToTheEnd) {
  dvrsim::MediaOptions slow;
  slow.backupRate = 0.5;  // a DVR second every two wall seconds
  StreamSim s(Config(), slow);
  TempDir dir;
  Outcome o;
  auto b = MakeBackup(o, dir.path, "4321", kStart + 3);
  b->SetStallTimeout(3000);
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(b->Connect("127.0.0.1", s.Port()));
  EXPECT_EQ(o.Wait(20s), BACKUP_DONE);
  EXPECT_GE(std::chrono::steady_clock::now() - began, 3900ms);
  EXPECT_EQ(b->Report().last, kStart + 2);
}

// The whole hundredth of a size undercounts it; progress still stops at 100.
TEST(StreamBackup, ProgressNeverPassesOneHundred) {
  const uint32_t size = dvrsim::SimBackupSize(Config(), 0xF, 0xF, kStart, kStart + 20);
  ASSERT_GT(size, 400u);
  StreamSim s(Config());
  TempDir dir;
  Outcome o;
  auto b = std::make_unique<CTavDVRBackupStreamer>();
  b->SetFinishCallback(&Outcome::Finished, &o);
  b->SetProgressCallback(&Outcome::Progress, &o);
  b->SetLogin("admin", "4321");
  b->SetFolder(dir.path);
  b->PrepareBackup(kStart, kStart + 20, 199);  // counted in hundredths of 1
  ASSERT_TRUE(b->Connect("127.0.0.1", s.Port()));
  ASSERT_EQ(o.Wait(), BACKUP_DONE);
  std::lock_guard<std::mutex> g(o.m);
  ASSERT_FALSE(o.progress.empty());
  for (int p : o.progress) EXPECT_LE(p, 100);
  EXPECT_EQ(o.progress.back(), 100);
  EXPECT_EQ(b->GetPercent(), 100);
}

// The operator stops a backup before the DVR sent anything.
TEST(StreamBackup, StoppedBackupLeavesAWholeHeaderBlock) {
  dvrsim::MediaOptions silent;
  silent.backupFault = Fault::kSilent;
  StreamSim s(Config(), silent);
  TempDir dir;
  Outcome o;
  auto b = MakeBackup(o, dir.path, "4321", kStart + 10);
  ASSERT_TRUE(b->Connect("127.0.0.1", s.Port()));
  ASSERT_TRUE(s.sim.WaitForCommand(cmd::TA_CMDPKG_BACKUPSTART, 5000));
  b->Stop();
  b.reset();
  const auto files = dir.Files();
  ASSERT_EQ(files.size(), 1u);
  const auto records = ReadRecords(files[0]);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].kind, PKT_QFH);
  EXPECT_EQ(records[1].kind, PKT_QCI);
}

TEST(StreamBackup, ConnectFailureIsReturned) {
  TempDir dir;
  Outcome o;
  auto b = MakeBackup(o, dir.path, "4321", kStart + 10);
  EXPECT_FALSE(b->Connect("127.0.0.1", 1));
  EXPECT_EQ(b->Result(), BACKUP_CONNECT_FAILED);
  // The file made for it holds no footage: it is not left under a recording's name.
  EXPECT_TRUE(dir.Files().empty());
  EXPECT_TRUE(b->Report().removed);
}

// A peer that sends its HTTP answer in pieces before the session-ready message.
TEST(StreamBackup, AnswerSplitAcrossBlocksIsSkippedWhole) {
  struct Case {
    std::vector<std::string> pieces;
    bool refused;
  } cases[] = {
      {{"HTTP/1.1 200 OK\r", "\nServer: x\r\n", "\r", "\n"}, false},
      {{"HTTP/1.1 401 Unau", "thorized\r\n\r\n"}, true},
  };
  for (const auto& c : cases) {
    sockaddr_in a{};
    const int listener = ListenOnLoopback(1, &a);
    ASSERT_GE(listener, 0);
    std::vector<uint8_t> afterReady;
    std::thread peer([&] {
      int fd = accept(listener, nullptr, nullptr);
      char buf[512];
      recv(fd, buf, sizeof buf, 0);
      for (const auto& p : c.pieces) {
        send(fd, p.data(), p.size(), MSG_NOSIGNAL);
        std::this_thread::sleep_for(30ms);
      }
      auto ready = BuildCommand(cmd::TA_CMDPKG_SESSIONREADY, 0, 1, 0);
      send(fd, ready.data(), ready.size(), MSG_NOSIGNAL);
      timeval tv{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      ssize_t n;
      while (afterReady.size() < 32 && (n = recv(fd, buf, sizeof buf, 0)) > 0)
        afterReady.insert(afterReady.end(), buf, buf + n);
      close(fd);
    });
    TempDir dir;
    Outcome o;
    auto b = MakeBackup(o, dir.path, "4321", kStart + 10);
    ASSERT_TRUE(b->Connect("127.0.0.1", ntohs(a.sin_port)));
    peer.join();
    close(listener);
    if (c.refused) {
      EXPECT_EQ(o.Wait(), BACKUP_LOGIN_REFUSED);
      EXPECT_TRUE(afterReady.empty());
    } else {
      // The session-ready message was found behind the answer and answered.
      ASSERT_GE(afterReady.size(), 32u);
      EXPECT_EQ(GetLe16(afterReady.data() + 8), cmd::TA_CMDPKG_QUERYDEVINFO);
      EXPECT_EQ(GetLe16(afterReady.data() + 24), cmd::TA_CMDPKG_SETSTREAMMODE);
      EXPECT_EQ(afterReady[26], kStreamModeBackup);
    }
  }
}

// The session asks for the channels the user may see, not all 16.
TEST(StreamBackup, SessionBackupAsksOnlyForTheUsersChannels) {
  StreamSim s(Config("guest"));
  s.session.EditSettings([](dvrsim::SimDvrSettings& d) {
    d.SetUser(0, "guest", "4321", 1u << 1);  // channel 2 denied
    d.SetChannelAllowed(3, false);           // channel 4 withheld
  });
  TempDir dir;
  CTavDVRHi35xx session;
  std::atomic<bool> loaded{false};
  std::atomic<int> progress{-2};
  session.SetLogin("guest", "4321");
  session.SetEventCallback(
      [](int, void* ctx, int kind, const void*, int32_t, int32_t) {
        if (kind == DVR_EVT_SYSENVLOADED) *static_cast<std::atomic<bool>*>(ctx) = true;
      },
      &loaded);
  session.SetProgressCallback(
      [](int, void* ctx, int state, int32_t value) {
        if (state == kProgressBackup) *static_cast<std::atomic<int>*>(ctx) = value;
      },
      &progress);
  ASSERT_TRUE(session.Connect("127.0.0.1", s.Port()));
  for (int i = 0; i < 500 && !loaded; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(loaded);
  ASSERT_TRUE(session.StartBackup(kStart, kStart + 20, dir.path, 0));
  for (int i = 0; i < 500 && progress != 100; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(progress, 100);
  session.StopBackup();
  std::vector<int32_t> masks;
  for (const auto& cmdLogged : s.sim.Commands())
    if (cmdLogged.code == cmd::TA_CMDPKG_SETVIDEOCHANNELS || cmdLogged.code == cmd::TA_CMDPKG_SETAUDIOCHANNELS)
      masks.push_back(cmdLogged.param);
  ASSERT_EQ(masks.size(), 2u);
  EXPECT_EQ(masks[0], 0x0005);  // channels 1 and 3 of the four
  EXPECT_EQ(masks[1], 0x0005);
  session.GetSplitter()->CloseLinks();
}

}  // namespace
