// The fault table of local recording: the real orva under Xvfb records two
// simulated DVRs onto an ext4 disk loop-mounted at the record path in a
// private mount namespace, and a storage failure (the mode) strikes at a
// moment. After every cell the invariants are checked on the disk (read back
// by the test's own reader), on the screen and on orva's exit:
//  (1) nothing is written under the bare mount point;
//  (2) every second the DVRs sent while the disk took writes is recorded, at
//      most 3 s lost per failure;
//  (3) every recording reads to its last whole record, its side file names
//      its first and last second, and none is empty;
//  (4) the stop and the resumption are told with the true reason;
//  (5) recording resumes within 20 s of a writable disk at the path, REC lit;
//  (6) SIGTERM ends orva with exit 0 within 5 s, during a hang too;
//  (7) the live wall keeps painting: the painted= count orva writes to the
//      file ORVA_WALL_STATS names never stands still more than 2 s (seen
//      through that file, rewritten once a second: 3 s between changes);
//  (8) the window answers within 2 s (a tool window opens, a box closes,
//      REC changes), during the fault and after it;
//  (9) orva's resident memory stays below kMemoryBoundMb;
//  (10) every box names the fault injected (the record disk), never the
//      DVRs (as sending nothing, or seconds far from their stream's).
// The storage modes that hang or slow the disk (frozen, paced, out of
// inodes, without permissions, a second writer) draw their durations,
// rates and sizes from the run's seed (FAULTS_SEED, which scripts/faults.sh
// sets) across bands on both sides of orva's own limits (the 10 s stall
// rule, the 15 s and 20 s rules, the recorder's queue); a failing cell names
// its seed and values, and --seed repeats them. Cells of long hangs are
// Heavy: never drawn by CI's sample.
#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDate>

#include <algorithm>
#include <atomic>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "core/protocol/packet.h"
#include "core/stream/recording_format.h"
#include "tests/app/support/loop_disk.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/playback_files.h"
#include "tests/app/support/record_files.h"
#include "tests/app/support/recording_reader.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_clipboard.h"
#include "tests/faults/support/backup_window.h"
#include "tests/faults/support/live_cell.h"
#include "tests/faults/support/wall_watch.h"
#include "tests/standins/dvrsim/sim_media.h"

namespace fs = std::filesystem;

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

enum class Mode {
  kFull,            // another writer fills the disk
  kPulled,          // shut down, then lazily unmounted
  kDetached,        // lazily unmounted alone
  kIoErrors,        // the loop device's file lies on a small tmpfs that fills
  kSameDiskElsewhere,  // detached, back on another loop device
  kOtherDisk,       // pulled, a different empty disk mounted at the path
  kAbsentAtStart,   // orva starts (after a run with it) without the disk
  kFolderRemoved,   // the DVRs' record folders removed
  kPulledThrice,    // three pulls within 10 s
  kPathChanged,     // pulled, the record path then pointed at another disk's mount point
  kHung,            // frozen (fsfreeze: every write waits) for the drawn time, then thawed
  kHungPulled,      // frozen for the drawn time, then pulled; back 3 s later
  kSlow,            // writes paced at the drawn rate (fusedisk) for the drawn time
  kNoInodes,        // another program's small files take every inode, space free
  kNoChmod,         // chmod refused with ENOSYS (as FAT through FUSE; fusedisk), from the start
  kSecondWriter,    // another orva records onto the same path for the drawn time
};
enum class Moment {
  kBeforeRec,   // the fault, then REC pressed
  kAtRec,       // REC pressed, the fault at once
  kSteady,      // recording for some seconds
  kChangeOver,  // as a recording changes over to the next (recordings of 15 s)
  kBoxOpen,     // a second failure while the box of the first is open
  kSigterm,     // SIGTERM right after the fault
  kKill9,       // kill -9 right after the fault, the disk back, orva started again
  kPlayed,      // while the record manager plays a recording from the disk
  kBackup,      // during a backup of a DVR's recordings into a folder on the disk
  kRecOffDuring,  // recording for some seconds, the fault, REC pressed off during it
  kStartDuring,   // orva ended, the fault, orva started during it
};

struct FaultCell {
  Mode mode;
  Moment moment;
  int index = 0;  // among the cells of its mode: its band of the drawn values
};

std::string ModeName(Mode m) {
  switch (m) {
    case Mode::kFull: return "full";
    case Mode::kPulled: return "pulled";
    case Mode::kDetached: return "detached";
    case Mode::kIoErrors: return "io_errors";
    case Mode::kSameDiskElsewhere: return "same_disk_other_loop";
    case Mode::kOtherDisk: return "other_empty_disk";
    case Mode::kAbsentAtStart: return "absent_at_start";
    case Mode::kFolderRemoved: return "folder_removed";
    case Mode::kPulledThrice: return "pulled_thrice";
    case Mode::kPathChanged: return "path_changed";
    case Mode::kHung: return "hung";
    case Mode::kHungPulled: return "hung_then_pulled";
    case Mode::kSlow: return "slow";
    case Mode::kNoInodes: return "out_of_inodes";
    case Mode::kNoChmod: return "no_permissions";
    case Mode::kSecondWriter: return "second_writer";
  }
  return "?";
}
std::string MomentName(Moment m) {
  switch (m) {
    case Moment::kBeforeRec: return "before_rec";
    case Moment::kAtRec: return "at_rec";
    case Moment::kSteady: return "steady";
    case Moment::kChangeOver: return "at_changeover";
    case Moment::kBoxOpen: return "box_open";
    case Moment::kSigterm: return "at_sigterm";
    case Moment::kKill9: return "at_kill9";
    case Moment::kPlayed: return "while_played";
    case Moment::kBackup: return "during_backup";
    case Moment::kRecOffDuring: return "rec_off_during";
    case Moment::kStartDuring: return "started_during";
  }
  return "?";
}

std::vector<FaultCell> Cells() {
  std::vector<FaultCell> out;
  const Mode modes[] = {Mode::kFull, Mode::kPulled, Mode::kDetached, Mode::kIoErrors, Mode::kSameDiskElsewhere,
                        Mode::kOtherDisk, Mode::kFolderRemoved, Mode::kPulledThrice};
  const Moment moments[] = {Moment::kBeforeRec, Moment::kAtRec, Moment::kSteady, Moment::kChangeOver,
                            Moment::kBoxOpen, Moment::kSigterm, Moment::kKill9};
  for (Mode mode : modes)
    for (Moment moment : moments) {
      // No folder to remove before recording began.
      if (mode == Mode::kFolderRemoved && (moment == Moment::kBeforeRec || moment == Moment::kAtRec)) continue;
      out.push_back({mode, moment});
    }
  // Without the disk from the start: REC pressed at once or later, the
  // disk mounted and recorded through a change-over, pulled again with the
  // box open, SIGTERM or kill -9 while it is away.
  for (Moment moment : {Moment::kBeforeRec, Moment::kAtRec, Moment::kChangeOver, Moment::kBoxOpen, Moment::kSigterm,
                        Moment::kKill9})
    out.push_back({Mode::kAbsentAtStart, moment});
  // The record path pointed elsewhere while its disk is away.
  for (Moment moment : {Moment::kBeforeRec, Moment::kAtRec, Moment::kSteady})
    out.push_back({Mode::kPathChanged, moment});
  // A recording played from the disk, or a backup written onto it, as it fails.
  for (Moment moment : {Moment::kPlayed, Moment::kBackup})
    for (Mode mode : {Mode::kFull, Mode::kPulled, Mode::kDetached, Mode::kIoErrors, Mode::kOtherDisk})
      out.push_back({mode, moment});
  // The modes that hang or slow the disk, at the moments that meet them.
  auto add = [&out](Mode mode, std::initializer_list<Moment> moments) {
    int index = 0;
    for (const FaultCell& c : out) index += c.mode == mode;
    for (Moment m : moments) out.push_back({mode, m, index++});
  };
  add(Mode::kHung, {Moment::kSteady, Moment::kAtRec, Moment::kChangeOver, Moment::kSigterm, Moment::kKill9,
                    Moment::kRecOffDuring, Moment::kStartDuring, Moment::kSteady});
  add(Mode::kHungPulled, {Moment::kSteady, Moment::kSigterm, Moment::kRecOffDuring, Moment::kStartDuring});
  add(Mode::kSlow, {Moment::kSteady, Moment::kChangeOver, Moment::kSigterm, Moment::kRecOffDuring,
                    Moment::kStartDuring, Moment::kSteady});
  add(Mode::kNoInodes, {Moment::kSteady, Moment::kChangeOver, Moment::kKill9});
  add(Mode::kNoChmod, {Moment::kSteady, Moment::kChangeOver, Moment::kSigterm});
  add(Mode::kSecondWriter, {Moment::kSteady, Moment::kChangeOver});
  // REC pressed off while the disk is full or away.
  for (Mode mode : {Mode::kFull, Mode::kPulled, Mode::kDetached}) add(mode, {Moment::kRecOffDuring});
  return out;
}
// Long hangs (30-90 s): a cell takes minutes.
std::vector<FaultCell> HeavyCells() {
  std::vector<FaultCell> out;
  for (Moment m : {Moment::kSteady, Moment::kSigterm, Moment::kRecOffDuring, Moment::kStartDuring})
    out.push_back({Mode::kHung, m, 0});
  out.push_back({Mode::kHungPulled, Moment::kSteady, 0});
  out.push_back({Mode::kSlow, Moment::kSteady, 0});
  return out;
}

std::string CellName(const ::testing::TestParamInfo<FaultCell>& i) {
  std::string name = ModeName(i.param.mode) + "_" + MomentName(i.param.moment);
  // A second cell of the same mode and moment draws from another band.
  if (i.param.mode == Mode::kHung && i.param.moment == Moment::kSteady && i.param.index > 0) name += "_again";
  if (i.param.mode == Mode::kSlow && i.param.moment == Moment::kSteady && i.param.index > 0) name += "_again";
  return name;
}

// orva's resident memory while it records two DVRs, whatever the disk does
// (9): the wall's pictures, the decoders, and the recorder's queue at its
// bound, with room to spare.
constexpr uint64_t kMemoryBoundMb = 600;
// The bands a hang or a slow spell is drawn from, in seconds: below and
// above the 10 s stall rule, the 15 s and the 20 s rules; the long ones
// in the Heavy cells, whose DVRs fill the recorder's queue (8 MB a DVR) within them.
const std::vector<std::pair<double, double>> kFaultBands = {{3, 9}, {11, 14}, {16, 19}, {21, 29}};
const std::vector<std::pair<double, double>> kLongBands = {{30, 90}};
// A slow disk's rate, bytes a second: below and above what the two DVRs send.
// (The slow cells' DVRs send about 240 kB/s together.)
const std::vector<std::pair<double, double>> kRateBands = {{50e3, 180e3}, {320e3, 500e3}};
// What the box may never say of a storage fault: DVRs that send nothing, or
// seconds far from their stream's.
const char* const kBlamesTheDvrs[] = {"nothing of them was recorded", "nothing of it was recorded",
                                      "no pictures to record", "far from the stream's"};

// A step of the cell in its log, with the test's clock.
void Step(const std::string& what) {
  std::fprintf(stderr, "cell %lld: %s\n", static_cast<long long>(std::time(nullptr)), what.c_str());
  std::fflush(stderr);
}

// A shell command's output, trailing newline cut.
std::string ShOut(const std::string& line) {
  std::string out;
  if (FILE* p = ::popen(line.c_str(), "r")) {
    char buf[512];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// A failure and when it held: the test's clock (the DVRs' seconds, which run
// with it) from the fault to a writable disk again.
struct Failure {
  int64_t from = 0, to = 0;
};

class Cell : public BackupWindowTest, public ::testing::WithParamInterface<FaultCell> {
 protected:
  void SetUp() override {
    OrvaOnXTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A cell that cannot run fails loudly.
    if (geteuid() != 0) GTEST_SKIP() << "CANNOT RUN: loop devices and mount namespaces need root";
    for (const char* tool : {"mkfs.ext4", "nsenter", "unshare", "losetup", "e2fsck"})
      if (!InPath(tool)) GTEST_SKIP() << "CANNOT RUN: " << tool << " is not installed";
    if (RunShell("unshare -m true 2>/dev/null") != 0) GTEST_SKIP() << "CANNOT RUN: no private mount namespace here";
    cell = GetParam();
    poll = 100ms;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string fullName = std::string(info->test_suite_name()) + "." + info->name();
    heavy = fullName.find(".Heavy") != std::string::npos;
    draws.emplace(fullName);
    // The drawn values of the modes that last: how long, how slow, how few.
    if (IsNewMode() || cell.moment == Moment::kRecOffDuring)
      faultSeconds = draws->Banded("seconds", heavy ? kLongBands : kFaultBands, cell.index);
    if (cell.mode == Mode::kSlow) rate = draws->Banded("rate", kRateBands, cell.index / 2);
    if (cell.mode == Mode::kNoInodes) inodes = static_cast<int>(draws->Uniform("inodes", 700, 3000));
    Step("seed " + std::to_string(draws->seed()) + (draws->Values().empty() ? "" : ", drawn: " + draws->Values()) +
         "; repeat: " + draws->Repeat("record"));
    for (const char* tool : {"fsfreeze"})
      if (!InPath(tool)) GTEST_SKIP() << "CANNOT RUN: " << tool << " is not installed";
    if ((cell.mode == Mode::kSlow || cell.mode == Mode::kNoChmod) && ::access("/dev/fuse", R_OK | W_OK) != 0)
      GTEST_SKIP() << "CANNOT RUN: no /dev/fuse here";
    mnt = profile.folder() + "/disk";
    image = profile.folder() + "/disk.img";
    fs::create_directories(mnt);
    stats.emplace(profile.folder() + "/wall-stats");
    wallStats.emplace("ORVA_WALL_STATS", profile.folder() + "/wall-stats");
    if (cell.mode == Mode::kSlow) {
      // The disk is a folder the test reads directly, served paced by fusedisk.
      source = profile.folder() + "/slow-source";
      fs::create_directories(source);
    } else if (cell.mode == Mode::kNoChmod) {
      // A folder served by fusedisk refusing chmod, as FAT through FUSE does
      // (this kernel has no FAT driver of its own).
      source = profile.folder() + "/fat-source";
      fs::create_directories(source);
    } else if (cell.mode == Mode::kNoInodes) {
      // Room (5 GB, sparse) above the recycle size (3 GB), few inodes.
      ASSERT_EQ(RunShell("truncate -s 5G '" + image + "' && mkfs.ext4 -q -F -N " + std::to_string(inodes) + " '" +
                         image + "' 2>/dev/null"),
                0)
          << "no ext4 image can be made";
      profile.SetOption("Option\\RecCycleEnSize=3");
      roomy.reset();  // the guard measures the disk
    }
    if (cell.mode == Mode::kSlow || cell.mode == Mode::kNoChmod || cell.mode == Mode::kNoInodes) {
    } else if (cell.mode == Mode::kIoErrors) {
      // The image lies on a tmpfs of orva's namespace too small for it.
      small = profile.folder() + "/small";
      fs::create_directories(small);
      image = small + "/disk.img";
    } else {
      ASSERT_EQ(MakeExt4Image(image, heavy ? 1024 : 96), 0) << "no ext4 image can be made";
    }
    recordAt = mnt;
    if (cell.mode == Mode::kPathChanged) {
      // A second disk, mounted from the start where the path will point.
      mnt2 = profile.folder() + "/disk2";
      image2 = profile.folder() + "/disk2.img";
      fs::create_directories(mnt2);
      ASSERT_EQ(MakeExt4Image(image2, 96), 0) << "no ext4 image can be made";
    }
    profile.SetOption("RecordPath=" + mnt);
    // Small pictures, few a second: the disk is small.
    dvrsim::SimConfig config;
    config.fps = 5;
    config.width = 176;
    config.height = 144;
    config.channels = 4;
    // A slow disk meets DVRs that send more than its slowest rates (25
    // pictures a second: about 240 kB/s together); a long hang, DVRs that
    // fill the recorder's queue (8 MB a DVR) within it: CIF at 25 a second,
    // about 950 kB/s together, on a larger disk.
    if (cell.mode == Mode::kSlow) config.fps = 25;
    if (heavy) {
      config.fps = 25;
      config.width = 352;
      config.height = 288;
    }
    if (cell.moment == Moment::kChangeOver || cell.mode == Mode::kNoInodes)
      roll.emplace("ORVA_RECORD_ROLL_SECONDS", "15");  // a recording every 15 s
    for (int i = 0; i < 2; ++i) {
      sims.push_back(std::make_unique<SimDvr>(config));
      if (cell.moment == Moment::kBackup) {
        // Hours 0 and 1 of today recorded, sent at 20 s a second.
        const QDate today = QDate::currentDate();
        const auto midnight = static_cast<uint32_t>(MakeDvrTime(today.year(), today.month(), today.day()));
        sims.back()->session->SetRecordDays(1u << (today.day() - 1));
        sims.back()->session->SetDayFile(today.year(), today.month(), today.day(), DayFile(midnight, {0, 1}));
        dvrsim::MediaOptions media;
        media.backupRate = 20;
        dvrsim::RegisterMediaHandlers(sims.back()->sim, media);
      }
      ASSERT_GE(profile.AddDvr("DVR " + addresses[i], addresses[i], sims.back()->sim.Port(), "admin", "", 4), 0);
    }
    ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
    profile.SetAutoConnect(1);
  }
  void TearDown() override {
    // A disk left frozen or paced lets go first: orva and the namespace end.
    if (faultEnder.joinable()) faultEnder.join();
    if (keeper > 0) {
      if (frozen) RunShell(InNs() + "fsfreeze -u '" + mnt + "' 2>/dev/null");
      if (slowPid > 0) {
        kill(slowPid, SIGUSR2);
      }
    }
    if (second > 0) {
      kill(second, SIGKILL);
      WaitExit(second, 10s);
    }
    // (7) and (9), over the whole cell.
    if (stats && !IsSkipped()) {
      Step(stats->Summary());
      EXPECT_LE(stats->LongestStill(), 3.0)
          << "(7) the live wall stopped painting: " << stats->Summary() << "; failures:" << FailureWindows();
      EXPECT_LE(stats->PeakKb() / 1024, kMemoryBoundMb) << "(9) orva's memory: " << stats->Summary();
    }
    if (HasFailure() && draws)
      std::fprintf(stderr, "cell failed: seed %llu%s\n  repeat: %s\n", static_cast<unsigned long long>(draws->seed()),
                   draws->Values().empty() ? "" : (", drawn " + draws->Values()).c_str(), draws->Repeat("record").c_str());
    stats.reset();
    OrvaOnXTest::TearDown();
    if (slowPid > 0) {
      kill(slowPid, SIGTERM);
      slowPid = -1;
    }
    if (keeper > 0) {
      kill(keeper, SIGKILL);
      WaitExit(keeper, 5s);
    }
  }
  bool IsNewMode() const {
    return cell.mode == Mode::kHung || cell.mode == Mode::kHungPulled || cell.mode == Mode::kSlow ||
           cell.mode == Mode::kNoInodes || cell.mode == Mode::kNoChmod || cell.mode == Mode::kSecondWriter;
  }
  std::string FailureWindows() const {
    std::string window;
    for (const Failure& f : failures) window += " [" + std::to_string(f.from) + "," + std::to_string(f.to) + "]";
    return window;
  }

  // The disk at the record path of orva's namespace (kept by keeper).
  NsDisk disk() const { return {keeper, mnt}; }
  std::string InNs() const { return disk().In(); }
  std::string Disk() const { return disk().Seen(); }
  // A DVR's folder under the record path orva records to now.
  std::string FolderOf(int i) const {
    // A FUSE disk's folders are read where it takes them from (a read
    // through the mount would wait behind orva's paced writes).
    if (cell.mode == Mode::kSlow || cell.mode == Mode::kNoChmod) return source + "/" + addresses[i];
    return "/proc/" + std::to_string(keeper) + "/root" + recordAt + "/" + addresses[i];
  }

  // orva in a mount namespace of its own, kept by a process that outlives
  // it (so a second start and the test's reads find the same mounts).
  void StartOrva(bool mountDisk) {
    const std::string program = std::string(ORVA_BIN_DIR) + "/orva";
    if (keeper <= 0) {
      // The first start makes the namespace (as the record disk tests do);
      // a process that outlives orva keeps it.
      std::string setup = "true";
      if (cell.mode == Mode::kIoErrors)
        setup = "mount -t tmpfs -o size=40m none '" + small + "' && truncate -s 96M '" + image +
                "' && mkfs.ext4 -q -F '" + image + "' >/dev/null 2>&1";
      const std::string pidFile = profile.folder() + "/fusedisk.pid";
      const std::string fuse = std::string(ORVA_BIN_DIR) + "/fusedisk";
      if (cell.mode == Mode::kSlow || cell.mode == Mode::kNoChmod) {
        const std::string how = cell.mode == Mode::kSlow ? "--rate " + std::to_string(static_cast<long>(rate)) : "--no-chmod";
        setup += " && { '" + fuse + "' private '" + source + "' '" + mnt + "' '" + pidFile + "' " + how +
                 " & } && while [ ! -e '" + pidFile + "' ]; do sleep 0.02; done";
      } else if (mountDisk) {
        setup += " && mount -o loop '" + image + "' '" + mnt + "'";
      }
      if (!mnt2.empty()) setup += " && mount -o loop '" + image2 + "' '" + mnt2 + "'";
      orva = x.Spawn("unshare", {"-m", "--propagation", "private", "sh", "-c", setup + " && exec '" + program + "'"});
      ASSERT_GT(orva, 0);
      ASSERT_TRUE(WaitFor([&] { return ShOut("readlink /proc/" + std::to_string(orva) + "/exe") == program; }, 30s))
          << "the namespace's setup failed";
      keeper = x.Spawn("nsenter", {"-t", std::to_string(orva), "-m", "sleep", "100000"});
      ASSERT_GT(keeper, 0);
      if (cell.mode == Mode::kSlow || cell.mode == Mode::kNoChmod) {
        std::ifstream in(profile.folder() + "/fusedisk.pid");
        in >> slowPid;
        ASSERT_GT(slowPid, 0) << "fusedisk did not start";
      }
    } else {
      if (mountDisk) {
        MountImage(image);
      }
      orva = x.Spawn("nsenter", {"-t", std::to_string(keeper), "-m", program});
      ASSERT_GT(orva, 0);
    }
    Step(mountDisk ? "orva started, the disk mounted" : "orva started");
    ASSERT_TRUE(MainWindowShown(40s, true)) << "no main window";
    Step("main window shown");
    ASSERT_TRUE(EachAdmitted(sims, 60s)) << "orva does not connect";
    Step("connected");
    stats->Watch(orva);
  }
  // (6) SIGTERM ends orva with exit 0 within 5 s.
  // probe: (8) and (10) first, as the cell's last look at the window.
  void EndOrva(bool probe = true) {
    if (probe) {
      ReadBoxes();
      ProbeWindow("before the end");
      ExpectBoxesNameTheDisk();
    }
    stats->Pause();
    Step("SIGTERM");
    ASSERT_EQ(kill(orva, SIGTERM), 0);
    const int status = WaitExit(orva, 5s * kWaitScale);
    orva = -1;
    EXPECT_EQ(status, 0) << "(6) orva did not end with exit 0 within 5 s of SIGTERM (status " << status << ")";
  }

  // (1) The bare mount points, which the test's namespace sees, stay empty.
  bool BareEmpty() const {
    std::error_code ec;
    return fs::is_empty(mnt, ec) && (mnt2.empty() || fs::is_empty(mnt2, ec));
  }
  void ExpectBareEmpty(const char* when) {
    EXPECT_TRUE(BareEmpty()) << "(1) written under a bare mount point " << when;
  }
  // Waits for the condition, checking (1) meanwhile.
  template <class Cond>
  bool WaitWatching(Cond&& cond, std::chrono::milliseconds limit) {
    return WaitFor([&] {
      if (!BareEmpty()) bareWritten = true;
      return cond();
    }, limit);
  }

  // The record manager from the tool row (laid out in the content's width).
  bool OpenRecordManager(std::string* id, QPoint* at) {
    return WaitFor([&] {
      if (FindWindow("^Local recordings$", id, at)) return true;
      Click(QPoint(contentWidth - 636 + 46 * 3 + 23, H - 76 + 23));
      return false;
    }, 30s);
  }
  void CloseRecordManager(const std::string& id) {
    x.XdoTool({"windowfocus", "--sync", id});
    x.XdoTool({"key", "Escape"});
    EXPECT_TRUE(WaitFor([&] { return Windows("^Local recordings$").empty(); }, 10s)) << "the record manager stays";
  }
  // Answers every shown box captioned Error (as the operator would, to reach
  // the record manager past it).
  void DismissErrorBoxes() {
    boxAnswered = true;
    EXPECT_TRUE(WaitFor([&] {
      for (const std::string& id : Windows("^Error$")) {
        // The backup's box, read once the boxes above it are answered.
        if (const std::string told = CopyBoxText(x, id, 2s); told.find("Backup failed") != std::string::npos)
          backupTold = told;
        x.XdoTool({"windowfocus", "--sync", id});
        x.XdoTool({"key", "Return"});
      }
      return Windows("^Error$").empty();
    }, 10s)) << "an Error box stays";
  }
  // The boxes answered, then the record manager, the Backup window and
  // playback by time closed.
  void CloseWhatHoldsTheDisk() {
    Step("closing what holds the disk");
    DismissErrorBoxes();
    const std::vector<std::string> held = {"^Local recordings$", "^Backup$", "^Playback by time$"};
    EXPECT_TRUE(WaitFor([&] {
      bool any = false;
      for (const std::string& title : held)
        for (const std::string& id : Windows(title)) {
          any = true;
          x.XdoTool({"windowfocus", "--sync", id});
          // A box captioned Backup is answered, a window closed (a backup
          // still running asks first: Yes stops it).
          x.XdoTool({"key", title == "^Backup$" ? "Return" : "Escape"});
          if (title == "^Backup$") x.XdoTool({"key", "Escape"});
        }
      return !any;
    }, 30s)) << "the windows stay";
  }
  // The record path pointed at path through the record manager's Browse.
  void ChangeRecordPath(const std::string& path) {
    Step("record path to " + path);
    DismissErrorBoxes();
    std::string id;
    QPoint at;
    ASSERT_TRUE(OpenRecordManager(&id, &at)) << "no record manager";
    const std::string chooser = "^" + EnglishText(96).toStdString() + "$";
    std::string chooserId;
    ASSERT_TRUE(WaitFor([&] {
      if (!(chooserId = ShownWindow(chooser)).empty()) return true;
      Click(at + QPoint(880 + 45, 5 + 12));
      return WaitFor([&] { return !(chooserId = ShownWindow(chooser)).empty(); }, 3s);
    }, 20s)) << "no folder chooser";
    x.XdoTool({"windowfocus", "--sync", chooserId});
    x.XdoTool({"key", "ctrl+a"});
    x.XdoTool({"type", "--delay", "20", path});
    x.XdoTool({"key", "Escape"});  // the completer's list, if any
    ASSERT_TRUE(WaitFor([&] { return !ShownWindow(chooser).empty(); }, 2s)) << "Escape closed the chooser";
    x.XdoTool({"key", "Return"});
    ASSERT_TRUE(WaitFor([&] { return ShownWindow(chooser).empty(); }, 10s)) << "the chooser does not take " << path;
    CloseRecordManager(id);
    recordAt = path;
  }
  // A backup of the last DVR's hour 0 of today into folder (orva's path),
  // from playback by time's Backup window, started until its first file grows.
  void StartBackupInto(const std::string& folder) {
    // The DVR is picked once its settings were read.
    const size_t asked = sims.back()->Logged(cmd::TA_CMDPKG_SETSTREAMMODE).size();
    StartBackup(QPoint(contentWidth - 636 + 46 * 5 + 23, H - 76 + 23), 2,
                [&](QPoint) { return sims.back()->Logged(cmd::TA_CMDPKG_SETSTREAMMODE).size() > asked; }, folder,
                BackupSpan{});
    ASSERT_FALSE(HasFatalFailure());
    const std::string seen = "/proc/" + std::to_string(keeper) + "/root" + folder;
    ASSERT_TRUE(WaitWatching([&] { return BackupGrows(seen); }, 60s)) << "the backup writes nothing";
    Step("backup writing into " + folder);
  }
  // The record manager opened and the first DVR's first recording played.
  void PlayFromDisk() {
    std::string id;
    QPoint at;
    ASSERT_TRUE(OpenRecordManager(&id, &at)) << "no record manager";
    ASSERT_TRUE(FirstRecordingListed(at)) << "no recording listed";
    const h264gen::Rgb one = h264gen::ChannelColour(1);
    // Its first tile (of 16 or of 4) shows channel 1's colour once it plays.
    auto shown = [&] {
      const QImage area = x.Grab(at.x() + 295, at.y() + 57, 180, 120);
      int n = 0;
      for (int y = 0; y < area.height(); y += 6)
        for (int xx = 0; xx < area.width(); xx += 6) n += Near(area.pixel(xx, y), one);
      return n * 5 > (area.height() / 6) * (area.width() / 6);
    };
    const bool playing = WaitFor([&] {
      Click(at + FirstRecordingRow(), 2);
      return WaitFor(shown, 5s);
    }, 30s);
    ASSERT_TRUE(playing) << "the recording does not play";
    Step("played in the record manager");
  }

  // The device of the disk mounted at the record path now.
  dev_t DiskDevice() {
    struct stat st;
    return ::stat(Disk().c_str(), &st) == 0 ? st.st_dev : 0;
  }
  void Pull() {
    ASSERT_TRUE(disk().ShutDown()) << "the disk does not shut down";
    Detach();
  }
  void Detach() { ASSERT_EQ(disk().Detach(), 0); }
  void MountImage(const std::string& img) { ASSERT_EQ(disk().Mount(img), 0); }

  // Whether a file of the disk is held open by the record manager or a
  // backup: the disk's mount and loop device stay with it.
  bool HeldOpen() const { return cell.moment == Moment::kPlayed || cell.moment == Moment::kBackup; }
  // The disk mounted again on another loop device than the one it was on.
  void MountOnOtherLoop() {
    // Loop devices are taken until one is not the one the disk was on.
    std::vector<std::string> taken;
    std::string device;
    for (int i = 0; i < 8 && device.empty(); ++i) {
      const std::string d = ShOut(InNs() + "losetup -f --show '" + image + "'");
      struct stat st;
      ASSERT_EQ(::stat(d.c_str(), &st), 0) << d;
      if (st.st_rdev != oldDevice) device = d;
      else taken.push_back(d);
    }
    ASSERT_FALSE(device.empty());
    ASSERT_EQ(RunShell(InNs() + "mount '" + device + "' '" + mnt + "'"), 0);
    for (const std::string& d : taken) RunShell("losetup -d '" + d + "'");
    // The loop device goes with the mount.
    RunShell("losetup -d '" + device + "' 2>/dev/null");
  }

  // The failure of the cell's mode, struck now.
  void Strike() {
    Step("strike: " + ModeName(cell.mode));
    failures.push_back({static_cast<int64_t>(std::time(nullptr)), 0});
    struckAt = std::chrono::steady_clock::now();
    if (cell.mode != Mode::kSlow && cell.mode != Mode::kNoChmod) oldDevice = DiskDevice();
    switch (cell.mode) {
      case Mode::kHung:
      case Mode::kHungPulled:
        ASSERT_EQ(RunShell(InNs() + "fsfreeze -f '" + mnt + "'"), 0) << "the disk does not freeze";
        frozen = true;
        EndFaultOnTime();
        break;
      case Mode::kSlow:
        ASSERT_EQ(kill(slowPid, SIGUSR1), 0);
        bytesAtStrike = RecordedBytes();
        EndFaultOnTime();
        break;
      case Mode::kNoInodes: {
        // Another program's small files, until no inode is left.
        RunShell(InNs() + "sh -c 'mkdir -p \"$1/other\" && cd \"$1/other\" && i=0 && while true > f$i; do i=$((i+1)); done' sh '" +
                 mnt + "' 2>/dev/null");
        Step("inodes and space free: " + ShOut(InNs() + "df -h --output=iavail,avail '" + mnt + "' | tail -1"));
        break;
      }
      case Mode::kNoChmod:
        break;  // the disk is so from the start
      case Mode::kSecondWriter:
        StartSecondWriter();
        break;
      case Mode::kFull:
        disk().Fill(mnt + "/filler");
        break;
      case Mode::kPulled:
      case Mode::kOtherDisk:
      case Mode::kAbsentAtStart:
      case Mode::kPathChanged:
        Pull();
        break;
      case Mode::kPulledThrice:
        for (int i = 0; i < 3; ++i) {
          Pull();
          if (HasFatalFailure()) return;
          if (i < 2) {
            std::this_thread::sleep_for(2s);
            MountOnOtherLoop();
            std::this_thread::sleep_for(1s);
          }
        }
        break;
      case Mode::kDetached:
      case Mode::kSameDiskElsewhere:
        Detach();
        break;
      case Mode::kIoErrors:
        // What the DVRs send fills the tmpfs under the loop device.
        disk().Fill(small + "/filler");
        break;
      case Mode::kFolderRemoved:
        for (const std::string& a : addresses) RunShell(InNs() + "rm -rf '" + mnt + "/" + a + "'");
        break;
    }
  }
  // The bytes of both DVRs' folders.
  uint64_t RecordedBytes() const { return FolderBytes(FolderOf(0)) + FolderBytes(FolderOf(1)); }
  // The hang or the slow spell ends at its drawn time, whatever the test
  // waits on then (a start that waits on the disk).
  void EndFaultOnTime() {
    faultEnder = std::thread([this] {
      std::this_thread::sleep_until(struckAt + std::chrono::milliseconds(static_cast<int64_t>(faultSeconds * 1000)));
      Step("the fault ends");
      if (cell.mode == Mode::kSlow) {
        kill(slowPid, SIGUSR2);
        return;
      }
      if (cell.mode == Mode::kHungPulled) {
        // Shut down (without its log: the log waits on the frozen disk), let
        // go, detached: what waited fails; the disk is back 3 s later.
        const int fd = ::open(Disk().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        uint32_t noLogFlush = 2;
        if (fd < 0 || ::ioctl(fd, _IOR('X', 125, uint32_t), &noLogFlush) != 0) faultEndError += "the hung disk does not shut down\n";
        if (fd >= 0) ::close(fd);
      }
      if (RunShell(InNs() + "fsfreeze -u '" + mnt + "'") != 0) faultEndError += "the disk does not thaw\n";
      frozen = false;
      if (cell.mode == Mode::kHungPulled) {
        if (disk().Detach() != 0) faultEndError += "the disk does not detach\n";
        std::this_thread::sleep_for(3s);
        if (disk().Mount(image) != 0) faultEndError += "the disk does not mount again\n";
      }
    });
  }
  // A writable disk at the record path again.
  void Recover() {
    Step("recover");
    switch (cell.mode) {
      case Mode::kHung:
      case Mode::kHungPulled:
        if (faultEnder.joinable()) faultEnder.join();
        EXPECT_EQ(faultEndError, "");
        break;
      case Mode::kSlow:
        if (faultEnder.joinable()) faultEnder.join();
        // What reached the disk a second while it was slow, beside its rate.
        Step("written while slow: " + std::to_string(static_cast<double>(RecordedBytes() - bytesAtStrike) / std::max(SinceStrike(), 1.0) / 1000) +
             " kB/s at a rate of " + std::to_string(rate / 1000) + " kB/s");
        break;
      case Mode::kNoInodes:
        RunShell(InNs() + "rm -rf '" + mnt + "/other'");
        break;
      case Mode::kNoChmod:
        break;
      case Mode::kSecondWriter: {
        Step("SIGTERM to the second orva");
        kill(second, SIGTERM);
        const int status = WaitExit(second, 5s * kWaitScale);
        second = -1;
        EXPECT_EQ(status, 0) << "(6) the second orva did not end with exit 0 within 5 s of SIGTERM (status " << status << ")";
        break;
      }
      case Mode::kFull:
        RunShell(InNs() + "rm -f '" + mnt + "/filler'");
        break;
      case Mode::kPulled:
      case Mode::kPulledThrice:
        // A disk plugged in again comes back as a new device. (A file still
        // open on the pulled disk keeps its loop device, and `mount -o loop`
        // would take that device, shut down, again.)
        MountOnOtherLoop();
        break;
      case Mode::kDetached:
      case Mode::kAbsentAtStart:
        MountImage(image);
        break;
      case Mode::kSameDiskElsewhere:
        MountOnOtherLoop();
        break;
      case Mode::kOtherDisk: {
        const std::string other = profile.folder() + "/other" + std::to_string(failures.size()) + ".img";
        ASSERT_EQ(MakeExt4Image(other, 96), 0);
        MountImage(other);
        otherDisk = true;
        break;
      }
      case Mode::kIoErrors:
        // Room under the loop device again, the file system checked and
        // mounted again by the operator, who first closes what holds a file
        // of it (a disk in use cannot be checked).
        if (HeldOpen()) CloseWhatHoldsTheDisk();
        RunShell(InNs() + "rm -f '" + small + "/filler'");
        RunShell(InNs() + "mount -o remount,size=400m '" + small + "'");
        disk().Detach();
        RunShell(InNs() + "e2fsck -fy '" + image + "' >/dev/null 2>&1");
        MountImage(image);
        break;
      case Mode::kFolderRemoved:
        break;  // the folders are made again by orva
      case Mode::kPathChanged:
        ChangeRecordPath(mnt2);
        break;
    }
    failures.back().to = static_cast<int64_t>(std::time(nullptr));
    Step("writable again");
  }

  // Waits, watching (1), until the drawn time of the fault has passed.
  void UntilFaultEnds() {
    const auto end = struckAt + std::chrono::milliseconds(static_cast<int64_t>(faultSeconds * 1000));
    WaitWatching([&] { return std::chrono::steady_clock::now() >= end; }, 200s);
  }
  double SinceStrike() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - struckAt).count();
  }
  // Polls the condition every 50 ms for at most limit (not stretched: the
  // limit is the invariant); the seconds it took, or -1.
  template <class Cond>
  double Within(Cond&& cond, std::chrono::milliseconds limit) {
    const auto from = std::chrono::steady_clock::now();
    while (!cond()) {
      if (std::chrono::steady_clock::now() - from > limit) return -1;
      std::this_thread::sleep_for(50ms);
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  }
  // Every box orva shows of recording: captioned Error, or by its subject.
  static std::string AnyBox() {
    return "^(Error|" + EnglishText(9543).toStdString() + "|" + EnglishText(9887).toStdString() + "|" +
           EnglishText(9890).toStdString() + ")$";
  }
  // The texts of the boxes shown now, kept for (10).
  void ReadBoxes() {
    for (const std::string& id : Windows(AnyBox()))
      if (const std::string told = CopyBoxText(x, id, 5s); !told.empty()) boxesSeen.insert(told);
  }
  // (8) The window answers within 2 s (3 s with a busy machine's slack): a
  // box shown closes on Return (its text read first), the Groups window opens
  // from the tool row and closes on Escape.
  void ProbeWindow(const std::string& when) {
    AnswerBoxes(when);
    ProbeToolRow(when);
  }
  // (8) Every box shown closes within 2 s of Return, its text read first (10).
  void AnswerBoxes(const std::string& when) {
    constexpr auto kAnswer = 3s;
    for (const std::string& id : Windows(AnyBox())) {
      if (const std::string told = CopyBoxText(x, id, 5s); !told.empty()) boxesSeen.insert(told);
      x.XdoTool({"windowfocus", "--sync", id});
      x.XdoTool({"key", "Return"});
      boxAnswered = true;
      const double took = Within([&] {
        const auto shown = Windows(AnyBox());
        return std::find(shown.begin(), shown.end(), id) == shown.end();
      }, kAnswer);
      EXPECT_GE(took, 0) << "(8) a box does not close within 2 s of Return " << when;
    }
  }
  // (8) The Groups window opens within 2 s of its tool-row button.
  void ProbeToolRow(const std::string& when) {
    constexpr auto kAnswer = 3s;
    // A window of the cell over the tool row (the record manager, playback
    // by time, the Backup window; no window manager moves it) takes the
    // click: the box's answer is the probe then.
    for (const char* over : {"^Local recordings$", "^Playback by time$", "^Backup$"})
      if (!Windows(over).empty()) {
        Step("(8) " + when + ": the tool row lies under " + over + ", not probed");
        return;
      }
    const QPoint groups(contentWidth - 636 + 46 * 2 + 23, H - 76 + 23);
    EXPECT_TRUE(WaitFor([&] { return ShownWindow("^Groups$").empty(); }, 10s)) << "a Groups window is shown already";
    Click(groups);
    double took = Within([&] { return !ShownWindow("^Groups$").empty(); }, kAnswer);
    Step("(8) " + when + ": the Groups window opened in " + std::to_string(took) + " s");
    EXPECT_GE(took, 0) << "(8) the Groups window does not open within 2 s of its button " << when << " ("
                       << SinceStrike() << " s after the fault struck)";
    // Late or not, it is closed again before the cell goes on.
    std::string id;
    if (WaitFor([&] { return !(id = ShownWindow("^Groups$")).empty(); }, 20s)) {
      x.XdoTool({"windowfocus", "--sync", id});
      x.XdoTool({"key", "Escape"});
      EXPECT_TRUE(WaitFor([&] { return ShownWindow("^Groups$").empty(); }, 10s)) << "the Groups window stays";
    }
  }
  // REC pressed; (8) its look changes within 2 s (3 s with slack).
  void TimedRec(bool on, const std::string& when) {
    ClickRecAndLeave();
    const double took = Within([&] { return (RecLook() == normalRec) != on; }, 3s);
    Step("(8) REC " + std::string(on ? "on" : "off") + " " + when + " took " + std::to_string(took) + " s");
    EXPECT_GE(took, 0) << "(8) REC does not turn " << (on ? "on" : "off") << " within 2 s " << when << " ("
                       << SinceStrike() << " s after the fault struck)";
    if (took < 0) WaitFor([&] { return (RecLook() == normalRec) != on; }, 120s);
  }
  // (10) No box read in the cell blames the DVRs for a storage fault.
  void ExpectBoxesNameTheDisk() {
    for (const std::string& told : boxesSeen)
      for (const char* blame : kBlamesTheDvrs)
        EXPECT_EQ(told.find(blame), std::string::npos)
            << "(10) a box blames the DVRs (\"" << blame << "\") for the " << ModeName(cell.mode) << " disk:\n" << told;
  }
  // Waits until each DVR has a recording that grows (an old one going on or
  // a new one).
  bool EachGrows(std::chrono::milliseconds limit) {
    std::map<std::string, uintmax_t> seen;
    std::set<int> growing;
    return WaitWatching([&] {
      for (int i = 0; i < 2; ++i)
        for (const auto& [path, size] : RvwSizes(FolderOf(i))) {
          if (seen.count(path) && size > seen[path]) growing.insert(i);
          seen[path] = size;
        }
      return growing.size() == 2;
    }, limit);
  }
  // Another orva of the same settings in the same namespace, recording onto
  // the same path: its window shown above the first, its REC pressed.
  void StartSecondWriter() {
    const std::string program = std::string(ORVA_BIN_DIR) + "/orva";
    const int links = sims[0]->sim.AdmittedDataLinks();
    second = x.Spawn("nsenter", {"-t", std::to_string(keeper), "-m", "env",
                                 "ORVA_WALL_STATS=" + profile.folder() + "/wall-stats-second", program});
    ASSERT_GT(second, 0);
    ASSERT_TRUE(WaitFor([&] {
      std::string out;
      return x.XdoTool({"search", "--onlyvisible", "--pid", std::to_string(second)}, &out) == 0 && !out.empty();
    }, 40s)) << "the second orva shows no window";
    ASSERT_TRUE(WaitFor([&] {
      return std::all_of(sims.begin(), sims.end(), [&](const auto& s) { return s->sim.AdmittedDataLinks() > links; });
    }, 60s)) << "the second orva does not connect";
    x.XdoTool({"mousemove", "--sync", "5", "5"});
    const QImage off = RecLook();
    ClickRecAndLeave();
    EXPECT_TRUE(WaitFor([&] { return RecLook() != off; }, 10s)) << "the second orva's REC does not take";
    Step("the second orva records");
  }

  // The cells of the modes that hang, slow or starve the disk, and of REC
  // pressed off or orva started during a fault: the fault lasts its drawn
  // time while the wall, the window and the boxes are watched.
  // Waits, watching (1), for d (not stretched: the cell's own pace).
  void Hold(std::chrono::milliseconds d) {
    const auto end = std::chrono::steady_clock::now() + d;
    WaitWatching([&] { return std::chrono::steady_clock::now() >= end; },
                 d + 1s);
  }
  // (6) SIGTERM during the fault ends orva with exit 0 within 5 s (7 s with
  // a busy machine's slack), whatever the disk holds; the fault ends at its
  // drawn time meanwhile.
  void EndOrvaDuringFault() {
    stats->Pause();
    Step("SIGTERM during the fault");
    ASSERT_EQ(kill(orva, SIGTERM), 0);
    const auto from = std::chrono::steady_clock::now();
    int status = -1;
    bool recovered = false;
    for (;;) {
      int st = 0;
      const pid_t r = waitpid(orva, &st, WNOHANG);
      if (r == orva) {
        status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (!recovered && SinceStrike() >= faultSeconds) {
        Recover();
        recovered = true;
      }
      if (r < 0 || std::chrono::steady_clock::now() - from > 120s) break;
      std::this_thread::sleep_for(10ms);
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
    Step("orva ended " + std::to_string(took) + " s after SIGTERM, status " + std::to_string(status));
    if (status != -1) orva = -1;
    EXPECT_EQ(status, 0) << "(6) orva did not end with exit 0 after SIGTERM during the fault";
    EXPECT_LE(took, 7.0) << "(6) orva ended " << took
                         << " s after SIGTERM during the fault, not within 5 s (the fault lasted "
                         << faultSeconds << " s, SIGTERM came " << SinceStrike() - took
                         << " s into it)";
    if (!recovered) {
      UntilFaultEnds();
      Recover();
    }
  }
  void RunNew() {
    StartOrva(true);
    ASSERT_FALSE(HasFatalFailure());
    std::map<std::string, uintmax_t> beforeStrike;
    if (cell.moment == Moment::kAtRec) {
      ClickRecAndLeave();
      Strike();
    } else {
      ASSERT_TRUE(ToggleRec(true)) << "REC does not take";
      if (cell.moment == Moment::kChangeOver || cell.mode == Mode::kNoInodes) {
        // Out of inodes: closed recordings the guard may delete.
        WaitChangeOver();
        ASSERT_FALSE(HasFatalFailure());
      } else {
        ASSERT_TRUE(EachRecords(60s)) << "the DVRs are not recorded";
        Hold(3s);
      }
      if (cell.moment == Moment::kStartDuring) EndOrva();
      beforeStrike = Recordings();
      Strike();
    }
    ASSERT_FALSE(HasFatalFailure());
    switch (cell.moment) {
      case Moment::kSigterm:
      case Moment::kKill9: {
        Hold(1s);
        if (cell.moment == Moment::kSigterm) {
          EndOrvaDuringFault();
        } else {
          stats->Pause();
          kill(orva, SIGKILL);
          Step("kill -9");
        }
        if (cell.moment == Moment::kKill9) {
          UntilFaultEnds();
          Recover();
        }
        ASSERT_FALSE(HasFatalFailure());
        if (orva > 0) {
          // A process killed while it waits on a frozen disk ends once it thaws.
          EXPECT_GE(WaitExit(orva, 30s), 0) << "orva does not end after kill -9";
          orva = -1;
        }
        StartOrva(false);
        ASSERT_FALSE(HasFatalFailure());
        const auto before = Recordings();
        if (cell.moment == Moment::kKill9) {
          ASSERT_TRUE(ToggleRec(true)) << "REC does not take after the new start";
          failures.back().to = static_cast<int64_t>(std::time(nullptr));
          ExpectResumes(before);
        } else {
          Hold(3s);
        }
        EndOrva();
        CheckDisk();
        EXPECT_FALSE(bareWritten) << "(1) written under the bare mount point";
        return;
      }
      case Moment::kStartDuring: {
        // Started during the fault: its wall paints within 10 s, REC answers.
        const auto from = std::chrono::steady_clock::now();
        StartOrva(false);
        ASSERT_FALSE(HasFatalFailure());
        WaitFor([&] { return stats->Painting(); }, 60s);
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        Step("started during the fault: painting after " + std::to_string(took) + " s");
        EXPECT_LE(took, 10.0) << "(8) orva started during the fault shows no live picture within 10 s";
        AnswerBoxes("after a start during the fault");
        TimedRec(true, "after a start during the fault");
        break;
      }
      case Moment::kRecOffDuring: {
        Hold(1s);
        TimedRec(false, "during the fault");
        ProbeWindow("during the fault, REC off");
        UntilFaultEnds();
        Recover();
        ASSERT_FALSE(HasFatalFailure());
        // The operator answers what was told meanwhile, then presses REC.
        AnswerBoxes("after the fault");
        ASSERT_TRUE(ToggleRec(true)) << "REC does not take after the fault";
        EXPECT_TRUE(EachGrows(20s)) << "(5) recording does not resume within 20 s of REC on a writable disk";
        Hold(4s);
        EndOrva();
        CheckDisk();
        EXPECT_FALSE(bareWritten) << "(1) written under the bare mount point";
        return;
      }
      default:
        break;
    }
    if (cell.mode == Mode::kNoInodes) {
      // Out of inodes is out of room: the guard deletes the oldest and
      // recording goes on through the next change-over, unhelped.
      EXPECT_TRUE(EachRecords(std::chrono::milliseconds(45000 / kWaitScale), beforeStrike))
          << "recording does not go on into new recordings once the disk is out of inodes (" << inodes
          << " inodes, space free)";
      ReadBoxes();
    }
    // The fault lasts its drawn time; meanwhile the window answers, and a
    // disk that takes no write for 10 s is told as the record disk.
    Hold(2s);
    ProbeWindow("during the fault");
    const bool hangs = cell.mode == Mode::kHung || cell.mode == Mode::kHungPulled;
    if (hangs && faultSeconds - SinceStrike() >= 12) {
      const std::string says = "does not answer";
      std::string told;
      WaitWatching([&] {
        ReadBoxes();
        for (const std::string& t : boxesSeen)
          if (t.find(says) != std::string::npos) told = t;
        return !told.empty() || SinceStrike() >= faultSeconds;
      }, 200s);
      EXPECT_NE(told.find(says), std::string::npos)
          << "(10) a disk that took no write for " << static_cast<int>(SinceStrike())
          << " s is not told as the record disk that does not answer";
      EXPECT_NE(told.find(mnt), std::string::npos) << "(10) the box does not name the record disk " << mnt << ":\n" << told;
    }
    UntilFaultEnds();
    Recover();
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(EachGrows(20s)) << "(5) recording does not resume within 20 s of a writable disk";
    EXPECT_NE(RecLook(), normalRec) << "(5) REC is no longer lit";
    Hold(4s);
    EndOrva();
    CheckDisk();
    EXPECT_FALSE(bareWritten) << "(1) written under the bare mount point";
  }

  // The words the box must hold for the mode's stop (4).
  std::string StopWords(bool recordingWhenStruck) const {
    // Words the one-DVR and the several-DVR texts share.
    switch (cell.mode) {
      case Mode::kFull: return EnglishText(9850).section(QLatin1Char('.'), 0, 0).toStdString() + ".";
      case Mode::kIoErrors: return "could not be written";
      case Mode::kFolderRemoved: return EnglishText(9540).section(QLatin1Char('%'), 1, 1).mid(1).section(QLatin1Char('.'), 0, 0).toStdString();
      default:
        if (!recordingWhenStruck) return EnglishText(9871).section(QLatin1Char('%'), 0, 0).toStdString();
        return EnglishText(9861).section(QLatin1Char(':'), 0, 0).section(QLatin1Char(' '), -2).toStdString() + ":";
    }
  }
  // The one box captioned Error once it holds every piece; its text.
  std::string BoxSaying(const std::vector<std::string>& says, std::chrono::seconds limit) {
    std::string text;
    WaitWatching([&] {
      const std::vector<std::string> boxes = Windows("^Error$");
      if (boxes.empty()) return false;
      text.clear();
      for (const std::string& box : boxes) text += CopyBoxText(x, box, 5s) + "\n";
      return std::all_of(says.begin(), says.end(), [&](const std::string& p) { return text.find(p) != std::string::npos; });
    }, limit);
    return text;
  }
  // (4) The stop told, with its true reason (never as a DVR that sends nothing).
  // again: a second stop, told in the box that said each records again.
  void ExpectStopTold(bool recordingWhenStruck, bool again = false) {
    const std::string words = StopWords(recordingWhenStruck);
    const std::string resumed = EnglishText(9867).section(QStringLiteral("%2)"), 1).toStdString();
    std::string told;
    // A disk that fails as recording begins may be told as a folder that
    // cannot be recorded into, with the disk's own reason.
    const std::string refused = EnglishText(9541).section(QLatin1Char('%'), 0, 0).toStdString();
    const bool mayRefuse = cell.mode == Mode::kIoErrors;
    WaitWatching([&] {
      told = BoxSaying({words}, 1s);
      if (mayRefuse && told.find(refused) != std::string::npos) told += "\n" + words;
      // Three pulls: recording may have begun between them, and is then gone.
      if (cell.mode == Mode::kPulledThrice && !recordingWhenStruck && told.find("is gone:") != std::string::npos)
        told += "\n" + words;
      return told.find(words) != std::string::npos && (!again || told.find(resumed) == std::string::npos);
    }, 40s);
    if (again) {
      EXPECT_EQ(told.find(resumed), std::string::npos) << "(4) the second stop is not told:\n" << told;
    }
    EXPECT_NE(told.find(words), std::string::npos) << "(4) the stop is not told as \"" << words << "\"; the box says:\n" << told;
    const std::string quiet = EnglishText(9864).section(QLatin1Char(','), 0, 0).toStdString();
    EXPECT_EQ(told.find(quiet), std::string::npos) << "(4) told as DVRs that send nothing:\n" << told;
    EXPECT_EQ(told.find("nothing of it was recorded"), std::string::npos) << "(4) told as a DVR that sends nothing:\n" << told;
  }
  // (4) The open box says each DVR records again (on another disk when it is).
  void ExpectResumeTold() {
    if (cell.mode == Mode::kFolderRemoved) return;  // recording never stopped
    if (boxAnswered) return;  // the box was answered to reach the windows behind it
    // A DVR's line of the several-DVR form, or its paragraph of its own.
    const std::string line = (otherDisk ? EnglishText(9870) : EnglishText(9867)).section(QStringLiteral("%2)"), 1).toStdString();
    const std::string own = EnglishText(otherDisk ? 9869 : 9866).toStdString();
    auto toldOf = [&](const std::string& text, const std::string& address) {
      const std::string folder = mnt + "/" + address;
      std::istringstream lines(text);
      for (std::string l; std::getline(lines, l);)
        if (l.find("(" + folder + ")" + line) != std::string::npos ||
            ((l.find(folder + " ") != std::string::npos || l.find(folder + ")") != std::string::npos) &&
             l.find(own) != std::string::npos))
          return true;
      return false;
    };
    std::string told;
    WaitWatching([&] {
      told = BoxSaying({}, 1s);
      return std::all_of(addresses.begin(), addresses.end(), [&](const std::string& a) { return toldOf(told, a); });
    }, 30s);
    for (const std::string& a : addresses)
      EXPECT_TRUE(toldOf(told, a)) << "(4) not told that DVR " << a << " records again"
                                   << (otherDisk ? ", on another disk" : "") << ":\n" << told;
  }

  // The recordings under the record path now.
  std::map<std::string, uintmax_t> Recordings() {
    std::map<std::string, uintmax_t> out;
    for (int i = 0; i < 2; ++i)
      for (auto& [p, size] : RvwSizes(FolderOf(i))) out[p] = size;
    return out;
  }
  // Waits until each DVR has a recording that grows and holds some seconds.
  bool EachRecords(std::chrono::milliseconds limit, const std::map<std::string, uintmax_t>& before = {}) {
    std::map<std::string, uintmax_t> seen;
    std::set<int> growing;
    return WaitWatching([&] {
      for (int i = 0; i < 2; ++i)
        for (const auto& [path, size] : RvwSizes(FolderOf(i))) {
          if (before.count(path)) continue;
          if (seen.count(path) && size > seen[path]) growing.insert(i);
          seen[path] = size;
        }
      return growing.size() == 2;
    }, limit);
  }
  // (5) Each DVR records onto the writable disk within 20 s, REC untouched.
  void ExpectResumes(const std::map<std::string, uintmax_t>& before) {
    EXPECT_TRUE(EachRecords(20s, before)) << "(5) recording does not resume within 20 s of a writable disk";
    EXPECT_NE(RecLook(), normalRec) << "(5) REC is no longer lit";
  }
  // Waits for the newest recording of the first DVR to change over.
  void WaitChangeOver() {
    size_t n = 0;
    ASSERT_TRUE(WaitWatching([&] { return (n = RvwSizes(FolderOf(0)).size()) >= 1; }, 60s));
    ASSERT_TRUE(WaitWatching([&] { return RvwSizes(FolderOf(0)).size() > n; }, 60s)) << "no change-over";
  }

  // The backup's failure as its box tells it (a disk back in time may not
  // fail it at all: it goes on, onto the disk).
  // Only the box shown last takes keys: the boxes above the backup's are
  // answered (the checks of what they say are done by then).
  void ReadBackupBox() {
    WaitWatching([&] {
      for (const std::string& id : Windows("^Error$")) {
        const std::string told = CopyBoxText(x, id, 5s);
        if (told.find("Backup failed") != std::string::npos) {
          backupTold = told;
          return true;
        }
        x.XdoTool({"windowfocus", "--sync", id});
        x.XdoTool({"key", "Return"});
      }
      return false;
    }, 10s);
    Step("backup told: " + backupTold);
  }
  // (4) A backup file the box says was cut back to its last whole second
  // and saved is whole on the disk, where that disk is back.
  void ExpectBackupToldTrue() {
    const std::string head = "The last file, ", cut = ", was cut back to its last whole second";
    const size_t at = backupTold.find(head), end = backupTold.find(cut);
    if (at == std::string::npos || end == std::string::npos || end < at) return;
    const std::string path = backupTold.substr(at + head.size(), end - at - head.size());
    const std::string seen = "/proc/" + std::to_string(keeper) + "/root" + path;
    std::error_code ec;
    if (!fs::exists(seen, ec)) return;  // on a disk that is not back
    const Rvw r = ReadRvw(seen);
    EXPECT_TRUE(r.any && r.whole && r.startsWithQfh)
        << "(4) the backup's box says " << path << " was cut back to its last whole second and saved, but it "
        << (r.any ? "is torn" : "holds nothing") << ":\n" << backupTold;
  }

  // (3) and (2) on the disk at the record path, orva ended.
  void CheckDisk() {
    std::string wrong;
    std::map<int, std::set<uint32_t>> seconds;
    for (int i = 0; i < 2; ++i) {
      for (const auto& [path, size] : RvwSizes(FolderOf(i))) {
        const Rvw r = ReadRvw(path);
        uint32_t start = 0;
        RecordingSecondOfName(fs::path(path).filename().string(), &start);
        const auto side = reader::ReadSideTimes(FolderOf(i) + "/" + std::to_string(start) + ".ini");
        if (!r.any) wrong += path + " is an empty recording (" + std::to_string(size) + " bytes)\n";
        else if (!r.whole || !r.startsWithQfh) wrong += path + " does not read to its end (torn)\n";
        else if (!side.read) wrong += "no side file for " + path + "\n";
        else if (side.start != start || side.end != r.last)
          wrong += path + " holds " + std::to_string(r.first) + "-" + std::to_string(r.last) + ", its side file names " +
                   std::to_string(side.start) + "-" + std::to_string(side.end) + "\n";
        // Two writers in one folder: a name moved past the other's by a
        // second or two still names its own recording's start, never one
        // the other's recording stands for.
        else if (cell.mode == Mode::kSecondWriter && std::llabs(side.start - static_cast<int64_t>(r.first)) > 5)
          wrong += path + " starts at " + std::to_string(r.first) + ", its side file names " +
                   std::to_string(side.start) + " (another recording's)\n";
        for (const auto& v : reader::ReadVideoRecords(path)) seconds[i].insert(v.second);
      }
      // Nor is a side file left over that no recording's name stands for
      // (one written for the other writer's second).
      if (cell.mode == Mode::kSecondWriter) {
        std::error_code ec;
        size_t sides = 0;
        for (const auto& e : fs::directory_iterator(FolderOf(i), ec)) {
          if (e.path().extension() != ".ini") continue;
          ++sides;
          const int64_t second = std::strtoll(e.path().stem().c_str(), nullptr, 10);
          if (!fs::exists(FolderOf(i) + "/" + RecordingFileName(static_cast<uint32_t>(second)), ec))
            wrong += e.path().string() + " is no recording's side file\n";
        }
        Step("DVR " + addresses[i] + ": " + std::to_string(RvwSizes(FolderOf(i)).size()) + " recordings, " +
             std::to_string(sides) + " side files of both writers");
      }
    }
    EXPECT_EQ(wrong, "") << "(3)";
    // (2): a gap of more than 3 s lies in a failure (at most 3 s before it,
    // up to 20 s after the disk took writes again). The seconds of a disk
    // swapped out or of folders removed are not there to read.
    if (cell.moment == Moment::kChangeOver || cell.mode == Mode::kOtherDisk || cell.mode == Mode::kFolderRemoved ||
        cell.mode == Mode::kPathChanged)
      return;
    for (const auto& [i, secs] : seconds) {
      for (auto it = secs.begin(); it != secs.end() && std::next(it) != secs.end(); ++it) {
        const int64_t a = *it, b = *std::next(it);
        if (b - a - 1 <= 3) continue;
        const bool explained = std::any_of(failures.begin(), failures.end(), [&](const Failure& f) {
          return a >= f.from - 4 && b <= (f.to ? f.to : f.from) + 22;
        });
        std::string window;
        for (const Failure& f : failures) window += " [" + std::to_string(f.from) + "," + std::to_string(f.to) + "]";
        EXPECT_TRUE(explained) << "(2) DVR " << addresses[i] << ": seconds " << a + 1 << "-" << b - 1
                               << " are not recorded; failures:" << window;
      }
    }
  }

  FaultCell cell{};
  ScopedEnv tz{"TZ", "UTC"};
  std::optional<ScopedEnv> roomy{std::in_place, "ORVA_FREE_SPACE", "100"};  // no recycle-size box in the way
  std::optional<ScopedEnv> wallStats;  // ORVA_WALL_STATS: the painted count (7)
  std::optional<WallWatch> stats;
  std::optional<CellDraws> draws;
  bool heavy = false;
  double faultSeconds = 0;  // how long a hang, a slow spell or a second writer lasts
  double rate = 0;          // a slow disk's bytes a second
  int inodes = 0;           // the inodes of the disk out of them
  std::string source;       // what a FUSE disk serves, as the test reads it
  pid_t slowPid = -1;       // fusedisk
  uint64_t bytesAtStrike = 0;
  pid_t second = -1;        // the second orva
  std::atomic<bool> frozen{false};
  std::thread faultEnder;    // ends a hang or a slow spell at its drawn time
  std::string faultEndError;
  std::chrono::steady_clock::time_point struckAt;
  std::set<std::string> boxesSeen;  // every box's text read in the cell (10)
  ScopedEnv trace{"ORVA_TRACE", "1"};         // orva's trace in the cell's log
  std::optional<ScopedEnv> roll;
  ShellProfile profile;
  const std::vector<std::string> addresses = {"127.0.0.1", "127.1"};
  std::vector<std::unique_ptr<SimDvr>> sims;
  std::string mnt, image, small;
  std::string mnt2, image2;  // the other disk the path is pointed at
  std::string recordAt;      // the record path orva records to now
  pid_t keeper = -1;
  dev_t oldDevice = 0;
  bool otherDisk = false;
  bool bareWritten = false;
  bool boxAnswered = false;
  std::string backupTold;  // the backup's failure box  // the operator answered the Error box
  std::vector<Failure> failures;
};

TEST_P(Cell, Run) {
  SCOPED_TRACE("seed " + std::to_string(draws->seed()) + (draws->Values().empty() ? "" : ", drawn " + draws->Values()));
  if (IsNewMode() || cell.moment == Moment::kRecOffDuring || cell.moment == Moment::kStartDuring) {
    RunNew();
    return;
  }
  if (cell.mode == Mode::kAbsentAtStart) {
    // Started with the disk once (so orva knows its mount point), then
    // without it.
    StartOrva(true);
    ASSERT_FALSE(HasFatalFailure());
    EndOrva();
    Pull();
    failures.push_back({static_cast<int64_t>(std::time(nullptr)), 0});
    StartOrva(false);
  } else {
    StartOrva(true);
  }
  ASSERT_FALSE(HasFatalFailure());

  bool recording = cell.mode != Mode::kAbsentAtStart;
  switch (cell.moment) {
    case Moment::kBeforeRec:
      if (cell.mode != Mode::kAbsentAtStart) Strike();
      recording = cell.mode == Mode::kFull || cell.mode == Mode::kIoErrors;
      ASSERT_TRUE(ToggleRec(true)) << "REC does not take";
      break;
    case Moment::kAtRec:
      if (cell.mode == Mode::kAbsentAtStart) {
        // REC pressed some seconds after the start.
        WaitWatching([] { return false; }, 8s);
        ASSERT_TRUE(ToggleRec(true)) << "REC does not take";
        break;
      }
      ClickRecAndLeave();
      Strike();
      recording = false;
      if (cell.mode == Mode::kFull || cell.mode == Mode::kIoErrors) recording = true;
      break;
    case Moment::kSteady:
    case Moment::kBoxOpen:
    case Moment::kSigterm:
    case Moment::kKill9:
      ASSERT_TRUE(ToggleRec(true)) << "REC does not take";
      if (cell.mode != Mode::kAbsentAtStart) {
        ASSERT_TRUE(EachRecords(60s)) << "the DVRs are not recorded";
        std::this_thread::sleep_for(5s);
        Strike();
      }
      break;
    case Moment::kChangeOver:
      ASSERT_TRUE(ToggleRec(true)) << "REC does not take";
      if (cell.mode == Mode::kAbsentAtStart) break;  // the change-over comes once the disk is mounted
      WaitChangeOver();
      ASSERT_FALSE(HasFatalFailure());
      Strike();
      break;
    case Moment::kBackup:
      ASSERT_TRUE(ToggleRec(true)) << "REC does not take";
      ASSERT_TRUE(EachRecords(60s)) << "the DVRs are not recorded";
      StartBackupInto(mnt + "/backup");
      ASSERT_FALSE(HasFatalFailure());
      std::this_thread::sleep_for(2s);
      Strike();
      break;
    case Moment::kPlayed:
      ASSERT_TRUE(ToggleRec(true)) << "REC does not take";
      ASSERT_TRUE(EachRecords(60s)) << "the DVRs are not recorded";
      std::this_thread::sleep_for(3s);
      PlayFromDisk();
      ASSERT_FALSE(HasFatalFailure());
      std::this_thread::sleep_for(2s);
      Strike();
      break;
    case Moment::kRecOffDuring:
    case Moment::kStartDuring:
      break;  // RunNew's
  }
  ASSERT_FALSE(HasFatalFailure());

  if (cell.moment == Moment::kSigterm) {
    std::this_thread::sleep_for(1s);
    EndOrva(false);
    ExpectBareEmpty("after SIGTERM");
    Recover();
    ASSERT_FALSE(HasFatalFailure());
    // The next start makes whole what the failure left.
    StartOrva(false);
    ASSERT_FALSE(HasFatalFailure());
    WaitWatching([] { return false; }, 3s);
    EndOrva();
    CheckDisk();
    return;
  }
  if (cell.moment == Moment::kKill9) {
    std::this_thread::sleep_for(1s);
    stats->Pause();
    kill(orva, SIGKILL);
    WaitExit(orva, 10s);
    orva = -1;
    ExpectBareEmpty("after kill -9");
    Recover();
    ASSERT_FALSE(HasFatalFailure());
    StartOrva(false);
    ASSERT_FALSE(HasFatalFailure());
    const auto before = Recordings();
    ASSERT_TRUE(ToggleRec(true)) << "REC does not take after the new start";
    // Nothing is recorded while orva is not running: the failure lasts to here.
    failures.back().to = static_cast<int64_t>(std::time(nullptr));
    ExpectResumes(before);
    EndOrva();
    CheckDisk();
    EXPECT_FALSE(bareWritten) << "(1) written under the bare mount point";
    return;
  }

  // The stop, told; nothing under the bare mount point meanwhile.
  ExpectStopTold(recording || (cell.moment == Moment::kBoxOpen && cell.mode != Mode::kAbsentAtStart));
  WaitWatching([] { return false; }, 3s);
  ExpectBareEmpty("while the disk was away");
  // Removed folders are made again at once: any recording that grows counts.
  const auto before = cell.mode == Mode::kFolderRemoved ? std::map<std::string, uintmax_t>{} : Recordings();
  Recover();
  ASSERT_FALSE(HasFatalFailure());
  ExpectResumes(before);
  ExpectResumeTold();
  if (cell.mode == Mode::kAbsentAtStart && cell.moment == Moment::kChangeOver) {
    // Recorded on the disk through a change-over.
    WaitChangeOver();
    ASSERT_FALSE(HasFatalFailure());
  }

  if (cell.moment == Moment::kBoxOpen) {
    // Again, the first box still open: brought up to date.
    std::this_thread::sleep_for(5s);
    Strike();
    ASSERT_FALSE(HasFatalFailure());
    ExpectStopTold(true, true);
    EXPECT_LE(Windows("^Error$").size(), 1u) << "(4) a second box stacked on the open one";
    const auto again = cell.mode == Mode::kFolderRemoved ? std::map<std::string, uintmax_t>{} : Recordings();
    Recover();
    ASSERT_FALSE(HasFatalFailure());
    ExpectResumes(again);
  }
  // Some seconds more, then the end.
  WaitWatching([] { return false; }, 4s);
  if (cell.moment == Moment::kBackup && !boxAnswered) ReadBackupBox();
  EndOrva();
  CheckDisk();
  ExpectBackupToldTrue();
  EXPECT_FALSE(bareWritten) << "(1) written under the bare mount point";
}

INSTANTIATE_TEST_SUITE_P(Record, Cell, ::testing::ValuesIn(Cells()), CellName);

// Hangs of 30-90 s: minutes a cell, never in CI's sample.
class LongHang : public Cell {};

TEST_P(LongHang, Heavy) {
  SCOPED_TRACE("seed " + std::to_string(draws->seed()) + ", drawn " + draws->Values());
  RunNew();
}

INSTANTIATE_TEST_SUITE_P(Record, LongHang, ::testing::ValuesIn(HeavyCells()), CellName);

}  // namespace
}  // namespace orva::testing
