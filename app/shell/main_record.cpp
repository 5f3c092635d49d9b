#include "app/shell/main_record.h"

#include <QMetaObject>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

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
  // Spelled as the space guard lists it.
  const std::string folder = JoinRecordingPath(root, ToUtf8(address));
  // Never a cut path: a folder too long for its recordings is not recorded into.
  if (!CTAVQELSetting::RecordPathFits(FromUtf8(root), address)) {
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
  dvr->owner->setting_->WriteRecordInfoIn(dvr->recordFolder, info);
}

void MainRecord::OnRecordFileOpened(int, void* context, uint32_t first) {
  auto* dvr = static_cast<ShellDvr*>(context);
  if (dvr && dvr->owner) {
    std::string folder;
    {
      std::lock_guard<std::mutex> g(dvr->recordLock);
      folder = dvr->recordFolder;
    }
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

// Told once for each time record all is switched on, not at every file.
void MainRecord::OnRecordWriteError(int, void* context, int error) {
  auto* dvr = static_cast<ShellDvr*>(context);
  if (!dvr || !dvr->owner) return;
  CTAVQELDlg* self = dvr->owner;
  std::string folder;
  {
    std::lock_guard<std::mutex> g(dvr->recordLock);
    folder = dvr->recordFolder;
  }
  QString text;
  if (error == ENOENT) {
    // The folder was deleted under the recording and made again.
    ORVA_TRACE("record: %s was removed while recording; made again, recording goes on", folder.c_str());
    if (self->recorder_->folderLostShown_.exchange(true)) return;
    text = self->Text(9540).arg(QString::fromStdString(folder));
  } else {
    ORVA_TRACE("record: writing into %s failed: %s", folder.c_str(), std::strerror(error));
    const bool full = error == ENOSPC || error == EDQUOT || error == EFBIG;
    if (full) {
      // The file closed for it is kept whatever the space guard would want.
      MainRecord& rec = *self->recorder_;
      std::lock_guard<std::mutex> g(rec.openLock_);
      const auto it = rec.openRvw_.find(dvr);
      if (it != rec.openRvw_.end()) KeepRecordingClosedForFullDisk(it->second);
    }
    if (self->recorder_->recordErrorShown_.exchange(true)) return;
    text = full ? self->Text(9410).arg(QString::fromStdString(folder))
                : self->Text(9411).arg(QString::fromStdString(folder), QString::fromLocal8Bit(std::strerror(error)));
  }
  // Never waits for the operator: this may be the link's thread.
  PostBox(self, text, QStringLiteral("Error"), MB_ICONERROR);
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
  recordErrorShown_ = false;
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
    if (!slot.dvr || !slot.dvr->linkUp || !slot.dvr->Session() || slot.dvr->Session()->IsRecording()) continue;
    if (d_.cells_->LatestSeconds(s) == 0) continue;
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
