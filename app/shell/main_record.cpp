#include "app/shell/main_record.h"

#include <QMetaObject>
#include <QTimer>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <ctime>

#include "app/local/record_listing.h"
#include "app/local/record_space_guard.h"
#include "app/shell/alarm_rules.h"
#include "app/shell/main_dlg.h"
#include "app/shell/main_workers.h"
#include "app/shell/main_layout.h"
#include "app/shell/shell_settings.h"
#include "controls/bmp_button.h"
#include "core/device/dvr_session.h"
#include "core/protocol/packet.h"
#include "core/stream/recording_format.h"
#include "media/wall/channel_manager.h"
#include "media/wall/live_wall_sink.h"
#include "platform/atomic_file.h"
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

// Recordings on one disk fail within a moment of each other: those closed
// this long after the first are told in the same box.
constexpr int kClosedGatherMs = 3000;
// Room a full disk must have again before its recordings start anew: more
// than the cut-back of a torn record gives, so a recording does not start to
// fail at once.
constexpr uint64_t kResumeRoomBytes = 256 * 1024;

bool DiskFull(int error) { return error == ENOSPC || error == EDQUOT || error == EFBIG; }

// The file system that holds path's parent folder; 0 when it cannot be told.
uint64_t DiskOfParent(const std::string& path) {
  struct stat st;
  return ::stat(ParentFolder(path).c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_dev) : 0;
}

// Whether a recording that a failed write closed in folder may start again.
// Its folder must be there, or at least the disk it was on: a disk that was
// taken away leaves its mount point behind, and nothing is recorded under it.
// A full disk must have room again; other failures (an I/O error, a
// read-only disk) are simply tried.
bool MayResume(const std::string& folder, int error, uint64_t disk) {
  if (folder.empty()) return true;
  struct stat st;
  const bool there = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (!there && (disk == 0 || DiskOfParent(folder) != disk)) return false;
  if (error != ENOSPC) return true;
  struct statvfs vfs;
  if (::statvfs(there ? folder.c_str() : ParentFolder(folder).c_str(), &vfs) != 0) return true;
  const uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  return static_cast<uint64_t>(vfs.f_bavail) * unit >= kResumeRoomBytes;
}

}  // namespace

void MainRecord::Bind() {
  d_.OnCommand(IDC_RECORD_ALL, [this](uint32_t) { OnRecordAll(); });
  d_.OnCommand(IDC_SNAPSHOT_ALL, [this](uint32_t) { OnSnapshotAll(); });
}

std::string MainRecord::RecordRoot(int* error) {
  char16_t folder[CTAVQELSetting::kPathSize] = {};
  d_.setting_->GetRecordPath(folder);
  const std::string root = ToUtf8(shell::Field(folder, std::size(folder)));
  errno = 0;
  if (root.empty() || !MakeFolders(root)) {
    if (error) *error = errno ? errno : ENOTDIR;
    return {};
  }
  return root;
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
  errno = 0;
  if (!MakeFolders(folder)) {
    TellFolderRefused(dvr, folder, errno ? errno : ENOTDIR);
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
  if (session->StartRecord(t, folder)) return true;
  TellFolderRefused(dvr, folder);
  return false;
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

void MainRecord::TellFolderRefused(ShellDvr* dvr, const std::string& path, int error) {
  struct stat st;
  std::string why;
  // The reason of the step that failed, when it is known.
  if (error) why = std::strerror(error);
  else if (::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) why = std::strerror(ENOTDIR);
  else if (::access(path.c_str(), W_OK | X_OK) != 0) why = std::strerror(errno);
  else why = std::strerror(EIO);
  if (!dvr || !dvr->folderRefusalTraced) ORVA_TRACE("record: cannot record into %s: %s", path.c_str(), why.c_str());
  if (dvr) dvr->folderRefusalTraced = true;
  // A DVR whose recording a failed write closed was told so already.
  if (dvr && dvr->recordClosed) return;
  if (folderRefusedShown_.exchange(true)) return;
  CTAVQELDlg* self = &d_;
  const QString text = d_.Text(9541).arg(QString::fromStdString(path), QString::fromLocal8Bit(why.c_str()));
  PostBox(self, text, QStringLiteral("Error"), MB_ICONERROR);
}

// On whichever thread opens, grows, rolls or stops the recorder; the dvr's
// record lock keeps its side-file writes in order, and the store's lock.
void MainRecord::WriteSideFile(ShellDvr* dvr, uint32_t first, uint32_t last) {
  if (!dvr || !dvr->owner) return;
  std::lock_guard<std::mutex> g(dvr->recordLock);
  RecordInfo info = dvr->recordInfo;
  // The first second is the one the file's name took.
  info.StartTime = static_cast<int32_t>(first);
  info.EndTime = static_cast<int32_t>(std::max(first, last));
  // Beside its recording, and only while that is there.
  if (dvr->recordFolder.empty() || ::access(RecordingFilesOf(dvr->recordFolder, first).rvw.c_str(), F_OK) != 0)
    return;
  dvr->owner->recorder_->PutSideFile(dvr->recordFolder, info);
}

bool MainRecord::PutSideFile(const std::string& folder, const RecordInfo& info) {
  const std::string side = RecordingFilesOf(folder, static_cast<uint32_t>(info.StartTime)).side;
  // One writer at a time, so a retry never writes over a newer end.
  std::lock_guard<std::mutex> g(owedLock_);
  // A full disk has no room for the replacement file, but takes the same
  // few bytes over the side file that is there.
  if (d_.setting_->WriteRecordInfoIn(folder, info) || RewriteSideFileInPlace(side, info)) {
    owedSides_.erase(side);
    return true;
  }
  if (!owedSides_.count(side)) ORVA_TRACE("record: %s cannot be written now; written once it can", side.c_str());
  owedSides_[side] = {folder, info};
  return false;
}

void MainRecord::RetryOwedSideFiles() {
  std::lock_guard<std::mutex> g(owedLock_);
  for (auto it = owedSides_.begin(); it != owedSides_.end();) {
    const std::string& folder = it->second.first;
    RecordInfo info = it->second.second;
    const std::string rvw = RecordingFilesOf(folder, static_cast<uint32_t>(info.StartTime)).rvw;
    struct stat st;
    if (::stat(folder.c_str(), &st) != 0) {
      ++it;  // its disk is away
      continue;
    }
    if (::access(rvw.c_str(), F_OK) != 0 && errno == ENOENT) {
      it = owedSides_.erase(it);  // the recording was deleted
      continue;
    }
    // The recording as its disk kept it.
    RecordingSpan span;
    if (ReadRecordingSpan(rvw, &span) && static_cast<int64_t>(span.last) >= info.StartTime &&
        span.last <= static_cast<uint32_t>(INT32_MAX))
      info.EndTime = static_cast<int32_t>(span.last);
    if (d_.setting_->WriteRecordInfoIn(folder, info) || RewriteSideFileInPlace(it->first, info)) {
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
    // Recording (again).
    dvr->recordClosed = 0;
    // The name the recorder gave it, which may be later than first's own.
    MainRecord& self = *dvr->owner->recorder_;
    std::lock_guard<std::mutex> g(self.openLock_);
    if (folder.empty()) self.openRvw_.erase(dvr);
    else self.openRvw_[dvr] = RecordingFilesOf(folder, first).rvw;
  }
  WriteSideFile(dvr, first, first);
}

// Also each progress report of the open file.
void MainRecord::OnRecordFileClosed(int, void* context, uint32_t first, uint32_t last) {
  WriteSideFile(static_cast<ShellDvr*>(context), first, last);
}

// Each DVR told once for each time record all is switched on, not at every
// file; the recording starts again by itself once its disk takes writes.
void MainRecord::OnRecordWriteError(int, void* context, int error) {
  auto* dvr = static_cast<ShellDvr*>(context);
  if (!dvr || !dvr->owner) return;
  CTAVQELDlg* self = dvr->owner;
  MainRecord& rec = *self->recorder_;
  std::string folder;
  QString name;
  {
    std::lock_guard<std::mutex> g(dvr->recordLock);
    folder = dvr->recordFolder;
    name = QString::fromStdU16String(shell::Field(dvr->recordInfo.Name, std::size(dvr->recordInfo.Name)));
  }
  if (error == ENOENT) {
    // The folder was deleted under the recording and made again.
    ORVA_TRACE("record: %s was removed while recording; made again, recording goes on", folder.c_str());
    if (rec.folderLostShown_.exchange(true)) return;
    // Never waits for the operator: this may be the link's thread.
    PostBox(self, self->Text(9540).arg(QString::fromStdString(folder)), QStringLiteral("Error"), MB_ICONERROR);
    return;
  }
  if (dvr->recordClosed.exchange(error) == 0) {
    ORVA_TRACE("record: writing into %s failed: %s", folder.c_str(), std::strerror(error));
    dvr->recordDisk = DiskOfParent(folder);
  }
  if (DiskFull(error)) {
    // The file closed for it is kept whatever the space guard would want.
    std::lock_guard<std::mutex> g(rec.openLock_);
    const auto it = rec.openRvw_.find(dvr);
    if (it != rec.openRvw_.end()) KeepRecordingClosedForFullDisk(it->second);
  }
  {
    std::lock_guard<std::mutex> g(rec.closedLock_);
    if (!rec.closedTold_.insert(folder).second) return;
    rec.closedPending_.push_back({name, folder, error});
    if (rec.closedBoxDue_) return;
    rec.closedBoxDue_ = true;
  }
  rec.ScheduleClosedBox();
}

void MainRecord::ScheduleClosedBox() {
  CTAVQELDlg* self = &d_;
  QMetaObject::invokeMethod(
      self, [self] { QTimer::singleShot(kClosedGatherMs, self, [self] { self->recorder_->ShowClosedBox(); }); },
      Qt::QueuedConnection);
}

// One box at a time; recordings closed while it is open are told in the next.
void MainRecord::ShowClosedBox() {
  std::vector<ClosedRecording> closed;
  {
    std::lock_guard<std::mutex> g(closedLock_);
    closed.swap(closedPending_);
  }
  if (!closed.empty() && !d_.closed_) ShowMessageBox(&d_, ClosedText(closed), QStringLiteral("Error"), MB_ICONERROR);
  {
    std::lock_guard<std::mutex> g(closedLock_);
    closedBoxDue_ = !closedPending_.empty();
    if (!closedBoxDue_) return;
  }
  ScheduleClosedBox();
}

// A paragraph for each reason, naming every DVR it closed, then how recording
// goes on.
QString MainRecord::ClosedText(const std::vector<ClosedRecording>& closed) const {
  std::vector<std::pair<QString, std::vector<const ClosedRecording*>>> reasons;
  for (const ClosedRecording& c : closed) {
    const QString why = DiskFull(c.error) ? QString() : QString::fromLocal8Bit(std::strerror(c.error));
    auto it = std::find_if(reasons.begin(), reasons.end(), [&](const auto& r) { return r.first == why; });
    if (it == reasons.end()) it = reasons.insert(reasons.end(), {why, {}});
    it->second.push_back(&c);
  }
  QStringList paragraphs;
  for (const auto& [why, of] : reasons) {
    if (of.size() == 1) {
      const QString folder = QString::fromStdString(of[0]->folder);
      paragraphs << (why.isEmpty() ? d_.Text(9410).arg(folder) : d_.Text(9411).arg(folder, why));
      continue;
    }
    QStringList dvrs;
    for (const ClosedRecording* c : of) dvrs << d_.Text(9852).arg(c->name, QString::fromStdString(c->folder));
    const QString head = why.isEmpty() ? d_.Text(9850) : d_.Text(9851).arg(why);
    paragraphs << head + QLatin1Char('\n') + dvrs.join(QLatin1Char('\n'));
  }
  paragraphs << d_.Text(9853);
  return paragraphs.join(QStringLiteral("\n\n"));
}

void MainRecord::OnRecordAll() {
  MFCBmpButtonEx* button = d_.Button(IDC_RECORD_ALL);
  std::lock_guard<MainLock> g(d_.lock_);
  if (recordingAll_) {
    // Off before the first stop: a restart step that waited for the lock
    // sees it and starts nothing.
    recordingAll_ = false;
    for (MainSlot& slot : d_.slots_)
      if (slot.dvr && slot.dvr->Session()) slot.dvr->Session()->StopRecord();
    if (button) {
      button->SetLatched(false);
      button->Invalidate();
    }
    return;
  }
  {
    std::lock_guard<std::mutex> g(closedLock_);
    closedTold_.clear();
  }
  folderLostShown_ = false;
  folderRefusedShown_ = false;
  recycleToldShown_ = false;
  int error = 0;
  const std::string root = RecordRoot(&error);
  if (root.empty()) {
    char16_t folder[CTAVQELSetting::kPathSize] = {};
    d_.setting_->GetRecordPath(folder);
    const std::string path = ToUtf8(shell::Field(folder, std::size(folder)));
    const std::string whole = ToUtf8(d_.setting_->GetStoredRecordPath());
    // A stored path too long for its field is named whole, never cut.
    if (path.empty() && whole.size() >= 3) TellPathTooLong(whole);
    else if (!path.empty()) TellFolderRefused(nullptr, path, error);
  }
  bool any = false;
  for (int s = 0; s < kDvrSlots; ++s) {
    MainSlot& slot = d_.slots_[s];
    if (!slot.dvr || !slot.dvr->Session() || !slot.entry) continue;
    any = true;
    slot.dvr->recordClosed = 0;
    // A DVR without video yet starts at the next restart step.
    StartSlotRecord(s, root);
  }
  if (!any) return;
  recordingAll_ = true;
  d_.slotsPart_->SendVideoChannels();
  for (MainSlot& slot : d_.slots_)
    if (slot.dvr && slot.dvr->Session() && slot.entry)
      slot.dvr->Session()->SendCommand(cmd::TA_CMDPKG_SETAUDIOCHANNELS, 0, 0, 0xFFFF);
  if (button) {
    button->SetLatched(true);
    button->Invalidate();
  }
}

void MainRecord::RestartRecordings(StopFlag* stop) {
  const std::string root = RecordRoot();
  if (root.empty()) return;
  for (int s = 0; s < kDvrSlots && !*stop && recordingAll_; ++s) {
    if (!d_.slotsPart_->LockUnlessClosing(stop)) return;
    std::lock_guard<MainLock> g(d_.lock_, std::adopt_lock);
    // Record all may have been switched off while this step waited.
    if (!recordingAll_) return;
    MainSlot& slot = d_.slots_[s];
    ShellDvr* dvr = slot.dvr.get();
    if (!dvr || !dvr->linkUp || !dvr->Session() || d_.cells_->LatestSeconds(s) == 0) continue;
    // A recording that a failed write closed starts anew in a new file once
    // its disk may take it.
    if (const int closed = dvr->recordClosed) {
      std::string folder;
      {
        std::lock_guard<std::mutex> rg(dvr->recordLock);
        folder = dvr->recordFolder;
      }
      if (!MayResume(folder, closed, dvr->recordDisk)) continue;
    } else if (dvr->Session()->IsRecording()) {
      continue;
    }
    StartSlotRecord(s, root);
  }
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
