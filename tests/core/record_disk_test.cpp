// The record disk: recordings go only onto the file system the record path
// lay on when recording began. Tried in a mount namespace of the test's own
// thread, on an ext4 image on a loop device that is taken away (lazily
// unmounted), replaced by another file system, and mounted again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "core/protocol/packet.h"
#include "core/stream/dvr_file_recorder.h"
#include "core/stream/record_disk.h"
#include "core/stream/recording_format.h"
#include "tests/core/support/stream_fixtures.h"

namespace orva {
namespace {

using namespace orva::testing;
namespace fs = std::filesystem;

bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// What a command prints on its first line.
std::string Output(const std::string& command) {
  std::string out;
  if (FILE* p = ::popen((command + " 2>/dev/null").c_str(), "r")) {
    char buf[512];
    if (std::fgets(buf, sizeof buf, p)) out = buf;
    ::pclose(p);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

bool Empty(const std::string& folder) {
  std::error_code ec;
  return fs::is_empty(folder, ec) && !ec;
}

void Feed(CTavDVRFileRecorder& r, uint32_t second) {
  SamplePtr s = Sample(VideoPacket(0, second, second * 1000, true, 25, 300));
  r.Receive(s, MEDIA_STREAM_PACKET);
}

// What the recorder reported.
struct Reports {
  std::mutex lock;
  std::vector<int> errors;
  std::vector<uint32_t> closedLast;
  static void Error(void* self, int error) {
    auto* r = static_cast<Reports*>(self);
    std::lock_guard<std::mutex> g(r->lock);
    r->errors.push_back(error);
  }
  static void Closed(void* self, uint32_t, uint32_t last) {
    auto* r = static_cast<Reports*>(self);
    std::lock_guard<std::mutex> g(r->lock);
    r->closedLast.push_back(last);
  }
};

TEST(RecordDisk, AFolderRemovedFromThePlainDiskIsMadeAgainThere) {
  TempDir dir;
  const std::string root = dir / "Record", folder = root + "/127.0.0.1";
  RecordDisk disk;
  ASSERT_EQ(TakeRecordDisk(root, &disk), 0) << "the disk of a path not made yet is its nearest folder's";
  ASSERT_TRUE(MakeFoldersOnDisk(folder, disk));
  EXPECT_TRUE(fs::is_directory(folder));
  fs::remove_all(root);
  EXPECT_EQ(CheckRecordDisk(folder, disk), 0);
  EXPECT_TRUE(MakeFoldersOnDisk(folder, disk));
  EXPECT_TRUE(fs::is_directory(folder));
  // A file in the way is no folder.
  fs::remove_all(root);
  fs::create_directories(root);
  { std::ofstream(folder) << "x"; }
  EXPECT_FALSE(MakeFoldersOnDisk(folder, disk));
  EXPECT_EQ(errno, ENOTDIR);
}

TEST(RecordDisk, ADiskTakenAwayGetsNothingUnderItsMountPointAndIsKnownAgainWhenBack) {
  if (geteuid() != 0) GTEST_SKIP() << "mounts need root";
  if (!Shell("command -v mkfs.ext4")) GTEST_SKIP() << "mkfs.ext4 is not installed";
  TempDir dir;
  const std::string image = dir / "disk.img";
  fs::create_directories(dir / "disk");
  const std::string mnt = fs::canonical(dir / "disk").string();
  ASSERT_TRUE(Shell("truncate -s 16M '" + image + "' && mkfs.ext4 -q -F '" + image + "'"));
  const std::string root = mnt + "/Record", folder = root + "/127.0.0.1";
  std::string skip;
  // Mounts made here are seen by this thread (and what it starts) alone.
  std::thread inside([&] {
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
      skip = "no private mount namespace here";
      return;
    }
    const std::string mountDisk = "mount -o loop '" + image + "' '" + mnt + "'";
    if (!Shell(mountDisk)) {
      skip = "no loop device here";
      return;
    }
    RecordDisk disk;
    EXPECT_EQ(TakeRecordDisk(root, &disk), 0);
    EXPECT_EQ(disk.mountPoint, mnt);
    EXPECT_TRUE(MakeFoldersOnDisk(folder, disk));

    Reports reports;
    std::string rvw;
    int held = -1;
    {
      CTavDVRFileRecorder rec;
      rec.SetRollLength(kLiveRollLength);
      rec.SetRecordDisk(disk);
      rec.SetFlushEvery(kLiveFlushSeconds);
      rec.SetWriteErrorCallback(&Reports::Error, &reports);
      rec.SetFileClosedCallback(&Reports::Closed, &reports);
      auto qfh = BuildQfh();
      EXPECT_TRUE(rec.CreateInFolder(folder, 100, qfh.data(), nullptr, nullptr, 0, &rvw));
      for (uint32_t s = 100; s <= 105; ++s) Feed(rec, s);

      // Taken away while the file is open: the next second closes it where
      // it is, and nothing is made under the mount point. (What is held
      // keeps the old device, so the disk comes back on another, as a disk
      // put in again does.)
      held = ::open(mnt.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      EXPECT_GE(held, 0);
      EXPECT_TRUE(Shell("umount -l '" + mnt + "'"));
      EXPECT_EQ(CheckRecordDisk(folder, disk), kRecordDiskAway);
      Feed(rec, 106);
      EXPECT_FALSE(rec.IsOpen());
      {
        std::lock_guard<std::mutex> g(reports.lock);
        EXPECT_EQ(reports.errors, std::vector<int>{kRecordDiskAway});
        EXPECT_EQ(reports.closedLast, std::vector<uint32_t>{105});
      }
      EXPECT_FALSE(MakeFoldersOnDisk(folder, disk));
      EXPECT_EQ(errno, kRecordDiskAway);
      EXPECT_FALSE(rec.CreateInFolder(folder, 107, qfh.data(), nullptr, nullptr, 0));
      EXPECT_EQ(rec.lastError(), kRecordDiskAway);
      for (uint32_t s = 107; s <= 110; ++s) Feed(rec, s);
      EXPECT_TRUE(Empty(mnt)) << "made under the bare mount point";
    }

    // Another file system at its place is not the disk.
    EXPECT_TRUE(Shell("mount -t tmpfs none '" + mnt + "'"));
    EXPECT_EQ(CheckRecordDisk(folder, disk), kRecordDiskAway);
    EXPECT_FALSE(MakeFoldersOnDisk(folder, disk));
    EXPECT_TRUE(Empty(mnt));
    EXPECT_TRUE(Shell("umount '" + mnt + "'"));

    // Back at its place on another device: the disk again, and the
    // recording on it holds every second written before it went.
    const std::string device = Output("losetup -f --show '" + image + "'");
    EXPECT_FALSE(device.empty());
    // The old mount ends, writing what its journal holds.
    if (held >= 0) ::close(held);
    EXPECT_TRUE(Shell("mount '" + device + "' '" + mnt + "'"));
    RecordDisk back;
    EXPECT_EQ(TakeRecordDisk(mnt, &back), 0);
    EXPECT_NE(back.device, disk.device);
    EXPECT_EQ(CheckRecordDisk(folder, disk), 0);
    RecordingSpan span;
    EXPECT_TRUE(ReadRecordingSpan(rvw, &span)) << rvw;
    EXPECT_EQ(span.first, 100u);
    EXPECT_EQ(span.last, 105u);
    EXPECT_TRUE(Shell("umount '" + mnt + "'"));
    Shell("losetup -d '" + device + "'");
  });
  inside.join();
  if (!skip.empty()) GTEST_SKIP() << skip;
}

}  // namespace
}  // namespace orva
