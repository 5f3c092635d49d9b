/*
 * Downloads a typed time range of a DVR's recordings into a folder. A start checks the range and
 * the folder, waits for the owner window to reconnect if the link is down, has a thread look for
 * parts of the range already in the folder, asks the DVR for the size if it is unknown, and then
 * starts the session's backup. Sizes and progress are handed to the GUI thread with the session's
 * tag, so those of an earlier session are dropped; the folder check has a tag of its own. A few
 * flags say which stage a run is in, and the routes that end a run clear them together through
 * ToIdle.
 */
#include "app/playback/backup_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPointer>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QIntValidator>
#include <QTimer>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/playback/backup_folder.h"
#include "app/playback/playback_lists.h"
#include "app/playback/playback_time.h"
#include "app/playback/typed_time.h"
#include "app/playback/remote_playback_base.h"
#include "app/shell/startup.h"
#include "controls/num_spin_ctrl.h"
#include "core/device/dvr_events.h"
#include "core/device/dvr_session.h"
#include "core/protocol/packet.h"
#include "core/stream/backup_streamer.h"
#include "core/stream/recording_format.h"
#include "platform/qt/file_choosers.h"
#include "platform/qt/gui_thread.h"
#include "platform/trace.h"
#include "platform/xdg_paths.h"

namespace orva {

// Takes kilobytes and changes unit only above 1024 M: 1536 gives "1.50 M", 1048576 still gives
// "1024.00 M", and 2097152 gives "2.00 G".
QString BackupSizeText(uint32_t kilobytes) {
  const double m = kilobytes / 1024.0;
  char text[64];
  if (m > 1024) std::snprintf(text, sizeof text, "%.2f G", m / 1024);
  else std::snprintf(text, sizeof text, "%.2f M", m);
  return QString::fromLatin1(text);
}

// Connects the playback windows to this dialog through a set of hooks. The dialog is looked up as
// a direct child of the window each time, so no hook keeps a pointer to it.
void InstallPlaybackBackupDialog() {
  PlaybackBackupHooks& hooks = RemotePlaybackBackupHooks();
  hooks.open = [](QWidget* parent, CTavDVRHi35xx* session, uint32_t earliest, int32_t dayOffset) {
    // One dialog per window is made at the first opening and used again, so a later opening finds
    // the fields of the earlier one.
    auto* dialog = parent->findChild<CTavQelBackupDialog*>(QString(), Qt::FindDirectChildrenOnly);
    if (!dialog) dialog = new CTavQelBackupDialog(parent);
    dialog->SetSession(session);
    dialog->SetDayBounds(FromDvrTime(earliest, PlaybackNow()), dayOffset);
    dialog->exec();
  };
  hooks.mayClose = [](QWidget* parent) {
    auto* dialog = parent->findChild<CTavQelBackupDialog*>(QString(), Qt::FindDirectChildrenOnly);
    // A window that has never opened the dialog has no backup to ask about.
    return !dialog || dialog->MayClose();
  };
  hooks.size = [](QWidget* parent, int32_t kilobytes) {
    auto* dialog = parent->findChild<CTavQelBackupDialog*>(QString(), Qt::FindDirectChildrenOnly);
    if (dialog) dialog->OnBackupSize(static_cast<uint32_t>(kilobytes));
  };
  hooks.link = [](QWidget* parent, CTavDVRHi35xx* session) {
    if (session) return false;  // a waiting backup goes on through the reconnect's own step
    auto* dialog = parent->findChild<CTavQelBackupDialog*>(QString(), Qt::FindDirectChildrenOnly);
    return dialog && dialog->OnOwnerLinkFailed();
  };
  // Must run while the session still lives, because SetSession takes the progress callback off the
  // old session before letting it go.
  hooks.sessionGone = [](CTavDVRHi35xx* session) {
    for (QWidget* w : QApplication::allWidgets())
      if (auto* d = qobject_cast<CTavQelBackupDialog*>(w); d && d->Session() == session) d->SetSession(nullptr);
  };
}

namespace {

// The free space where the folder is or will be made (a relative folder from
// the folder ORVA runs in); a disk that cannot be measured says so, never 0.
QString FreeSpaceText(const QString& folder) {
  if (folder.isEmpty()) return QString();
  const QString whole = QDir::isRelativePath(folder) ? QDir::current().absoluteFilePath(folder) : folder;
  uint64_t bytes = 0;
  if (!BackupFolderFreeBytes(whole.toStdString(), &bytes)) return LangText(10803);
  char text[64];
  // The shift drops part megabytes before the division: 5632 whole megabytes show as "5.500 G".
  std::snprintf(text, sizeof text, "%0.3f G", static_cast<double>(bytes >> 20) / 1024.0);
  return QString::fromLatin1(text);
}

// The desktop folder of the user's XDG folders when it exists, else home.
QString DefaultBackupFolder() {
  const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
  // writableLocation names the desktop folder whether or not it exists, hence the test.
  if (!desktop.isEmpty() && QFileInfo(desktop).isDir()) return desktop;
  return QDir::homePath();
}

// Signed decimal of an edit, as the Windows conversion reads it (junk is 0).
int EditNumber(const QLineEdit* edit) {
  return edit ? static_cast<int>(std::strtol(edit->text().toLatin1().constData(), nullptr, 10)) : 0;
}

// Milliseconds, shared by all these dialogs. StartWatch reads it at each start, so a change leaves
// a watch that is already counting as it was.
std::atomic<int> answerWatchMs{static_cast<int>(CTavDVRBackupStreamer::kDefaultStallMs)};

}  // namespace

void CTavQelBackupDialog::SetAnswerWatch(std::chrono::milliseconds limit) {
  answerWatchMs = static_cast<int>(limit.count());
}

CTavQelBackupDialog::CTavQelBackupDialog(QWidget* parent) : CQelDialog(parent) {
  SetReopens(true);
  setFixedSize(480, 256);
  watch_ = new QTimer(this);
  watch_->setSingleShot(true);
  connect(watch_, &QTimer::timeout, this, [this] { OnWatch(); });
}

// The owner deletes its sessions before this dialog.
CTavQelBackupDialog::~CTavQelBackupDialog() { StopCheck(); }

// Moves the dialog to another session, or to none. Handing over the same session keeps its
// callback and a running backup, but the tag still moves on, so reports already posted are
// dropped.
void CTavQelBackupDialog::SetSession(CTavDVRHi35xx* session) {
  // The owner hands a session over only while it lives.
  if (session_ && session_ != session) {
    session_->SetProgressCallback(nullptr, nullptr);
    // The backup ends with its session; one waiting for a new session goes on with it.
    if (running_ && !waitingLink_) ToIdle();
  }
  session_ = session;
  ++sessionTag_;
}

// Both values are offsets from the present as LocalOfRelative takes them, with 0 meaning now.
// OnOpen turns them into the lowest year and the suggested day.
void CTavQelBackupDialog::SetDayBounds(int32_t earliest, int32_t dayOffset) {
  earliest_ = earliest;
  dayOffset_ = dayOffset;
}

void CTavQelBackupDialog::BuildControls() {
  const int rowY[2] = {14, 48};
  AddLabel(kStartLabel, QRect(12, rowY[0] + 3, 90, 22));
  AddLabel(kEndLabel, QRect(12, rowY[1] + 3, 90, 22));
  // Row 0 is the start and row 1 the end; the six columns run from year to second, the order
  // OnOpen, ShowStart and TypedRange index them by. The year begins at x 104 and is 50 wide, so
  // with 16 for its spin and a gap of 8 the month begins at 178.
  for (int row = 0; row < 2; ++row) {
    int x = 104;
    for (int i = 0; i < 6; ++i) {
      const int width = i == 0 ? 50 : 30;
      const int editId = row ? kEndEdits[i] : kStartEdits[i];
      QLineEdit* edit = AddEdit(editId, QRect(x, rowY[row], width, 24));
      edit->setMaxLength(i == 0 ? 4 : 2);
      auto* spin = new CNumSpinCtrl(this);
      spin->setGeometry(x + width, rowY[row], 16, 24);
      spin->SetBuddy(edit);
      spin->decimals = 0;
      BindControl(row ? kEndSpins[i] : kStartSpins[i], spin);
      (row ? endEdits_ : startEdits_)[i] = edit;
      (row ? endSpins_ : startSpins_)[i] = spin;
      x += width + 16 + 8;
    }
  }
  AddLabel(kPathLabel, QRect(12, 85, 90, 22));
  folder_ = AddEdit(kFolderEdit, QRect(104, 82, 260, 24));
  AddButton(kBrowseButton, QRect(372, 81, 96, 26));
  AddLabel(kSpaceLabel, QRect(12, 119, 90, 22));
  AddEdit(kSpaceEdit, QRect(104, 116, 120, 24))->setReadOnly(true);
  AddLabel(kSizeLabel, QRect(232, 119, 80, 22));
  AddEdit(kSizeEdit, QRect(314, 116, 154, 24))->setReadOnly(true);
  AddButton(kCalculateButton, QRect(264, 214, 96, 28));
  AddButton(kStartButton, QRect(372, 214, 96, 28));
  progress_ = new QProgressBar(this);
  progress_->setGeometry(12, 164, 456, 22);
  BindControl(kProgressBar, progress_);

  OnCommand(kBrowseButton, [this](uint32_t) { OnBrowse(); });
  // The free space follows the folder as it is typed.
  spaceDelay_ = new QTimer(this);
  spaceDelay_->setSingleShot(true);
  spaceDelay_->setInterval(300);
  connect(spaceDelay_, &QTimer::timeout, this, [this] { ShowFreeSpace(); });
  // Each key restarts the delay, so the disk is measured 300 ms after the last one. textEdited is
  // not sent for setText, which is why code that sets the folder calls ShowFreeSpace itself.
  connect(folder_, &QLineEdit::textEdited, this, [this] { spaceDelay_->start(); });
  OnCommand(kCalculateButton, [this](uint32_t) { OnCalculate(); });
  OnCommand(kStartButton, [this](uint32_t) { OnStartStop(); });
}

// Sets the texts at every opening, but fills in the fields only when no backup runs, so reopening
// during a run does not overwrite what it shows.
void CTavQelBackupDialog::OnOpen() {
  setWindowTitle(LangText(152));
  SetDlgItemText(kBrowseButton, LangText(91));
  SetDlgItemText(kCalculateButton, LangText(158));
  SetDlgItemText(kStartButton, LangText(running_ ? 160 : 159));
  SetDlgItemText(kStartLabel, LangText(104));
  SetDlgItemText(kEndLabel, LangText(105));
  SetDlgItemText(kSpaceLabel, LangText(156));
  SetDlgItemText(kSizeLabel, LangText(157));
  SetDlgItemText(kPathLabel, LangText(155));
  // A running backup shows as it runs: its range, folder, size and bar.
  if (running_) return;
  SetDlgItemText(kSizeEdit, QString());

  // E, N and D: the earliest recording, now and the chosen day, as local time.
  const time_t now = PlaybackNow();
  const std::tm e = LocalOfRelative(earliest_, now);
  const std::tm n = LocalOfRelative(0, now);
  const std::tm d = LocalOfRelative(dayOffset_, now);
  // The years run from the earliest recording's to the present one. The day may be 31 in any month
  // here; TypedRange refuses a date that does not exist.
  const int ranges[6][2] = {{e.tm_year + 1900, n.tm_year + 1900}, {1, 12}, {1, 31}, {0, 23}, {0, 59}, {0, 59}};
  // Start and end: the picked day's first and last second.
  const int starts[6] = {d.tm_year + 1900, d.tm_mon + 1, d.tm_mday, 0, 0, 0};
  const int ends[6] = {d.tm_year + 1900, d.tm_mon + 1, d.tm_mday, 23, 59, 59};
  for (auto* spins : {&startSpins_, &endSpins_}) {
    for (int i = 0; i < 6; ++i) {
      (*spins)[i]->SetRangeAndDelta(ranges[i][0], ranges[i][1], 1);
      (*spins)[i]->SetPos(spins == &startSpins_ ? starts[i] : ends[i]);
      (*spins)[i]->InitSpinRange();
    }
  }

  folder_->setText(DefaultBackupFolder());
  ShowFreeSpace();
  progress_->setRange(0, 100);
  progress_->setValue(0);
  // Zero means the size is not known, which makes Begin ask the DVR before it downloads.
  size_ = 0;
  running_ = false;
  EnableIdleControls(true);
}

void CTavQelBackupDialog::EnableIdleControls(bool on) {
  GetDlgItem(kBrowseButton)->setEnabled(on);
  GetDlgItem(kCalculateButton)->setEnabled(on);
  // During a run this button is the stop button and must stay usable. While a folder is being
  // checked running_ is false, so it is disabled with the others.
  GetDlgItem(kStartButton)->setEnabled(on || running_);
}

// Writes a DVR time into the start fields, so that after a resumed start they show the second the
// download really goes on from.
void CTavQelBackupDialog::ShowStart(uint32_t dvrTime) {
  const time_t now = PlaybackNow();
  const std::tm t = LocalOfRelative(FromDvrTime(dvrTime, now), now);
  const int fields[6] = {t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
  for (int i = 0; i < 6; ++i) startEdits_[i]->setText(QString::number(fields[i]));
}

void CTavQelBackupDialog::ShowFreeSpace() {
  // Cancels a measure still pending from typing, as this one already covers it.
  spaceDelay_->stop();
  SetDlgItemText(kSpaceEdit, FreeSpaceText(folder_->text()));
}

void CTavQelBackupDialog::OnBrowse() {
  char16_t path[260] = {};
  const std::u16string start = folder_->text().toStdU16String();
  // Shorter than 260 leaves room for the closing zero; a longer folder is simply not offered as
  // the starting point.
  if (start.size() < 260) std::copy(start.begin(), start.end(), path);
  const std::u16string title = LangText(155).toStdU16String();
  if (!BrowseForFolder(path, title.c_str(), this)) return;
  folder_->setText(QString::fromStdU16String(std::u16string(path)));
  ShowFreeSpace();
}

// Only sends the question; the answer arrives later through the size hook and OnBackupSize. The
// caller must have a session.
void CTavQelBackupDialog::SendSizeQuery(uint32_t start, uint32_t end) {
  const int32_t payload[3] = {0, static_cast<int32_t>(start), static_cast<int32_t>(end)};
  session_->SendCommand(cmd::TA_CMDPKG_QUERYBACKUPSIZE, 0, 0, 0xFFFF, payload, sizeof payload);
}

// Turns the twelve fields into DVR times, with the end one past the last typed second. 00:00:00 to
// 23:59:59 of an ordinary day thus spans 86400 seconds and ends at the next midnight. On a false
// result the user has been told why and the outputs must not be used.
bool CTavQelBackupDialog::TypedRange(uint32_t* start, uint32_t* end) {
  const time_t now = PlaybackNow();
  // A field that names no time (31 November, hour 24) or a time the clock
  // never shows (the hour skipped in spring) is refused, never carried over.
  int32_t relative[2] = {};
  for (int row = 0; row < 2; ++row) {
    const auto& edits = row ? endEdits_ : startEdits_;
    const TypedTime t{EditNumber(edits[0]), EditNumber(edits[1]), EditNumber(edits[2]),
                      EditNumber(edits[3]), EditNumber(edits[4]), EditNumber(edits[5])};
    QString why;
    if (!TypedRelative(t, now, LangText(row ? 105 : 104), &relative[row], &why)) {
      ShowMessageBox(this, why, QStringLiteral("Error"));
      return false;
    }
  }
  // Both seconds typed are part of the range: the DVR is asked up to the one after the end.
  *start = ToDvrTime(relative[0], now);
  const uint32_t last = ToDvrTime(relative[1], now);
  *end = last + 1;
  // Compares the typed seconds themselves: the same second in both rows is a valid range of one
  // second, while an end one second before the start is refused.
  if (last >= *start) return true;
  ShowMessageBox(this, LangText(kTextEmptyRange), QStringLiteral("Error"));
  return false;
}

void CTavQelBackupDialog::OnCalculate() {
  ShowFreeSpace();
  uint32_t start, end;
  if (!session_ || !TypedRange(&start, &end)) return;
  CRemotePlaybackDlg* owner = Owner();
  // Without a playback window as parent there is nobody to reconnect, so the session at hand is
  // used as it is.
  if (!owner || owner->LinkUp()) {
    SendSizeQuery(start, end);
    return;
  }
  // After a drop the query goes on the new session.
  QPointer<CTavQelBackupDialog> self(this);
  owner->ConnectAgain([self, owner, start, end] {
    // The reconnect can finish much later: the dialog may be gone, or a backup or folder check may
    // have begun, which this old request must not disturb.
    if (!self || self->running_ || self->checking_) return;
    self->SetSession(owner->Session());
    if (self->session_) self->SendSizeQuery(start, end);
  });
}

// Null when the parent is some other kind of window.
CRemotePlaybackDlg* CTavQelBackupDialog::Owner() const {
  return qobject_cast<CRemotePlaybackDlg*>(parentWidget());
}

void CTavQelBackupDialog::OnBackupSize(uint32_t kilobytes) {
  // The tag is taken when the answer arrives and compared when it is applied, so a session change
  // in between discards the answer.
  const uint64_t tag = sessionTag_;
  RunOnGuiThread(
      [this, tag, kilobytes] {
        if (tag == sessionTag_) ApplySize(kilobytes);
      },
      this);
}

// Shows a size and, if a run was waiting for it, goes on to the download. The watch stops first,
// since the DVR has now answered.
void CTavQelBackupDialog::ApplySize(uint32_t kilobytes) {
  if (running_ && !downloadTried_) watch_->stop();
  size_ = kilobytes;
  const QString text = BackupSizeText(kilobytes);
  SetDlgItemText(kSizeEdit, text);
  emit SizeShown(text);
  // A later answer (of an earlier Calculate) only shows: the download runs once.
  if (running_ && !downloading_ && !StartDownload()) Fail();
}

bool CTavQelBackupDialog::StartDownload() {
  if (!session_) return false;
  // Set before the attempt and kept if it fails: Fail and StopRun take it as the sign that the
  // session has a report to read.
  downloadTried_ = true;
  downloading_ = session_->StartBackup(runStart_, runEnd_, runFolder_, size_);
  return downloading_;
}

// One button starts and stops. While a folder is being checked a press does nothing.
void CTavQelBackupDialog::OnStartStop() {
  if (checking_) return;
  if (running_) {
    StopRun(true);
    return;
  }
  if (!session_) return;
  uint32_t start, end;
  std::string folder;
  // The range is judged first because TakeFolder creates the folder; a refused range therefore
  // leaves nothing on the disk.
  if (!TypedRange(&start, &end) || !TakeFolder(&folder)) return;
  // After a drop the owner connects again first.
  if (CRemotePlaybackDlg* owner = Owner(); owner && !owner->LinkUp()) {
    WaitForLink(start, end, folder);
    return;
  }
  Proceed(start, end, folder);
}

bool CTavQelBackupDialog::TakeFolder(std::string* folder) {
  QString typed = folder_->text();
  if (typed.isEmpty()) {
    ShowMessageBox(this, LangText(kTextNoFolder), QStringLiteral("Error"));
    return false;
  }
  // A relative folder is taken from the folder ORVA runs in, and shown whole.
  if (QDir::isRelativePath(typed)) {
    typed = QDir::current().absoluteFilePath(typed);
    folder_->setText(typed);
  }
  *folder = typed.toStdString();
  ShowFreeSpace();
  // Zero means the folder is there; any other value is an errno, shown as the system's text for
  // it.
  if (const int error = MakeBackupFolder(*folder)) {
    ShowMessageBox(this, LangText(kTextFolderRefused).arg(typed, QString::fromLocal8Bit(std::strerror(error))),
                   QStringLiteral("Error"));
    return false;
  }
  return true;
}

void CTavQelBackupDialog::Proceed(uint32_t start, uint32_t end, const std::string& folder) {
  // A folder with earlier recordings is read first for what it holds of the range.
  if (MayHoldPartOf(folder, end)) StartCheck(start, end, folder);
  else Begin(start, end, folder);
}

// Counts as a run although nothing is downloaded yet, so the button offers a stop and closing asks
// first. The caller has made sure that there is an owner.
void CTavQelBackupDialog::WaitForLink(uint32_t start, uint32_t end, const std::string& folder) {
  CRemotePlaybackDlg* owner = Owner();
  runStart_ = start;
  runEnd_ = end;
  runFolder_ = folder;
  running_ = waitingLink_ = true;
  downloading_ = downloadTried_ = false;
  progress_->setValue(0);
  EnableIdleControls(false);
  SetDlgItemText(kStartButton, LangText(160));
  // Started before the reconnect is asked for, so that a DVR that never answers still ends the
  // wait through OnWatch.
  StartWatch();
  QPointer<CTavQelBackupDialog> self(this);
  owner->ConnectAgain([self, owner, start, end, folder] {
    // A stop or a failure during the wait clears waitingLink_, and a connection that comes after
    // it then starts nothing.
    if (!self || !self->waitingLink_) return;
    self->waitingLink_ = false;
    self->watch_->stop();
    // Cleared before SetSession, which would otherwise take the change of session for the end of a
    // running backup and go idle.
    self->running_ = false;
    self->SetDlgItemText(kStartButton, LangText(159));
    self->SetSession(owner->Session());
    self->Proceed(start, end, folder);
  });
}

void CTavQelBackupDialog::StartWatch() { watch_->start(answerWatchMs.load()); }

void CTavQelBackupDialog::OnWatch() {
  // No new session, or no size, within the watch: the DVR does not answer.
  if (waitingLink_) Fail(LangText(kTextUnreachable));
  else if (running_ && !downloadTried_) Fail(LangText(kTextNoAnswer));
}

// True tells the caller that a waiting run was ended and the user informed here. A download
// already tried gives false, as its end is reported through ApplyProgress.
bool CTavQelBackupDialog::OnOwnerLinkFailed() {
  if (waitingLink_) {
    Fail(LangText(kTextUnreachable));
    return true;
  }
  // The size query went with the links.
  if (running_ && !downloadTried_) {
    Fail(LangText(kTextLinkLost));
    return true;
  }
  return false;
}

void CTavQelBackupDialog::StartCheck(uint32_t start, uint32_t end, const std::string& folder) {
  // Joins an earlier thread first: assigning to a std::thread that is still joinable ends the
  // program.
  StopCheck();
  checking_ = true;
  EnableIdleControls(false);
  const uint64_t tag = ++checkTag_;
  // Reading the folder's recordings can take time, so it runs off the GUI thread, on copies of the
  // range and the folder. The result is applied only if no later check or StopCheck has moved the
  // tag on.
  check_ = std::thread([this, tag, start, end, folder] {
    const HeldSpan held = FindHeldSpan(folder, start, end);
    RunOnGuiThread(
        [this, tag, held, start, end, folder] {
          if (tag == checkTag_) OnChecked(held, start, end, folder);
        },
        this);
  });
}

void CTavQelBackupDialog::StopCheck() {
  ++checkTag_;  // a result posted meanwhile is dropped
  // Blocks until the folder has been read, so that the thread never outlives the dialog it points
  // to.
  if (check_.joinable()) check_.join();
  if (!checking_) return;
  checking_ = false;
  EnableIdleControls(true);
}

// Chooses by what the folder holds of the range: nothing starts the download, the whole or a
// middle part only tells the user, and a held beginning offers to go on after it.
void CTavQelBackupDialog::OnChecked(const HeldSpan& held, uint32_t start, uint32_t end, const std::string& folder) {
  if (check_.joinable()) check_.join();
  checking_ = false;
  EnableIdleControls(true);
  const QString where = QString::fromStdString(folder);
  const QString first = QString::fromStdString(DvrTimeText(held.first));
  const QString last = QString::fromStdString(DvrTimeText(held.last));
  switch (held.kind) {
    case HeldSpan::kNone:
      Begin(start, end, folder);
      return;
    case HeldSpan::kWhole:
      ShowMessageBox(this, LangText(kTextWholeHeld).arg(where, first, last), LangText(152));
      return;
    case HeldSpan::kInside:
      ShowMessageBox(this, LangText(kTextHeldInside).arg(where, first, last), LangText(152));
      return;
    case HeldSpan::kFromStart: {
      // Going on from the next second writes no second twice.
      const uint32_t from = held.last + 1;
      const QString text = LangText(kTextGoOn).arg(where, first, last, QString::fromStdString(DvrTimeText(from)));
      // The session is tested after the answer, because it can go away while the question is open.
      if (ShowMessageBox(this, text, LangText(152), MB_YESNO | MB_ICONQUESTION) != IDYES || !session_) return;
      ShowStart(from);
      size_ = 0;  // the size of what is left is asked
      Begin(from, end, folder);
      return;
    }
  }
}

// Starts the run proper. With a known size it downloads at once; otherwise it asks for the size
// and ApplySize starts the download when the answer comes.
void CTavQelBackupDialog::Begin(uint32_t start, uint32_t end, const std::string& folder) {
  if (!session_) return;
  runStart_ = start;
  runEnd_ = end;
  runFolder_ = folder;
  running_ = true;
  downloading_ = downloadTried_ = false;
  progress_->setValue(0);
  session_->SetProgressCallback(&CTavQelBackupDialog::ProgressCallback, this);
  EnableIdleControls(false);
  SetDlgItemText(kStartButton, LangText(160));
  if (size_ == 0) {
    SendSizeQuery(runStart_, runEnd_);
    StartWatch();  // a query nobody answers ends the run with its box
  } else if (!StartDownload()) {
    Fail();
  }
}

// The common end of stopped, failed and finished runs. It leaves the progress bar as it is and
// forgets the size, so the next run asks for a fresh one.
void CTavQelBackupDialog::ToIdle() {
  running_ = downloading_ = downloadTried_ = waitingLink_ = false;
  watch_->stop();
  size_ = 0;
  EnableIdleControls(true);
  SetDlgItemText(kStartButton, LangText(159));
  // Comes after running_ is cleared: the question's box returns into MayClose, which reads that
  // flag to see that the backup has ended.
  DropQuestion();
}

// Ends the question of MayClose when the backup it asks about is over; asking_ is set only while
// that box is open.
void CTavQelBackupDialog::DropQuestion() {
  if (!asking_) return;
  // Answered No: the window stays, showing how the backup ended.
  for (QMessageBox* box : findChildren<QMessageBox*>(QString(), Qt::FindDirectChildrenOnly))
    if (box->isVisible()) box->done(QMessageBox::No);
}

namespace {

// An empty text means that the result has no wording of its own, and BackupFailureText then uses
// the general one. The system error counts only for a failed write.
QString ReasonText(const BackupReport& r) {
  switch (r.result) {
    case BACKUP_WRITE_FAILED:
      switch (r.error) {
        case ENOSPC:
        case EDQUOT: return LangText(9564);
        case EROFS: return LangText(9565);
        case EACCES:
        case EPERM: return LangText(9566);
        case 0: return LangText(9575);
        default: return QString::fromLocal8Bit(std::strerror(r.error));
      }
    case BACKUP_CONNECTION_LOST: return LangText(9567);
    case BACKUP_LOGIN_REFUSED: return LangText(9568);
    case BACKUP_STALLED: return LangText(9569);
    case BACKUP_CONNECT_FAILED: return LangText(9572);
    case BACKUP_TOO_SLOW: return LangText(9573);
    case BACKUP_REPEATED: return LangText(9577);
    case BACKUP_NO_DATA: return LangText(9574);
    case BACKUP_DAMAGED: return LangText(CTavQelBackupDialog::kTextDamaged).arg(r.damaged);
    default: return QString();
  }
}

// A failure's box: its reason, its file and what was kept whole.
QString BackupFailureText(const BackupReport& r) {
  if (r.result == BACKUP_EMPTY_RANGE) return LangText(CTavQelBackupDialog::kTextEmptyRange);
  const QString reason = ReasonText(r);
  if (reason.isEmpty()) return QString::fromLatin1(CTavQelBackupDialog::kFailedText);
  const QString path = QString::fromStdString(r.path);
  const QString from = QString::fromStdString(DvrTimeText(r.first));
  const QString to = QString::fromStdString(DvrTimeText(r.last));
  // Decides between the two forms of most texts: only with files kept is the span from first to
  // last named.
  const bool saved = r.files > 0;
  // Parts set aside come before the other cases, then a file cut back, one left uncut, one
  // removed, and last the plain failure. The first that fits decides the text.
  if (r.asideFiles > 0 && r.asideFirst) {
    // What holds left-out parts is named apart from what is whole.
    const QString asideFrom = QString::fromStdString(DvrTimeText(r.asideFirst));
    const QString asideTo = QString::fromStdString(DvrTimeText(r.asideLast));
    if (!saved)
      return LangText(CTavQelBackupDialog::kTextFailedAside).arg(reason, path, asideFrom, asideTo).arg(r.asideFiles);
    return LangText(CTavQelBackupDialog::kTextFailedSavedAside)
        .arg(reason, path, from, to, asideFrom, asideTo)
        .arg(r.asideFiles);
  }
  if (r.cutBack && saved) return LangText(CTavQelBackupDialog::kTextFailedCutBack).arg(reason, path, from, to);
  if (r.uncut)
    return saved ? LangText(CTavQelBackupDialog::kTextFailedUncutSaved).arg(reason, path, from, to)
                 : LangText(CTavQelBackupDialog::kTextFailedUncut).arg(reason, path);
  if (r.removed)
    return saved ? LangText(CTavQelBackupDialog::kTextFailedRemovedSaved).arg(reason, path, from, to)
                 : LangText(CTavQelBackupDialog::kTextFailedRemoved).arg(reason, path);
  return saved ? LangText(CTavQelBackupDialog::kTextFailedAtSaved).arg(reason, path, from, to)
               : LangText(CTavQelBackupDialog::kTextFailedAt).arg(reason, path);
}

// A stop's box: the files kept and the seconds they hold whole.
QString BackupStoppedText(const BackupReport& r) {
  const QString folder = QString::fromStdString(r.folder);
  const QString from = QString::fromStdString(DvrTimeText(r.first));
  const QString to = QString::fromStdString(DvrTimeText(r.last));
  if (r.asideFiles > 0 && r.asideFirst) {
    const QString asideFrom = QString::fromStdString(DvrTimeText(r.asideFirst));
    const QString asideTo = QString::fromStdString(DvrTimeText(r.asideLast));
    if (r.files == 0)
      return LangText(CTavQelBackupDialog::kTextStoppedAside).arg(asideFrom, asideTo).arg(r.asideFiles).arg(folder);
    return LangText(CTavQelBackupDialog::kTextStoppedKeptAside)
        .arg(r.files)
        .arg(folder, from, to, asideFrom, asideTo)
        .arg(r.asideFiles);
  }
  if (r.files == 0) return LangText(CTavQelBackupDialog::kTextStoppedNothing).arg(folder);
  // The count goes in before the folder, because arg fills the lowest marker left: a folder with
  // "%1" in its name would otherwise take the count.
  return LangText(CTavQelBackupDialog::kTextStoppedKept).arg(r.files).arg(folder, from, to);
}

}  // namespace

void CTavQelBackupDialog::StopRun(bool tell) {
  // The stop ends the backup at its last whole second; the bar keeps what was written.
  BackupReport report;
  report.folder = runFolder_;  // nothing downloaded yet: nothing kept there
  if (session_ && downloadTried_) {
    // Stopped first and reported after, so the report covers what the stop itself finished. Fail
    // does it the other way round.
    session_->StopBackup();
    report = session_->GetBackupReport();
  }
  // Idle before the box opens, since events go on being handled while it is shown.
  ToIdle();
  if (tell) ShowMessageBox(this, BackupStoppedText(report), LangText(152));
  else ORVA_TRACE("backup stopped as the program closes: %s", BackupStoppedText(report).toUtf8().constData());
}

// Ends a run that went wrong and tells why: from the session's report once a download was tried,
// else from the given reason, else in general words.
void CTavQelBackupDialog::Fail(const QString& reason) {
  // Asked before the stop lets the backup go.
  QString text;
  if (session_ && downloadTried_) text = BackupFailureText(session_->GetBackupReport());
  else if (!reason.isEmpty()) text = LangText(kTextFailedNothing).arg(reason, QString::fromStdString(runFolder_));
  else text = QString::fromLatin1(kFailedText);
  // Must come before ToIdle, which clears the flag tested here.
  if (session_ && downloadTried_) session_->StopBackup();
  ToIdle();
  // Sent before the box, which holds this method until the user closes it.
  emit BackupEnded(false);
  ShowMessageBox(this, text, QStringLiteral("Error"));
}

// Says whether the window may close, ending what is under way if so. A folder check is dropped
// without a question, since nothing has been downloaded yet.
bool CTavQelBackupDialog::MayClose() {
  if (checking_) {
    StopCheck();
    return true;
  }
  if (!running_) return true;
  // A close from outside (the program ends) asks nothing.
  if (!CloseRequested()) {
    // The backup goes on while the question is open; the flag lets DropQuestion find and close the
    // box if it ends meanwhile.
    asking_ = true;
    const int answer = ShowMessageBox(this, LangText(kTextStopOnClose).arg(QString::fromStdString(runFolder_)),
                                      LangText(152), MB_YESNO | MB_ICONQUESTION);
    asking_ = false;
    // A backup that ended meanwhile took the question away (its end shows).
    if (!running_) return answer == IDYES;
    if (answer != IDYES) return false;
  }
  // Asked again here, so a close from outside that came while the question was open also ends
  // without a further box.
  StopRun(!CloseRequested());
  return true;
}

void CTavQelBackupDialog::OnCancel() {
  if (MayClose()) CQelDialog::OnCancel();
}

// Only the check thread is left to end here; OnCancel has already settled a running backup through
// MayClose.
void CTavQelBackupDialog::OnClosed() { StopCheck(); }

void CTavQelBackupDialog::ProgressCallback(int, void* context, int state, int32_t value) {
  // Only the backup's own reports drive the dialog.
  if (state != kProgressBackup) return;
  auto* self = static_cast<CTavQelBackupDialog*>(context);
  // Taken as the report arrives: if the dialog has moved to another session by the time it is
  // applied, the report is dropped.
  const uint64_t tag = self->sessionTag_;
  RunOnGuiThread(
      [self, tag, value] {
        if (tag == self->sessionTag_) self->ApplyProgress(value);
      },
      self);
}

// A negative value means failure, and 100 or more means the end: 104 is shown as 100 and finishes
// the run.
void CTavQelBackupDialog::ApplyProgress(int32_t value) {
  if (!running_) return;  // stopped meanwhile
  if (value < 0) {
    Fail();
    return;
  }
  const int percent = std::min<int32_t>(value, 100);
  progress_->setValue(percent);
  emit ProgressShown(percent);
  if (percent == 100) {
    // Goes idle before the signal, so whoever receives it finds the dialog ready for another run.
    ToIdle();
    emit BackupEnded(true);
  }
}

}  // namespace orva
