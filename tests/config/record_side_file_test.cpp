// A recording's side file as the record disk's worker writes it: seen by
// others only whole, and written without holding up the settings of the
// window while the record disk does not answer.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "config/tavqel_setting.h"
#include "core/stream/recording_format.h"
#include "platform/atomic_file.h"
#include "tests/config/support/settings_fixture.h"

using namespace orva;
using namespace std::chrono_literals;
using orva::testing::SettingsTest;
namespace fs = std::filesystem;

namespace {

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

RecordInfo Info(const char16_t* name, const char16_t* address, int32_t port, int32_t start) {
  RecordInfo info;
  std::memset(&info, 0, sizeof(info));
  std::u16string_view(name).copy(info.Name, 127);
  std::u16string_view(address).copy(info.Address, 254);
  info.Port = port;
  info.StartTime = start;
  info.EndTime = start + 60;
  info.Channels = 16;
  return info;
}

// The scheduler state of a thread of this process ('R', 'S', 'D', ...).
char ThreadState(pid_t tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::stringstream text;
  text << in.rdbuf();
  const std::string s = text.str();
  const size_t close = s.rfind(')');
  return close == std::string::npos || close + 2 >= s.size() ? '?' : s[close + 2];
}

// Whether a thread or one of the disk helper processes it runs its disk
// calls in waits inside the kernel (as on a frozen file system).
bool WaitsOnDisk(pid_t tid) {
  if (ThreadState(tid) == 'D') return true;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::ifstream in(e.path() / "stat");
    std::stringstream text;
    text << in.rdbuf();
    const std::string st = text.str();
    const size_t close = st.rfind(')');
    if (close == std::string::npos || close + 2 >= st.size()) continue;
    int ppid = 0;
    if (std::sscanf(st.c_str() + close + 2, "%*c %d", &ppid) != 1) continue;
    if (ppid == ::getpid() && st[close + 2] == 'D') return true;
  }
  return false;
}

std::string g_side;
bool g_sideThereBefore = false;

bool NoteSideFile(const std::string&) {
  g_sideThereBefore = g_sideThereBefore || fs::exists(g_side);
  return true;
}

class RecordSideFile : public SettingsTest {};

// A reader on another thread or in another program (the record manager,
// the player) never meets a new side file that holds nothing yet: it
// appears with its keys in one step.
TEST_F(RecordSideFile, ANewOneAppearsWholeAndARewriteKeepsWhatElseItHolds) {
  auto store = OpenStore();
  const std::string folder = dir.File("rec/10.1.1.2");
  MakeFolders(folder);
  const RecordInfo info = Info(u"Gate", u"10.1.1.2", 80, 1700000000);
  g_side = RecordingFilesOf(folder, 1700000000).side;
  g_sideThereBefore = false;
  SetAtomicWriteHook(NoteSideFile);
  const bool written = store->WriteRecordInfoIn(folder, info);
  SetAtomicWriteHook(nullptr);
  ASSERT_TRUE(written);
  EXPECT_FALSE(g_sideThereBefore) << "the side file was there before its keys";
  EXPECT_EQ(Bytes(g_side), IniBytes({"[Version 1]", "[RecordData]", "StartTime=1700000000",
                                     "EndTime=1700000060", "[DVR]", "IP=10.1.1.2", "Name=Gate", "Port=80",
                                     "Channels=16"}));
  EXPECT_EQ(store->RecordInfoPath(), FromUtf8(g_side));

  // A rewrite (the recording closed) changes its keys in place.
  {
    std::ofstream(g_side, std::ios::app) << std::string("[\0N\0o\0t\0e\0]\0\r\0\n\0", 16);
  }
  RecordInfo closed = info;
  closed.EndTime = 1700000300;
  std::u16string(u" Gate ").copy(closed.Name, 127);
  ASSERT_TRUE(store->WriteRecordInfoIn(folder, closed));
  EXPECT_EQ(Bytes(g_side), IniBytes({"[Version 1]", "[RecordData]", "StartTime=1700000000",
                                     "EndTime=1700000300", "[DVR]", "IP=10.1.1.2", "Name=\" Gate \"",
                                     "Port=80", "Channels=16", "[Note]"}));
  RecordInfo back{};
  CTAVQELSetting::ReadRecordFile(FromUtf8(g_side).c_str(), &back);
  EXPECT_EQ(std::memcmp(&back, &closed, sizeof(closed)), 0);

  // A folder that is not there: nothing written, and said so.
  EXPECT_FALSE(store->WriteRecordInfoIn(dir.File("rec/gone"), info));
  EXPECT_FALSE(fs::exists(dir.File("rec/gone")));
}

// The record disk frozen (every write waits, as on a disk that hangs) while
// its worker writes a side file: the window's settings calls still answer
// at once, and the side file is written whole once the disk answers.
TEST_F(RecordSideFile, AWriteToAHungRecordDiskHoldsUpNoOtherSettingsCall) {
  if (::geteuid() != 0) GTEST_SKIP() << "loop devices, fsfreeze and mount namespaces need root";
  for (const char* tool : {"mkfs.ext4", "fsfreeze"})
    if (!Shell(std::string("command -v ") + tool)) GTEST_SKIP() << tool << " is not installed";
  auto store = OpenStore();
  const std::string image = dir.File("disk.img");
  const std::string mnt = dir.File("disk");
  MakeFolders(mnt);
  ASSERT_TRUE(Shell("truncate -s 16M '" + image + "' && mkfs.ext4 -q -F '" + image + "'"));
  const std::string folder = mnt + "/Record/10.1.1.2";
  const RecordInfo info = Info(u"Gate", u"10.1.1.2", 80, 1700000000);

  std::mutex m;
  std::condition_variable cv;
  bool blocked = false, answered = false;
  std::string skip, sideBytes;
  std::atomic<bool> wrote{false};
  // Mounts made here are seen by this thread (and the threads it starts) alone.
  std::thread inside([&] {
    auto tell = [&](const std::string& why) {
      std::lock_guard<std::mutex> g(m);
      skip = why;
      blocked = true;
      cv.notify_all();
    };
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return tell("no private mount namespace here");
    if (!Shell("mount -o loop '" + image + "' '" + mnt + "'")) return tell("no loop device here");
    MakeFolders(folder);
    if (!Shell("fsfreeze -f '" + mnt + "'")) {
      Shell("umount '" + mnt + "'");
      return tell("this file system cannot be frozen");
    }
    std::atomic<pid_t> tid{0};
    std::thread writer([&] {
      tid = static_cast<pid_t>(::syscall(SYS_gettid));
      wrote = store->WriteRecordInfoIn(folder, info);
    });
    // The writer waits inside the frozen file system.
    const auto until = std::chrono::steady_clock::now() + 20s;
    while ((tid == 0 || !WaitsOnDisk(tid)) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(5ms);
    const bool hung = tid != 0 && WaitsOnDisk(tid);
    {
      std::unique_lock<std::mutex> g(m);
      if (!hung) skip = "the writer never waited on the frozen disk";
      blocked = true;
      cv.notify_all();
      // The disk answers once the window's calls are done (or they have
      // waited far past their bound).
      if (hung) cv.wait_for(g, 6s, [&] { return answered; });
    }
    Shell("fsfreeze -u '" + mnt + "'");
    writer.join();
    std::ifstream in(RecordingFilesOf(folder, 1700000000).side, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    sideBytes = text.str();
    Shell("umount '" + mnt + "'");
  });

  {
    std::unique_lock<std::mutex> g(m);
    cv.wait(g, [&] { return blocked; });
  }
  if (!skip.empty()) {
    inside.join();
    if (skip == "the writer never waited on the frozen disk") FAIL() << skip;
    GTEST_SKIP() << skip;
  }
  // What REC off and a tool window ask of the settings meanwhile.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(store->SetValue(SETTING_AUTO_CONNECT, 0, 0, 1));
  DvrEntry e = Dvr(u"Yard", u"10.0.0.9", 80, u"admin", u"", 4);
  EXPECT_TRUE(store->SetValue(SETTING_DVR_ADD, 0, 0, &e));
  EXPECT_EQ(store->GetValue(SETTING_DVR_COUNT, 0, 0, nullptr), 1);
  char16_t path[CTAVQELSetting::kPathSize];
  store->GetRecordPath(path);
  const std::string local = RecordingFilesOf(dir.File("data"), 7).side;
  MakeFolders(dir.File("data"));
  EXPECT_TRUE(store->WriteRecordInfoIn(dir.File("data"), Info(u"Hall", u"10.1.1.3", 81, 7)));
  RecordInfo back{};
  store->ReadRecordInfo(FromUtf8(local).c_str(), &back);
  EXPECT_EQ(back.Port, 81);
  const auto took = std::chrono::steady_clock::now() - start;
  {
    std::lock_guard<std::mutex> g(m);
    answered = true;
    cv.notify_all();
  }
  inside.join();
  EXPECT_LT(took, 2s) << "the settings waited "
                      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms for the record disk";
  // Written whole once the disk answered.
  EXPECT_TRUE(wrote);
  EXPECT_EQ(sideBytes, IniBytes({"[Version 1]", "[RecordData]", "StartTime=1700000000", "EndTime=1700000060",
                                 "[DVR]", "IP=10.1.1.2", "Name=Gate", "Port=80", "Channels=16"}));
}

}  // namespace
