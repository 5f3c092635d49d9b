// The recording space guard: which pair goes, what stays, and the recclean tool
// on a real small file system.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/local/record_catalog.h"
#include "app/local/record_space_guard.h"
#include "config/tavqel_setting.h"
#include "core/protocol/packet.h"
#include "core/stream/dvr_file_recorder.h"
#include "core/stream/recording_format.h"
#include "platform/text_codec.h"
#include "tests/app/support/orphan_recording.h"
#include "tests/app/support/recording_reader.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/platform/support/run_shell.h"

namespace fs = std::filesystem;

namespace orva::testing {
namespace {

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Marks a file as last written at t (seconds of the computer's clock).
void WrittenAt(const std::string& path, int64_t t) {
  const timespec times[2] = {{t, 0}, {t, 0}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string SideText(int64_t start) {
  return "[RecordData]\nStartTime=" + std::to_string(start) + "\nEndTime=" + std::to_string(start + 300) +
         "\n[DVR]\nIP=10.0.0.1\nName=Shop\nPort=5000\nChannels=4\n";
}

class RecordGuardTest : public ::testing::Test {
 protected:
  RecordGuardTest() : tz_("TZ", "UTC") {
    tzset();
    root_ = profile_.folder() + "/rec";
    fs::create_directories(root_);
    store_ = std::make_unique<CTAVQELSetting>();
  }
  ~RecordGuardTest() override {
    SetFreeSpaceSource({});
    tzset();
  }

  // A pair in folder dvr: side file "<start>.ini" and its .rvw (bytes long),
  // written at `written` by the computer's clock (by default at its start).
  std::string AddPair(const std::string& dvr, int64_t start, bool withRvw = true, size_t bytes = 16,
                      int64_t written = 0) {
    const std::string folder = root_ + "/" + dvr;
    fs::create_directories(folder);
    const std::string side = folder + "/" + std::to_string(start) + ".ini";
    WriteFile(side, SideText(start));
    WrittenAt(side, written ? written : start);
    const std::string rvw = JoinRecordingPath(folder, RecordingFileName(static_cast<uint32_t>(start)));
    if (withRvw) {
      WriteFile(rvw, std::string(bytes, 'r'));
      WrittenAt(rvw, written ? written : start);
    }
    return rvw;
  }
  std::string Side(const std::string& dvr, int64_t start) {
    return root_ + "/" + dvr + "/" + std::to_string(start) + ".ini";
  }
  void FixFreeSpace(float gb) {
    SetFreeSpaceSource([gb](const std::string&, float* out) {
      *out = gb;
      return true;
    });
  }
  // Deletes until nothing is left; the side files in deletion order.
  std::vector<std::string> DeleteAll(std::vector<std::string>* kept = nullptr) {
    std::vector<std::string> order;
    CleanupPass pass;
    auto observe = [&](const CleanupEvent& e) {
      if (e.deleted) order.push_back(fs::path(e.side).filename().string());
      else if (kept) kept->push_back(fs::path(e.rvw).filename().string() + ": " + e.reason);
    };
    while (DeleteOldestRecording(root_, &pass, observe, store_.get())) {
    }
    return order;
  }

  ShellProfile profile_;
  ScopedEnv tz_;
  std::string root_;
  std::unique_ptr<CTAVQELSetting> store_;
};

TEST(FreeSpaceTest, WholeMegabytesOfTheWritableBlocks) {
  struct Case {
    uint64_t blocks, size;
    float gb;
  } cases[] = {
      {2621440, 4096, 10.0f},        // 10 GB
      {255, 4096, 0.0f},             // under one megabyte
      {2303, 4096, 8.0f / 1024},     // 8.99 MB: whole megabytes only
      {1ull << 40, 4096, 4194304.0f},  // 4 PB does not overflow
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(FreeSpaceFromBlocks(c.blocks, c.size), c.gb) << c.blocks;

  // A real folder is measured by what an ordinary user may write.
  ScratchFolder dir;
  struct statvfs v;
  ASSERT_EQ(::statvfs(dir.path().c_str(), &v), 0);
  float gb = -1;
  ASSERT_TRUE(GetFreeSpaceGB(dir.path(), &gb));
  EXPECT_NEAR(gb, FreeSpaceFromBlocks(v.f_bavail, v.f_frsize), 0.01);

  EXPECT_FALSE(GetFreeSpaceGB(dir.File("missing"), &gb));
  {
    ScopedEnv fail("ORVA_FREE_SPACE", "fail");
    EXPECT_FALSE(GetFreeSpaceGB(dir.path(), &gb));
  }
  {
    ScopedEnv forced("ORVA_FREE_SPACE", "9.99");
    ASSERT_TRUE(GetFreeSpaceGB(dir.path(), &gb));
    EXPECT_FLOAT_EQ(gb, 9.99f);
    EXPECT_FALSE(GetFreeSpaceGB(dir.File("missing"), &gb));
  }
}

TEST_F(RecordGuardTest, RecordedFirstAcrossFoldersWhateverTheNameOrder) {
  // In name order "1400000000.ini" comes before "999999999.ini".
  AddPair("10.0.0.1", 1400000000);
  AddPair("10.0.0.1", 999999999);
  AddPair("10.0.0.2", 1200000000);
  AddPair("10.0.0.3", 1000000000);
  // A recording without side file is never touched, however old.
  const std::string lone = JoinRecordingPath(root_ + "/10.0.0.3", RecordingFileName(500000000));
  WriteFile(lone, "old");

  EXPECT_EQ(DeleteAll(), (std::vector<std::string>{"999999999.ini", "1000000000.ini", "1200000000.ini",
                                                   "1400000000.ini"}));
  EXPECT_TRUE(fs::exists(lone));
  for (const char* dvr : {"10.0.0.1", "10.0.0.2", "10.0.0.3"})
    for (const auto& e : fs::directory_iterator(root_ + "/" + dvr))
      EXPECT_EQ(e.path().string(), lone) << "left behind";
}

// A DVR whose clock fell back to 2000 (a dead clock battery) on a full disk:
// its new recordings are named by that clock, yet the guard deletes in the
// order recorded, so older footage of every DVR goes first and the new
// recordings, the last recorded, go last (and stay as the newest of their DVR
// when the disk cannot be freed).
TEST_F(RecordGuardTest, RecordingsGoInTheOrderRecordedNeverByTheDvrsClock) {
  const int64_t now = 1797000000;  // the computer's clock while all was recorded
  const int64_t y2000 = 946684800;
  const size_t mb = 1 << 20;
  AddPair("10.0.0.1", now - 900, true, mb, now - 600);
  AddPair("10.0.0.1", now - 600, true, mb, now - 300);
  AddPair("10.0.0.2", now - 900, true, mb, now - 590);
  AddPair("10.0.0.2", now - 590, true, mb, now - 290);
  // 10.0.0.1 rebooted with its clock at 2000: two recordings since.
  const std::string fell1 = AddPair("10.0.0.1", y2000, true, mb, now - 100);
  const std::string fell2 = AddPair("10.0.0.1", y2000 + 100, true, mb, now);
  const std::string other = AddPair("10.0.0.2", now - 290, true, mb, now - 5);

  // The disk cannot be freed: only the room the next files need is made, and
  // the newest recording of each DVR stays; the fallen-back one is its DVR's newest.
  std::vector<std::string> order;
  auto observe = [&](const CleanupEvent& e) {
    if (e.deleted) order.push_back(fs::path(e.side).filename().string());
  };
  FixFreeSpace(0.0f);
  const GuardResult r = RunRecordSpaceGuard(root_, 10, observe, 5, store_.get());
  EXPECT_EQ(r.status, GuardResult::kUnreachable);
  EXPECT_EQ(r.deleted, 5);
  EXPECT_TRUE(fs::exists(fell2));
  EXPECT_TRUE(fs::exists(other));
  EXPECT_FALSE(fs::exists(fell1));
  // What is left goes in the order recorded too, the DVR's clock notwithstanding.
  for (const std::string& side : DeleteAll()) order.push_back(side);
  auto ini = [](int64_t t) { return std::to_string(t) + ".ini"; };
  EXPECT_EQ(order, (std::vector<std::string>{ini(now - 900), ini(now - 900), ini(now - 600), ini(now - 590), ini(y2000),
                                             ini(now - 290), ini(y2000 + 100)}));
}

TEST_F(RecordGuardTest, UnreadableAndZeroSideFilesArePassedOver) {
  const std::string folder = root_ + "/10.0.0.1";
  fs::create_directories(folder);
  WriteFile(folder + "/100.ini", "[RecordData]\nStartTime=0\n");
  fs::create_symlink(folder + "/nowhere", folder + "/200.ini");  // cannot be read
  WriteFile(folder + "/300.ini", "garbage without sections");
  const std::string rvw = AddPair("10.0.0.1", 1400000500);
  AddPair("10.0.0.2", 1400000900);

  EXPECT_EQ(DeleteAll(), (std::vector<std::string>{"1400000500.ini", "1400000900.ini"}));
  EXPECT_FALSE(fs::exists(rvw));
  for (const char* s : {"/100.ini", "/300.ini"}) EXPECT_TRUE(fs::exists(folder + s)) << s;
}

TEST_F(RecordGuardTest, RecordingHeldByTheRecorderStaysWholeAndTheNextOneGoes) {
  const std::string folder = root_ + "/10.0.0.1";
  fs::create_directories(folder);
  CTavDVRFileRecorder recorder;
  std::string held;
  ASSERT_TRUE(recorder.CreateInFolder(folder, 1300000000, nullptr, nullptr, nullptr, 0, &held));
  WriteFile(Side("10.0.0.1", 1300000000), SideText(1300000000));
  const std::string next = AddPair("10.0.0.2", 1300000100);
  // An absent .rvw: the side file still goes.
  AddPair("10.0.0.3", 1300000200, /*withRvw=*/false);

  std::vector<std::string> kept;
  EXPECT_EQ(DeleteAll(&kept), (std::vector<std::string>{"1300000100.ini", "1300000200.ini"}));
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0], fs::path(held).filename().string() + ": in use by the recorder");
  EXPECT_TRUE(fs::exists(held));
  EXPECT_TRUE(fs::exists(Side("10.0.0.1", 1300000000)));
  EXPECT_FALSE(fs::exists(next));

  recorder.Close();
  EXPECT_EQ(DeleteAll(), (std::vector<std::string>{"1300000000.ini"}));
  EXPECT_FALSE(fs::exists(held));
}

TEST_F(RecordGuardTest, OrphanRecordingsGetTheirSideFilesBackAndGoInTheOrderRecorded) {
  AddPair("10.0.0.1", 1400000000);
  CTavDVRFileRecorder closed, held;
  const std::string orphan = RecordOrphan(closed, root_ + "/10.0.0.2", 1300000000, 1300000020, 4);
  closed.Close();
  WrittenAt(orphan, 1300000020);
  const std::string writing = RecordOrphan(held, root_ + "/10.0.0.3", 1100000000, 1100000005, 16);
  const std::string unreadable = JoinRecordingPath(root_ + "/10.0.0.2", RecordingFileName(1200000000));
  WriteFile(unreadable, "not a recording");

  // Only the closed orphan gets one: the held one is the recorder's, the other cannot be read.
  EXPECT_EQ(RecoverSideFiles(root_), 1);
  RecordInfo info{};
  store_->ReadRecordInfo(FromUtf8(Side("10.0.0.2", 1300000000)).c_str(), &info);
  EXPECT_EQ(info.StartTime, 1300000000);
  EXPECT_EQ(info.EndTime, 1300000020);
  EXPECT_EQ(info.Channels, 4);
  EXPECT_EQ(std::u16string(info.Address), u"10.0.0.2");
  EXPECT_EQ(RecordingFilesOf(root_ + "/10.0.0.2", 1300000000).rvw, orphan);
  EXPECT_FALSE(fs::exists(Side("10.0.0.3", 1100000000)));
  EXPECT_FALSE(fs::exists(Side("10.0.0.2", 1200000000)));
  EXPECT_EQ(RecoverSideFiles(root_), 0) << "made once";

  // The recorder lets go: the next guard pass gives it its side file and then
  // deletes in the order recorded, the unreadable one untouched.
  held.Close();
  WrittenAt(writing, 1100000005);
  FixFreeSpace(10.5f);
  EXPECT_EQ(RunRecordSpaceGuard(root_, 10, {}, 5, store_.get()).deleted, 0);
  EXPECT_EQ(DeleteAll(), (std::vector<std::string>{"1100000000.ini", "1300000000.ini", "1400000000.ini"}));
  EXPECT_FALSE(fs::exists(writing));
  EXPECT_FALSE(fs::exists(orphan));
  EXPECT_TRUE(fs::exists(unreadable));
}

TEST_F(RecordGuardTest, RecordingNamesFollowTheTimeBreakdown) {
  // 2014-06-29 00:00:00: in a daylight-saving zone the name is one hour on.
  struct Case {
    const char* tz;
    const char* name;
  } cases[] = {{"UTC", "20140629-000000.rvw"}, {"Europe/Berlin", "20140629-010000.rvw"}};
  for (const Case& c : cases) {
    ScopedEnv tz("TZ", c.tz);
    tzset();
    const std::string folder = root_ + "/10.0.0.1";
    fs::create_directories(folder);
    WriteFile(folder + "/1404000000.ini", SideText(1404000000));
    WriteFile(folder + "/" + c.name, "x");
    EXPECT_EQ(DeleteAll(), std::vector<std::string>{"1404000000.ini"}) << c.tz;
    EXPECT_FALSE(fs::exists(folder + "/" + c.name)) << c.tz;
  }
}

TEST_F(RecordGuardTest, GuardPassDeletesAtMostFiveAndNothingWhenItCannotMeasure) {
  // 14 MB of recordings: enough to lift 9.99 GB over 10.
  for (int i = 0; i < 7; ++i) AddPair("10.0.0." + std::to_string(i % 2 + 1), 1400000000 + i * 300, true, 2 << 20);

  SetFreeSpaceSource([](const std::string&, float*) { return false; });
  GuardResult r = RunRecordSpaceGuard(root_, 10, {}, 5, store_.get());
  EXPECT_EQ(r.status, GuardResult::kQueryFailed);
  EXPECT_EQ(r.deleted, 0);

  FixFreeSpace(10.5f);
  r = RunRecordSpaceGuard(root_, 10, {}, 5, store_.get());
  EXPECT_EQ(r.status, GuardResult::kDone);
  EXPECT_EQ(r.deleted, 0);

  FixFreeSpace(9.99f);
  r = RunRecordSpaceGuard(root_, 10, {}, 5, store_.get());
  EXPECT_EQ(r.status, GuardResult::kDone);
  EXPECT_EQ(r.deleted, 5);
  // The 4 MB left cannot lift the measure to 10 GB: the rest is kept.
  r = RunRecordSpaceGuard(root_, 10, {}, 5, store_.get());
  EXPECT_EQ(r.status, GuardResult::kUnreachable);
  EXPECT_EQ(r.deleted, 0);
  EXPECT_FLOAT_EQ(r.freeGB, 9.99f);

  // The record folder gone: the measure fails before anything is looked at.
  SetFreeSpaceSource({});
  fs::remove_all(root_);
  EXPECT_EQ(RunRecordSpaceGuard(root_, 10, {}, 5, store_.get()).status, GuardResult::kQueryFailed);
}

// A recycle size the recordings cannot meet: the newest of each DVR and those
// closed for a full disk stay; older ones go only while the next files lack room.
TEST_F(RecordGuardTest, ARecycleSizeOutOfReachKeepsTheNewestAndMakesOnlyRoom) {
  const size_t mb = 1 << 20;
  std::vector<std::string> a;
  for (int i = 0; i < 4; ++i) a.push_back(AddPair("10.0.0.1", 1400000000 + i * 300, true, mb));
  const std::string only = AddPair("10.0.0.2", 1300000000, true, mb);  // older than all of a
  KeepRecordingClosedForFullDisk(a[1]);

  struct Case {
    float free;
    int deleted;
    std::vector<bool> left;  // a[0..3]
  } cases[] = {
      {1.0f, 0, {true, true, true, true}},    // room for the next files: nothing goes
      {0.0f, 2, {false, true, false, true}},  // no room: a[0] and a[2]; the kept and the newest stay
      {0.0f, 0, {false, true, false, true}},  // nothing more may go
  };
  for (const Case& c : cases) {
    FixFreeSpace(c.free);
    const GuardResult r = RunRecordSpaceGuard(root_, 10, {}, 5, store_.get());
    EXPECT_EQ(r.status, GuardResult::kUnreachable) << c.free;
    EXPECT_EQ(r.deleted, c.deleted) << c.free;
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(fs::exists(a[i]), c.left[i]) << c.free << " " << a[i];
    EXPECT_TRUE(fs::exists(only)) << "the only recording of a DVR";
  }
  // Within reach again (a small recycle size): oldest first, the kept one still stays.
  FixFreeSpace(0.0f);
  const GuardResult r = RunRecordSpaceGuard(root_, 0.0015, {}, 5, store_.get());
  EXPECT_EQ(r.status, GuardResult::kNothingToDelete);
  EXPECT_FALSE(fs::exists(only));
  EXPECT_FALSE(fs::exists(a[3]));
  EXPECT_TRUE(fs::exists(a[1]));
  EXPECT_TRUE(fs::exists(Side("10.0.0.1", 1400000300)));
}

// A .rvw that is a symbolic link to a file elsewhere goes with its side file:
// the link is removed, what it names is not.
TEST_F(RecordGuardTest, ALinkedRecordingGoesWithItsSideFile) {
  const std::string outside = profile_.folder() + "/elsewhere.rvw";
  WriteFile(outside, "recording kept elsewhere");
  const std::string rvw = AddPair("10.0.0.1", 1400000000, false);
  fs::create_symlink(outside, rvw);
  std::vector<std::string> kept;
  EXPECT_EQ(DeleteAll(&kept), std::vector<std::string>{"1400000000.ini"});
  EXPECT_TRUE(kept.empty());
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(rvw)));
  EXPECT_FALSE(fs::exists(Side("10.0.0.1", 1400000000)));
  EXPECT_TRUE(fs::exists(outside));
}

// A recording whose side file's path is longer than the settings store's path
// field (left by an older version) gets its side file, is listed with its real
// times and is cleaned in its turn.
TEST_F(RecordGuardTest, ARecordingUnderALongPathKeepsItsTimes) {
  const std::string longRoot = root_ + "/" + std::string(120, 'l') + "/" + std::string(120, 'm');
  const std::string folder = longRoot + "/10.0.0.1";
  CTavDVRFileRecorder recorder;
  const std::string rvw = RecordOrphan(recorder, folder, 1400000000, 1400000030, 4);
  recorder.Close();
  const std::string side = folder + "/1400000000.ini";
  ASSERT_GT(FromUtf8(side).size(), static_cast<size_t>(CTAVQELSetting::kPathSize));
  EXPECT_EQ(RecoverSideFiles(longRoot), 1);
  const std::vector<RecordingRow> rows = ListRecordings(folder, store_.get());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].rvw, rvw);
  EXPECT_EQ(rows[0].start, RecordListTime(1400000000));
  EXPECT_EQ(rows[0].end, RecordListTime(1400000030));
  std::vector<std::string> order;
  CleanupPass pass;
  EXPECT_TRUE(DeleteOldestRecording(longRoot, &pass, [&](const CleanupEvent& e) { order.push_back(e.rvw); },
                                    store_.get()));
  EXPECT_EQ(order, std::vector<std::string>{rvw});
  EXPECT_FALSE(fs::exists(rvw));
  EXPECT_FALSE(fs::exists(side));
}

std::string Recclean() { return std::string(ORVA_BIN_DIR) + "/recclean"; }

TEST_F(RecordGuardTest, RecCleanReportsAndExitStatus) {
  for (int i = 0; i < 7; ++i) AddPair("10.0.0.1", 1400000000 + i * 300, true, 2 << 20);
  int status = 0;

  std::string out = RunShell("ORVA_FREE_SPACE=fail " + Recclean() + " --path " + root_ + " --keep-free 10", &status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(out, "");
  RunShell("ORVA_FREE_SPACE=9.99 " + Recclean() + " --path " + root_ + "/missing --keep-free 10 2>/dev/null", &status);
  EXPECT_EQ(status, 2);
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ + "/10.0.0.1"), fs::directory_iterator()), 14);

  out = RunShell("ORVA_FREE_SPACE=9.99 " + Recclean() + " --path " + root_ + " --keep-free 10", &status);
  EXPECT_EQ(status, 0);
  std::istringstream lines(out);
  std::string line;
  int n = 0;
  while (std::getline(lines, line)) {
    const int64_t start = 1400000000 + n * 300;
    EXPECT_EQ(line, "deleted " + Side("10.0.0.1", start) + " " +
                        JoinRecordingPath(root_ + "/10.0.0.1", RecordingFileName(static_cast<uint32_t>(start))));
    ++n;
  }
  EXPECT_EQ(n, 5);

  // The two left cannot make 10 GB free: kept, and said so.
  out = RunShell("ORVA_FREE_SPACE=9.99 " + Recclean() + " --path " + root_ + " --keep-free 10 --passes 3 2>&1",
            &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "recclean: 9.99 GB free; deleting the recordings that may go cannot make 10 GB free in " + root_ +
                     ", the newest are kept\n");
  RunShell(Recclean() + " --path " + root_ + " --keep-free x 2>/dev/null", &status);
  EXPECT_EQ(status, 3);
}

// A 16 MB tmpfs in a private mount namespace: the guard meets a real limit.
TEST_F(RecordGuardTest, RecCleanOnASmallFileSystem) {
  int status = 0;
  RunShell("unshare -rm true 2>/dev/null", &status);
  if (status != 0) GTEST_SKIP() << "no private mount namespace (unshare -rm) here";

  const std::string mnt = profile_.folder() + "/mnt";
  fs::create_directories(mnt);
  std::ostringstream script;
  script << "set -e\nmount -t tmpfs -o size=16m none " << mnt << "\n";
  // Twelve 1 MB pairs in three folders; an older recording without side file.
  std::vector<int64_t> starts;
  for (int i = 0; i < 12; ++i) {
    const int64_t start = 1400000000 + (i % 3 == 1 ? 1000000 : 0) + i * 600;  // 10.0.0.2 a day on
    const std::string dvr = "10.0.0." + std::to_string(i % 3 + 1);
    script << "mkdir -p " << mnt << "/" << dvr << "\n"
           << "printf '" << "[RecordData]\\nStartTime=" << start
           << "\\nEndTime=" << start + 600 << "\\n' > " << mnt << "/" << dvr << "/" << start << ".ini\n"
           << "head -c 1048576 /dev/zero > " << mnt << "/" << dvr << "/"
           << RecordingFileName(static_cast<uint32_t>(start)) << "\n"
           // Written in this order, ten minutes apart, by the computer's clock.
           << "touch -d @" << 1700000000 + i * 600 << " " << mnt << "/" << dvr << "/"
           << RecordingFileName(static_cast<uint32_t>(start)) << "\n";
    starts.push_back(start);
  }
  // A 1.5e9 start sorts first by name in its folder although it is the newest.
  script << "printf '[RecordData]\\nStartTime=1500000000\\n' > " << mnt << "/10.0.0.3/1500000000.ini\n"
         << "head -c 1048576 /dev/zero > " << mnt << "/10.0.0.3/" << RecordingFileName(1500000000) << "\n"
         << "touch -d @1700009000 " << mnt << "/10.0.0.3/" << RecordingFileName(1500000000) << "\n";
  const std::string lone = RecordingFileName(1300000000);
  script << "head -c 1048576 /dev/zero > " << mnt << "/10.0.0.1/" << lone << "\n"
         << "set +e\n";
  for (int pass = 0; pass < 3; ++pass)
    script << Recclean() << " --path " << mnt << " --keep-free 0.008; echo \"pass $?\"\n";
  script << "df -B1 --output=avail " << mnt << " | tail -1\n"
         << "cd " << mnt << " && find . -type f | sort\n";
  const std::string file = profile_.folder() + "/tmpfs.sh";
  WriteFile(file, script.str());
  const std::string out = RunShell("TZ=UTC unshare -rm sh " + file + " 2>&1", &status);
  ASSERT_EQ(status, 0) << out;

  std::istringstream lines(out);
  std::string line;
  std::vector<std::string> deleted;
  std::vector<int> perPass;
  int current = 0;
  int64_t avail = -1;
  std::vector<std::string> left;
  while (std::getline(lines, line)) {
    if (line.rfind("deleted ", 0) == 0) {
      deleted.push_back(fs::path(line.substr(8, line.find(' ', 8) - 8)).filename().string());
      ++current;
    } else if (line.rfind("pass ", 0) == 0) {
      EXPECT_EQ(line, "pass 0");
      perPass.push_back(current);
      current = 0;
    } else if (line.rfind("./", 0) == 0) {
      left.push_back(line.substr(2));
    } else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) {
      avail = std::stoll(line);
    } else {
      ADD_FAILURE() << line;
    }
  }
  // 14 MB used, 2 free: eight pairs must go, five in the first pass.
  EXPECT_EQ(perPass, (std::vector<int>{5, 3, 0}));
  // In the order recorded (10.0.0.2's clock a day on notwithstanding).
  std::vector<std::string> expected;
  for (size_t i = 0; i < deleted.size() && i < starts.size(); ++i) expected.push_back(std::to_string(starts[i]) + ".ini");
  EXPECT_EQ(deleted.size(), 8u);
  EXPECT_EQ(deleted, expected);
  EXPECT_GE(avail, 9 << 20);
  // Every side file keeps its .rvw, every .rvw but the lone one its side file.
  int sides = 0;
  for (const std::string& f : left) {
    const std::string dir = fs::path(f).parent_path().string();
    if (f.ends_with(".ini")) {
      ++sides;
      const int64_t start = std::stoll(fs::path(f).stem().string());
      EXPECT_NE(std::find(left.begin(), left.end(), dir + "/" + RecordingFileName(static_cast<uint32_t>(start))),
                left.end()) << f;
    }
  }
  EXPECT_EQ(sides, 5);
  EXPECT_NE(std::find(left.begin(), left.end(), "10.0.0.1/" + lone), left.end());
  EXPECT_NE(std::find(left.begin(), left.end(), "10.0.0.3/1500000000.ini"), left.end());
  EXPECT_EQ(left.size(), 11u);
}


// A tmpfs with few files (inodes) and space free, filled by another
// program's small files: out of files is out of room, and the oldest
// recordings go, as for bytes, until new ones can be made. When deleting all
// that may go cannot give the 64, the newest are kept and only the next
// recording's files are made.
TEST_F(RecordGuardTest, TooFewFreeFilesWithSpaceFreeDeletesTheOldestUntilThereIsRoom) {
  int status = 0;
  RunShell("unshare -rm true 2>/dev/null", &status);
  if (status != 0) GTEST_SKIP() << "no private mount namespace (unshare -rm) here";
  struct Case {
    int givenBack;     // files the other program gives back
    int deletedPairs;  // the oldest recordings that go
    int64_t freeAfter;
  };
  // 60 + 12 files of recordings reach 64: two pairs go. 2 + 12 cannot: the
  // newest are kept and one pair gives the 4 files a folder's next recording needs.
  for (const Case c : {Case{60, 2, static_cast<int64_t>(kRecordMinFreeFiles)},
                       Case{2, 1, static_cast<int64_t>(kRecordFilesPerFolder)}}) {
    SCOPED_TRACE("given back " + std::to_string(c.givenBack));
    const std::string mnt = profile_.folder() + "/mnt" + std::to_string(c.givenBack);
    fs::create_directories(mnt);
    std::ostringstream script;
    script << "set -e\nmount -t tmpfs -o size=16m,nr_inodes=400 none " << mnt << "\n"
           << "mkdir -p " << mnt << "/10.0.0.1 " << mnt << "/other\n";
    std::vector<int64_t> starts;
    for (int i = 0; i < 6; ++i) {
      const int64_t start = 1400000000 + i * 600;
      script << "printf '[RecordData]\\nStartTime=" << start << "\\nEndTime=" << start + 600 << "\\n' > " << mnt
             << "/10.0.0.1/" << start << ".ini\n"
             << "head -c 4096 /dev/zero > " << mnt << "/10.0.0.1/" << RecordingFileName(static_cast<uint32_t>(start))
             << "\n";
      starts.push_back(start);
    }
    // The other program takes every file left, then gives some back, with
    // megabytes free.
    script << "set +e\ni=0\nwhile touch " << mnt << "/other/f$i 2>/dev/null; do i=$((i+1)); done\n"
           << "j=0\nwhile [ $j -lt " << c.givenBack << " ]; do rm " << mnt << "/other/f$j; j=$((j+1)); done\n"
           << "echo \"before $(stat -f -c %d " << mnt << ")\"\n"
           << Recclean() << " --path " << mnt << " --keep-free 0.001; echo \"pass $?\"\n"
           << "echo \"after $(stat -f -c %d " << mnt << ")\"\n"
           << "ls " << mnt << "/10.0.0.1 | wc -l | sed 's/^/left /'\n"
           << "df -B1 --output=avail " << mnt << " | tail -1\n";
    const std::string file = profile_.folder() + "/inodes" + std::to_string(c.givenBack) + ".sh";
    WriteFile(file, script.str());
    const std::string out = RunShell("TZ=UTC unshare -rm sh " + file + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream lines(out);
    std::string line;
    std::vector<std::string> deleted;
    int64_t before = -1, after = -1, avail = -1, left = -1;
    while (std::getline(lines, line)) {
      if (line.rfind("deleted ", 0) == 0) deleted.push_back(fs::path(line.substr(8, line.find(' ', 8) - 8)).filename());
      else if (line.rfind("before ", 0) == 0) before = std::stoll(line.substr(7));
      else if (line.rfind("after ", 0) == 0) after = std::stoll(line.substr(6));
      else if (line.rfind("left ", 0) == 0) left = std::stoll(line.substr(5));
      else if (line.rfind("pass ", 0) == 0) EXPECT_EQ(line, "pass 0");
      else if (!line.empty() && std::isdigit(static_cast<unsigned char>(line[0]))) avail = std::stoll(line);
      else ADD_FAILURE() << line;
    }
    EXPECT_EQ(before, c.givenBack) << out;
    EXPECT_GE(avail, 8 << 20) << "space was free all along";
    std::vector<std::string> oldest;
    for (int i = 0; i < c.deletedPairs; ++i) oldest.push_back(std::to_string(starts[i]) + ".ini");
    EXPECT_EQ(deleted, oldest) << out;
    EXPECT_GE(after, c.freeAfter) << out;
    // The rest stay, side files and recordings.
    EXPECT_EQ(left, 2 * (6 - c.deletedPairs)) << out;
  }
}

// Out of files, two DVR folders: the recording being written (held by the
// recorder, its side file not made yet for want of a file) is its folder's
// newest, so the one closed before it may go while the other folder's newest
// stays; and a folder whose DVR stopped, holding one recording, gives it up
// when nothing older can free the next recordings' files.
TEST_F(RecordGuardTest, OutOfFilesTheRecordingBeingWrittenIsItsFoldersNewest) {
  int status = 0;
  RunShell("unshare -rm true 2>/dev/null", &status);
  if (status != 0) GTEST_SKIP() << "no private mount namespace (unshare -rm) here";
  struct Rec {
    const char* folder;
    int64_t start;  // written at this second too
    bool held;      // being written: no side file, held by a recorder
  };
  struct Case {
    const char* what;
    std::vector<Rec> recs;
    int givenBack;
    std::vector<std::string> deleted;  // side files, in order
  };
  const int64_t t = 1400000000;
  const std::string a = "10.0.0.1", b = "10.0.0.2";
  const Case cases[] = {
      {"a's newest is being written",
       {{"10.0.0.1", t, false}, {"10.0.0.2", t + 10, false}, {"10.0.0.2", t + 20, false}, {"10.0.0.1", t + 30, false},
        {"10.0.0.1", t + 40, true}},
       2,
       {a + "/" + std::to_string(t) + ".ini", b + "/" + std::to_string(t + 10) + ".ini",
        a + "/" + std::to_string(t + 30) + ".ini"}},
      {"b stopped with one recording",
       {{"10.0.0.2", t, false}, {"10.0.0.1", t + 10, true}},
       6,
       {b + "/" + std::to_string(t) + ".ini"}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string mnt = profile_.folder() + "/held" + std::to_string(n);
    const std::string ready = profile_.folder() + "/held" + std::to_string(n) + ".ready";
    ++n;
    fs::create_directories(mnt);
    std::ostringstream script;
    script << "set -e\nmount -t tmpfs -o size=16m,nr_inodes=400 none " << mnt << "\n"
           << "mkdir -p " << mnt << "/" << a << " " << mnt << "/" << b << " " << mnt << "/other\n";
    std::string held;
    for (const Rec& r : c.recs) {
      const std::string dir = mnt + "/" + r.folder;
      const std::string rvw = dir + "/" + RecordingFileName(static_cast<uint32_t>(r.start));
      script << "head -c 4096 /dev/zero > " << rvw << "\ntouch -d @" << r.start << " " << rvw << "\n";
      if (r.held) {
        held = rvw;
        continue;
      }
      script << "printf '[RecordData]\\nStartTime=" << r.start << "\\nEndTime=" << r.start + 10 << "\\n' > " << dir
             << "/" << r.start << ".ini\ntouch -d @" << r.start << " " << dir << "/" << r.start << ".ini\n";
    }
    // The recorder's hold on the file being written, taken before the guard looks.
    script << "flock -x " << held << " sh -c 'touch " << ready << "; while [ -e " << ready
           << " ]; do sleep 0.05; done' >/dev/null 2>&1 &\n"
           << "while [ ! -e " << ready << " ]; do sleep 0.02; done\n"
           << "set +e\ni=0\nwhile touch " << mnt << "/other/f$i 2>/dev/null; do i=$((i+1)); done\n"
           << "j=0\nwhile [ $j -lt " << c.givenBack << " ]; do rm " << mnt << "/other/f$j; j=$((j+1)); done\n"
           << Recclean() << " --path " << mnt << " --keep-free 0.001; echo \"pass $?\"\n"
           << "rm " << ready << "\nwait\n";
    const std::string file = profile_.folder() + "/held" + std::to_string(n) + ".sh";
    WriteFile(file, script.str());
    const std::string out = RunShell("TZ=UTC unshare -rm sh " + file + " 2>&1", &status);
    ASSERT_EQ(status, 0) << out;
    std::istringstream lines(out);
    std::string line;
    std::vector<std::string> deleted;
    while (std::getline(lines, line)) {
      if (line.rfind("deleted ", 0) == 0) {
        const fs::path side = line.substr(8, line.find(' ', 8) - 8);
        deleted.push_back(side.parent_path().filename().string() + "/" + side.filename().string());
      } else if (line.rfind("pass ", 0) == 0) {
        EXPECT_EQ(line, "pass 0");
      }
    }
    EXPECT_EQ(deleted, c.deleted) << out;
  }
}

// Recordings named as ORVA names them in one zone (a zone in daylight saving
// names them an hour on), then recovered, listed and cleaned in another: each
// side file still finds its own recording, whatever the zone and season.
TEST_F(RecordGuardTest, RecordingsWrittenInOneZoneAreOnePairInEveryOther) {
  struct Zone {
    const char* tz;
    int64_t at;
    const char* what;
  };
  const Zone zones[] = {
      {"UTC", MakeDvrTime(2026, 7, 10, 12, 0, 0), "UTC"},
      {"Europe/Berlin", MakeDvrTime(2026, 7, 10, 12, 0, 0), "Berlin in July"},
      {"Europe/Berlin", MakeDvrTime(2026, 1, 10, 12, 0, 0), "Berlin in January"},
      {"Australia/Sydney", MakeDvrTime(2026, 12, 10, 12, 0, 0), "Sydney in December"},
      {"America/New_York", MakeDvrTime(2026, 7, 10, 12, 0, 0), "New York in July"},
  };
  const std::string folder = root_ + "/10.0.0.1";
  auto count = [&](const std::string& extension) {
    int n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) n += e.path().extension() == extension;
    return n;
  };
  for (const Zone& w : zones) {
    for (const Zone& r : zones) {
      SCOPED_TRACE(std::string(w.what) + " written, " + r.what + " read");
      fs::remove_all(folder);
      // An hour apart, so one's name can be the other's start read in another
      // zone; the last has lost its side file.
      const uint32_t s0 = static_cast<uint32_t>(w.at);
      const std::vector<uint32_t> starts = {s0, s0 + 3600, s0 + 3900, s0 + 7200};
      std::vector<std::string> rvws;
      {
        ScopedEnv tz("TZ", w.tz);
        tzset();
        for (size_t i = 0; i < starts.size(); ++i) {
          CTavDVRFileRecorder recorder;
          rvws.push_back(RecordOrphan(recorder, folder, starts[i], starts[i] + 20, 4));
          recorder.Close();
          if (i == 3) continue;
          RecordInfo info{};
          std::copy_n(u"10.0.0.1", 8, info.Address);
          info.StartTime = static_cast<int32_t>(starts[i]);
          info.EndTime = static_cast<int32_t>(starts[i] + 20);
          info.Channels = 4;
          store_->WriteRecordInfoIn(folder, info);
        }
      }
      ScopedEnv tz("TZ", r.tz);
      tzset();
      EXPECT_EQ(RecoverSideFiles(root_), 1) << "only the one without a side file gets one";
      EXPECT_EQ(RecoverSideFiles(root_), 0);
      EXPECT_EQ(count(".ini"), 4);

      // One row per recording, each its own, each readable from its start.
      const std::vector<RecordingRow> rows = ListRecordings(folder, store_.get());
      ASSERT_EQ(rows.size(), starts.size());
      for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].rvw, rvws[i]);
        const reader::RvwSeconds video = reader::ReadRvwSeconds(rows[i].rvw);
        EXPECT_TRUE(video.any) << rows[i].rvw << " does not play";
        const reader::SideTimes side = reader::ReadSideTimes(rows[i].side);
        EXPECT_EQ(side.start, video.first) << rows[i].side;
        EXPECT_EQ(side.end, video.last) << rows[i].side;
      }

      // recclean in the reading zone deletes each pair as it was written (a
      // kilobyte to keep free: within reach of what they hold).
      int status = 0;
      const std::string out = RunShell(std::string("TZ=") + r.tz + " ORVA_FREE_SPACE=0 " + Recclean() +
                                           " --path " + root_ + " --keep-free 0.000001 2>/dev/null",
                                       &status);
      std::string expected;
      for (size_t i = 0; i < starts.size(); ++i) expected += "deleted " + Side("10.0.0.1", starts[i]) + " " + rvws[i] + "\n";
      EXPECT_EQ(out, expected);
      EXPECT_EQ(status, 1) << "nothing more to delete";
      EXPECT_EQ(count(".ini") + count(".rvw"), 0);
    }
  }
}


TEST_F(RecordGuardTest, ASideFileThatStoppedShortEndsWithItsRecordingAtTheNextStart) {
  // Written at the recording's open, never again: the program was killed.
  const std::string folder = root_ + "/10.0.0.1";
  fs::create_directories(folder);
  WriteFile(Side("10.0.0.1", 1400000000),
            "[RecordData]\nStartTime=1400000000\nEndTime=1400000000\n[DVR]\nIP=10.0.0.1\nChannels=4\n");
  CTavDVRFileRecorder recorder;
  RecordOrphan(recorder, folder, 1400000000, 1400000010, 4);
  EXPECT_EQ(RecoverSideFiles(root_, true), 0);
  EXPECT_EQ(reader::ReadSideTimes(Side("10.0.0.1", 1400000000)).end, 1400000000) << "held by its recorder";
  recorder.Close();
  EXPECT_EQ(RecoverSideFiles(root_, true), 0);
  const reader::SideTimes side = reader::ReadSideTimes(Side("10.0.0.1", 1400000000));
  EXPECT_EQ(side.start, 1400000000);
  EXPECT_EQ(side.end, 1400000010);
}

// A closed recording of start..end whose last record was only half written
// after it (its writer ended mid-record); the size it had whole.
uintmax_t RecordTorn(const std::string& folder, uint32_t start, uint32_t end, std::string* path) {
  {
    CTavDVRFileRecorder ended;
    *path = RecordOrphan(ended, folder, start, end, 4);
  }
  const uintmax_t whole = fs::file_size(*path);
  std::ofstream tail(*path, std::ios::binary | std::ios::app);
  std::vector<char> half(40, 0);
  PutMagic(reinterpret_cast<uint8_t*>(half.data()), PKT_QVR);
  PutLe24(reinterpret_cast<uint8_t*>(half.data()) + 4, 88);
  tail.write(half.data(), static_cast<std::streamsize>(half.size()));
  return whole;
}

TEST_F(RecordGuardTest, TheRecordingTornLastIsMadeWholeThoughAStartedOneIsNewer) {
  // Killed while it recorded: its last record half written, its side file
  // written at its open and touched since; the next start records anew
  // before its repair looks.
  const std::string folder = root_ + "/10.0.0.1";
  std::string torn;
  const auto whole = RecordTorn(folder, 1400000000, 1400000010, &torn);
  WriteFile(Side("10.0.0.1", 1400000000),
            "[RecordData]\nStartTime=1400000000\nEndTime=1400000000\n[DVR]\nIP=10.0.0.1\nChannels=4\n");
  CTavDVRFileRecorder started;
  RecordOrphan(started, folder, 1400000100, 1400000101, 4);
  WriteFile(Side("10.0.0.1", 1400000100),
            "[RecordData]\nStartTime=1400000100\nEndTime=1400000100\n[DVR]\nIP=10.0.0.1\nChannels=4\n");

  EXPECT_EQ(RecoverSideFiles(root_, true), 0);
  EXPECT_EQ(fs::file_size(torn), whole) << "cut back to its last whole record";
  const reader::SideTimes side = reader::ReadSideTimes(Side("10.0.0.1", 1400000000));
  EXPECT_EQ(side.start, 1400000000);
  EXPECT_EQ(side.end, 1400000010);
  EXPECT_EQ(reader::ReadSideTimes(Side("10.0.0.1", 1400000100)).end, 1400000100) << "held by its recorder";
}

TEST_F(RecordGuardTest, ALoneRecordingTheDiskTookAwayIsMadeWholeOrRemovedAtTheNextStart) {
  // The disk went before their side files were written: one with its last
  // record half written, one made and never written to.
  const std::string folder = root_ + "/10.0.0.1";
  std::string torn;
  const auto whole = RecordTorn(folder, 1400000000, 1400000010, &torn);
  const std::string empty = JoinRecordingPath(folder, RecordingFileName(1400000100));
  WriteFile(empty, "");

  EXPECT_EQ(RecoverSideFiles(root_, true), 1);
  EXPECT_EQ(fs::file_size(torn), whole) << "cut back to its last whole record";
  const reader::SideTimes side = reader::ReadSideTimes(Side("10.0.0.1", 1400000000));
  EXPECT_EQ(side.start, 1400000000);
  EXPECT_EQ(side.end, 1400000010);
  EXPECT_FALSE(fs::exists(empty)) << "a recording that holds nothing is no recording";
  EXPECT_FALSE(fs::exists(Side("10.0.0.1", 1400000100)));
}

}  // namespace
}  // namespace orva::testing
