/*
 * Finds a DVR disk, lets the user pick a day and a time on it, then plays from there or exports a
 * span to files. OnCommand receives the hooked commands, and the panel's diskMode says what the
 * time pane is open for: 0 to play, 2 to set a backup's start, 3 to set its end. The streamer, the
 * exporter and the chosen span live in the panel, so these functions keep no state of their own.
 * During a backup the streamer's thread feeds the exporter and reports through callbacks, which
 * leave the painting to the GUI thread. The streamer has to be gone before the exporter it
 * delivers into is deleted.
 */
#include "player/panel/disk_panes.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstring>
#include <ctime>

#include "core/protocol/packet.h"
#include "player/disk/calendar.h"
#include "player/disk/daily_log_bar.h"
#include "player/disk/disk_exporter.h"
#include "player/disk/disk_streamer.h"
#include "player/disk/spin_box.h"
#include "player/event_log.h"
#include "player/panel/file_player.h"
#include "player/panel/panel_texts.h"
#include "player/view/avi_export.h"
#include "platform/sync.h"

namespace orva::player {

namespace {

// The day bar is 560 pixels wide and a day has 2880 cells of 30 seconds, so one pixel covers about
// 5.14 cells, or 154 seconds.
constexpr double kCellsPerPixel = 2880.0 / 560.0;
// Indexes for PanelText. PostProgress packs one of them above the percentage in a single int, so
// they have to stay small and not negative.
constexpr int kTextFolderTitle = 7, kTextFreeSpace = 10, kTextBackupSize = 11, kTextExporting = 14,
              kTextExported = 16, kTextExportDone = 18, kTextExportStart = 20;

// The panel holds these objects through more general pointers and the casts are unchecked, so
// nothing but the named type may be stored in those fields. A null field comes back as null, which
// is what the callers test for.
CTavDiskStreamer* Disk(CTavUIFilePlayer* p) { return static_cast<CTavDiskStreamer*>(p->diskStreamer); }
CTavUICalendar* Calendar(CTavUIFilePlayer* p) { return static_cast<CTavUICalendar*>(p->calendar); }
CTavUISpinBox* Spin(CTavUIFilePlayer* p, int i) { return static_cast<CTavUISpinBox*>(p->spinBoxes[i]); }
CTavUIDailyLogSlideBar* Bar(CTavUIFilePlayer* p) { return static_cast<CTavUIDailyLogSlideBar*>(p->dayBar); }

QString NoRecordingText(bool chinese) {
  return chinese ? QString::fromUtf8("此時段沒有錄影資料!") : QStringLiteral("No recording in the range!");
}

QString DamagedDiskText(bool chinese) {
  return chinese ? QString::fromUtf8("資料已匯出, 硬碟損毀的部分已略過!")
                 : QStringLiteral("Data exported; damaged parts of the disk were skipped!");
}

// What the files of a backup that ended early kept: only files still there
// (a folder removed meanwhile keeps none).
QString KeptText(bool chinese, const CTavDiskExporter& e) {
  const auto files = e.files();
  std::vector<std::string> there;
  for (const auto& f : files) {
    struct stat st;
    // A file counts as kept when it is still a regular file with something in it; an empty one
    // holds no recording worth naming.
    if (::stat(f.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) there.push_back(f);
  }
  // Files were made but none is left. This is told apart from a backup that never made one, which
  // the next test reports.
  if (!files.empty() && there.empty())
    return chinese ? QString::fromUtf8(" 沒有保留任何檔案。") : QStringLiteral(" No file was kept.");
  // A last second of 0 means there is no span to print, so it is reported as nothing exported even
  // if a file exists.
  if (there.empty() || !e.lastSecond())
    return chinese ? QString::fromUtf8(" 沒有匯出任何資料。") : QStringLiteral(" Nothing was exported.");
  // With some files gone, the exported span would promise more than is left, so the survivors are
  // named instead. Three files made and one removed since reads "Kept only 2 file(s)" with both
  // paths.
  if (there.size() < files.size()) {
    QString names;
    for (const auto& f : there) names += (names.isEmpty() ? "" : ", ") + QString::fromStdString(f);
    // The names go in last, so a percent sign followed by a digit in a path is not taken for a
    // place marker.
    return chinese ? QString::fromUtf8(" 只保留 %1 個檔案: %2。").arg(there.size()).arg(names)
                   : QStringLiteral(" Kept only %1 file(s): %2.").arg(there.size()).arg(names);
  }
  // From here on the whole list is still on storage, so the first and last exported seconds
  // describe it truthfully.
  const QString from = QString::fromStdString(FormatDvrTime(e.firstSecond())),
                to = QString::fromStdString(FormatDvrTime(e.lastSecond()));
  return chinese ? QString::fromUtf8(" 已保留 %1 - %2, 共 %3 個檔案。").arg(from, to).arg(files.size())
                 : QStringLiteral(" Kept %1 - %2 in %3 file(s).").arg(from, to).arg(files.size());
}

// The disk went away during the backup: what the files kept, and where.
QString DiskLostBackupText(bool chinese, const std::string& root, const CTavDiskExporter& e) {
  return DiskLostText(chinese, root) + KeptText(chinese, e);
}

// Short wording for the progress text; the status line gets FailedExportDetail with the reason.
QString FailedExportText(bool chinese) {
  return chinese ? QString::fromUtf8("\xE8\xB3\x87\xE6\x96\x99\xE5\x8C\xAF\xE5\x87\xBA\xE5\xA4\xB1\xE6\x95\x97!")
                 : QStringLiteral("Data export failed!");
}

}  // namespace

// The backup could not be written: why, and what the files kept.
QString FailedExportDetail(bool chinese, const CTavDiskExporter& e) {
  // strerror answers in the encoding of the current locale, not necessarily UTF-8, hence
  // fromLocal8Bit.
  const QString why = QString::fromLocal8Bit(std::strerror(e.error()));
  return (chinese ? QString::fromUtf8("資料匯出失敗: %1!").arg(why) : QStringLiteral("Data export failed: %1!").arg(why)) +
         KeptText(chinese, e);
}

namespace {

// Draws under the layer's lock, so another holder of that lock cannot meet a half-drawn label. A
// null layer is skipped, because the panel keeps null for a label it could not create.
void Draw(CGDIEngine* layer, const QString& text) {
  if (!layer) return;
  AutoLock g(layer->GetLock());
  layer->DrawText(text, kTextLeft, 0, 0, layer->GetWidth(), layer->GetHeight());
}

void DrawButton(CTavUITextButton* b, const QString& text) {
  if (!b || !b->GetCaptionLayer()) return;
  orva::CGDIEngine* c = b->GetCaptionLayer();
  RECT r{0, 0, c->GetWidth(), c->GetHeight()};
  c->DrawText(text, &r, 0xFFFFFF, kDtCenter | kDtVCenter | kDtSingleLine);
}

void Visible(CMemDCLayer* l, bool on) {
  if (!l) return;
  l->SetVisible(on);
  l->SetChanged(true);
}

// Outcomes go through here and not straight to DrawStatus, so that an enabled event log holds the
// same words the user saw.
void Status(CTavUIFilePlayer* p, const QString& text) {
  p->DrawStatus(text);
  if (EventLog::Enabled()) EventLog::Write("status %s", text.toUtf8().constData());
}

QString TimeText(uint32_t t) { return QString::fromStdString(FormatDvrTime(t)); }

// Today's date on the computer's clock.
void Today(int* y, int* m, int* d) {
  time_t now = time(nullptr);
  std::tm tm{};
  // localtime_r fills the caller's own struct, so no static buffer is shared with other threads.
  // It counts years from 1900 and months from 0, which the additions below undo.
  localtime_r(&now, &tm);
  *y = tm.tm_year + 1900;
  *m = tm.tm_mon + 1;
  *d = tm.tm_mday;
}

// The chosen day of the calendar with the time of the spin boxes.
uint32_t ChosenTime(CTavUIFilePlayer* p) {
  // Both callers hide the calendar before they call this, so it relies on the year, month and
  // selected day outliving Show(false).
  CTavUICalendar* c = Calendar(p);
  if (!c) return 0;
  return static_cast<uint32_t>(MakeDvrTime(c->GetYear(), c->GetMonth(), c->GetSelectedDay(),
                                           Spin(p, 0)->GetValue(), Spin(p, 1)->GetValue(),
                                           Spin(p, 2)->GetValue()));
}

// Switches the pane, its two buttons, the spin boxes and the day bar as one group. The calendar is
// not part of it; callers show, hide or disable that themselves.
void ShowTimePane(CTavUIFilePlayer* p, bool on) {
  Visible(p->TimePane(), on);
  for (int id : {kCmdTimeOk, kCmdTimeCancel})
    if (auto* b = p->TextButton(id)) b->Show(on);
  for (int i = 0; i < 3; ++i)
    if (p->spinBoxes[i]) p->spinBoxes[i]->Show(on);
  if (p->dayBar) p->dayBar->Show(on);
}

void ShowBackupPane(CTavUIFilePlayer* p, bool on) {
  Visible(p->DiskPane(), on);
  for (int id : {kCmdStartTime, kCmdEndTime, kCmdFolder, kCmdCalculate})
    if (auto* b = p->TextButton(id)) b->Show(on);
  // Showing and hiding both put the size label back to its bare heading and take the Backup button
  // away. A size measured for an earlier span therefore cannot be acted on; Calculate must be
  // pressed again.
  Draw(p->BackupSizeLabel(), PanelText(p->Chinese(), kTextBackupSize));
  if (auto* b = p->TextButton(kCmdBackup)) b->Show(false);
  for (CGDIEngine* l : {p->StartLabel(), p->EndLabel(), p->BackupFolderLabel(), p->FreeSpaceLabel(),
                        p->BackupSizeLabel()})
    Visible(l, on);
  // As many channel boxes appear as the disk has video channels: with 4, boxes 0 to 3 show and the
  // others stay hidden. ChannelMask ignores hidden boxes, so this also limits what gets exported.
  int count = 0;
  if (on && Disk(p)) count = Disk(p)->videoChannelCount();
  for (int i = 0; i < 16; ++i)
    if (auto* b = p->BackupChannelBox(i)) b->Show(on && i < count);
}

void HideDiskButtons(CTavUIFilePlayer* p) {
  for (int id : {kCmdDiskPlay, kCmdDiskBackup})
    if (auto* b = p->TextButton(id)) b->Show(false);
}

// Serves as the calendar's month callback and is also called directly by ShowCalendar. The first
// number is unused, so any value will do there.
void MarkRecordedDays(void* context, int, int month, int year) {
  auto* p = static_cast<CTavUIFilePlayer*>(context);
  CTavUICalendar* c = Calendar(p);
  if (!c) return;
  // Stays 0 without a streamer or without an entry for the month, which clears the marks of the
  // month shown before.
  uint32_t marks = 0;
  if (CTavDiskStreamer* d = Disk(p)) {
    // The disk's day mask is moved down one bit for the calendar: 0x6 becomes 0x3.
    for (const auto& r : d->disks().months())
      if (r.year == year && r.month == month) marks = r.dayMask >> 1;
  }
  c->SetMarkedDays(marks);
}

void OnTimeSpinChanged(void* context, int) {
  auto* p = static_cast<CTavUIFilePlayer*>(context);
  CTavUIDailyLogSlideBar* bar = Bar(p);
  if (!bar || !bar->GetCursorLayer()) return;
  // Turns the time into a bar column: 01:00:00 is 3600 seconds, cell 120, column 23. The clamp
  // below keeps the cursor within the bar's columns 0 to 559.
  const int seconds = Spin(p, 0)->GetValue() * 3600 + Spin(p, 1)->GetValue() * 60 + Spin(p, 2)->GetValue();
  int cells = static_cast<int>((seconds / 30) / kCellsPerPixel);
  cells = cells < 0 ? 0 : cells > 559 ? 559 : cells;
  bar->SetCursorColumn(cells);
}

void SetSpins(CTavUIFilePlayer* p, int seconds) {
  // Splits seconds since midnight: 45296 becomes 12, 34 and 56.
  const int values[3] = {seconds / 3600, seconds % 3600 / 60, seconds % 60};
  for (int i = 0; i < 3; ++i) {
    CTavUISpinBox* s = Spin(p, i);
    // Clamped to the range of the box itself: 86400 would ask for hour 24, which the hour box's
    // maximum cuts to 23.
    const int v = std::min(std::max(values[i], s->GetMinimum()), s->GetMaximum());
    // The callback reads all three boxes, so while several are changing it first works with a mix
    // of old and new values. The last box to change settles the cursor.
    if (s->GetValue() != v) s->SetValue(v, true);  // fires OnTimeSpinChanged
  }
}

void OnTimeBarChanged(void* context, int) {
  auto* p = static_cast<CTavUIFilePlayer*>(context);
  CTavUIDailyLogSlideBar* bar = Bar(p);
  // Turns a column back into seconds: column 23 gives 3548, or 00:59:08. Since a column spans
  // about 154 seconds, a time sent through the bar comes back rounded down. Without a bar or its
  // cursor the time is midnight.
  const int seconds = bar && bar->GetCursorLayer()
                          ? static_cast<int>(bar->GetCursorColumn() * kCellsPerPixel * 30)
                          : 0;
  SetSpins(p, seconds);
}

void OnCalendarDay(void* context, int) {
  auto* p = static_cast<CTavUIFilePlayer*>(context);
  CTavDiskStreamer* d = Disk(p);
  CTavUICalendar* c = Calendar(p);
  if (!d || !c || c->GetSelectedDay() <= 0) return;
  std::vector<uint8_t> records;
  // A day that cannot be loaded changes nothing: the calendar stays enabled and another day can be
  // chosen.
  if (!d->LoadDay(c->GetYear(), c->GetMonth(), c->GetSelectedDay(), &records)) return;
  CTavUIDailyLogSlideBar* bar = Bar(p);
  // The bar needs the day's log before it can say where the recordings begin; the spin boxes then
  // start at that second.
  bar->SetDayLog(records.data(), records.size(), d->diskStartTime());
  SetSpins(p, bar->GetFirstSecond());
  // ForEachChild passes over a disabled calendar, so clicks meant for the time pane do not choose
  // another day. Cancel in the time pane enables it again.
  c->Enable(false);
  ShowTimePane(p, true);
}

// Runs whenever the calendar is opened and not from InstallDiskPanes, which the panel's
// constructor calls before the calendar, spin boxes and bar exist.
void Wire(CTavUIFilePlayer* p) {
  if (CTavUICalendar* c = Calendar(p)) {
    c->SetMonthCallback(&MarkRecordedDays, p);
    c->SetClickCallback(&OnCalendarDay, p);
  }
  for (int i = 0; i < 3; ++i)
    if (CTavUISpinBox* s = Spin(p, i)) s->SetChangeCallback(&OnTimeSpinChanged, p);
  if (CTavUIDailyLogSlideBar* b = Bar(p)) b->SetPositionCallback(&OnTimeBarChanged, p);
}

void ShowCalendar(CTavUIFilePlayer* p) {
  Wire(p);
  HideDiskButtons(p);
  ShowBackupPane(p, false);
  CTavUICalendar* c = Calendar(p);
  if (!c) return;
  c->Show(true);
  c->SetMarkedDays(0);
  c->Enable(true);
  ShowTimePane(p, false);
  int y, m, d;
  Today(&y, &m, &d);
  c->SetMonth(m, y);
  // Called directly, so the marks for the opening month do not depend on SetMonth firing the month
  // callback.
  MarkRecordedDays(p, 0, m, y);
}

void DetectDvrDisk(CTavUIFilePlayer* p) {
  p->ReleasePlaybackPipeline();
  auto* d = new CTavDiskStreamer();
  p->diskStreamer = d;
  // The streamer stays in the panel even when it found nothing, so a streamer being there does not
  // prove there is a disk. The early return leaves the Play and Backup buttons unshown.
  if (d->diskCount() == 0 || d->diskRoot().empty()) {
    Status(p, QStringLiteral("No DVR Disk!"));
    return;
  }
  Status(p, QStringLiteral("Found DVR Disk! ") + QString::fromStdString(d->diskRoot()));
  Visible(p->DiskPane(), true);
  for (int id : {kCmdDiskPlay, kCmdDiskBackup})
    if (auto* b = p->TextButton(id)) b->Show(true);
}

// When this returns false, the folder and free space chosen earlier are still in force.
bool ChooseBackupFolder(CTavUIFilePlayer* p) {
  std::string folder;
  if (!p->Host() || !p->Host()->ChooseFolder(PanelText(p->Chinese(), kTextFolderTitle), &folder)) return false;
  // A folder too long for its 260-unit buffer would be cut: refused.
  if (Utf16Length(folder) >= kNameUnits) {
    p->Host()->ShowMessage(QStringLiteral("The folder name is too long!"), QStringLiteral("Error!"));
    return false;
  }
  // Kept as UTF-16, the unit the length limit above is counted in; StartDiskBackup turns it back
  // into a byte path.
  p->backupFolder = QString::fromStdString(folder).toStdU16String();
  // f_bavail counts the blocks an unprivileged process may use, in units of f_frsize, and is
  // widened before the multiplication. A free space of 0 makes CalculateBackupSize turn down
  // whatever it measures, so Backup is not offered.
  struct statvfs st;
  // A folder whose free space cannot be read offers no backup (never "0 free").
  p->freeSpace = ::statvfs(folder.c_str(), &st) == 0 ? uint64_t{st.f_bavail} * st.f_frsize : 0;
  // The shift gives whole MiB and the division GiB: 1610612736 free bytes are 1536 MiB and read
  // 1.50G.
  Draw(p->FreeSpaceLabel(), QString::asprintf("%s%.2fG", PanelText(p->Chinese(), kTextFreeSpace).toUtf8().constData(),
                                              static_cast<double>(p->freeSpace >> 20) / 1024.0));
  Draw(p->BackupFolderLabel(), QString::fromStdString(folder));
  // Another folder may have other free space, so the earlier measurement no longer counts and has
  // to be repeated.
  Draw(p->BackupSizeLabel(), PanelText(p->Chinese(), kTextBackupSize));
  if (auto* b = p->TextButton(kCmdBackup)) b->Show(false);
  return true;
}

void PrepareBackupPane(CTavUIFilePlayer* p) {
  int y, m, d;
  Today(&y, &m, &d);
  // The span starts out as the whole of today, 00:00:00 to 23:59:59.
  p->backupStart = static_cast<uint32_t>(MakeDvrTime(y, m, d, 0, 0, 0));
  p->backupEnd = static_cast<uint32_t>(MakeDvrTime(y, m, d, 23, 59, 59));
  DrawButton(p->TextButton(kCmdStartTime), TimeText(p->backupStart));
  DrawButton(p->TextButton(kCmdEndTime), TimeText(p->backupEnd));
  // Without a folder the pane does not open: the Play and Backup buttons stay and diskMode keeps
  // its value.
  if (!ChooseBackupFolder(p)) return;
  // Mode 1 is the backup pane itself. The time pane's OK acts on 0, 2 and 3, so it does nothing in
  // this mode.
  p->diskMode = 1;
  HideDiskButtons(p);
  ShowBackupPane(p, true);
}

void ApplyBackupTime(CTavUIFilePlayer* p) {
  if (p->calendar) p->calendar->Show(false);
  const uint32_t t = ChosenTime(p);
  const bool zh = p->Chinese();
  // The comparison is strict, so a start equal to the end is refused too: with an end of 10:00:00,
  // 09:59:59 is taken and 10:00:00 is not. A refused time leaves the stored span and its button as
  // they were.
  if (p->diskMode == 2 && t < p->backupEnd) {
    p->backupStart = t;
    DrawButton(p->TextButton(kCmdStartTime), TimeText(t));
  } else if (p->diskMode == 3 && t > p->backupStart) {
    p->backupEnd = t;
    DrawButton(p->TextButton(kCmdEndTime), TimeText(t));
  } else if (p->diskMode == 2 || p->diskMode == 3) {
    // A span that would end before it begins is refused, never dropped unsaid.
    const QString text =
        p->diskMode == 2
            ? (zh ? QString::fromUtf8("開始時間 %1 必須早於結束時間 %2!").arg(TimeText(t), TimeText(p->backupEnd))
                  : QStringLiteral("The Start Time %1 must be before the End Time %2!")
                        .arg(TimeText(t), TimeText(p->backupEnd)))
            : (zh ? QString::fromUtf8("結束時間 %1 必須晚於開始時間 %2!").arg(TimeText(t), TimeText(p->backupStart))
                  : QStringLiteral("The End Time %1 must be after the Start Time %2!")
                        .arg(TimeText(t), TimeText(p->backupStart)));
    Status(p, text);
    if (p->Host()) p->Host()->ShowMessage(text, QStringLiteral("Error!"));
  }
}

void StartDiskPlay(CTavUIFilePlayer* p) {
  Visible(p->DiskPane(), false);
  CTavUICalendar* c = Calendar(p);
  const int y = c->GetYear(), m = c->GetMonth(), d = c->GetSelectedDay();
  c->Show(false);
  const uint32_t t = ChosenTime(p);
  // The date and the packed time come from the same calendar selection, so PlayDisk gets a day and
  // a moment that agree.
  p->PlayDisk(y, m, d, t);
  ShowTimePane(p, false);
}

uint32_t ChannelMask(CTavUIFilePlayer* p) {
  uint32_t mask = 0;
  for (int i = 0; i < 16; ++i) {
    auto* b = p->BackupChannelBox(i);
    // Box i sets bit i, so boxes 0 and 2 give 0x5. A hidden box is for a channel the disk does not
    // have and may still be ticked, hence the visibility test.
    if (b && b->IsVisible() && b->IsChecked()) mask |= 1u << i;
  }
  return mask;
}

void CalculateBackupSize(CTavUIFilePlayer* p) {
  CTavDiskStreamer* d = Disk(p);
  if (!d) return;
  const uint64_t size = d->MeasureSpan(ChannelMask(p), p->backupStart, p->backupEnd);
  // An empty span and one larger than the free space both end here without offering Backup.
  // Equality passes, so a span may fill the free space exactly.
  if (size == 0 || size > p->freeSpace) return;
  if (auto* b = p->TextButton(kCmdBackup)) b->Show(true);
  const QString head = PanelText(p->Chinese(), kTextBackupSize);
  // Sizes below 2 GiB are shown in M and the rest in G: 1572864 bytes read 1.50M and 3221225472
  // read 3.00G.
  Draw(p->BackupSizeLabel(),
       size < (2ull << 30) ? head + QString::asprintf("%.2fM", static_cast<double>(size) / (1 << 20))
                           : head + QString::asprintf("%.2fG", static_cast<double>(size) / (1 << 30)));
}

void DrawProgressBar(CTavUIFilePlayer* p, int percent) {
  CGDIEngine* bar = p->ProgressBar();
  if (!bar) return;
  AutoLock g(bar->GetLock());
  bar->DrawProgress(bar->GetWidth(), bar->GetHeight(), percent);
}

void ShowBackupFinished(CTavUIFilePlayer* p) {
  p->EndProgress();
  if (CGDIEngine* text = p->ProgressText()) text->SetBlink(false, 5);
  auto* e = static_cast<CTavDiskExporter*>(p->diskExporter);
  const bool zh = p->Chinese();
  // The outcomes are ranked: failed, lost, nothing, damaged, done. A disk that went away before a
  // file was made is thus reported as lost and not as a range without recordings.
  const bool failed = e && e->failed();
  const bool nothing = e && !failed && e->files().empty();
  const bool lost = e && !failed && Disk(p) && Disk(p)->lost();
  const bool damaged = !failed && !nothing && Disk(p) && Disk(p)->damaged() > 0;
  const QString result = failed    ? FailedExportDetail(zh, *e)
                         : lost    ? DiskLostBackupText(zh, Disk(p)->diskRoot(), *e)
                         : nothing ? NoRecordingText(zh)
                         : damaged ? DamagedDiskText(zh)
                                   : PanelText(zh, kTextExportDone);
  Status(p, result);
  const QString lostShort =
      zh ? QString::fromUtf8("DVR硬碟已無法讀取!") : QStringLiteral("The DVR disk can no longer be read!");
  // The progress box has room for one short line, so a loss or failure gets a brief wording here
  // while the status line carries the details.
  Draw(p->ProgressText(), lost      ? lostShort
                          : failed  ? FailedExportText(zh)
                          : nothing ? result
                                    : PanelText(zh, kTextExported));
  // ShowProgressBox hid OK when the job began; it appears once there is a result to confirm.
  if (auto* b = p->TextButton(kCmdProgressOk)) b->Show(true);
}

// On the disk streamer's thread: the GUI thread paints it.
void OnBackupProgress(void* context, int percent) {
  static_cast<CTavUIFilePlayer*>(context)->PostProgress(percent, kTextExporting);
}

// The disk has no more data: the exporter ends with the next packet.
void OnBackupDone(void* context) {
  auto* p = static_cast<CTavUIFilePlayer*>(context);
  if (auto* e = static_cast<CTavDiskExporter*>(p->diskExporter)) e->SetDone();
}

// The exporter ended (span passed, disk ended, or failed), on the disk
// streamer's thread.
void OnBackupFinished(void* context) {
  auto* p = static_cast<CTavUIFilePlayer*>(context);
  // The GUI thread compares this pointer with the panel's current exporter. If the backup was
  // released in the meantime and the field no longer matches, the late report is dropped.
  void* e = p->diskExporter;
  // A failed export keeps the percentage it had reached, so the bar does not claim completion.
  if (e && !static_cast<CTavDiskExporter*>(e)->failed()) p->PostProgress(100, kTextExporting);
  if (p->Host()) {
    p->Host()->RunOnGuiThread([p, e] {
      if (p->diskExporter == e) ShowBackupFinished(p);
    });
  }
}

void StartDiskBackup(CTavUIFilePlayer* p) {
  // Read before anything is hidden: ShowBackupPane(false) below hides the channel boxes, and
  // ChannelMask skips hidden ones.
  const uint32_t mask = ChannelMask(p);
  auto* e = new CTavDiskExporter();
  const std::string folder = QString::fromStdU16String(p->backupFolder).toStdString();
  e->SetFolder(folder);
  p->jobFolder = folder;
  e->SetProgressCallback(&OnBackupProgress, p);
  e->SetFinishCallback(&OnBackupFinished, p);
  // The new streamer takes the old one's place (its thread ends first).
  delete p->diskStreamer;
  p->diskStreamer = nullptr;
  // Must follow the deletion of the old streamer, whose thread delivers into the old exporter, and
  // must precede storing the new exporter, because it deletes whatever the panel holds and clears
  // the field.
  ReleaseDiskBackup(p);
  auto* d = new CTavDiskStreamer();
  p->diskStreamer = d;
  p->diskExporter = e;
  // The sink, end callback and channels are set before Start, so the reading thread finds them in
  // place from its first packet.
  d->SetSink(e);
  d->SetEndCallback(&OnBackupDone, p);
  d->SetChannelSelection(mask);
  d->Start();
  e->SetSource(d);
  // The result is held back until the progress box is up. ShowProgressBox(true) hides OK, so
  // reporting a failed start any earlier would lose the button that closes the box.
  const bool started = e->Start(p->backupStart, p->backupEnd);
  ShowTimePane(p, false);
  ShowBackupPane(p, false);
  DrawProgressBar(p, 0);
  Draw(p->ProgressText(), PanelText(p->Chinese(), kTextExporting));
  p->ShowProgressBox(true);
  Status(p, PanelText(p->Chinese(), kTextExportStart));
  if (!started) ShowBackupFinished(p);
}

void OnCommand(CTavUIFilePlayer* p, int id) {
  switch (id) {
    case kCmdDvrDisk: DetectDvrDisk(p); break;
    case kCmdTimeOk:
      // OK closes the time pane for three different purposes, and diskMode tells which. In modes 2
      // and 3 the backup pane returns even after a refused time, with the old span on its buttons.
      if (p->diskMode == 0) {
        StartDiskPlay(p);
      } else if (p->diskMode == 2 || p->diskMode == 3) {
        if (p->calendar) p->calendar->Show(false);
        HideDiskButtons(p);
        ShowTimePane(p, false);
        ApplyBackupTime(p);
        ShowBackupPane(p, true);
      }
      break;
    case kCmdTimeCancel:
      // Goes back one step, from the time to the day. diskMode is kept, so the next day chosen
      // serves the same purpose.
      ShowTimePane(p, false);
      if (p->calendar) {
        p->calendar->Enable(true);
        p->calendar->Show(true);
      }
      Visible(p->DiskPane(), true);
      break;
    case kCmdDiskPlay: p->diskMode = 0; ShowCalendar(p); break;
    case kCmdStartTime: p->diskMode = 2; ShowCalendar(p); break;
    case kCmdEndTime: p->diskMode = 3; ShowCalendar(p); break;
    case kCmdDiskBackup: PrepareBackupPane(p); break;
    case kCmdBackupChannel:
      // Ticking or unticking a channel changes what would be exported, so the measured size is
      // withdrawn together with the Backup button.
      Draw(p->BackupSizeLabel(), PanelText(p->Chinese(), kTextBackupSize));
      if (auto* b = p->TextButton(kCmdBackup)) b->Show(false);
      break;
    case kCmdFolder: ChooseBackupFolder(p); break;
    case kCmdCalculate: CalculateBackupSize(p); break;
    case kCmdBackup: StartDiskBackup(p); break;
    default: break;
  }
}

}  // namespace

bool DiskBackupRunning(const CTavUIFilePlayer* panel) {
  auto* e = static_cast<CTavDiskExporter*>(panel->diskExporter);
  // The exporter stays in the panel after it has ended, until it is released, so its presence
  // alone does not mean a running backup.
  return e && !e->finished();
}

namespace {

// Names the backup's file "....cut.rvw". While it may still be written
// (what is written goes on into it) only a rename will do; once closed,
// storage that refuses the rename gets a copy. False when the file keeps
// its name.
bool NameCut(CTavUIFilePlayer* panel, const std::string& file, bool closed) {
  const CutNaming named = NameAsCut(file, closed);
  // The file is still open and could not be renamed. No note is made, because ReleaseDiskBackup
  // tries again once the file is closed.
  if (!closed && named.how != CutNaming::kRenamed) return false;
  // Whatever did not end in a plain rename is put aside for TellCutNotes to tell the user.
  if (named.how != CutNaming::kRenamed) panel->cutNotes.push_back(named);
  if (EventLog::Enabled()) {
    if (named.how == CutNaming::kRenamed) EventLog::Write("cut %s", named.to.c_str());
    else if (named.how == CutNaming::kCopied) EventLog::Write("cut %s copied", named.to.c_str());
    else if (named.how == CutNaming::kRemoved) EventLog::Write("cut %s removed", file.c_str());
    else EventLog::Write("cut %s left: %s", file.c_str(), std::strerror(named.renameError));
  }
  return true;
}

}  // namespace

void MarkDiskBackupCut(CTavUIFilePlayer* panel) {
  auto* e = static_cast<CTavDiskExporter*>(panel->diskExporter);
  if (!e || e->finished()) return;
  const auto files = e->files();
  // The last file in the list is the one being written. A repeated call for the same file stops
  // here, so it is not renamed twice.
  if (files.empty() || files.back() == panel->cutBackupFile) return;
  // Remembers the name the file had before the rename, since that is what ReleaseDiskBackup
  // compares with. It is stored on success alone, so a failed rename gets its second chance.
  if (NameCut(panel, files.back(), false)) panel->cutBackupFile = files.back();
}

void ReleaseDiskBackup(CTavUIFilePlayer* panel) {
  auto* e = static_cast<CTavDiskExporter*>(panel->diskExporter);
  if (!e) return;
  // Stopped before its end (Cancel, or the window closed): the file being
  // written holds only the start of its span; its name says so.
  const bool cut = !e->finished();
  // The list and the finished state have to be read while the exporter still exists; the renaming
  // waits until the deletion has closed the file.
  const auto files = e->files();
  delete e;  // closes the file being written
  panel->diskExporter = nullptr;
  // Cleared even when the backup ran to its end, so that an old name is not carried into the next
  // backup.
  const std::string named = panel->cutBackupFile;
  panel->cutBackupFile.clear();
  // Nothing to do if the last file was already named by MarkDiskBackupCut. If the exporter has
  // moved on to another file since then, the names differ and that newer file is named now.
  if (!cut || files.empty() || files.back() == named) return;
  NameCut(panel, files.back(), true);
}

// Fills the hook table and touches no control, which is why the panel's constructor may call it.
void InstallDiskPanes(CTavUIFilePlayer* panel) {
  for (int id : {kCmdDvrDisk, kCmdTimeOk, kCmdTimeCancel, kCmdDiskPlay, kCmdDiskBackup, kCmdStartTime,
                 kCmdEndTime, kCmdBackup, kCmdBackupChannel, kCmdFolder, kCmdCalculate})
    panel->SetCommandHook(id, &OnCommand);
}

}  // namespace orva::player
