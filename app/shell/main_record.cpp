#include "app/shell/main_record.h"

#include <QMetaObject>
#include <QTimer>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cmath>
#include <cstring>
#include <ctime>
#include <set>

#include "app/local/record_listing.h"
#include "app/local/record_space_guard.h"
#include "app/shell/alarm_rules.h"
#include "app/shell/main_dlg.h"
#include "app/shell/main_workers.h"
#include "app/shell/main_layout.h"
#include "app/shell/shell_settings.h"
#include "controls/bmp_button.h"
#include "core/device/dvr_session.h"
#include "core/net/splitter.h"
#include "core/protocol/packet.h"
#include "core/stream/recording_format.h"
#include "media/wall/channel_manager.h"
#include "media/wall/live_wall_sink.h"
#include "platform/atomic_file.h"
#include "platform/off_process.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/message_box.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "platform/xdg_paths.h"

namespace orva {

namespace {

template <size_t N>
void CopyText(const std::u16string& text, char16_t (&out)[N], size_t limit) {
  const size_t n = std::min({text.size(), limit, N - 1});
  std::copy_n(text.data(), n, out);
  out[n] = 0;
}

// Shows a box later, on the GUI thread, even when called there: REC on holds
// the main lock and the housekeeping worker goes on, so nobody waits for the
// answer.
void PostBox(CTAVQELDlg* self, const QString& text, const QString& caption, unsigned icon) {
  QMetaObject::invokeMethod(
      self, [self, text, caption, icon] { ShowMessageBox(self, text, caption, icon); }, Qt::QueuedConnection);
}

// Recordings on one disk fail within a moment of each other: those that stop
// this long after the first are told in the same box when it first shows.
constexpr int kClosedGatherMs = 3000;
// Room a full disk must have again before its recordings start anew: more
// than the cut-back of a torn record gives, so a recording does not start to
// fail at once.
constexpr uint64_t kResumeRoomBytes = 256 * 1024;
// How long REC off waits for the recordings to close their files.
constexpr int kRecordOffWaitMs = 1500;
// How long starting a recording waits for its folder to be made.
constexpr int kFolderMakeWaitMs = 300;

bool DiskFull(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// Whether a recording that stopped (error) in folder may start again under
// the record path root. Its folder must lie on the disk mounted at the record
// path now. A full disk must have room again; other failures (an I/O error, a
// read-only disk) are simply tried. A folder outside root is under a record
// path set since: the recording starts anew under root, on root's disk.
bool MayResume(const std::string& folder, int error, const std::string& root, const RecordDisk& disk) {
  if (folder.empty() || !PathWithin(folder, root)) return true;
  if (CheckRecordDisk(folder, disk) != 0) return false;
  if (error != ENOSPC) return true;
  struct statvfs vfs;
  const int looked = OffProcess([&] {
    struct stat st;
    const bool there = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    return ::statvfs(there ? folder.c_str() : ParentFolder(folder).c_str(), &vfs);
  });
  if (looked != 0) return true;
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  // Out of files (inodes) is out of room too: the guard keeps the newest of
  // each folder and frees what the next recordings need; one starts again
  // once its own files can be made.
  if (vfs.f_files > 0 && vfs.f_favail < kRecordFilesPerRecording) return false;
  return static_cast<uint64_t>(vfs.f_bavail) * unit >= kResumeRoomBytes;
}

// Whether the disk of folder has room for a recording's next files (the
// recording and its side file); true when it cannot be told.
bool RoomForNextRecording(const std::string& folder) {
  struct statvfs vfs;
  if (folder.empty() || OffProcess([&] { return ::statvfs(folder.c_str(), &vfs); }) != 0)
    return true;
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  return (vfs.f_files == 0 || vfs.f_favail >= kRecordFilesPerRecording) &&
         static_cast<uint64_t>(vfs.f_bavail) * unit >= kResumeRoomBytes;
}

// Whether the disk of folder has space but too few free files (inodes): a
// recording that stopped for want of room there is the space guard's to mend.
bool OutOfFilesOnly(const std::string& folder) {
  struct statvfs vfs;
  if (folder.empty() || OffProcess([&] { return ::statvfs(folder.c_str(), &vfs); }) != 0 ||
      vfs.f_files == 0)
    return false;
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  return vfs.f_favail < kRecordMinFreeFiles && static_cast<uint64_t>(vfs.f_bavail) * unit >= kResumeRoomBytes;
}

}  // namespace

void MainRecord::Bind() {
  d_.OnCommand(IDC_RECORD_ALL, [this](uint32_t) { OnRecordAll(); });
  d_.OnCommand(IDC_SNAPSHOT_ALL, [this](uint32_t) { OnSnapshotAll(); });
  // What the box told is done with once it is closed; later stops bring a new one.
  stopBox_.onClosed = [this] {
    std::lock_guard<std::mutex> g(stopLock_);
    stopBoxOpen_ = false;
    stops_.clear();
  };
}

void MainRecord::LoadMountsLocked() {
  if (mountsLoaded_) return;
  mountsLoaded_ = true;
  const std::string kept = ToUtf8(d_.setting_->GetRecordMounts());
  for (size_t at = 0; at < kept.size();) {
    const size_t end = std::min(kept.find('\n', at), kept.size());
    if (end > at) mounts_.push_back(kept.substr(at, end - at));
    at = end + 1;
  }
}

int MainRecord::DiskAt(const std::string& root, RecordDisk* out) {
  errno = 0;
  const std::string at = MountPointOf(root);
  if (at.empty() && errno) return errno;
  std::lock_guard<std::mutex> g(diskLock_);
  LoadMountsLocked();
  diskPath_ = root;
  if (!at.empty()) {
    std::vector<std::string> known = mounts_;
    for (std::string& m : MountTableMountPoints()) known.push_back(std::move(m));
    // A mount point the path was seen on, or that the system mounts, with
    // nothing mounted on it now: never recorded into.
    if (!BareMountPoint(root, at, known).empty()) return kRecordDiskAway;
  }
  if (!at.empty() && at != "/" && PathWithin(root, at) && std::find(mounts_.begin(), mounts_.end(), at) == mounts_.end()) {
    mounts_.push_back(at);
    std::string kept;
    for (const std::string& m : mounts_) kept += m + "\n";
    d_.setting_->SetRecordMounts(FromUtf8(kept));
    ORVA_TRACE("record: %s is a mount point; nothing is recorded into it while it is bare", at.c_str());
  }
  RecordDisk now;
  if (const int e = TakeRecordDisk(root, &now)) return e;
  if (!disk_.known || !SameFileSystem(disk_, now)) {
    if (disk_.known) {
      ++diskTurn_;
      ORVA_TRACE("record: another disk is mounted at %s now; recordings go onto it", at.c_str());
    } else {
      ORVA_TRACE("record: %s lies on the disk mounted at %s", root.c_str(), now.mountPoint.c_str());
    }
  }
  disk_ = now;
  if (out) *out = now;
  return 0;
}

RecordDisk MainRecord::CurrentDisk() const {
  std::lock_guard<std::mutex> g(diskLock_);
  return disk_;
}

void MainRecord::NoteRecordMount() {
  char16_t folder[CTAVQELSetting::kPathSize] = {};
  d_.setting_->GetRecordPath(folder);
  const std::string root = ToUtf8(shell::Field(folder, std::size(folder)));
  if (!root.empty()) DiskAt(root, nullptr);
}

bool MainRecord::OnRecordDisk(const std::string& path) {
  if (!recordingAll_) return true;
  return DiskAt(path, nullptr) == 0;
}

std::string MainRecord::RecordRoot(int* error) {
  char16_t folder[CTAVQELSetting::kPathSize] = {};
  d_.setting_->GetRecordPath(folder);
  const std::string root = ToUtf8(shell::Field(folder, std::size(folder)));
  errno = 0;
  RecordDisk disk;
  int e = root.empty() ? ENOTDIR : DiskAt(root, &disk);
  if (!e && !MakeFoldersOnDisk(root, disk)) e = errno ? errno : ENOTDIR;
  if (e) {
    if (error) *error = e;
    return {};
  }
  return root;
}

struct MainRecord::FolderMake {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool ok = false;
  int error = 0;
  std::chrono::steady_clock::time_point since = std::chrono::steady_clock::now();
};

int MainRecord::MakeRecordFolder(const std::string& folder, const RecordDisk& disk) {
  std::shared_ptr<FolderMake> make;
  {
    std::lock_guard<std::mutex> g(makeLock_);
    const auto it = folderMakes_.find(folder);
    if (it != folderMakes_.end()) {
      std::lock_guard<std::mutex> mg(it->second->m);
      // Still held by the disk: one helper per folder.
      if (!it->second->done) return -1;
      // The disk answered since: asked anew (at once now).
      folderMakes_.erase(it);
    }
    make = std::make_shared<FolderMake>();
    folderMakes_[folder] = make;
  }
  // The helper owns what it uses: it may outlive this object while the disk holds it.
  std::thread([make, folder, disk] {
    errno = 0;
    const bool ok = MakeFoldersOnDisk(folder, disk);
    const int error = errno ? errno : ENOTDIR;
    std::lock_guard<std::mutex> g(make->m);
    make->ok = ok;
    make->error = ok ? 0 : error;
    make->done = true;
    make->cv.notify_all();
  }).detach();
  bool done, ok;
  int error;
  {
    std::unique_lock<std::mutex> l(make->m);
    done = make->cv.wait_for(l, std::chrono::milliseconds(kFolderMakeWaitMs), [&] { return make->done; });
    ok = make->ok;
    error = make->error;
  }
  if (!done) {
    ORVA_TRACE("record: %s cannot be made yet: the record disk does not answer", folder.c_str());
    return -1;
  }
  {
    std::lock_guard<std::mutex> g(makeLock_);
    const auto it = folderMakes_.find(folder);
    if (it != folderMakes_.end() && it->second == make) folderMakes_.erase(it);
  }
  errno = error;
  return ok ? 1 : 0;
}

int64_t MainRecord::RecordFolderWaitMs(const std::string& folder) const {
  std::lock_guard<std::mutex> g(makeLock_);
  const auto it = folderMakes_.find(folder);
  if (it == folderMakes_.end()) return 0;
  std::lock_guard<std::mutex> mg(it->second->m);
  if (it->second->done) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - it->second->since)
      .count();
}

bool MainRecord::StartSlotRecord(int s, const std::string& root) {
  MainSlot& slot = d_.slots_[s];
  ShellDvr* dvr = slot.dvr.get();
  CTavDVRHi35xx* session = dvr ? dvr->Session() : nullptr;
  if (!session || !slot.entry || root.empty()) return false;
  const DvrEntry& entry = *slot.entry;
  const std::u16string address = shell::Field(entry.Address, std::size(entry.Address));
  if (!IsRecordFolderName(address)) {
    if (!dvr->addressRefusalTraced) ORVA_TRACE("record: address \"%s\" names no folder, not recorded", ToUtf8(address).c_str());
    dvr->addressRefusalTraced = true;
    return false;
  }
  // Only once video has arrived: the file is named after the latest frame's time.
  const uint32_t t = d_.cells_->LatestSeconds(s);
  if (t == 0) return false;
  const std::u16string name = FolderNameOf(root, entry);
  // Spelled as the space guard lists it.
  const std::string folder = JoinRecordingPath(root, ToUtf8(name));
  // Never a cut path: a folder too long for its recordings is not recorded into.
  if (!CTAVQELSetting::RecordPathFits(FromUtf8(root), name)) {
    if (!dvr->folderRefusalTraced) ORVA_TRACE("record: %s is too long for a record folder", folder.c_str());
    dvr->folderRefusalTraced = true;
    TellPathTooLong(folder);
    return false;
  }
  const RecordDisk disk = CurrentDisk();
  errno = 0;
  const int made = MakeRecordFolder(folder, disk);
  // Held by the disk: the watch tells it once it lasts; tried again at a restart step.
  if (made < 0) return false;
  if (made == 0) {
    const int error = errno ? errno : ENOTDIR;
    if (error == kRecordDiskAway) TellDiskAway(s);
    else TellFolderRefused(dvr, folder, error, shell::Field(entry.Name, std::size(entry.Name)));
    return false;
  }
  // A running recording is finished with what its side file said so far.
  session->StopRecord();
  {
    std::lock_guard<std::mutex> g(dvr->recordLock);
    dvr->recordFolder = folder;
    dvr->folderRefusalTraced = false;
    RecordInfo& info = dvr->recordInfo;
    info = RecordInfo{};
    CopyText(shell::Field(entry.Name, std::size(entry.Name)), info.Name, 127);
    CopyText(address, info.Address, 254);
    info.Port = entry.Port;
    const int32_t channels = session->DeviceInfo().GetChannelCount();
    info.Channels = static_cast<uint8_t>(channels > 0 ? channels : std::clamp(entry.Channel, 0, 255));
  }
  // The side file follows the recording from its first second to its close.
  session->SetRecordFileOpenedCallback(&MainRecord::OnRecordFileOpened, dvr);
  session->SetRecordFileProgressCallback(&MainRecord::OnRecordFileClosed, dvr);
  session->SetRecordFileClosedCallback(&MainRecord::OnRecordFileClosed, dvr);
  session->SetRecordWriteErrorCallback(&MainRecord::OnRecordWriteError, dvr);
  slot.lastFrameTime = t;
  if (session->StartRecord(t, folder, disk)) return true;
  // A disk that went as recording began is told as such.
  if (DiskAt(root, nullptr) == kRecordDiskAway) TellDiskAway(s);
  else TellFolderRefused(dvr, folder, 0, shell::Field(entry.Name, std::size(entry.Name)));
  return false;
}

void MainRecord::TellDiskAway(int s) {
  ShellDvr* dvr = d_.slots_[s].dvr.get();
  if (dvr->recordClosed || (dvr->Session() && dvr->Session()->IsRecording())) NoteStop(dvr, kRecordDiskAway);
  else NoteAbsent(dvr, UnrecordedStop(s, StopWhy::kDiskAbsent));
}

std::u16string MainRecord::FolderNameOf(const std::string& root, const DvrEntry& entry) const {
  const std::u16string address = shell::Field(entry.Address, std::size(entry.Address));
  // The ports of the DVRs registered at this address, in list order.
  std::vector<int> ports;
  const int count = shell::DvrCount();
  for (int p = 0; p < count; ++p) {
    DvrEntry e{};
    if (shell::ReadDvr(p, &e) && shell::Field(e.Address, std::size(e.Address)) == address) ports.push_back(e.Port);
  }
  int owner = 0;
  if (std::any_of(ports.begin(), ports.end(), [&](int port) { return port != entry.Port; }))
    owner = PortOfRecordFolder(JoinRecordingPath(root, ToUtf8(address)), d_.setting_.get());
  return RecordFolderName(address, entry.Port, ports, owner);
}

void MainRecord::TellPathTooLong(const std::string& path) {
  if (folderRefusedShown_.exchange(true)) return;
  CTAVQELDlg* self = &d_;
  const QString text = d_.Text(9544).arg(QString::fromStdString(path)).arg(CTAVQELSetting::kPathSize - 1);
  PostBox(self, text, QStringLiteral("Error"), MB_ICONERROR);
}

void MainRecord::TellRecycleBeyondDisk(float freeGB, uint32_t recycleGB) {
  if (recycleToldShown_.exchange(true)) return;
  CTAVQELDlg* self = &d_;
  const double mb = static_cast<double>(freeGB) * 1024.0;
  const QString free = mb < 1 ? QStringLiteral("less than 1 MB")
                       : mb < 1024 ? QStringLiteral("%1 MB").arg(static_cast<long long>(mb))
                                   : QStringLiteral("%1 GB").arg(std::floor(static_cast<double>(freeGB) * 10) / 10, 0, 'f', 1);
  ORVA_TRACE("record: %s free, the recycle size asks for %u GB: the newest recordings are kept",
             free.toUtf8().constData(), recycleGB);
  const QString text = d_.Text(9542).arg(free).arg(recycleGB);
  const QString caption = d_.Text(9543);
  // Posted: the housekeeping worker goes on while the box is open.
  PostBox(self, text, caption, MB_ICONWARNING);
}

void MainRecord::TellFolderRefused(ShellDvr* dvr, const std::string& path, int error, const std::u16string& name) {
  struct stat st;
  // The reason of the step that failed, when it is known.
  if (error == 0) {
    error = OffProcess([&] {
      if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) return ENOTDIR;
      if (::access(path.c_str(), W_OK | X_OK) != 0) return errno;
      return EIO;
    });
  }
  const std::string why = std::strerror(error);
  const bool first = !dvr || !dvr->folderRefusalTraced;
  if (first) ORVA_TRACE("record: cannot record into %s: %s", path.c_str(), why.c_str());
  if (dvr) {
    dvr->folderRefusalTraced = true;
    // A DVR whose recording stopped was told so already.
    if (dvr->recordClosed || !first) return;
    // In the one box, which says so once it records.
    Stop stop;
    stop.why = StopWhy::kRefused;
    stop.error = error;
    stop.folder = path;
    stop.name = QString::fromStdU16String(name);
    {
      std::lock_guard<std::mutex> g(diskLock_);
      stop.diskTurn = diskTurn_;
    }
    TellStop(stop);
    return;
  }
  if (folderRefusedShown_.exchange(true)) return;
  CTAVQELDlg* self = &d_;
  const QString text = d_.Text(9541).arg(QString::fromStdString(path), QString::fromLocal8Bit(why.c_str()));
  PostBox(self, text, QStringLiteral("Error"), MB_ICONERROR);
}

// On whichever thread opens, grows, rolls or stops the recorder; the dvr's
// record lock keeps its side-file writes in order, and the store's lock.
void MainRecord::WriteSideFile(ShellDvr* dvr, uint32_t first, uint32_t last) {
  if (!dvr || !dvr->owner) return;
  MainRecord& self = *dvr->owner->recorder_;
  {
    std::lock_guard<std::mutex> g(dvr->recordLock);
    if (dvr->recordFolder.empty()) return;
    RecordInfo info = dvr->recordInfo;
    // The first second is the one the file's name took.
    info.StartTime = static_cast<int32_t>(first);
    info.EndTime = static_cast<int32_t>(std::max(first, last));
    const std::string side = RecordingFilesOf(dvr->recordFolder, first).side;
    // Written by the disk worker: never here, on a DVR's link or the GUI
    // thread. A newer end replaces one still waiting.
    std::lock_guard<std::mutex> pg(self.pendingLock_);
    auto it = std::find_if(self.pendingSides_.begin(), self.pendingSides_.end(),
                           [&](const auto& p) { return p.first == side; });
    if (it != self.pendingSides_.end()) it->second = {dvr->recordFolder, info};
    else self.pendingSides_.push_back({side, {dvr->recordFolder, info}});
  }
  if (auto run = self.diskRun_) run->wake.Set();
}

void MainRecord::WritePendingSides() {
  for (;;) {
    std::pair<std::string, RecordInfo> next;
    {
      std::lock_guard<std::mutex> g(pendingLock_);
      if (pendingSides_.empty()) return;
      next = std::move(pendingSides_.front().second);
      pendingSides_.erase(pendingSides_.begin());
    }
    PutSideFile(next.first, next.second);
  }
}

MainRecord::~MainRecord() { StopDiskWork(); }

void MainRecord::StartDiskWork() {
  if (diskThread_.joinable()) return;
  auto run = std::make_shared<DiskRun>();
  diskRun_ = run;
  diskThread_ = std::thread([this, run] {
    // Recordings left without a side file, or with one that ends short of
    // them (the program ended hard), are listed again as they are.
    {
      char16_t folder[CTAVQELSetting::kPathSize] = {};
      d_.setting_->GetRecordPath(folder);
      const std::string root = ToUtf8(U16View(folder));
      if (!run->stop) OffProcess([&] { RecoverSideFiles(root, true); });
    }
    // Each disk call of a pass runs off the process (the settings store's
    // reads stay here: its locks are this process's): one the disk holds
    // keeps a helper, never the process's end.
    int ticks = 0;
    while (!run->stop) {
      DiskTick(&run->stop, &ticks);
      if (!run->stop) run->wake.Wait(1000);
    }
    // The side files of the recordings closed last.
    WritePendingSides();
    run->done.Set();
  });
}

void MainRecord::StopDiskWork() {
  if (!diskThread_.joinable()) return;
  diskRun_->stop = true;
  diskRun_->wake.Set();
  if (diskRun_->done.Wait(2000) == kWaitObject0) {
    diskThread_.join();
  } else {
    // Held by the disk: what it owes is repaired at the next start.
    ORVA_TRACE("record: the record disk does not answer; its worker is left to end alone");
    diskThread_.detach();
    diskWorkerLeft_ = true;
  }
}

void MainRecord::DiskTick(StopFlag* stop, int* ticks) {
  WritePendingSides();
  // Recordings a full disk stopped: a disk out of files alone is the guard's
  // to mend at once; any other is told.
  const bool waiting = JudgeFullStops();
  // Every fifth tick while recording, the space guard of the record folder,
  // not while that mount point is bare (the free space there is another disk's).
  const bool fifthTick = ++*ticks >= 5;
  if (fifthTick) *ticks = 0;
  if ((fifthTick || waiting) && RecordingAll() && !*stop) {
    char16_t folder[CTAVQELSetting::kPathSize] = {};
    d_.setting_->GetRecordPath(folder);
    const std::string path = ToUtf8(U16View(folder));
    if (OnRecordDisk(path)) {
      const uint32_t cycle = d_.setting_->GetRecCycleSize();
      CTAVQELSetting* store = d_.setting_.get();
      const GuardResult r = OffProcess(
          [&] { return RunRecordSpaceGuard(path, static_cast<float>(cycle), {}, 5, store); });
      // Told without waiting for the answer: restarts and guard passes go on.
      if (r.status == GuardResult::kUnreachable) TellRecycleBeyondDisk(r.freeGB, cycle);
      else if (r.status == GuardResult::kNothingToDelete && r.deleted == 0)
        ORVA_TRACE("record: %s and no recording could be deleted",
                   r.freeGB < static_cast<float>(cycle) ? "below the recycle size" : "too few free files");
      if (r.deletedForFiles > 0) {
        ORVA_TRACE("record: too few free files on the disk of %s: %d oldest recordings deleted%s", path.c_str(),
                   r.deletedForFiles,
                   r.newestDeleted      ? " (the newest too: the older ones could not free enough)"
                   : r.filesUnreachable ? " (the newest of each folder kept)"
                                        : "");
        // Told once while the disk stays short of files, not at every pass.
        if (!filesShortTold_.exchange(true))
          PostBox(&d_, d_.Text(9896).arg(QString::fromStdString(path)).arg(r.deletedForFiles), d_.Text(9543),
                  MB_ICONWARNING);
      } else if (r.status != GuardResult::kQueryFailed && r.freeFiles >= 2 * kRecordMinFreeFiles) {
        // Well above the threshold again (not merely back at it after a pass).
        filesShortTold_ = false;
      }
      // What the guard could not make room for is told as a full disk.
      if (r.status != GuardResult::kQueryFailed && r.deleted == 0) TellRoomWaits();
    }
  }
  if (!*stop) RetryOwedSideFiles();
}

bool MainRecord::JudgeFullStops() {
  std::vector<FullStop> judged;
  {
    std::lock_guard<std::mutex> g(fullLock_);
    judged.swap(fullStops_);
  }
  for (FullStop& f : judged) {
    if (f.error == ENOSPC && OutOfFilesOnly(f.stop.folder)) {
      ORVA_TRACE("record: recording into %s stopped: no free file (inode) on its disk, space free; the space guard "
                 "makes room and it goes on in a new file",
                 f.stop.folder.c_str());
      std::lock_guard<std::mutex> g(fullLock_);
      roomWaits_[f.dvr] = std::move(f);
      continue;
    }
    TellFullStop(f);
  }
  std::lock_guard<std::mutex> g(fullLock_);
  return !roomWaits_.empty();
}

void MainRecord::TellRoomWaits() {
  std::map<const ShellDvr*, std::string> folders;
  {
    std::lock_guard<std::mutex> g(fullLock_);
    for (const auto& [dvr, f] : roomWaits_) folders[dvr] = f.stop.folder;
  }
  // The disk is looked at with no lock held: a DVR's link may note a stop meanwhile.
  std::set<const ShellDvr*> roomless;
  // Room for its next files: it starts again at the next restart step.
  for (const auto& [dvr, folder] : folders)
    if (!RoomForNextRecording(folder)) roomless.insert(dvr);
  std::vector<FullStop> told;
  {
    std::lock_guard<std::mutex> g(fullLock_);
    for (const ShellDvr* dvr : roomless) {
      const auto it = roomWaits_.find(dvr);
      if (it == roomWaits_.end()) continue;
      told.push_back(std::move(it->second));
      roomWaits_.erase(it);
    }
  }
  for (const FullStop& f : told) TellFullStop(f);
}

void MainRecord::TellFullStop(const FullStop& f) {
  ORVA_TRACE("record: recording into %s stopped: %s", f.stop.folder.c_str(), std::strerror(f.error));
  // The file closed for it is kept whatever the space guard would want.
  if (!f.rvw.empty()) OffProcess([&] { KeepRecordingClosedForFullDisk(f.rvw); });
  TellStop(f.stop);
}

bool MainRecord::PutSideFile(const std::string& folder, const RecordInfo& info) {
  const RecordingFiles files = RecordingFilesOf(folder, static_cast<uint32_t>(info.StartTime));
  const std::string& side = files.side;
  // One writer at a time, so a retry never writes over a newer end.
  std::lock_guard<std::mutex> g(owedLock_);
  // Beside its recording only: while its disk is away the path leads
  // elsewhere, and the side file waits for the disk.
  if (OffProcess([&] { return ::access(files.rvw.c_str(), F_OK); }) == 0) {
    // A full disk has no room for the replacement file, but takes the same
    // few bytes over the side file that is there.
    if (d_.setting_->WriteRecordInfoIn(folder, info) ||
        OffProcess([&] { return RewriteSideFileInPlace(side, info); })) {
      owedSides_.erase(side);
      return true;
    }
  }
  if (!owedSides_.count(side)) ORVA_TRACE("record: %s cannot be written now; written once it can", side.c_str());
  owedSides_[side] = {folder, info};
  return false;
}

// Whether folder lies on a disk that takes writes again: a failed disk
// still mounted shows what it cached, not what it holds.
static bool TakesWrites(const std::string& folder) {
  const std::string probe = folder + "/.orva-write-probe";
  return OffProcess([&] {
    const int fd =
        ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    ::close(fd);
    ::unlink(probe.c_str());
    return true;
  });
}

void MainRecord::RemoveEmptyRecordings(const std::string& folder) {
  // All of it at the disk: off the process.
  OffProcess([&] {
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      uint32_t second = 0;
      if (RecordingSecondOfName(name, &second)) names.push_back(name);
    }
    ::closedir(dir);
    for (const std::string& name : names) {
      const std::string rvw = JoinRecordingPath(folder, name);
      const int fd = ::open(rvw.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) continue;
      struct stat st;
      // A recorder holds its file from its first moment; one just made may
      // not be held yet.
      const bool free = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
                        now - st.st_mtim.tv_sec > 10 && ::flock(fd, LOCK_SH | LOCK_NB) == 0;
      RecordingSpan span;
      if (free && CutRecordingToWhole(rvw, &span) == CutBack::kEmpty) {
        ORVA_TRACE("record: %s holds nothing recorded; removed", rvw.c_str());
        ::unlink(rvw.c_str());
        uint32_t second = 0;
        if (RecordingSecondOfName(name, &second)) {
          const std::string side = RecordingFilesOf(folder, second).side;
          std::lock_guard<std::mutex> og(owedLock_);
          owedSides_.erase(side);
          ::unlink(side.c_str());
        }
      }
      ::close(fd);
    }
  });
}

void MainRecord::CutBackClosedRecordings() {
  std::vector<Opened> sides;
  std::set<std::string> folders;
  // Worked through outside the lock: REC off adds to the list on the GUI
  // thread and never waits for the disk probed here.
  OffProcess([&] {
    std::map<std::string, Opened> owed;
    {
      std::lock_guard<std::mutex> g(cutLock_);
      {
        std::lock_guard<std::mutex> lg(lateLock_);
        for (Opened& o : lateCuts_) owedCuts_[o.rvw] = std::move(o);
        lateCuts_.clear();
      }
      owed.swap(owedCuts_);
    }
    for (auto it = owed.begin(); it != owed.end();) {
      const Opened& o = it->second;
      // Its disk away: the recording is not where its path leads now.
      if (::access(o.rvw.c_str(), F_OK) != 0 || !TakesWrites(o.folder)) {
        ++it;
        continue;
      }
      // A writer left to its disk (REC off during a hang) still holds it:
      // cut back once it has closed it.
      const int held = ::open(o.rvw.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (held >= 0 && ::flock(held, LOCK_SH | LOCK_NB) != 0) {
        ::close(held);
        ++it;
        continue;
      }
      folders.insert(o.folder);
      RecordingSpan span;
      const CutBack cut = CutRecordingToWhole(o.rvw, &span);
      if (held >= 0) ::close(held);
      if (cut == CutBack::kFailed) {
        ++it;
        continue;
      }
      const std::string side = RecordingFilesOf(o.folder, static_cast<uint32_t>(o.info.StartTime)).side;
      if (cut == CutBack::kEmpty) {
        // Nothing of it reached the disk: no recording to list.
        ORVA_TRACE("record: %s holds nothing recorded; removed with its side file", o.rvw.c_str());
        ::unlink(o.rvw.c_str());
        ::unlink(side.c_str());
        std::lock_guard<std::mutex> og(owedLock_);
        owedSides_.erase(side);
      } else {
        if (cut == CutBack::kCut)
          ORVA_TRACE("record: %s cut back to its last whole record", o.rvw.c_str());
        // Its side file names what the disk kept.
        Opened whole = o;
        if (span.last >= static_cast<uint32_t>(o.info.StartTime) && span.last <= static_cast<uint32_t>(INT32_MAX))
          whole.info.EndTime = static_cast<int32_t>(span.last);
        sides.push_back(std::move(whole));
      }
      it = owed.erase(it);
    }
    // What was added meanwhile is the newer.
    std::lock_guard<std::mutex> g(cutLock_);
    owedCuts_.insert(owed.begin(), owed.end());
  });
  for (const Opened& o : sides) PutSideFile(o.folder, o.info);
  // A recording the failure left unfinished at its start (made, its header
  // never on the disk) goes too.
  for (const std::string& folder : folders) RemoveEmptyRecordings(folder);
}

void MainRecord::RetryOwedSideFiles() {
  CutBackClosedRecordings();
  std::lock_guard<std::mutex> g(owedLock_);
  for (auto it = owedSides_.begin(); it != owedSides_.end();) {
    const std::string& folder = it->second.first;
    RecordInfo info = it->second.second;
    const std::string rvw = RecordingFilesOf(folder, static_cast<uint32_t>(info.StartTime)).rvw;
    struct stat st;
    // Its disk away: the recording is not where its path leads now.
    if (OffProcess(
            [&] { return ::stat(folder.c_str(), &st) != 0 || ::access(rvw.c_str(), F_OK) != 0; })) {
      ++it;
      continue;
    }
    // The recording as its disk kept it.
    RecordingSpan span;
    if (OffProcess([&] { return ReadRecordingSpan(rvw, &span); }) &&
        static_cast<int64_t>(span.last) >= info.StartTime &&
        span.last <= static_cast<uint32_t>(INT32_MAX))
      info.EndTime = static_cast<int32_t>(span.last);
    if (d_.setting_->WriteRecordInfoIn(folder, info) ||
        OffProcess([&] { return RewriteSideFileInPlace(it->first, info); })) {
      ORVA_TRACE("record: %s written at last", it->first.c_str());
      it = owedSides_.erase(it);
    } else {
      ++it;
    }
  }
}

void MainRecord::OnRecordFileOpened(int, void* context, uint32_t first) {
  auto* dvr = static_cast<ShellDvr*>(context);
  if (dvr && dvr->owner) {
    std::string folder;
    {
      std::lock_guard<std::mutex> g(dvr->recordLock);
      folder = dvr->recordFolder;
    }
    MainRecord& self = *dvr->owner->recorder_;
    {
      // The name the recorder gave it, which may be later than first's own.
      std::lock_guard<std::mutex> g(self.openLock_);
      if (folder.empty()) {
        self.openRvw_.erase(dvr);
      } else {
        auto& [open, before] = self.openRvw_[dvr];
        before = std::move(open);
        open.rvw = RecordingFilesOf(folder, first).rvw;
        open.folder = folder;
        std::lock_guard<std::mutex> rg(dvr->recordLock);
        open.info = dvr->recordInfo;
        open.info.StartTime = static_cast<int32_t>(first);
      }
    }
    // Recording (again), also when a DVR that came back since stopped.
    dvr->recordClosed = 0;
    {
      std::lock_guard<std::mutex> g(self.fullLock_);
      self.roomWaits_.erase(dvr);
      self.fullStops_.erase(std::remove_if(self.fullStops_.begin(), self.fullStops_.end(),
                                           [&](const FullStop& f) { return f.dvr == dvr; }),
                            self.fullStops_.end());
    }
    self.TellRecordsAgain(dvr);
  }
  WriteSideFile(dvr, first, first);
}

// Also each progress report of the open file.
void MainRecord::OnRecordFileClosed(int, void* context, uint32_t first, uint32_t last) {
  WriteSideFile(static_cast<ShellDvr*>(context), first, last);
}

// The recording starts again by itself once its disk takes writes (or is back).
void MainRecord::OnRecordWriteError(int, void* context, int error) {
  auto* dvr = static_cast<ShellDvr*>(context);
  if (!dvr || !dvr->owner) return;
  CTAVQELDlg* self = dvr->owner;
  MainRecord& rec = *self->recorder_;
  if (error == ENOENT) {
    std::string folder;
    {
      std::lock_guard<std::mutex> g(dvr->recordLock);
      folder = dvr->recordFolder;
    }
    // The folder was deleted under the recording and made again.
    ORVA_TRACE("record: %s was removed while recording; made again, recording goes on", folder.c_str());
    if (rec.folderLostShown_.exchange(true)) return;
    // Never waits for the operator: this may be the link's thread.
    PostBox(self, self->Text(9540).arg(QString::fromStdString(folder)), QStringLiteral("Error"), MB_ICONERROR);
    return;
  }
  rec.NoteStop(dvr, error);
}

MainRecord::Stop MainRecord::StopOf(ShellDvr* dvr, StopWhy why, int error) {
  Stop stop;
  std::lock_guard<std::mutex> g(dvr->recordLock);
  stop.folder = dvr->recordFolder;
  stop.name = QString::fromStdU16String(shell::Field(dvr->recordInfo.Name, std::size(dvr->recordInfo.Name)));
  stop.why = why;
  stop.error = error;
  return stop;
}

void MainRecord::NoteAbsent(ShellDvr* dvr, Stop stop) {
  if (dvr->recordClosed.exchange(kRecordDiskAway) == kRecordDiskAway) return;
  {
    std::lock_guard<std::mutex> g(diskLock_);
    stop.diskTurn = diskTurn_;
  }
  ORVA_TRACE("record: %s is not recorded: the record disk is not there", stop.folder.c_str());
  TellStop(stop);
}

void MainRecord::NoteStop(ShellDvr* dvr, int error) {
  // Told once each time it stops, and when the reason changes; a restart
  // that fails alike tells nothing new.
  const int before = dvr->recordClosed.exchange(error);
  if (before == error) return;
  const StopWhy why = error == kRecordDiskAway ? StopWhy::kDiskAway
                      : DiskFull(error)        ? StopWhy::kDiskFull
                                               : StopWhy::kWriteFailed;
  Stop stop = StopOf(dvr, why, error);
  {
    std::lock_guard<std::mutex> g(diskLock_);
    stop.diskTurn = diskTurn_;
  }
  std::string closed;
  {
    std::lock_guard<std::mutex> g(openLock_);
    const auto it = openRvw_.find(dvr);
    if (it != openRvw_.end()) {
      closed = it->second.first.rvw;
      // What the failed disk kept of it is made whole once it is back.
      std::lock_guard<std::mutex> cg(cutLock_);
      for (const Opened* o : {&it->second.first, &it->second.second})
        if (!o->rvw.empty()) owedCuts_[o->rvw] = *o;
    }
  }
  if (DiskFull(error)) {
    // Judged on the disk worker, which looks at the disk (this may be a
    // DVR's link): out of files alone, the space guard makes room and the
    // recording goes on; else told as a full disk.
    {
      std::lock_guard<std::mutex> g(fullLock_);
      fullStops_.push_back({dvr, stop, closed, error});
    }
    if (auto run = diskRun_) run->wake.Set();
    return;
  }
  ORVA_TRACE("record: recording into %s stopped: %s", stop.folder.c_str(), std::strerror(error));
  TellStop(stop);
}

void MainRecord::TellStop(const Stop& stop) {
  bool now = false, later = false;
  {
    std::lock_guard<std::mutex> g(stopLock_);
    auto it = std::find_if(stops_.begin(), stops_.end(), [&](const Stop& s) { return s.folder == stop.folder; });
    if (it == stops_.end()) stops_.push_back(stop);
    else *it = stop;
    // A disk that does not answer holds every recording alike: told at once.
    if (stopBoxOpen_ || (stop.why == StopWhy::kDiskHung && !stopBoxDue_)) now = true;
    else if (!stopBoxDue_) later = stopBoxDue_ = true;
  }
  if (now || later) ScheduleStopBox(now);
}

void MainRecord::TellRecordsAgain(ShellDvr* dvr) {
  std::string folder;
  {
    std::lock_guard<std::mutex> g(dvr->recordLock);
    folder = dvr->recordFolder;
  }
  uint64_t turn;
  {
    std::lock_guard<std::mutex> g(diskLock_);
    turn = diskTurn_;
  }
  bool told = false, now = false, other = false;
  {
    std::lock_guard<std::mutex> g(stopLock_);
    for (Stop& s : stops_)
      if (s.folder == folder && !s.again) {
        s.again = told = true;
        // A disk that came since another went is named as such.
        s.otherDisk = other = (s.why == StopWhy::kDiskAway || s.why == StopWhy::kDiskAbsent) && s.diskTurn != turn;
        now = stopBoxOpen_;
      }
  }
  if (told) ORVA_TRACE("record: %s is recorded again%s", folder.c_str(), other ? ", on another disk" : "");
  if (now) ScheduleStopBox(true);
}

void MainRecord::ScheduleStopBox(bool now) {
  CTAVQELDlg* self = &d_;
  QMetaObject::invokeMethod(
      self,
      [self, now] {
        if (now) self->recorder_->ShowStopBox();
        else QTimer::singleShot(kClosedGatherMs, self, [self] { self->recorder_->ShowStopBox(); });
      },
      Qt::QueuedConnection);
}

// One box, brought up to date while it is open.
void MainRecord::ShowStopBox() {
  QString text;
  {
    std::lock_guard<std::mutex> g(stopLock_);
    stopBoxDue_ = false;
    if (stops_.empty() || d_.closed_) return;
    text = StopText(stops_);
    stopBoxOpen_ = true;
  }
  stopBox_.Show(&d_, text, QStringLiteral("Error"), MB_ICONERROR);
}

QString MainRecord::RecordPathShown() const {
  std::lock_guard<std::mutex> g(diskLock_);
  return QString::fromStdString(diskPath_);
}

// A paragraph for each reason, naming every DVR it stopped, then how
// recording goes on.
QString MainRecord::StopText(const std::vector<Stop>& stops) const {
  struct Group {
    StopWhy why;
    int error;
    std::vector<const Stop*> of;
  };
  std::vector<Group> groups;
  for (const Stop& s : stops) {
    const int error = s.why == StopWhy::kWriteFailed || s.why == StopWhy::kRefused ? s.error : 0;
    auto it = std::find_if(groups.begin(), groups.end(), [&](const Group& g) { return g.why == s.why && g.error == error; });
    if (it == groups.end()) it = groups.insert(groups.end(), Group{s.why, error, {}});
    it->of.push_back(&s);
  }
  bool writes = false, away = false, absent = false, quiet = false, hung = false;  // what is still waited for
  uint64_t dropped = 0;
  QStringList paragraphs;
  for (const Group& g : groups) {
    const QString why = QString::fromLocal8Bit(std::strerror(g.error));
    QString paragraph;
    if (g.of.size() == 1) {
      const Stop& s = *g.of[0];
      const QString folder = QString::fromStdString(s.folder);
      switch (g.why) {
        case StopWhy::kDiskFull: paragraph = d_.Text(9410).arg(folder); break;
        case StopWhy::kWriteFailed: paragraph = d_.Text(9411).arg(folder, why); break;
        case StopWhy::kDiskAway: paragraph = d_.Text(9860).arg(folder); break;
        case StopWhy::kDiskAbsent: paragraph = d_.Text(9872).arg(RecordPathShown(), s.name, folder); break;
        case StopWhy::kNoPictures: paragraph = d_.Text(9863).arg(s.name, folder).arg(kRecordQuietSeconds); break;
        case StopWhy::kDamaged: paragraph = d_.Text(9891).arg(s.name, folder).arg(kRecordQuietSeconds); break;
        case StopWhy::kRefused: paragraph = d_.Text(9541).arg(folder, why); break;
        case StopWhy::kDiskHung: paragraph = d_.Text(9893).arg(RecordPathShown(), s.name, folder); break;
      }
      if (s.again) paragraph += QLatin1Char(' ') + d_.Text(s.otherDisk ? 9869 : 9866);
    } else {
      QStringList dvrs;
      for (const Stop* s : g.of)
        dvrs << d_.Text(!s->again ? 9852 : s->otherDisk ? 9870 : 9867).arg(s->name, QString::fromStdString(s->folder));
      QString head;
      switch (g.why) {
        case StopWhy::kDiskFull: head = d_.Text(9850); break;
        case StopWhy::kWriteFailed: head = d_.Text(9851).arg(why); break;
        case StopWhy::kDiskAway: head = d_.Text(9861); break;
        case StopWhy::kDiskAbsent: head = d_.Text(9871).arg(RecordPathShown()); break;
        case StopWhy::kNoPictures: head = d_.Text(9864).arg(kRecordQuietSeconds); break;
        case StopWhy::kDamaged: head = d_.Text(9892).arg(kRecordQuietSeconds); break;
        case StopWhy::kRefused: head = d_.Text(10811).arg(why); break;
        case StopWhy::kDiskHung: head = d_.Text(9894).arg(RecordPathShown()); break;
      }
      paragraph = head + QLatin1Char('\n') + dvrs.join(QLatin1Char('\n'));
    }
    paragraphs << paragraph;
    if (std::all_of(g.of.begin(), g.of.end(), [](const Stop* s) { return s->again; })) continue;
    writes |= g.why == StopWhy::kDiskFull || g.why == StopWhy::kWriteFailed;
    away |= g.why == StopWhy::kDiskAway;
    absent |= g.why == StopWhy::kDiskAbsent;
    quiet |= g.why == StopWhy::kNoPictures || g.why == StopWhy::kDamaged;
    if (g.why == StopWhy::kDiskHung) {
      hung = true;
      for (const Stop* s : g.of) dropped += s->dropped;
    }
  }
  if (writes) paragraphs << d_.Text(9853);
  if (away) paragraphs << d_.Text(9862).arg(RecordPathShown());
  else if (absent) paragraphs << d_.Text(9873).arg(RecordPathShown());
  if (quiet) paragraphs << d_.Text(9865);
  if (hung) paragraphs << d_.Text(9895).arg(static_cast<qulonglong>(dropped));
  return paragraphs.join(QStringLiteral("\n\n"));
}

void MainRecord::OnRecordAll() {
  MFCBmpButtonEx* button = d_.Button(IDC_RECORD_ALL);
  std::lock_guard<MainLock> g(d_.lock_);
  {
    // What waited for the guard's room starts afresh (REC on) or no more
    // (off); a full disk not yet judged is still told after REC off.
    std::lock_guard<std::mutex> fg(fullLock_);
    roomWaits_.clear();
    if (!recordingAll_) fullStops_.clear();
  }
  if (recordingAll_) {
    // Off before the first stop: a restart step that waited for the lock
    // sees it and starts nothing.
    recordingAll_ = false;
    // All asked at once, then waited for together, a moment at most: a disk
    // that holds a recording's writer leaves it to close its file alone, and
    // what the file holds is cut back once the disk answers.
    for (MainSlot& slot : d_.slots_)
      if (slot.dvr && slot.dvr->Session()) slot.dvr->Session()->BeginStopRecord();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRecordOffWaitMs);
    for (MainSlot& slot : d_.slots_) {
      ShellDvr* dvr = slot.dvr.get();
      if (!dvr || !dvr->Session() || dvr->Session()->StopRecord(deadline)) continue;
      std::lock_guard<std::mutex> og(openLock_);
      const auto it = openRvw_.find(dvr);
      if (it == openRvw_.end()) continue;
      // Never waits for a cut the disk holds: handed over beside the list
      // when the disk worker is cutting, taken in at its next pass.
      std::unique_lock<std::mutex> cg(cutLock_, std::try_to_lock);
      std::lock_guard<std::mutex> lg(lateLock_);
      for (const Opened* o : {&it->second.first, &it->second.second}) {
        if (o->rvw.empty()) continue;
        if (cg.owns_lock()) owedCuts_[o->rvw] = *o;
        else lateCuts_.push_back(*o);
      }
    }
    if (button) {
      button->SetLatched(false);
      button->Invalidate();
    }
    return;
  }
  // The DVRs of the wall, connected or still connecting: each records once
  // it is connected and its video has come.
  bool any = false;
  for (const MainSlot& slot : d_.slots_) any |= slot.entry != nullptr;
  if (!any) {
    ORVA_TRACE("record: no DVR on the wall to record");
    PostBox(&d_, d_.Text(9868), d_.Text(164).left(259), MB_ICONWARNING);
    return;
  }
  folderLostShown_ = false;
  folderRefusedShown_ = false;
  recycleToldShown_ = false;
  filesShortTold_ = false;
  for (const MainSlot& slot : d_.slots_)
    if (slot.dvr) slot.dvr->folderRefusalTraced = false;
  int error = 0;
  // Recordings go onto the disk mounted at the record path; while it is not
  // there, REC stays on and each DVR is told as not recorded (a restart step).
  const std::string root = RecordRoot(&error);
  if (root.empty()) {
    char16_t folder[CTAVQELSetting::kPathSize] = {};
    d_.setting_->GetRecordPath(folder);
    const std::string path = ToUtf8(shell::Field(folder, std::size(folder)));
    const std::string whole = ToUtf8(d_.setting_->GetStoredRecordPath());
    // A stored path too long for its field is named whole, never cut.
    if (path.empty() && whole.size() >= 3) TellPathTooLong(whole);
    else if (!path.empty() && error != kRecordDiskAway) TellFolderRefused(nullptr, path, error);
  }
  recordingAll_ = true;
  for (int s = 0; s < kDvrSlots; ++s) {
    MainSlot& slot = d_.slots_[s];
    if (!slot.dvr) continue;
    slot.dvr->recordClosed = 0;
    slot.dvr->recordQuietSinceMs = 0;
    slot.dvr->recordQuietTold = false;
    // A DVR without a session or video yet starts at a restart step.
    if (slot.dvr->Session() && slot.entry) StartSlotRecord(s, root);
  }
  d_.slotsPart_->SendVideoChannels();
  for (MainSlot& slot : d_.slots_)
    if (slot.dvr && slot.dvr->Session() && slot.entry)
      slot.dvr->Session()->SendCommand(cmd::TA_CMDPKG_SETAUDIOCHANNELS, 0, 0,
                                       static_cast<int32_t>(RecordAllAudioMask(slot)));
  if (button) {
    button->SetLatched(true);
    button->Invalidate();
  }
}

void MainRecord::RestartRecordings(StopFlag* stop) {
  int error = 0;
  const std::string root = RecordRoot(&error);
  // The record path's mount point is bare: nothing is recorded until a disk
  // is mounted there, what records yet is closed where it is, and each DVR
  // is told (also one that had not begun to record).
  const bool away = root.empty() && error == kRecordDiskAway;
  if (root.empty() && !away) return;
  for (int s = 0; s < kDvrSlots && !*stop && recordingAll_; ++s) {
    if (!d_.slotsPart_->LockUnlessClosing(stop)) return;
    std::lock_guard<MainLock> g(d_.lock_, std::adopt_lock);
    // Record all may have been switched off while this step waited.
    if (!recordingAll_) return;
    MainSlot& slot = d_.slots_[s];
    ShellDvr* dvr = slot.dvr.get();
    if (!dvr || !dvr->Session()) continue;
    if (away) {
      if (dvr->recordClosed == kRecordDiskAway || !slot.entry) continue;
      if (dvr->Session()->IsRecording() || dvr->recordClosed) {
        dvr->Session()->StopRecord();
        NoteStop(dvr, kRecordDiskAway);
      } else if (dvr->linkUp) {
        NoteAbsent(dvr, UnrecordedStop(s, StopWhy::kDiskAbsent));
      }
      continue;
    }
    if (!dvr->linkUp || d_.cells_->LatestSeconds(s) == 0) continue;
    // A recording that stopped starts anew in a new file once its disk may
    // take it.
    if (const int closed = dvr->recordClosed) {
      std::string folder;
      {
        std::lock_guard<std::mutex> rg(dvr->recordLock);
        folder = dvr->recordFolder;
      }
      if (!MayResume(folder, closed, root, CurrentDisk())) continue;
    } else if (dvr->Session()->IsRecording()) {
      continue;
    }
    StartSlotRecord(s, root);
  }
}

void MainRecord::WatchRecordings(StopFlag* stop) {
  for (int s = 0; s < kDvrSlots && !*stop && recordingAll_; ++s) {
    if (!d_.slotsPart_->LockUnlessClosing(stop)) return;
    std::lock_guard<MainLock> g(d_.lock_, std::adopt_lock);
    ShellDvr* dvr = d_.slots_[s].dvr.get();
    if (!dvr) continue;
    // Counted only while it is connected and nothing else stopped it (or
    // its folder was refused: told as such).
    if (!dvr->linkUp || !dvr->Session() || dvr->recordClosed || dvr->folderRefusalTraced ||
        dvr->addressRefusalTraced) {
      dvr->recordQuietSinceMs = 0;
      continue;
    }
    // Time ORVA did not run (stopped, a paused machine) is not the DVR's
    // silence: the quiet is counted on its session's clock of the time it ran.
    const int64_t now = static_cast<int64_t>(dvr->Session()->GetSplitter()->RanMs());
    if (dvr->recordQuietOf != dvr->Session()) {
      dvr->recordQuietOf = dvr->Session();
      dvr->recordQuietSinceMs = 0;
    }
    // Pictures and sound stored, not the file's size: a stream of time marks
    // alone grows it.
    const uint64_t media = dvr->Session()->RecordedMedia();
    // A recording whose writer waits for its disk is the disk's, not the DVR's.
    int64_t diskWait = dvr->Session()->RecordDiskWaitMs();
    // So is one whose folder is still being made on a disk that does not answer.
    bool folderWaits = false;
    {
      std::lock_guard<std::mutex> mg(makeLock_);
      folderWaits = !folderMakes_.empty();
    }
    if (diskWait == 0 && folderWaits && d_.slots_[s].entry && !dvr->Session()->IsRecording())
      diskWait = RecordFolderWaitMs(UnrecordedStop(s, StopWhy::kDiskHung).folder);
    if (diskWait > 0 && media <= dvr->recordMediaSeen) {
      if (diskWait >= kRecordDiskHungSeconds * 1000 && !dvr->recordQuietTold) {
        dvr->recordQuietTold = true;
        Stop hung = StopOf(dvr, StopWhy::kDiskHung, 0);
        if (hung.folder.empty() && d_.slots_[s].entry) hung = UnrecordedStop(s, StopWhy::kDiskHung);
        hung.dropped = dvr->Session()->RecordDropped();
        ORVA_TRACE("record: the record disk takes no write of %s for %lld s", hung.folder.c_str(),
                   static_cast<long long>(diskWait / 1000));
        TellStop(hung);
      } else if (dvr->recordQuietTold) {
        // The count of what was left out, brought up to date.
        const uint64_t dropped = dvr->Session()->RecordDropped();
        bool changed = false, open = false;
        {
          std::lock_guard<std::mutex> sg(stopLock_);
          const std::string folder = StopOf(dvr, StopWhy::kDiskHung, 0).folder;
          for (Stop& st : stops_)
            if (st.folder == folder && st.why == StopWhy::kDiskHung && !st.again && st.dropped != dropped) {
              st.dropped = dropped;
              changed = true;
              open = stopBoxOpen_;
            }
        }
        if (changed && open && now - dvr->recordQuietSinceMs >= 2000) {
          dvr->recordQuietSinceMs = now;
          ScheduleStopBox(true);
        }
      }
      if (!dvr->recordQuietTold) dvr->recordQuietSinceMs = now;
      continue;
    }
    // A new session counts from 0.
    if (media < dvr->recordMediaSeen) dvr->recordMediaSeen = media;
    const bool grew = media > dvr->recordMediaSeen;
    const uint64_t damage = dvr->Session()->StreamDamage().Total();
    if (dvr->recordQuietSinceMs == 0 || grew) {
      dvr->recordMediaSeen = media;
      dvr->recordQuietSinceMs = now;
      dvr->recordDamageSeen = damage;
      if (grew && dvr->recordQuietTold) {
        dvr->recordQuietTold = false;
        TellRecordsAgain(dvr);
      }
      continue;
    }
    if (dvr->recordQuietTold || now - dvr->recordQuietSinceMs < kRecordQuietSeconds * 1000) continue;
    dvr->recordQuietTold = true;
    // Pictures came and were left out as damage: not a DVR that sends none.
    const StopWhy why = damage > dvr->recordDamageSeen ? StopWhy::kDamaged : StopWhy::kNoPictures;
    Stop quiet = StopOf(dvr, why, 0);
    if (quiet.folder.empty() && d_.slots_[s].entry) quiet = UnrecordedStop(s, why);
    ORVA_TRACE("record: nothing of %s recorded for %d s", quiet.folder.c_str(), kRecordQuietSeconds);
    TellStop(quiet);
  }
}

MainRecord::Stop MainRecord::UnrecordedStop(int s, StopWhy why) {
  Stop stop;
  stop.why = why;
  const MainSlot& slot = d_.slots_[s];
  if (!slot.entry) return stop;
  // Named as its folder will be.
  char16_t path[CTAVQELSetting::kPathSize] = {};
  d_.setting_->GetRecordPath(path);
  const std::string root = ToUtf8(shell::Field(path, std::size(path)));
  stop.folder = JoinRecordingPath(root, ToUtf8(FolderNameOf(root, *slot.entry)));
  stop.name = QString::fromStdU16String(shell::Field(slot.entry->Name, std::size(slot.entry->Name)));
  return stop;
}

std::string MainRecord::LastSnapshotFolder() const {
  std::lock_guard<std::mutex> g(snapshotLock_);
  return lastSnapshot_;
}

void MainRecord::OnSnapshotAll() {
  // The set's folder, named after the local time; a name taken by an earlier
  // set moves on a second rather than mixing two sets.
  const std::string base = AppDataFolder() + "/Snapshot/";
  if (!MakeFolders(base)) return;
  std::string folder;
  const std::time_t now = std::time(nullptr);
  for (int i = 0; i < 60 && folder.empty(); ++i) {
    const std::string candidate = base + SnapshotSetName(now + i) + "/";
    if (::mkdir(candidate.c_str(), 0755) == 0) folder = candidate;
    else if (errno != EEXIST) return;
  }
  if (folder.empty()) return;
  const std::u16string index = FromUtf8(folder + "Snapshot.ini");
  d_.setting_->WriteSnapshotIndex(index.c_str(), d_.grid_->GetDivision());
  d_.workers_->GrabWall();  // the render layer composes its current picture

  std::lock_guard<MainLock> g(d_.lock_);
  int n = 1;
  const int tiles = std::min(d_.grid_->GetTileCount(), kWallTiles);
  for (int t = 0; t < tiles; ++t) {
    const int place = d_.grid_->GetSlotOfTile(t);
    if (!d_.grid_->IsSlotShown(place)) continue;
    const uint32_t key = d_.cells_->GetTileKey(t);
    if (key == 0) continue;
    char file[32];
    std::snprintf(file, sizeof file, "Snapshot%02d.bmp", n);
    d_.grid_->SaveSlotPicture(place, QString::fromStdString(folder + file));
    SnapshotInfo info{};
    CopyText(FromUtf8(file), info.File, 259);
    const int s = static_cast<int>(key >> 16) - 1;
    if (s >= 0 && s < kDvrSlots && d_.slots_[s].entry) {
      const DvrEntry& e = *d_.slots_[s].entry;
      CopyText(shell::Field(e.Name, std::size(e.Name)), info.DvrName, 127);
      CopyText(shell::Field(e.Address, std::size(e.Address)), info.DvrAddress, 254);
    }
    info.Channel = static_cast<int32_t>(key & 0xFFFF);
    d_.setting_->WriteSnapshotIndex(index.c_str(), n, info);
    ++n;
  }
  std::lock_guard<std::mutex> sg(snapshotLock_);
  lastSnapshot_ = folder;
}

}  // namespace orva
