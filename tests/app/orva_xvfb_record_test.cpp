// The real orva on a private X server, recording as operators break it: killed
// during record all, a record disk that fills, REC clicked on and off quickly.
// What is checked is on disk, read back here by a reader of the test's own,
// and on the screen.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QRegularExpression>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <thread>
#include <sstream>

#include "app/local/record_catalog.h"
#include "app/shell/main_record.h"
#include "core/protocol/packet.h"
#include "core/stream/dvr_file_recorder.h"
#include "config/tavqel_setting.h"
#include "core/stream/recording_format.h"
#include "platform/text_codec.h"
#include "tests/app/support/loop_disk.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orphan_recording.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/record_files.h"
#include "tests/app/support/recording_reader.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/sim_process.h"
#include "tests/app/support/x_clipboard.h"
#include "tests/app/support/x_session.h"
#include "tests/standins/dvrsim/sim_media.h"
#include "tests/standins/h264gen/h264gen.h"

namespace fs = std::filesystem;

namespace orva::testing {
namespace {

using namespace std::chrono_literals;


// A side file as the test reads it: UTF-16LE with its mark, or 8-bit.
using Side = orva::testing::reader::SideTimes;
const auto ReadSide = orva::testing::reader::ReadSideTimes;

// Waits up to 60 s for a recording under root that holds `seconds` seconds;
// its path, or empty.
std::string WaitForRecordingOf(const std::string& root, uint32_t seconds) {
  std::string found;
  WaitFor([&] {
    for (const auto& [path, size] : RvwSizes(root))
      if (const Rvw r = ReadRvw(path); r.last >= r.first + seconds) found = path;
    return !found.empty();
  }, 60s);
  return found;
}

// Events of the folders, in the order they happened.
class FolderWatch {
 public:
  FolderWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~FolderWatch() {
    if (fd_ >= 0) close(fd_);
  }
  void Add(const std::string& folder, uint32_t mask) {
    const int wd = inotify_add_watch(fd_, folder.c_str(), mask);
    ASSERT_GE(wd, 0) << folder;
    folders_[wd] = folder;
  }
  // Reads what has come: (mask, path) pairs.
  std::vector<std::pair<uint32_t, std::string>> Take(std::chrono::milliseconds wait) {
    std::vector<std::pair<uint32_t, std::string>> out;
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return out;
    alignas(inotify_event) char buf[16384];
    ssize_t n;
    while ((n = read(fd_, buf, sizeof buf)) > 0) {
      for (char* at = buf; at < buf + n;) {
        auto* e = reinterpret_cast<inotify_event*>(at);
        if (e->len) out.emplace_back(e->mask, folders_[e->wd] + "/" + e->name);
        at += sizeof(inotify_event) + e->len;
      }
    }
    return out;
  }

 private:
  int fd_;
  std::map<int, std::string> folders_;
};

class OrvaRecordOnX : public OrvaOnXTest {
 protected:
  void SetUp() override {
    OrvaOnXTest::SetUp();
    if (IsSkipped()) return;
    root = profile.folder() + "/data/oRVA/Record";
    poll = std::chrono::milliseconds(100);
  }
  void Seed(std::initializer_list<std::pair<std::string, SimDvr*>> dvrs, int channels) {
    for (const auto& [address, sim] : dvrs)
      ASSERT_GE(profile.AddDvr("DVR " + address, address, sim->sim.Port(), "admin", "", channels), 0);
    ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
    profile.SetAutoConnect(1);
  }
  // orva (under prlimit when a file-size limit is given), with live video in
  // its first tile when a 16-channel DVR comes first.
  // smallDisk: a folder that orva sees as a file system of its own (a private
  // mount namespace; mount: what is mounted there, a 1 MB tmpfs unless said);
  // the test reads it through /proc/PID/root.
  void StartOrva(long fileSizeLimit = 0, bool firstTileVideo = true, const std::string& smallDisk = {},
                 const std::string& mount = "-t tmpfs -o size=1m none") {
    const std::string program = std::string(ORVA_BIN_DIR) + "/orva";
    if (!smallDisk.empty()) {
      orva = x.Spawn("unshare", {"-m", "--propagation", "private", "sh", "-c",
                                 "mount " + mount + " '" + smallDisk + "' && exec '" + program + "'"});
    } else if (fileSizeLimit) {
      // Ignored here, ignored in orva: its writes fail with EFBIG instead of ending it.
      signal(SIGXFSZ, SIG_IGN);
      orva = x.Spawn("prlimit", {"--fsize=" + std::to_string(fileSizeLimit), program});
      signal(SIGXFSZ, SIG_DFL);
    } else {
      orva = x.Spawn(program, {});
    }
    ASSERT_GT(orva, 0);
    if (firstTileVideo) {
      ASSERT_TRUE(WaitFor([&] { return Near(x.Grab().pixel(TilePoint(0)), h264gen::ChannelColour(1)); }, 40s))
          << "no live video";
    }
    ASSERT_TRUE(MainWindowShown(40s)) << "no main window";
  }
  // Waits until orva is logged in to each DVR, then switches REC on.
  bool RecordOnceConnected(std::initializer_list<const SimDvr*> dvrs) {
    return EachAdmitted(dvrs, 60s) && ToggleRec(true);
  }
  void KillOrva() {
    kill(orva, SIGKILL);
    WaitExit(orva, 10s);
    orva = -1;
  }
  int ErrorBoxes() {
    std::string out;
    if (x.XdoTool({"search", "--onlyvisible", "--name", "^Error$"}, &out) != 0) return 0;
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
  }

  // What a window shows: a grab of its place and size.
  QImage WindowLook(const std::string& id) {
    std::string geometry;
    if (x.XdoTool({"getwindowgeometry", id}, &geometry) != 0) return {};
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)[^G]*Geometry: (\\d+)x(\\d+)"))
            .match(QString::fromStdString(geometry));
    if (!m.hasMatch()) return {};
    return x.Grab(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), m.captured(4).toInt());
  }
  // The recordings of folder whose side file names them, by .rvw path.
  std::map<std::string, Side> SidesOf(const std::string& folder) {
    std::map<std::string, Side> out;
    for (const auto& [path, size] : RvwSizes(folder)) {
      uint32_t start = 0;
      if (RecordingSecondOfName(fs::path(path).filename().string(), &start))
        out[path] = ReadSide(folder + "/" + std::to_string(start) + ".ini");
    }
    return out;
  }

  // The boxes of the recycle size.
  size_t SpaceBoxes() { return Windows("^Record disk space$").size(); }
  // Answers every shown box of that title with its default button.
  void DismissBoxes(const std::string& title) {
    for (const std::string& id : Windows(title)) {
      x.XdoTool({"windowfocus", "--sync", id});
      x.XdoTool({"key", "Return"});
    }
    ASSERT_TRUE(WaitFor([&] { return Windows(title).empty(); }, 10s)) << "a box " << title << " stays";
  }
  // The .rvw files of the folders not in before.
  std::map<std::string, uintmax_t> NewRecordings(const std::vector<std::string>& folders,
                                                  const std::map<std::string, uintmax_t>& before) {
    std::map<std::string, uintmax_t> out;
    for (const std::string& folder : folders)
      for (const auto& [path, size] : RvwSizes(folder))
        if (!before.count(path)) out[path] = size;
    return out;
  }
  // Waits until a recording that is not in before grows in each folder.
  bool NewRecordingGrowsIn(const std::vector<std::string>& folders, const std::map<std::string, uintmax_t>& before,
                           std::chrono::seconds limit) {
    std::map<std::string, uintmax_t> seen;
    std::set<std::string> growing;
    return WaitFor([&] {
      for (const auto& [path, size] : NewRecordings(folders, before)) {
        if (seen.count(path) && size > seen[path]) growing.insert(fs::path(path).parent_path().string());
        seen[path] = size;
      }
      return growing.size() == folders.size();
    }, limit);
  }
  // Each recording listed (listed again while waiting) begins with its
  // header block (and is whole, with whole: a recording whose disk was pulled
  // may end in a record cut short), and its side file names it and ends at its
  // last video or audio record; waits up to 10 s for the last side-file writes.
  void ExpectSideFilesEnd(const std::function<std::vector<std::string>()>& recordings, bool whole) {
    std::string wrong;
    WaitFor([&] {
      wrong.clear();
      for (const std::string& path : recordings()) {
        const Rvw r = ReadRvw(path);
        uint32_t start = 0;
        RecordingSecondOfName(fs::path(path).filename().string(), &start);
        const Side side = ReadSide(fs::path(path).parent_path().string() + "/" + std::to_string(start) + ".ini");
        if ((whole && !r.whole) || !r.startsWithQfh) wrong += path + " is torn\n";
        else if (!side.read) wrong += "no side file for " + path + "\n";
        else if (side.start != start || side.end != r.last)
          wrong += path + " spans " + std::to_string(r.first) + "-" + std::to_string(r.last) + ", its side file " +
                   std::to_string(side.start) + "-" + std::to_string(side.end) + "\n";
      }
      return wrong.empty();
    }, 10s);
    EXPECT_EQ(wrong, "");
  }
  void ExpectSideFilesEndWithTheirRecordings(const std::vector<std::string>& folders) {
    ExpectSideFilesEnd([&] {
      std::vector<std::string> out;
      for (const auto& [path, size] : NewRecordings(folders, {})) out.push_back(path);
      return out;
    }, true);
  }
  void ExpectSideFilesEndWith(const std::map<std::string, uintmax_t>& recordings) {
    ExpectSideFilesEnd([&] {
      std::vector<std::string> out;
      for (const auto& [path, size] : recordings) out.push_back(path);
      return out;
    }, false);
  }

  // An ext4 image of size megabytes for a record disk that orva mounts in
  // its own mount namespace at mnt; why it cannot be had here, or empty.
  std::string MakeExt4Disk(int megabytes) {
    if (geteuid() != 0) return "loop devices need root";
    if (!InPath("mkfs.ext4") || !InPath("nsenter")) return "mkfs.ext4 or nsenter is not installed";
    image = profile.folder() + "/disk.img";
    mnt = profile.folder() + "/disk";
    fs::create_directories(mnt);
    if (MakeExt4Image(image, megabytes) != 0) return "no ext4 image can be made";
    if (std::system(("unshare -m sh -c \"mount -o loop '" + image + "' '" + mnt + "'\" 2>/dev/null").c_str()) != 0)
      return "no loop device or private mount namespace here";
    profile.SetOption("RecordPath=" + mnt);
    return {};
  }
  // orva on the disk; disk: where the test reads it.
  void StartOrvaOnDisk() {
    StartOrva(0, false, mnt, "-o loop '" + image + "'");
    disk = "/proc/" + std::to_string(orva) + "/root" + mnt;
  }
  // The disk in orva's mount namespace.
  NsDisk OrvasDisk() const { return {orva, mnt}; }
  // Shut down and detached lazily: a pulled disk.
  void PullDisk() {
    ASSERT_TRUE(OrvasDisk().ShutDown()) << "the disk does not shut down";
    DetachDisk();
  }
  void DetachDisk() { ASSERT_EQ(OrvasDisk().Detach(), 0); }
  void PutDiskBack() { ASSERT_EQ(OrvasDisk().Mount(image), 0); }
  // The text of the one box captioned Error once it holds every piece (up
  // to limit); its window in *id.
  std::string ErrorBoxSaying(const std::vector<std::string>& says, std::chrono::seconds limit, std::string* id) {
    std::string text;
    WaitFor([&] {
      const std::vector<std::string> boxes = Windows("^Error$");
      if (boxes.size() != 1) return false;
      *id = boxes[0];
      text = CopyBoxText(x, boxes[0], 5s);
      return std::all_of(says.begin(), says.end(), [&](const std::string& piece) { return text.find(piece) != std::string::npos; });
    }, limit);
    return text;
  }
  // The line of a DVR in the boxes that name several ("DVR <address> (<folder>)").
  std::string DvrLine(const std::string& address, int text = 9852) const {
    return EnglishText(text).arg(QString::fromStdString("DVR " + address), QString::fromStdString(mnt + "/" + address)).toStdString();
  }
  // The one box captioned Error once it tells that the record disk is gone
  // and names every DVR at addresses as stopped: its text, its window in *id.
  std::string DiskGoneBox(const std::vector<std::string>& addresses, std::string* id) {
    std::vector<std::string> says = {EnglishText(9861).toStdString(),
                                     EnglishText(9862).arg(QString::fromStdString(mnt)).toStdString()};
    for (const std::string& address : addresses) says.push_back(DvrLine(address) + "\n");
    const std::string told = ErrorBoxSaying(says, 30s, id);
    for (const std::string& piece : says) EXPECT_NE(told.find(piece), std::string::npos) << piece << "\nin:\n" << told;
    return told;
  }
  // What the line of a DVR that records again ends in.
  static std::string RecordsAgain() {
    const QString line = EnglishText(9867);
    return line.mid(line.indexOf(QStringLiteral("%2)")) + 3).toStdString();
  }
  // Nothing appears under the bare mount point, which the test's namespace
  // sees, for the time given.
  void ExpectBareMountPointStaysEmpty(std::chrono::seconds time) {
    const auto until = std::chrono::steady_clock::now() + time;
    while (std::chrono::steady_clock::now() < until) {
      std::error_code ec;
      ASSERT_TRUE(fs::is_empty(mnt, ec)) << "recorded under the bare mount point";
      std::this_thread::sleep_for(250ms);
    }
  }

  ScopedEnv tz{"TZ", "UTC"};
  ShellProfile profile;
  std::string root;
  std::string image, mnt, disk;  // an ext4 record disk
};

TEST_F(OrvaRecordOnX, KilledDuringRecordAllItsRecordingIsListedAndAnOrphanIsCleanedInItsTurn) {
  SimDvr dvr;
  Seed({{"127.0.0.1", &dvr}}, 16);
  StartOrva();
  ASSERT_TRUE(ToggleRec(true));
  const std::string folder = root + "/127.0.0.1";
  // Ten seconds of the DVR's own time in the recording, then kill -9.
  std::string rvw;
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& [path, size] : RvwSizes(root)) {
      const Rvw r = ReadRvw(path);
      if (r.last >= r.first + 10) rvw = path;
    }
    return !rvw.empty();
  }, 60s)) << "no recording of 10 s";
  KillOrva();

  // Every .rvw has its side file: StartTime names it, EndTime is near its last record.
  int recordings = 0;
  uint32_t orphanStart = 0;
  for (const auto& [path, size] : RvwSizes(root)) {
    ++recordings;
    uint32_t start = 0;
    ASSERT_TRUE(RecordingSecondOfName(fs::path(path).filename().string(), &start)) << path;
    const std::string side = fs::path(path).parent_path().string() + "/" + std::to_string(start) + ".ini";
    const Side s = ReadSide(side);
    ASSERT_TRUE(s.read) << "no side file " << side;
    EXPECT_EQ(s.start, start);
    const Rvw r = ReadRvw(path);
    EXPECT_TRUE(r.startsWithQfh) << path;
    EXPECT_GE(s.end, s.start);
    EXPECT_LE(static_cast<int64_t>(r.last) - s.end, 60) << path;
    if (path == rvw) orphanStart = start;
  }
  ASSERT_NE(orphanStart, 0u);

  // Its side file lost: an orphan. Two recordings of another DVR, one
  // recorded before it, one after (written now).
  ASSERT_EQ(recordings, 1) << "ten seconds make one file";
  ASSERT_TRUE(fs::remove(folder + "/" + std::to_string(orphanStart) + ".ini"));
  const std::string other = root + "/192.168.7.9";
  fs::create_directories(other);
  std::vector<std::string> expectedOrder;
  for (const int64_t start : {int64_t{orphanStart} - 1000, int64_t{orphanStart} + 1000}) {
    std::ofstream(other + "/" + std::to_string(start) + ".ini")
        << "[RecordData]\nStartTime=" << start << "\nEndTime=" << start + 300 << "\n[DVR]\nIP=192.168.7.9\n";
    std::ofstream(RecordingFilesOf(other, static_cast<uint32_t>(start)).rvw) << "recording";
  }
  {
    const timespec before[2] = {{std::time(nullptr) - 1000, 0}, {std::time(nullptr) - 1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, RecordingFilesOf(other, orphanStart - 1000).rvw.c_str(), before, 0), 0);
  }
  expectedOrder = {RecordingFilesOf(other, orphanStart - 1000).rvw, rvw, RecordingFilesOf(other, orphanStart + 1000).rvw};

  // The next start lists it in the record manager: the first DVR row, its first recording.
  // About 100 kB short of the recycle size: within reach of what the three hold.
  ScopedEnv lowSpace("ORVA_FREE_SPACE", "9.9999");
  StartOrva();
  std::string id;
  QPoint at;
  ASSERT_TRUE(OpenRecordManager(&id, &at)) << "no record manager";
  EXPECT_TRUE(FirstRecordingListed(at)) << "the orphan is not listed";
  EXPECT_TRUE(fs::exists(folder + "/" + std::to_string(orphanStart) + ".ini"));
  x.XdoTool({"windowfocus", "--sync", id});
  x.XdoTool({"key", "Escape"});
  ASSERT_TRUE(WaitFor([&] { return !FindWindow("Local recordings", &id, &at); }, 10s));

  // Recording with too little free space: the guard deletes in the order recorded, the orphan in its turn.
  FolderWatch watch;
  watch.Add(folder, IN_DELETE);
  watch.Add(other, IN_DELETE);
  ASSERT_TRUE(ToggleRec(true));
  std::vector<std::string> deleted;
  const auto end = std::chrono::steady_clock::now() + 30s * kWaitScale;
  while (deleted.size() < 3 && std::chrono::steady_clock::now() < end)
    for (const auto& [mask, path] : watch.Take(500ms))
      if (path.ends_with(".rvw")) deleted.push_back(path);
  EXPECT_EQ(deleted, expectedOrder);
}

TEST_F(OrvaRecordOnX, AFullRecordDiskIsToldOnceAndLeavesBothFilesValid) {
  SimDvr a, b;
  Seed({{"127.0.0.1", &a}, {"127.1", &b}}, 4);  // both the loopback, each a folder
  constexpr long kLimit = 1 << 20;
  StartOrva(kLimit, false);
  // Record all takes once the DVRs are connected; each .rvw is then closed at the limit.
  ASSERT_TRUE(RecordOnceConnected({&a, &b})) << "record all does not take";
  const std::vector<std::string> folders = {root + "/127.0.0.1", root + "/127.1"};
  ASSERT_TRUE(WaitFor([&] { return fs::exists(folders[0]) && fs::exists(folders[1]); }, 20s)) << [&] {
    std::string tree;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(profile.folder(), ec)) tree += e.path().string() + "\n";
    return tree;
  }();
  FolderWatch watch;
  for (const std::string& f : folders) watch.Add(f, IN_CLOSE_WRITE);
  std::set<std::string> closedIn;
  const auto end = std::chrono::steady_clock::now() + 120s * kWaitScale;
  while (closedIn.size() < 2 && std::chrono::steady_clock::now() < end)
    for (const auto& [mask, path] : watch.Take(500ms))
      if (path.ends_with(".rvw")) closedIn.insert(fs::path(path).parent_path().string());
  ASSERT_EQ(closedIn.size(), 2u) << "the recordings did not reach the limit";

  // One message for both DVRs.
  ASSERT_TRUE(WaitFor([&] { return ErrorBoxes() >= 1; }, 10s)) << "nothing told";
  const auto quiet = std::chrono::steady_clock::now() + 2s;
  while (std::chrono::steady_clock::now() < quiet) {
    EXPECT_EQ(ErrorBoxes(), 1);
    std::this_thread::sleep_for(200ms);
  }

  // A file-size limit leaves the disk writable: recording goes on in new files.
  EXPECT_TRUE(WaitFor([&] { return RvwSizes(folders[0]).size() >= 2 && RvwSizes(folders[1]).size() >= 2; }, 30s))
      << "recording does not go on";
  DismissBoxes("^Error$");
  ASSERT_TRUE(ToggleRec(false));
  for (const std::string& folder : folders)
    for (const auto& [path, size] : RvwSizes(folder)) EXPECT_LE(size, static_cast<uintmax_t>(kLimit)) << path;
  ExpectSideFilesEndWithTheirRecordings(folders);
}

// A 2 MB record disk that a foreign file fills with two DVRs on it: one box
// names both, the side file of each closed recording ends at its last record,
// and once the foreign file is deleted both record again in new files without
// REC pressed again.
TEST_F(OrvaRecordOnX, OnAFullDiskOneBoxNamesEveryStoppedDvrAndRecordingResumesOnceThereIsRoom) {
  if (std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no private mount namespace here";
  SimDvr a, b;
  Seed({{"127.0.0.1", &a}, {"127.1", &b}}, 4);
  const std::string mnt = profile.folder() + "/small";
  fs::create_directories(mnt);
  profile.SetOption("RecordPath=" + mnt);
  StartOrva(0, false, mnt, "-t tmpfs -o size=2m none");
  const std::string disk = "/proc/" + std::to_string(orva) + "/root" + mnt;
  const std::string foreign = disk + "/foreign";
  std::ofstream(foreign, std::ios::binary) << std::string(1536 << 10, 'f');
  std::error_code ec;
  ASSERT_EQ(fs::file_size(foreign, ec), 1536u << 10) << "cannot write onto orva's disk";
  ASSERT_TRUE(RecordOnceConnected({&a, &b})) << "record all does not take";
  const std::vector<std::string> folders = {disk + "/127.0.0.1", disk + "/127.1"};

  ASSERT_TRUE(WaitFor([&] { return ErrorBoxes() >= 1; }, 120s)) << "the full disk is not told";
  const std::vector<std::string> boxes = Windows("^Error$");
  ASSERT_EQ(boxes.size(), 1u);
  const std::string told = CopyBoxText(x, boxes[0]);
  EXPECT_NE(told.find(EnglishText(9850).toStdString()), std::string::npos) << told;
  for (const std::string dvr : {"127.0.0.1", "127.1"})
    EXPECT_NE(told.find("DVR " + dvr + " (" + mnt + "/" + dvr + ")"), std::string::npos) << told;
  EXPECT_NE(told.find(EnglishText(9853).toStdString()), std::string::npos) << told;
  // What it closed is whole and its side file ends at its last record.
  const auto closed = NewRecordings(folders, {});
  for (const std::string& folder : folders) ASSERT_EQ(RvwSizes(folder).size(), 1u) << folder;
  ExpectSideFilesEndWithTheirRecordings(folders);

  // Room again: each DVR records into a new file, and the closed ones stay.
  ASSERT_TRUE(fs::remove(foreign));
  ASSERT_TRUE(NewRecordingGrowsIn(folders, closed, 90s)) << "recording does not start again";
  for (const auto& [path, size] : closed) EXPECT_EQ(fs::file_size(path, ec), size) << path;
  // The box, still open, says so.
  auto line = [&](const std::string& dvr, int text) {
    return EnglishText(text).arg(QString::fromStdString("DVR " + dvr), QString::fromStdString(mnt + "/" + dvr)).toStdString();
  };
  std::string id;
  std::string again = ErrorBoxSaying({line("127.0.0.1", 9867), line("127.1", 9867)}, 20s, &id);
  EXPECT_EQ(id, boxes[0]);
  EXPECT_NE(again.find(line("127.1", 9867)), std::string::npos) << again;

  // The new recordings fill the disk again: told in the same box, brought up
  // to date.
  const std::string full = ErrorBoxSaying({line("127.0.0.1", 9852) + "\n", line("127.1", 9852) + "\n"}, 120s, &id);
  EXPECT_EQ(full.find(RecordsAgain()), std::string::npos) << "the second fill is not told:\n" << full;
  EXPECT_EQ(id, boxes[0]) << "a second box stacked on the open one";
  EXPECT_EQ(ErrorBoxes(), 1);

  // Closed, and room made again by hand: the third fill brings a new box.
  DismissBoxes("^Error$");
  DismissBoxes("^Record disk space$");
  for (const auto& [path, size] : closed) {
    uint32_t start = 0;
    ASSERT_TRUE(RecordingSecondOfName(fs::path(path).filename().string(), &start));
    fs::remove(path);
    fs::remove(fs::path(path).parent_path() / (std::to_string(start) + ".ini"));
  }
  const std::string third = ErrorBoxSaying({EnglishText(9850).toStdString(), line("127.0.0.1", 9852), line("127.1", 9852)}, 120s, &id);
  EXPECT_NE(id, boxes[0]);
  EXPECT_EQ(third.find(RecordsAgain()), std::string::npos) << third;

  // Off: every recording's side file ends at its last record.
  DismissBoxes("^Error$");
  DismissBoxes("^Record disk space$");
  ASSERT_TRUE(ToggleRec(false));
  ExpectSideFilesEndWithTheirRecordings(folders);
}

// The DVR killed and started again while every channel records: its new
// session asks again for the audio of the channels recorded, and the new
// recording holds that audio. The DVR has 16 channels, its entry 4 (its
// count grew since the entry was made): audio of those 4 only is asked, at
// REC on and at the new login, and recorded beside their video.
TEST_F(OrvaRecordOnX, ADvrStartedAgainIsAskedForTheAudioOfItsRecordedChannelsAndItsNewRecordingHoldsIt) {
  auto dvr = std::make_unique<SimDvr>();
  Seed({{"127.0.0.1", dvr.get()}}, 4);
  StartOrva(0, false);
  ASSERT_TRUE(RecordOnceConnected({dvr.get()})) << "record all does not take";
  auto requests = [&] {
    std::vector<uint32_t> out;
    for (const auto& c : dvr->Logged(cmd::TA_CMDPKG_SETAUDIOCHANNELS)) out.push_back(static_cast<uint32_t>(c.param));
    return out;
  };
  constexpr uint32_t kRecorded = 0x000F;
  ASSERT_TRUE(WaitFor([&] {
    const auto r = requests();
    return std::find(r.begin(), r.end(), kRecorded) != r.end();
  }, 10s)) << "REC on does not ask for the audio of the 4 channels recorded";
  const std::string folder = root + "/127.0.0.1";
  ASSERT_FALSE(WaitForRecordingOf(folder, 2).empty()) << "no recording of 2 s";
  const auto before = RvwSizes(folder);
  dvrsim::SimConfig again;
  again.port = dvr->sim.Port();
  dvr.reset();
  dvr = std::make_unique<SimDvr>(again);
  ASSERT_EQ(dvr->sim.Port(), again.port) << "the port is taken";

  ASSERT_TRUE(WaitFor([&] { return !requests().empty(); }, 60s)) << "orva does not come back";
  for (const uint32_t mask : requests()) EXPECT_EQ(mask, kRecorded) << "an audio request of the new session";
  std::string rvw;
  EXPECT_TRUE(WaitFor([&] {
    for (const auto& [path, size] : NewRecordings({folder}, before))
      if (reader::ReadRvwSeconds(path).audioRecords >= 8) rvw = path;
    return !rvw.empty();
  }, 60s)) << "no new recording with audio";
  // Nor does a later request ask for other channels.
  for (const uint32_t mask : requests()) EXPECT_EQ(mask, kRecorded);
  // Read back: audio of the recorded channels only (a sound record's mask
  // of channels), beside their video.
  std::set<int> video;
  uint32_t audio = 0;
  const std::string b = reader::FileBytes(rvw);
  reader::ForEachRecord(b, [&](size_t at, uint32_t length) {
    if (length < 24) return;
    if (b.compare(at, 3, "QVR") == 0) video.insert(static_cast<uint8_t>(b[at + 9]));
    if (b.compare(at, 3, "QAR") == 0) audio |= reader::LeAt(b, at + 8, 2);
  });
  EXPECT_EQ(video, (std::set<int>{0, 1, 2, 3})) << rvw;
  EXPECT_EQ(audio, kRecorded) << "the audio recorded beside the 4 channels' video in " << rvw;
}

// Four DVRs recording onto an ext4 disk that is pulled (shut down, lazily
// unmounted) and put back at the same place three times, REC untouched: the
// box after each pull names every DVR (the first dismissed, the second left
// open and brought up to date by the third); nothing is ever written under
// the bare mount point; each DVR records onto the returned disk within 20 s;
// the recording open at a pull holds all but its last few seconds there, and
// every side file ends at its recording's last second.
TEST_F(OrvaRecordOnX, ARecordDiskPulledThreeTimesIsRecordedOntoAgainEachTimeAndNeverUnderItsMountPoint) {
  if (const std::string why = MakeExt4Disk(96); !why.empty()) GTEST_SKIP() << why;
  SimDvr a, b, c, d;
  // Four names of the loopback, each a folder.
  const std::vector<std::string> addresses = {"127.0.0.1", "127.1", "127.0.1", "127.000.000.001"};
  Seed({{addresses[0], &a}, {addresses[1], &b}, {addresses[2], &c}, {addresses[3], &d}}, 4);
  ScopedEnv roomy("ORVA_FREE_SPACE", "100");  // no recycle-size box in the way
  StartOrvaOnDisk();
  std::vector<std::string> folders;
  for (const std::string& address : addresses) folders.push_back(disk + "/" + address);
  ASSERT_TRUE(RecordOnceConnected({&a, &b, &c, &d})) << "record all does not take";
  for (const std::string& folder : folders) ASSERT_FALSE(WaitForRecordingOf(folder, 3).empty()) << folder;

  std::string keptOpen;  // the box left open at the second pull
  for (int pull = 0; pull < 3; ++pull) {
    SCOPED_TRACE("pull " + std::to_string(pull + 1));
    // The newest recording of each DVR, once it holds some seconds, and its
    // last second as the disk goes.
    std::map<std::string, uint32_t> open;
    ASSERT_TRUE(WaitFor([&] {
      open.clear();
      for (const std::string& folder : folders) {
        const auto in = RvwSizes(folder);
        if (in.empty()) return false;
        const Rvw r = ReadRvw(in.rbegin()->first);
        if (r.last < r.first + 8) return false;
        open[in.rbegin()->first] = r.last;
      }
      return true;
    }, 60s)) << "a DVR does not record";
    const auto before = NewRecordings(folders, {});
    PullDisk();

    std::string id;
    const std::string told = DiskGoneBox(addresses, &id);
    EXPECT_EQ(told.find(RecordsAgain()), std::string::npos) << told;
    if (pull == 2) {
      EXPECT_EQ(id, keptOpen) << "a second box stacked on the open one";
    }
    ExpectBareMountPointStaysEmpty(5s);
    if (pull == 0) DismissBoxes("^Error$");
    if (pull == 1) keptOpen = id;

    PutDiskBack();
    EXPECT_TRUE(NewRecordingGrowsIn(folders, before, 20s)) << "recording does not start again on the returned disk";
    for (const auto& [path, last] : open) {
      const Rvw r = ReadRvw(path);
      EXPECT_TRUE(r.startsWithQfh) << path;
      EXPECT_GE(r.last + 5, last) << path << " lost more than its last few seconds";
    }
    std::error_code ec;
    EXPECT_TRUE(fs::is_empty(mnt, ec));
    if (pull == 1) {
      // The open box says each records again.
      std::vector<std::string> again;
      for (const std::string& address : addresses) again.push_back(DvrLine(address, 9867));
      std::string same;
      ErrorBoxSaying(again, 20s, &same);
      EXPECT_EQ(same, keptOpen);
    }
  }
  EXPECT_EQ(ErrorBoxes(), 1);
  DismissBoxes("^Error$");
  ASSERT_TRUE(ToggleRec(false));
  ExpectSideFilesEndWith(NewRecordings(folders, {}));
}

// Two DVRs recording 10-second files (a short roll length) on an ext4 disk
// detached while their files are open and change over: the box
// names both, says that what was recorded is kept and that recording resumes
// once the disk is back, and so it is: nothing is recorded meanwhile (nor
// after one DVR's link drops and comes back), the
// recordings are on the returned disk as they were, each DVR records there
// again, and every side file ends at its recording's last second without a
// restart.
TEST_F(OrvaRecordOnX, ADiskDetachedAtAChangeOverIsToldAsItIsAndItsSideFilesEndWithTheirRecordingsOnceBack) {
  if (const std::string why = MakeExt4Disk(256); !why.empty()) GTEST_SKIP() << why;
  // Small pictures, few a second: the disk is small.
  dvrsim::SimConfig small;
  small.fps = 5;
  small.width = 176;
  small.height = 144;
  SimDvr a(small), b(small);
  const std::vector<std::string> addresses = {"127.0.0.1", "127.1"};
  Seed({{addresses[0], &a}, {addresses[1], &b}}, 4);
  ScopedEnv roomy("ORVA_FREE_SPACE", "100");
  ScopedEnv roll("ORVA_RECORD_ROLL_SECONDS", "10");
  StartOrvaOnDisk();
  const std::vector<std::string> folders = {disk + "/" + addresses[0], disk + "/" + addresses[1]};
  ASSERT_TRUE(RecordOnceConnected({&a, &b})) << "record all does not take";
  // Each has changed over once.
  ASSERT_TRUE(WaitFor([&] { return RvwSizes(folders[0]).size() >= 2 && RvwSizes(folders[1]).size() >= 2; }, 90s))
      << "no change-over";
  const auto before = NewRecordings(folders, {});
  DetachDisk();
  const auto detached = std::chrono::steady_clock::now();

  std::string id;
  const std::string told = DiskGoneBox(addresses, &id);
  EXPECT_EQ(told.find(EnglishText(9540).section(QLatin1Char('%'), 0, 0).toStdString()), std::string::npos) << told;
  // Several change-overs' time away, and a DVR whose link drops and comes
  // back meanwhile: nothing is recorded anywhere.
  ASSERT_GE(a.sim.CloseAll(), 1);
  ExpectBareMountPointStaysEmpty(std::chrono::seconds(20) -
                                 std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - detached));

  PutDiskBack();
  // Kept: every recording made before is there, as large as it was seen.
  for (const auto& [path, size] : before) {
    std::error_code ec;
    EXPECT_GE(fs::file_size(path, ec), size) << path;
    EXPECT_TRUE(ReadRvw(path).whole) << path;
  }
  EXPECT_TRUE(NewRecordingGrowsIn(folders, before, 20s)) << "recording does not start again on the returned disk";
  // Without a restart, the side files of what was recorded before end with it.
  std::map<std::string, uintmax_t> finished;
  for (const auto& [path, size] : NewRecordings(folders, {}))
    if (before.count(path)) finished[path] = size;
  ExpectSideFilesEndWith(finished);
  EXPECT_EQ(ErrorBoxes(), 1);
}

// REC clicked the moment the window shows, three times: the press is kept
// (REC stays lit and the DVR is recorded once connected) or refused with a
// box that says why; never undone in silence.
TEST_F(OrvaRecordOnX, RecPressedAsTheWindowAppearsIsKeptOrRefusedWithAWord) {
  SimDvr dvr;
  Seed({{"127.0.0.1", &dvr}}, 4);
  const std::string folder = root + "/127.0.0.1";
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round + 1));
    const auto before = RvwSizes(root);
    StartOrva(0, false);
    ClickRecAndLeave();
    bool lit = false;
    std::vector<std::string> refused;
    ASSERT_TRUE(WaitFor([&] {
      lit = RecLook() != normalRec;
      refused = Windows("^ORVA$");
      return lit || !refused.empty();
    }, 20s)) << "REC neither lit nor refused";
    if (!refused.empty()) {
      EXPECT_FALSE(lit);
      EXPECT_NE(CopyBoxText(x, refused[0]).find(EnglishText(9868).toStdString()), std::string::npos);
    } else {
      EXPECT_TRUE(NewRecordingGrowsIn({folder}, before, 60s)) << "REC lit, nothing recorded";
      EXPECT_NE(RecLook(), normalRec) << "REC went off by itself";
      EXPECT_EQ(ErrorBoxes(), 0);
    }
    KillOrva();
  }
}

// A DVR whose pictures and sound stop while its link lives, REC on: once
// nothing of it was recorded for the quiet time, the record-stop box names it
// and why, its link kept; when its pictures come again its recording grows
// and the box, still open, says it records again.
TEST_F(OrvaRecordOnX, ADvrWhosePicturesStopWhileRecordingIsToldAndThenSaidToRecordAgain) {
  ProxiedDvr dvr;
  std::string why;
  ASSERT_TRUE(dvr.Start(&why)) << why;
  ASSERT_GE(profile.AddDvr("DVR Quiet", "127.0.0.1", dvr.proxy.Port(), "admin", "", 4), 0);
  ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
  profile.SetAutoConnect(1);
  StartOrva(0, false);
  ASSERT_TRUE(ToggleRec(true));
  const std::string folder = root + "/127.0.0.1";
  ASSERT_FALSE(WaitForRecordingOf(folder, 3).empty()) << "no recording of 3 s";

  ASSERT_TRUE(dvr.Spoil("nopictures"));
  ASSERT_TRUE(WaitFor([&] { return dvr.Diverted() >= 1; }, 10s));
  const auto stopped = std::chrono::steady_clock::now();
  const std::string line =
      EnglishText(9863).arg(QStringLiteral("DVR Quiet"), QString::fromStdString(folder)).arg(kRecordQuietSeconds).toStdString();
  std::string id;
  const std::string told =
      ErrorBoxSaying({line, EnglishText(9865).toStdString()}, std::chrono::seconds(kRecordQuietSeconds) + 30s, &id);
  ASSERT_NE(told.find(line), std::string::npos) << "the quiet DVR is not told:\n" << told;
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(kRecordQuietSeconds - 1))
      << "told before the quiet time";
  EXPECT_EQ(dvr.Diverted(), 1) << "the link was lost";
  EXPECT_NE(RecLook(), normalRec) << "REC went off";
  const auto quiet = RvwSizes(folder);

  ASSERT_TRUE(dvr.Spoil("pass"));
  EXPECT_TRUE(WaitFor([&] { return RvwSizes(folder) != quiet; }, 30s)) << "recording does not go on";
  std::string same;
  const std::string again = ErrorBoxSaying({line + " " + EnglishText(9866).toStdString()}, 30s, &same);
  EXPECT_NE(again.find(EnglishText(9866).toStdString()), std::string::npos) << again;
  EXPECT_EQ(same, id) << "a second box stacked on the open one";
  EXPECT_EQ(ErrorBoxes(), 1);
}

TEST_F(OrvaRecordOnX, FortyQuickRecOnOffCyclesNoRecordingGrowsAfterOff) {
  SimDvr dvr;
  Seed({{"127.0.0.1", &dvr}}, 16);
  StartOrva();
  std::mt19937 random(20261214);
  std::uniform_int_distribution<int> onFor(200, 600);  // milliseconds
  for (int cycle = 0; cycle < 40; ++cycle) {
    // On: a new recording appears at once (the DVR sends video).
    const auto before = RvwSizes(root);
    ClickRecAndLeave();
    ASSERT_TRUE(WaitFor([&] {
      const auto now = RvwSizes(root);
      for (const auto& [path, size] : now)
        if (!before.count(path)) return true;
      return false;
    }, 10s)) << "cycle " << cycle << ": no recording starts";
    std::this_thread::sleep_for(std::chrono::milliseconds(onFor(random)));
    ASSERT_TRUE(ToggleRec(false)) << "cycle " << cycle << ": REC does not look off";
    // From here, for 3 s, no .rvw grows and none appears.
    const auto off = RvwSizes(root);
    const auto until = std::chrono::steady_clock::now() + 3s;
    while (std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(250ms);
      ASSERT_EQ(RvwSizes(root), off) << "cycle " << cycle << ": a recording goes on after off";
    }
  }
}


TEST_F(OrvaRecordOnX, TheDvrFolderRemovedWhileRecordingIsMadeAgainAndToldOnce) {
  SimDvr dvr;
  Seed({{"127.0.0.1", &dvr}}, 16);
  StartOrva();
  ASSERT_TRUE(ToggleRec(true));
  const std::string folder = root + "/127.0.0.1";
  const std::string before = WaitForRecordingOf(folder, 3);
  ASSERT_FALSE(before.empty()) << "no recording of 3 s";
  std::error_code ec;
  fs::remove_all(folder, ec);
  ASSERT_FALSE(ec) << ec.message();

  // Within 40 s a recording is being written there again.
  std::map<std::string, uintmax_t> seen;
  std::string again;
  ASSERT_TRUE(WaitFor([&] {
    const auto now = RvwSizes(folder);
    for (const auto& [path, size] : now)
      if (seen.count(path) && size > seen[path]) again = path;
    seen = now;
    return !again.empty();
  }, 40s)) << "nothing is recorded in " << folder << " again";

  // Told once, in the words of the record folder's loss.
  ASSERT_TRUE(WaitFor([&] { return ErrorBoxes() >= 1; }, 10s)) << "nothing told";
  const std::vector<std::string> boxes = Windows("^Error$");
  ASSERT_EQ(boxes.size(), 1u);
  // Compared with the same text in a box of the programs' own, shown apart
  // from it and each grabbed while it has the focus.
  const QString expected = EnglishText(9540).arg(QString::fromStdString(folder));
  ASSERT_FALSE(expected.isEmpty());
  x.XdoTool({"mousemove", "--sync", std::to_string(W / 2), "5"});
  const QImage first = WindowLook(boxes[0]);
  ASSERT_FALSE(first.isNull());
  x.XdoTool({"windowmove", "--sync", boxes[0], "0", std::to_string(H - first.height())});
  const pid_t reference = x.Spawn(std::string(ORVA_BIN_DIR) + "/boxshow", {"Error", expected.toStdString()});
  ASSERT_GT(reference, 0);
  std::string shown;
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& id : Windows("^Error$"))
      if (id != boxes[0]) shown = id;
    return !shown.empty();
  }, 20s)) << "no reference box";
  const QImage other = WindowLook(shown);
  x.XdoTool({"windowmove", "--sync", shown, std::to_string(W - other.width()), std::to_string(H - other.height())});
  auto focusedLook = [&](const std::string& id) {
    x.XdoTool({"windowfocus", "--sync", id});
    QImage look, previous;
    WaitFor([&] {
      previous = look;
      look = WindowLook(id);
      return !look.isNull() && look == previous;
    }, 10s);
    return look;
  };
  const QImage told = focusedLook(boxes[0]);
  const QImage want = focusedLook(shown);
  kill(reference, SIGTERM);
  WaitExit(reference, 10s);
  EXPECT_FALSE(told.isNull());
  EXPECT_EQ(told.size(), want.size());
  EXPECT_TRUE(told == want) << "the box does not show the text of a removed record folder";
  if (told != want && std::getenv("ORVA_TEST_GRABS")) {
    told.save(QString::fromLocal8Bit(std::getenv("ORVA_TEST_GRABS")) + "/told.png");
    want.save(QString::fromLocal8Bit(std::getenv("ORVA_TEST_GRABS")) + "/want.png");
  }
  const auto quiet = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < quiet) {
    EXPECT_EQ(ErrorBoxes(), 1);
    std::this_thread::sleep_for(300ms);
  }

  // Nothing claims the removed recording: each side file there names a
  // recording that is there, and spans no more than its video.
  EXPECT_FALSE(fs::exists(before));
  int sideFiles = 0;
  for (const auto& e : fs::directory_iterator(folder, ec)) sideFiles += e.path().extension() == ".ini";
  const auto sides = SidesOf(folder);
  EXPECT_EQ(sideFiles, static_cast<int>(sides.size()));
  for (const auto& [path, side] : sides) {
    ASSERT_TRUE(side.read) << "no side file for " << path;
    const Rvw r = ReadRvw(path);
    EXPECT_EQ(side.start, r.first) << path;
    EXPECT_LE(side.end, r.last) << path;
  }
}

TEST_F(OrvaRecordOnX, KilledAtTenSecondsTheNextStartEndsTheSideFileWithItsRecording) {
  SimDvr dvr;
  Seed({{"127.0.0.1", &dvr}}, 16);
  StartOrva();
  ASSERT_TRUE(ToggleRec(true));
  const std::string folder = root + "/127.0.0.1";
  const std::string rvw = WaitForRecordingOf(folder, 10);
  ASSERT_FALSE(rvw.empty()) << "no recording of 10 s";
  KillOrva();
  const Rvw killed = ReadRvw(rvw);
  uint32_t start = 0;
  ASSERT_TRUE(RecordingSecondOfName(fs::path(rvw).filename().string(), &start));
  const std::string side = folder + "/" + std::to_string(start) + ".ini";
  EXPECT_LT(ReadSide(side).end, static_cast<int64_t>(killed.last) - 2) << "the side file was already current";

  // The next start brings it up to the recording's last second.
  StartOrva();
  ASSERT_TRUE(WaitFor([&] {
    const Side s = ReadSide(side);
    return s.read && s.end >= static_cast<int64_t>(killed.last) - 2;
  }, 30s)) << "the side file still ends at " << ReadSide(side).end << ", its video at " << killed.last;
  const Side s = ReadSide(side);
  EXPECT_EQ(s.start, killed.first);
  EXPECT_LE(s.end, static_cast<int64_t>(killed.last));
  EXPECT_EQ(ReadRvw(rvw).last, killed.last) << "the recording is left as it was";
}

// A recording of the seconds start..end of 4 channels, as the recorder writes
// it, without a side file.
std::string WriteOrphan(const std::string& folder, uint32_t start, uint32_t end) {
  CTavDVRFileRecorder recorder;
  const std::string path = RecordOrphan(recorder, folder, start, end, 4);
  recorder.Close();
  return path;
}

// The record path on a 1 MB file system: the recycle size is told once, the
// full disk once, and the recording ORVA says it kept stays whole through
// the guard passes that follow.
TEST_F(OrvaRecordOnX, OnAOneMegabyteDiskTheRecordingToldKeptStays) {
  if (std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no private mount namespace here";
  SimDvr dvr;
  Seed({{"127.0.0.1", &dvr}}, 4);
  const std::string mnt = profile.folder() + "/small";
  fs::create_directories(mnt);
  profile.SetOption("RecordPath=" + mnt);
  StartOrva(0, false, mnt);
  const std::string folder = "/proc/" + std::to_string(orva) + "/root" + mnt + "/127.0.0.1";
  ASSERT_TRUE(RecordOnceConnected({&dvr})) << "record all does not take";

  // Until a write fails for lack of space, at most the recycle size's box.
  size_t spaceBoxes = 0;
  ASSERT_TRUE(WaitFor([&] {
    spaceBoxes = std::max(spaceBoxes, SpaceBoxes());
    return ErrorBoxes() >= 1;
  }, 120s)) << "the full disk is not told";
  EXPECT_LE(spaceBoxes, 1u);
  const std::vector<std::string> errors = Windows("^Error$");
  ASSERT_EQ(errors.size(), 1u);
  const std::string told = CopyBoxText(x, errors[0]);
  EXPECT_NE(told.find("The record disk is full. The recording in " + mnt + "/127.0.0.1 was closed"), std::string::npos)
      << told;

  const auto recordings = RvwSizes(folder);
  ASSERT_EQ(recordings.size(), 1u);
  const std::string rvw = recordings.begin()->first;
  const Rvw kept = ReadRvw(rvw);
  EXPECT_TRUE(kept.whole && kept.startsWithQfh) << rvw;
  EXPECT_GT(kept.size, 512u * 1024);
  uint32_t start = 0;
  ASSERT_TRUE(RecordingSecondOfName(fs::path(rvw).filename().string(), &start));
  const std::string side = folder + "/" + std::to_string(start) + ".ini";

  // 60 s on it is there as it was.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(fs::exists(rvw)) << "the recording told kept was deleted";
    std::this_thread::sleep_for(500ms);
  }
  // A guard pass gives it its side file back, and leaves it.
  ASSERT_TRUE(fs::remove(side));
  ASSERT_TRUE(WaitFor([&] { return ReadSide(side).read; }, 60s)) << "no guard pass";
  const Rvw after = ReadRvw(rvw);
  EXPECT_EQ(after.size, kept.size);
  EXPECT_TRUE(after.whole);
  EXPECT_EQ(ReadSide(side).start, start);
  EXPECT_EQ(ErrorBoxes(), 1);
  EXPECT_LE(SpaceBoxes(), 1u);
}

// 5 GB free under the default recycle size of 10 GB, with recordings of 20 s
// (a short roll length) so a roll-over comes within a minute: one box with
// its caption; while it is open the guard and the restarts go on; the
// finished recording of the full length stays.
TEST_F(OrvaRecordOnX, ARecycleSizeTheDiskCannotMeetIsToldOnceAndTheRecordingsStay) {
  SimDvr dvr;
  Seed({{"127.0.0.1", &dvr}}, 4);
  ScopedEnv freeSpace("ORVA_FREE_SPACE", "5");
  constexpr uint32_t kRoll = 20;
  ScopedEnv roll("ORVA_RECORD_ROLL_SECONDS", std::to_string(kRoll));
  StartOrva(0, false);
  ASSERT_TRUE(RecordOnceConnected({&dvr})) << "record all does not take";
  const std::string folder = root + "/127.0.0.1";

  std::vector<std::string> boxes;
  ASSERT_TRUE(WaitFor([&] { return !(boxes = Windows("^Record disk space$")).empty(); }, 60s)) << "nothing told";
  const std::string told = CopyBoxText(x, boxes[0]);
  EXPECT_NE(told.find("Record disk space\n"), std::string::npos) << told;
  EXPECT_NE(told.find("The record disk has 5.0 GB free, less than the 10 GB that the recycle size asks for"),
            std::string::npos) << told;

  // The box stays open. A guard pass gives an orphan its side file...
  const std::string other = root + "/192.168.7.9";
  const std::string orphan = WriteOrphan(other, 1400000000, 1400000020);
  ASSERT_FALSE(orphan.empty());
  EXPECT_TRUE(WaitFor([&] { return ReadSide(other + "/1400000000.ini").read; }, 60s)) << "no guard pass";
  // ...and a DVR whose link dropped records again.
  const auto before = RvwSizes(folder);
  ASSERT_GE(dvr.sim.CloseAll(), 1);
  std::string restarted;
  EXPECT_TRUE(WaitFor([&] {
    for (const auto& [path, size] : RvwSizes(folder))
      if (!before.count(path) && size > 0) restarted = path;
    return !restarted.empty();
  }, 90s)) << "no recording restarts while the box is open";

  // Across a roll-over: the finished recording of the full length stays, with
  // its side file, through the guard passes after it (an orphan's side file
  // tells one).
  std::string finished;
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& [path, size] : RvwSizes(folder))
      if (const Rvw r = ReadRvw(path); r.last >= r.first + kRoll - 1) finished = path;
    return !finished.empty();
  }, 120s)) << "no roll-over";
  const std::string second = WriteOrphan(other, 1400001000, 1400001020);
  ASSERT_FALSE(second.empty());
  ASSERT_TRUE(WaitFor([&] { return ReadSide(other + "/1400001000.ini").read; }, 60s)) << "no guard pass";
  EXPECT_TRUE(fs::exists(finished));
  uint32_t start = 0;
  ASSERT_TRUE(RecordingSecondOfName(fs::path(finished).filename().string(), &start));
  EXPECT_TRUE(ReadSide(folder + "/" + std::to_string(start) + ".ini").read);
  EXPECT_TRUE(fs::exists(orphan));
  for (const auto& [path, size] : before) EXPECT_TRUE(fs::exists(path)) << path;
  EXPECT_EQ(SpaceBoxes(), 1u);
  EXPECT_EQ(ErrorBoxes(), 0);
}

// Record paths of 259 and 300 characters, stored as an older version left
// them: REC on names the path in a box, and nothing is recorded anywhere,
// least of all into the path cut to 259 characters.
TEST_F(OrvaRecordOnX, ARecordPathTooLongIsToldAtRecOnAndNothingIsWritten) {
  SimDvr dvr;
  Seed({{"127.0.0.1", &dvr}}, 16);
  for (const size_t length : {size_t{259}, size_t{300}}) {
    std::string path = profile.folder() + "/long";
    while (path.size() < length) {
      const size_t left = length - path.size();
      path += left == 1 ? std::string("q") : "/" + std::string(std::min<size_t>(100, left - 1), 'q');
    }
    ASSERT_EQ(path.size(), length);
    {
      CTAVQELSetting store;
      store.SetRecordPath(FromUtf8(path).c_str());
    }
    StartOrva();
    ASSERT_TRUE(ToggleRec(true)) << length;
    ASSERT_TRUE(WaitFor([&] { return ErrorBoxes() >= 1; }, 60s)) << length << ": nothing told";
    const std::vector<std::string> boxes = Windows("^Error$");
    ASSERT_EQ(boxes.size(), 1u) << length;
    const std::string named = length < CTAVQELSetting::kPathSize ? path + "/127.0.0.1" : path;
    const std::string told = CopyBoxText(x, boxes[0]);
    EXPECT_NE(told.find(named + " is too long for a record folder: its recordings would have paths longer than 259 "
                                "characters."),
              std::string::npos) << told;
    // Some seconds of video later, still nothing recorded.
    const auto quiet = std::chrono::steady_clock::now() + 5s;
    while (std::chrono::steady_clock::now() < quiet) {
      EXPECT_EQ(ErrorBoxes(), 1);
      std::this_thread::sleep_for(500ms);
    }
    KillOrva();
    EXPECT_TRUE(RvwSizes(profile.folder()).empty()) << length;
    EXPECT_FALSE(fs::exists(path.substr(0, 259) + "/127.0.0.1")) << length;
    EXPECT_FALSE(fs::exists(path + "/127.0.0.1")) << length;
  }
}

// A read-only record volume: the box gives the reason of the step that failed.
TEST_F(OrvaRecordOnX, AReadOnlyRecordVolumeIsToldWithItsReason) {
  if (std::system("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "no private mount namespace here";
  SimDvr dvr;
  Seed({{"127.0.0.1", &dvr}}, 16);
  const std::string mnt = profile.folder() + "/ro";
  fs::create_directories(mnt);
  profile.SetOption("RecordPath=" + mnt);
  StartOrva(0, true, mnt, "-t tmpfs -o size=1m,ro none");
  ASSERT_TRUE(ToggleRec(true));
  // The 1 MB disk cannot give the recycle size either: that warning, when it
  // comes, is a box over the error box that takes its keys, answered first.
  const std::string says = "Cannot record into " + mnt + "/127.0.0.1 (Read-only file system).";
  std::string told;
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& id : Windows("^Record disk space$")) {
      x.XdoTool({"windowfocus", "--sync", id});
      x.XdoTool({"key", "Return"});
    }
    const std::vector<std::string> boxes = Windows("^Error$");
    if (boxes.size() != 1 || SpaceBoxes() != 0) return false;
    told = CopyBoxText(x, boxes[0], 5s);
    return told.find(says) != std::string::npos;
  }, 60s)) << "not told: " << told;
  EXPECT_EQ(ErrorBoxes(), 1);
}


// The night the clocks go back in Berlin, on a DVR that keeps standard time
// and whose clock is set just before its 02:00, recording 10-second files:
// DVR 01:xx is named 02:xx summer time and DVR 02:xx 02:xx winter time. The
// real orva records through it; the names never
// repeat a span and sort in the order recorded (first records read here), and
// the record manager's list, Reelview and recclean take them in that order.
TEST_F(OrvaRecordOnX, RecordingThroughTheRepeatedHourKeepsTheOrderRecorded) {
  ScopedEnv berlin("TZ", "Europe/Berlin");
  tzset();
  ScopedEnv roll("ORVA_RECORD_ROLL_SECONDS", "10");
  SimProcess sim;
  std::string why;
  // Room for orva's start and REC before the DVR's 02:00.
  ASSERT_TRUE(sim.Start(&why, {"--channels", "16", "--fps", "1", "--size", "176x144", "--clock",
                               "2026-10-25T01:59:15"}))
      << why;
  ASSERT_GE(profile.AddDvr("DVR night", "127.0.0.1", sim.Port(), "admin", "", 16), 0);
  ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
  profile.SetAutoConnect(1);
  StartOrva();
  ASSERT_TRUE(ToggleRec(true));
  const std::string folder = root + "/127.0.0.1";
  const uint32_t secondHour = static_cast<uint32_t>(MakeDvrTime(2026, 10, 25, 2, 0, 0));
  const uint32_t until = secondHour + 30;
  // Until the DVR's clock is some recordings into its second 02:xx hour.
  ASSERT_TRUE(WaitFor([&] {
    for (const auto& [path, size] : RvwSizes(folder))
      if (ReadRvw(path).last >= until) return true;
    return false;
  }, 150s)) << "the recording did not reach DVR 02:00:30";
  ASSERT_TRUE(ToggleRec(false));
  KillOrva();

  // Name order, each file's seconds as read here.
  std::vector<std::string> files;
  for (const auto& [path, size] : RvwSizes(folder)) files.push_back(path);  // sorted by name
  ASSERT_GE(files.size(), 3u);
  std::vector<Rvw> read;
  for (const std::string& f : files) read.push_back(ReadRvw(f));
  ASSERT_LT(read.front().first, secondHour) << "recording began after DVR 02:00: the repeated hour is not crossed";
  bool firstHourAsTwo = false, secondHourAsTwo = false;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i]);
    ASSERT_TRUE(read[i].read && read[i].whole);
    // A span of its own: after everything of the file before it (a file ends
    // with the seek point of the next one's first second).
    if (i) {
      EXPECT_GT(read[i].first, read[i - 1].first);
      EXPECT_GE(read[i].first, read[i - 1].last);
    }
    const std::string name = fs::path(files[i]).filename().string();
    if (name.rfind("20261025-02", 0) == 0) {
      if (read[i].first < secondHour && read[i].first >= secondHour - 3600) firstHourAsTwo = true;
      if (read[i].first >= secondHour) secondHourAsTwo = true;
    }
  }
  EXPECT_TRUE(firstHourAsTwo && secondHourAsTwo) << "both DVR hours shown as 02:xx are in the folder";

  // The record manager's list: the same order, each row its own recording.
  {
    CTAVQELSetting store;
    const std::vector<RecordingRow> rows = ListRecordings(folder, &store);
    ASSERT_EQ(rows.size(), files.size());
    for (size_t i = 0; i < rows.size(); ++i) {
      EXPECT_EQ(rows[i].rvw, files[i]) << i;
      EXPECT_EQ(rows[i].start, FormatDvrTime(read[i].first)) << rows[i].rvw;
    }
  }

  // Reelview from the first file at 32x: it opens the others in name order.
  {
    const std::string log = profile.folder() + "/reelview.log", script = profile.folder() + "/reelview.script";
    std::ofstream(script) << "1000 cmd 6\n1100 cmd 6\n1200 cmd 6\n1300 cmd 6\n1400 cmd 6\n";
    ScopedEnv logTo("REELVIEW_LOG", log), scriptFrom("REELVIEW_SCRIPT", script);
    const pid_t reelview = x.Spawn(std::string(ORVA_BIN_DIR) + "/reelview", {files.front()});
    ASSERT_GT(reelview, 0);
    auto opened = [&] {
      std::vector<std::string> out;
      std::ifstream in(log);
      for (std::string l; std::getline(in, l);)
        if (l.rfind("open ", 0) == 0 || l.rfind("next ", 0) == 0) out.push_back(l.substr(5));
      return out;
    };
    const bool all = WaitFor([&] { return opened().size() >= files.size(); }, 300s);
    kill(reelview, SIGTERM);
    WaitExit(reelview, 20s);
    EXPECT_TRUE(all) << "Reelview opened " << opened().size() << " of " << files.size();
    EXPECT_EQ(opened(), files);
  }

  // recclean: oldest first, each with its own side file.
  {
    const std::string command = "ORVA_FREE_SPACE=0 " + std::string(ORVA_BIN_DIR) + "/recclean --path '" + root +
                                "' --keep-free 0.000000001 --passes 1000 2>/dev/null";
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buf[4096];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      ::pclose(p);
    }
    std::vector<std::string> deleted;
    std::istringstream lines(out);
    for (std::string l; std::getline(lines, l);)
      if (l.rfind("deleted ", 0) == 0 && l.find(".rvw") != std::string::npos) deleted.push_back(l.substr(l.rfind(' ') + 1));
    EXPECT_EQ(deleted, files) << out;
  }
}

}  // namespace
}  // namespace orva::testing
