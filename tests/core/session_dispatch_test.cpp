// The session's reply dispatch, fed packets as the splitter delivers them.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/device/dvr_session.h"
#include "core/net/splitter.h"
#include "core/protocol/packet.h"
#include "core/protocol/sysenv_schema.h"
#include "core/stream/record_disk.h"
#include "core/stream/recording_format.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/platform/support/wait_for.h"
#include "tests/standins/dvrsim/answers.h"

using namespace orva;
using orva::dvrsim::SimDvrSettings;

namespace {

struct Recorded {
  struct Ev {
    int kind;
    intptr_t number;
    int32_t length, value;
  };
  std::vector<Ev> events;
  std::vector<std::pair<int, std::vector<uint8_t>>> files;  // kind, file (empty: failure)
  std::vector<std::pair<uint32_t, uint32_t>> closed;
  std::vector<uint32_t> opened;

  size_t Count(int kind) const {
    size_t n = 0;
    for (auto& e : events) n += e.kind == kind;
    return n;
  }
};

void OnEvent(int, void* ctx, int kind, const void* data, int32_t length, int32_t value) {
  static_cast<Recorded*>(ctx)->events.push_back({kind, DvrEventNumber(data), length, value});
}
void OnData(int, void* ctx, int kind, NetBuffer& buffer, uintptr_t, uint32_t length) {
  auto* r = static_cast<Recorded*>(ctx);
  std::vector<uint8_t> file;
  if (buffer) file.assign(buffer.get(), buffer.get() + length);
  r->files.emplace_back(kind, std::move(file));
}
void OnClosed(int, void* ctx, uint32_t first, uint32_t last) {
  static_cast<Recorded*>(ctx)->closed.emplace_back(first, last);
}
void OnOpened(int, void* ctx, uint32_t t) { static_cast<Recorded*>(ctx)->opened.push_back(t); }

class SessionDispatch : public ::testing::Test {
 protected:
  SessionDispatch() {
    s.SetEventCallback(&OnEvent, &rec);
    s.SetDataCallback(&OnData, &rec);
    s.SetRecordFileClosedCallback(&OnClosed, &rec);
    s.SetRecordFileOpenedCallback(&OnOpened, &rec);
  }
  void Command(const std::vector<uint8_t>& packet) {
    SamplePtr sample = MakeSample(packet.data(), static_cast<uint32_t>(packet.size()));
    EXPECT_TRUE(s.Receive(sample, MEDIA_COMMAND_PACKET));
    EXPECT_EQ(sample, nullptr);
  }
  void Reply(uint16_t code, uint8_t sub, uint8_t result, int32_t param,
             const std::vector<uint8_t>& payload = {}) {
    Command(BuildCommand(code, sub, result, param, payload.empty() ? nullptr : payload.data(),
                         static_cast<uint32_t>(payload.size())));
  }
  void Stream(const std::vector<uint8_t>& packet) {
    SamplePtr sample = MakeSample(packet.data(), static_cast<uint32_t>(packet.size()));
    EXPECT_TRUE(s.Receive(sample, MEDIA_STREAM_PACKET));
  }

  CTavDVRHi35xx s;
  Recorded rec;
};

std::vector<uint8_t> Video(uint32_t second, uint32_t size = 64) {
  std::vector<uint8_t> p(24 + size, 0);
  PutMagic(p.data(), PKT_QVR);
  PutLe24(p.data() + 4, static_cast<uint32_t>(p.size()));
  p[10] = 0x85;
  PutLe24(p.data() + 12, size);
  PutLe32(p.data() + 16, second);
  return p;
}

class TempDir {
 public:
  // The names in the folder, or in its sub-folder sub.
  std::set<std::string> Names(const std::string& sub = {}) const {
    std::set<std::string> out;
    if (DIR* d = opendir((sub.empty() ? path : path + "/" + sub).c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') out.insert(e->d_name);
      closedir(d);
    }
    return out;
  }
  orva::testing::ScratchFolder folder;
  std::string path = folder.path();
};

}  // namespace

TEST_F(SessionDispatch, RecordingTemplatesFollowTheChannelReplies) {
  auto qfh = s.FileHeaderTemplate();
  EXPECT_EQ(GetPacketKind(qfh.data()), PKT_QFH);
  EXPECT_EQ(qfh[14], 16);
  EXPECT_EQ(qfh[15], 16);
  EXPECT_EQ(GetLe24(s.ChannelInfoHead().data() + 4), 12u);

  Reply(cmd::TA_CMDPKG_QUERYDEVINFOACK, 255, 1, 9);
  Reply(cmd::TA_CMDPKG_QUERYDEVINFOACK, 254, 1, 0x104);
  Reply(cmd::TA_CMDPKG_QUERYDEVINFOACK, 0, 1, 0x2A, {'M'});
  Reply(cmd::TA_CMDPKG_QUERYDEVINFOACK, 255, 0, 4);  // failed reply: nothing
  qfh = s.FileHeaderTemplate();
  EXPECT_EQ(qfh[15], 9);
  EXPECT_EQ(qfh[14], 4);
  EXPECT_EQ(qfh[9], 0x2A);
  EXPECT_EQ(GetLe24(s.ChannelInfoHead().data() + 4), 300u);
  EXPECT_EQ(s.GetMaxChannels(), 9);
}

TEST_F(SessionDispatch, PeerLengthsAreBoundByThePayload) {
  // Item 16 names more bytes than it carries.
  Reply(cmd::TA_CMDPKG_QUERYDEVINFOACK, 16, 1, 100000, {1, 2, 3});
  Reply(cmd::TA_CMDPKG_QUERYDEVINFOACK, 16, 1, 2, {1, 2, 3});
  ASSERT_EQ(rec.Count(DVR_EVT_DEVINFO16), 2u);
  EXPECT_EQ(rec.events[0].length, 3);
  EXPECT_EQ(rec.events[1].length, 2);

  // Item 17 keeps the payload's bytes, not the parameter's count.
  Reply(cmd::TA_CMDPKG_QUERYDEVINFOACK, 17, 1, 1 << 30, {9, 9});
  EXPECT_EQ(s.DeviceInfo().GetItem17().size(), 2u);

  // A file announced beyond the cap is refused at once; its chunks are ignored.
  Reply(cmd::TA_CMDPKG_DOWNLOADFILEACK, 0, 1, INT32_MAX);
  Reply(cmd::TA_CMDPKG_DOWNLOADFILEDATA, 0, 1, 0, std::vector<uint8_t>(100, 1));
  Reply(cmd::TA_CMDPKG_DOWNLOADFILEDATA, 0, 1, -1);
  ASSERT_EQ(rec.files.size(), 1u);
  EXPECT_TRUE(rec.files[0].second.empty());

  // A settings block of any size but 5280 is refused, and the read fails.
  rec.events.clear();
  Reply(cmd::TA_CMDPKG_QUERYSYSENVBLOCKACK, 15, 1, INT32_MAX);
  Reply(cmd::TA_CMDPKG_SYSENVBLOCKDATA, 15, 1, 0, std::vector<uint8_t>(100, 1));
  Reply(cmd::TA_CMDPKG_SYSENVBLOCKDATA, 15, 1, -1);
  ASSERT_EQ(rec.Count(DVR_EVT_SYSENVLOADED), 1u);
  EXPECT_EQ(rec.events[0].number, 0);
  EXPECT_EQ(rec.events[0].value, SYSENV_LOAD_BLOCK_REFUSED);
}

// Every way a settings read can fail reaches the owner as a failure with its reason.
TEST(SessionSettingsRead, FailuresCarryTheirReason) {
  SimDvrSettings dvr(16, "pw");
  dvr.FillPattern(5);
  auto block = dvrsim::SysEnvBlockReplies(dvr, 1024);  // ack, 6 chunks, end
  auto damaged = block;
  damaged[1][20] ^= 0xFF;
  auto cut = block;
  cut.erase(cut.begin() + 2);
  auto overrun = block;
  overrun.insert(overrun.begin() + 2, block[1]);
  overrun.insert(overrun.begin() + 2, block[1]);
  auto refused = std::vector<std::vector<uint8_t>>{
      BuildCommand(cmd::TA_CMDPKG_QUERYSYSENVBLOCKACK, 15, 0, 0)};

  auto queries = BuildSysEnvQueryPackets();
  CommandHeader h;
  const uint8_t* p;
  uint32_t n;
  ASSERT_TRUE(ParseCommand(queries.back().data(), queries.back().size(), &h, &p, &n));
  auto batch = dvrsim::SysEnvQueryReply(dvr, h.param, p, n)[0];
  auto badSum = batch;
  PutLe32(badSum.data() + 12, GetLe32(badSum.data() + 12) + 1);
  // The good batch after the bad one does not turn the failed read into success.
  auto badThenGood = std::vector<std::vector<uint8_t>>{badSum, batch};

  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> packets;
    int32_t reason;
  } cases[] = {
      {"block with a bad CRC", damaged, SYSENV_LOAD_BAD_CRC},
      {"block ended short", cut, SYSENV_LOAD_BLOCK_INCOMPLETE},
      {"block beyond its size", overrun, SYSENV_LOAD_BLOCK_INCOMPLETE},
      {"block refused", refused, SYSENV_LOAD_BLOCK_REFUSED},
      {"batch with a wrong byte sum", badThenGood, SYSENV_LOAD_BAD_BATCH_SUM},
  };
  for (const auto& c : cases) {
    CTavDVRHi35xx session;
    Recorded rec;
    session.SetEventCallback(&OnEvent, &rec);
    for (const auto& packet : c.packets) {
      SamplePtr sample = MakeSample(packet.data(), static_cast<uint32_t>(packet.size()));
      session.Receive(sample, MEDIA_COMMAND_PACKET);
    }
    ASSERT_EQ(rec.Count(DVR_EVT_SYSENVLOADED), 1u) << c.name;
    EXPECT_EQ(rec.events.front().number, 0) << c.name;
    EXPECT_EQ(rec.events.front().value, c.reason) << c.name;
  }
  EXPECT_STREQ(SysEnvLoadFailureText(SYSENV_LOAD_BAD_CRC), "bad CRC");
  EXPECT_STREQ(SysEnvLoadFailureText(SYSENV_LOAD_BAD_BATCH_SUM), "bad batch sum");
}

TEST_F(SessionDispatch, FetchedFileArrivesWhole) {
  std::vector<uint8_t> file(5000);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i * 31);
  s.RequestData(1, static_cast<uint32_t>(MakeDvrTime(2024, 1, 2)), 1);
  Reply(cmd::TA_CMDPKG_DOWNLOADFILEACK, 0, 1, 5000);
  Reply(cmd::TA_CMDPKG_DOWNLOADFILEACK, 0, 1, 10);  // ignored while one runs
  for (size_t at = 0, i = 0; at < file.size(); at += 2048, ++i)
    Reply(cmd::TA_CMDPKG_DOWNLOADFILEDATA, 0, 1, static_cast<int32_t>(i),
          std::vector<uint8_t>(file.begin() + at, file.begin() + std::min<size_t>(at + 2048, 5000)));
  Reply(cmd::TA_CMDPKG_DOWNLOADFILEDATA, 0, 1, -1);
  ASSERT_EQ(rec.files.size(), 1u);
  EXPECT_EQ(rec.files[0].first, 1);
  EXPECT_EQ(rec.files[0].second, file);

  // Too much data abandons the transfer with a failure; so does an early end.
  s.RequestData(2, 0, 2);
  Reply(cmd::TA_CMDPKG_DOWNLOADFILEACK, 0, 1, 10);
  Reply(cmd::TA_CMDPKG_DOWNLOADFILEDATA, 0, 1, 0, std::vector<uint8_t>(11, 0));
  Reply(cmd::TA_CMDPKG_DOWNLOADFILEACK, 0, 1, 10);
  Reply(cmd::TA_CMDPKG_DOWNLOADFILEDATA, 0, 1, 0, std::vector<uint8_t>(4, 0));
  Reply(cmd::TA_CMDPKG_DOWNLOADFILEDATA, 0, 1, -1);
  ASSERT_EQ(rec.files.size(), 3u);
  EXPECT_EQ(rec.files[1].first, 2);
  EXPECT_TRUE(rec.files[1].second.empty());
  EXPECT_TRUE(rec.files[2].second.empty());
}

TEST_F(SessionDispatch, SettingsLoadedOncePerConnectionButOncePerLegacyBlock) {
  SimDvrSettings dvr(16, "pw");
  dvr.FillPattern(3);
  auto queries = BuildSysEnvQueryPackets();
  const std::vector<uint8_t>& last = queries.back();  // the batch with 2692
  CommandHeader h;
  const uint8_t* p;
  uint32_t n;
  ASSERT_TRUE(ParseCommand(last.data(), last.size(), &h, &p, &n));
  auto reply = dvrsim::SysEnvQueryReply(dvr, h.param, p, n);
  Command(reply[0]);
  Command(reply[0]);
  EXPECT_EQ(rec.Count(DVR_EVT_SYSENVLOADED), 1u);
  EXPECT_EQ(s.SysEnv().GetParam(kSysEnvFirstId), dvr.Param(kSysEnvFirstId));

  // A batch with a wrong byte sum is dropped.
  auto bad = reply[0];
  PutLe32(bad.data() + 12, GetLe32(bad.data() + 12) + 1);
  rec.events.clear();
  Command(bad);
  EXPECT_TRUE(rec.events.empty());

  // Every complete legacy block reports, a damaged one with 0.
  for (int round = 0; round < 2; ++round)
    for (auto& packet : dvrsim::SysEnvBlockReplies(dvr, 1024)) Command(packet);
  auto damaged = dvrsim::SysEnvBlockReplies(dvr, 1024);
  damaged[1][20] ^= 0xFF;
  for (auto& packet : damaged) Command(packet);
  ASSERT_EQ(rec.Count(DVR_EVT_SYSENVLOADED), 3u);
  EXPECT_EQ(rec.events[0].number, 1);
  EXPECT_EQ(rec.events[1].number, 1);
  EXPECT_EQ(rec.events[2].number, 0);
}

TEST_F(SessionDispatch, SectionsAndEventsFromMessages) {
  Reply(cmd::TA_CMDPKG_SYSENVSECTION, 42, 1, 0, {1, 2});
  EXPECT_TRUE(rec.events.empty());
  Reply(cmd::TA_CMDPKG_SYSENVSECTION, 2, 1, 0, {1, 2});
  Reply(cmd::TA_CMDPKG_QUERYDEVINFOACK, 200, 1, 50);
  Reply(cmd::TA_CMDPKG_RECORDSTATE, 0, 7, 0);
  Reply(cmd::TA_CMDPKG_DEVSTATUS, 5, 6, 0x01020304);
  Reply(cmd::TA_CMDPKG_QUERYBACKUPSIZEACK, 0, 0, 99);
  ASSERT_EQ(rec.events.size(), 4u);
  EXPECT_EQ(rec.events[0].kind, 2);
  EXPECT_EQ(rec.events[0].length, 2);
  EXPECT_EQ(rec.events[1].kind, DVR_EVT_RECORDSTATE0);
  EXPECT_EQ(rec.events[1].number, 7);
  EXPECT_EQ(rec.events[2].kind, DVR_EVT_DEVSTATUS);
  EXPECT_EQ(rec.events[2].length, 8);
  EXPECT_EQ(rec.events[3].kind, DVR_EVT_BACKUPSIZE);
  EXPECT_EQ(rec.events[3].length, 0);  // failed reply
}

namespace {
struct CountingSink : IMediaFilter {
  std::vector<int> kinds;
  bool Receive(SamplePtr& sample, int mediaType) override {
    kinds.push_back(GetPacketKind(sample->data));
    SamplePtr taken = std::move(sample);
    return true;
  }
};
}  // namespace

TEST_F(SessionDispatch, DataLinkForwardsMediaKindsOnly) {
  CountingSink sink;
  s.SetSink(&sink);
  for (int kind : {PKT_QFH, PKT_QCI, PKT_QVR, PKT_QAR, PKT_QCM, PKT_QSP, PKT_QGP, PKT_QRT, PKT_QJF}) {
    std::vector<uint8_t> p(24, 0);
    PutMagic(p.data(), kind);
    PutLe24(p.data() + 4, 24);
    Stream(p);
  }
  EXPECT_EQ(sink.kinds, (std::vector<int>{PKT_QFH, PKT_QCI, PKT_QVR, PKT_QAR, PKT_QGP, PKT_QJF}));
  s.SetSink(nullptr);
}

TEST_F(SessionDispatch, ByteRateDoesNotOverflowAtHighRates) {
  // 8 MB in about a second: 8e9 overflows 32 bits once multiplied by 1000.
  const std::vector<uint8_t> big = Video(1, 8 * 1000 * 1000);
  // The counter starts at the first packet, so the whole span bounds its time.
  const auto start = std::chrono::steady_clock::now();
  Stream(big);
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const int32_t rate = s.TakeByteRate();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(rate, static_cast<int32_t>(big.size() / (seconds + 0.002)));
  EXPECT_LE(rate, static_cast<int32_t>(big.size()));
  EXPECT_EQ(s.TakeByteRate(), 0);
}

// Packets as the data link delivers them: to the session, which queues them
// for its recorder's thread; waits until that has written them.
void Deliver(CTavDVRHi35xx& s, uint32_t second) {
  auto v = Video(second);
  SamplePtr sample = MakeSample(v.data(), static_cast<uint32_t>(v.size()));
  s.GetSplitter()->Deliver(*sample, MEDIA_STREAM_PACKET);
  EXPECT_TRUE(orva::testing::WaitFor([&] { return s.RecordSettled(); })) << "the recorder does not write";
}

TEST_F(SessionDispatch, RecordingNeverReplacesAFile) {
  TempDir dir;
  const uint32_t t = static_cast<uint32_t>(MakeDvrTime(2024, 5, 6, 7, 8, 9));
  const std::string taken = dir.path + "/" + RecordingFileName(t);
  { std::ofstream(taken) << "older recording"; }

  ASSERT_TRUE(s.StartRecord(t, dir.path));
  EXPECT_TRUE(s.IsRecording());
  EXPECT_EQ(dir.Names().size(), 1u) << "the file is made at its first record";
  Deliver(s, t);
  std::ifstream in(taken);
  std::string kept((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(kept, "older recording");
  EXPECT_EQ(dir.Names(), (std::set<std::string>{RecordingFileName(t), RecordingFileName(t + 1)}));

  // A second start closes the running file; the next opens at its first record.
  ASSERT_TRUE(s.StartRecord(t, dir.path));
  Deliver(s, t);
  EXPECT_EQ(dir.Names().size(), 3u);
  EXPECT_EQ(rec.closed.size(), 1u);
  s.StopRecord();
  EXPECT_FALSE(s.IsRecording());
  EXPECT_EQ(rec.closed.size(), 2u);

  // No folder, or a file where the folder should be: refused at once.
  EXPECT_FALSE(s.StartRecord(t, dir.path + "/missing"));
  EXPECT_FALSE(s.StartRecord(t, taken));
  EXPECT_FALSE(s.IsRecording());
}

TEST_F(SessionDispatch, RollOverOpensTheNextFileAndReportsIt) {
  TempDir dir;
  const uint32_t t = static_cast<uint32_t>(MakeDvrTime(2024, 5, 6, 7, 0, 0));
  // Asked two seconds before the first record arrives (a loaded link).
  ASSERT_TRUE(s.StartRecord(t - 2, dir.path));
  Deliver(s, t);
  Deliver(s, t + 100);
  Deliver(s, t + 300);  // roll-over: the recorder closes and the session opens the next file
  EXPECT_EQ(dir.Names(), (std::set<std::string>{RecordingFileName(t), RecordingFileName(t + 300)}));
  Deliver(s, t + 301);  // notices reach the owner with the next packet
  ASSERT_EQ(rec.closed.size(), 1u);
  EXPECT_EQ(rec.closed[0].first, t);
  EXPECT_EQ(rec.closed[0].second, t + 100);
  // Each file is named and reported at the second of its first record.
  EXPECT_EQ(rec.opened, (std::vector<uint32_t>{t, t + 300}));
  s.StopRecord();
  EXPECT_EQ(rec.closed.size(), 2u);
}

TEST_F(SessionDispatch, NoticesNameTheSecondTheFileTook) {
  TempDir dir;
  const uint32_t t = static_cast<uint32_t>(MakeDvrTime(2024, 5, 6, 7, 0, 0));
  // Both names are taken: the first file and the rolled one move on a second.
  for (uint32_t taken : {t + 2, t + 302}) std::ofstream(dir.path + "/" + RecordingFileName(taken)) << "older";
  ASSERT_TRUE(s.StartRecord(t, dir.path));
  Deliver(s, t + 2);
  Deliver(s, t + 100);
  Deliver(s, t + 302);  // roll-over into t + 302's name, which is taken
  Deliver(s, t + 304);
  s.StopRecord();
  ASSERT_EQ(rec.closed.size(), 2u);
  EXPECT_EQ(rec.opened, (std::vector<uint32_t>{t + 3, t + 303}));
  EXPECT_EQ(rec.closed[0].first, t + 3);
  EXPECT_EQ(rec.closed[1].first, t + 303);
  for (const auto& c : rec.closed) EXPECT_TRUE(dir.Names().count(RecordingFileName(c.first))) << c.first;
}

void OnWriteErrorSeen(int, void* ctx, int error) { static_cast<std::vector<int>*>(ctx)->push_back(error); }

// A recording into dir/10.0.0.1 from 07:00:00, its first two seconds
// delivered; write errors land in errors. Its folder.
std::string RecordTwoSeconds(CTavDVRHi35xx& s, const TempDir& dir, uint32_t t, std::vector<int>* errors) {
  const std::string folder = dir.path + "/10.0.0.1";
  EXPECT_EQ(mkdir(folder.c_str(), 0755), 0);
  s.SetRecordWriteErrorCallback(&OnWriteErrorSeen, errors);
  EXPECT_TRUE(s.StartRecord(t, folder));
  Deliver(s, t);
  Deliver(s, t + 1);
  return folder;
}

TEST_F(SessionDispatch, AFolderDeletedUnderTheRecordingIsMadeAgainForANewFile) {
  TempDir dir;
  std::vector<int> errors;
  const uint32_t t = static_cast<uint32_t>(MakeDvrTime(2024, 5, 6, 7, 0, 0));
  const std::string folder = RecordTwoSeconds(s, dir, t, &errors);
  if (HasFailure()) return;
  ASSERT_EQ(std::system(("rm -rf '" + folder + "'").c_str()), 0);
  // The next second notices: the folder is back, with a recording from that second.
  Deliver(s, t + 2);
  Deliver(s, t + 3);
  EXPECT_EQ(dir.Names("10.0.0.1"), std::set<std::string>{RecordingFileName(t + 2)});
  EXPECT_EQ(rec.opened, (std::vector<uint32_t>{t, t + 2}));
  EXPECT_EQ(errors, std::vector<int>{ENOENT}) << "told once, as a removed folder";
  EXPECT_TRUE(rec.closed.empty()) << "the removed recording is not reported as closed";
  s.StopRecord();
  ASSERT_EQ(rec.closed.size(), 1u);
  EXPECT_EQ(rec.closed[0].first, t + 2);
  EXPECT_EQ(rec.closed[0].second, t + 3) << "the second of its last record";
}

// The folder gone at a change-over (its recording moved out first): made
// again where it was, and the next file goes there at once.
TEST_F(SessionDispatch, AFolderGoneAtAChangeOverIsMadeAgainForTheNextFile) {
  TempDir dir;
  std::vector<int> errors;
  const uint32_t t = static_cast<uint32_t>(MakeDvrTime(2024, 5, 6, 7, 0, 0));
  const std::string folder = RecordTwoSeconds(s, dir, t, &errors);
  if (HasFailure()) return;
  ASSERT_EQ(std::rename((folder + "/" + RecordingFileName(t)).c_str(), (dir.path + "/kept.rvw").c_str()), 0);
  ASSERT_EQ(rmdir(folder.c_str()), 0);
  Deliver(s, t + 300);
  Deliver(s, t + 301);
  EXPECT_TRUE(std::filesystem::exists(folder + "/" + RecordingFileName(t + 300)));
  EXPECT_EQ(rec.opened, (std::vector<uint32_t>{t, t + 300}));
  EXPECT_EQ(errors, std::vector<int>{ENOENT}) << "told once, as a removed folder";
  s.StopRecord();
}

// A folder that does not lie on the disk given: nothing is made there, and
// the failed start of the file is told as the disk gone.
TEST_F(SessionDispatch, NoFileIsMadeOffTheRecordDisk) {
  TempDir dir;
  RecordDisk elsewhere;
  ASSERT_EQ(TakeRecordDisk("/proc", &elsewhere), 0);
  std::vector<int> errors;
  s.SetRecordWriteErrorCallback(&OnWriteErrorSeen, &errors);
  const uint32_t t = static_cast<uint32_t>(MakeDvrTime(2024, 5, 6, 7, 0, 0));
  ASSERT_TRUE(s.StartRecord(t, dir.path, elsewhere));
  Deliver(s, t);
  Deliver(s, t + 1);
  EXPECT_TRUE(dir.Names().empty());
  EXPECT_EQ(errors, std::vector<int>{kRecordDiskAway});
  s.StopRecord();
}

namespace {
// An owner whose callbacks take its own (recursive) lock, as the main window's do.
struct LockingOwner {
  CriticalSection lock;
  std::atomic<int> notices{0};
  static void Opened(int, void* ctx, uint32_t) {
    auto* o = static_cast<LockingOwner*>(ctx);
    AutoLock g(o->lock);
    ++o->notices;
  }
  static void Closed(int, void* ctx, uint32_t, uint32_t) {
    auto* o = static_cast<LockingOwner*>(ctx);
    AutoLock g(o->lock);
    ++o->notices;
  }
};
}  // namespace

TEST(SessionRecording, StopUnderTheOwnersLockWhileTheLinkRollsOver) {
  TempDir dir;
  CTavDVRHi35xx s;
  LockingOwner owner;
  s.SetRecordFileOpenedCallback(&LockingOwner::Opened, &owner);
  s.SetRecordFileClosedCallback(&LockingOwner::Closed, &owner);
  const uint32_t t = static_cast<uint32_t>(MakeDvrTime(2024, 5, 6));
  std::atomic<bool> stop{false};
  std::thread link([&] {
    // Every packet crosses a roll length, so the recorder rolls over constantly.
    for (uint32_t i = 0; !stop; ++i) {
      auto v = Video(t + 300 * (i % 2000));
      SamplePtr sample = MakeSample(v.data(), static_cast<uint32_t>(v.size()));
      s.GetSplitter()->Deliver(*sample, MEDIA_STREAM_PACKET);
    }
  });
  for (int round = 0; round < 30; ++round) {
    AutoLock g(owner.lock);
    ASSERT_TRUE(s.StartRecord(t, dir.path));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    s.StopRecord();
  }
  {
    // A last round that lasts until the link has made a file.
    AutoLock g(owner.lock);
    const size_t before = dir.Names().size();
    ASSERT_TRUE(s.StartRecord(t, dir.path));
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (dir.Names().size() == before && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    s.StopRecord();
  }
  stop = true;
  link.join();
  EXPECT_GT(owner.notices.load(), 0);
}
