// The backup and search modes of playview.
#include <QLineEdit>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>

#include "app/playback/backup_dialog.h"
#include "app/playback/row_time.h"
#include "core/device/dvr_events.h"
#include "core/device/dvr_session.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/message_box.h"
#include "tools/playview/playview_modes.h"

namespace orva {

namespace {

// Backup mode turns its options into a time span and a folder, opens a DVR session of its own and
// drives the backup dialog through its controls, as a user would. Session events either set the
// flag the mode waits on or hand the size to the dialog; the dialog's signals then fill locals
// that PumpUntil polls. The settings must be read before the dialog gets the session, and the size
// is awaited before the start button is clicked. Search mode only fails with a message.
struct DayTime {
  int fields[6] = {};
  std::string text;
};

// On success *i is left on the value, so that the caller's ++i moves to the next option. Without a
// value *i stays where it was.
bool TakeDayTime(const std::vector<std::string>& args, size_t* i, DayTime* out) {
  if (*i + 1 >= args.size()) return false;
  out->text = args[++*i];
  int* f = out->fields;
  return ParseDayTime(out->text, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
}

// The caller passes one now to every conversion of a run, so that the results can be compared and
// subtracted.
int32_t Relative(const DayTime& t, time_t now) {
  const int* f = t.fields;
  return RelativeOfLocalFields(f[0], f[1], f[2], f[3], f[4], f[5], now);
}

// Message boxes are printed as "box TEXT / CAPTION" and answered as given.
void AnswerBoxes(int answer) {
  SetMessageBoxResponder([answer](const MessageBoxRecord& r) {
    PlayviewPrint("box " + r.text.toStdString() + " / " + r.caption.toStdString());
    return answer;
  });
}

// A session of the mode's own for the backup dialog, as a playback window holds it.
class BackupOwner {
 public:
  explicit BackupOwner(CTavQelBackupDialog* dialog) : dialog_(dialog) {}
  // The callback is cleared before the session is destroyed, as its context is this object and it
  // also reaches the dialog.
  ~BackupOwner() {
    if (session_) session_->SetEventCallback(nullptr, nullptr);
    session_.reset();
  }

  // Callback and login are set before connecting, so that no early event is missed. True means
  // only that Connect succeeded; whether the settings came is told later by loaded.
  bool Connect(const PlayviewContext& c) {
    session_ = std::make_unique<CTavDVRHi35xx>();
    session_->SetEventCallback(&BackupOwner::OnEvent, this);
    session_->SetLogin(c.user, c.password);
    return session_->Connect(c.host.c_str(), c.port);
  }
  CTavDVRHi35xx* Session() { return session_.get(); }
  std::atomic<int> loaded{0};  // 1 settings read, -1 refused or lost

 private:
  static void OnEvent(int, void* context, int kind, const void* data, int32_t length, int32_t) {
    auto* self = static_cast<BackupOwner*>(context);
    // Before the settings are in, a connection event of whatever content counts as failure. Once
    // loaded is set, such an event leaves it alone.
    if (kind == DVR_EVT_SYSENVLOADED) self->loaded = DvrEventNumber(data) == 1 ? 1 : -1;
    else if (kind == DVR_EVT_CONNECTION && self->loaded == 0) self->loaded = -1;
    else if (kind == DVR_EVT_BACKUPSIZE) self->dialog_->OnBackupSize(static_cast<uint32_t>(length));
  }

  CTavQelBackupDialog* dialog_;
  std::unique_ptr<CTavDVRHi35xx> session_;
};

}  // namespace

int RunBackupMode(PlayviewContext& context, const std::vector<std::string>& args) {
  DayTime from, to;
  std::string out;
  bool haveFrom = false, haveTo = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--from") {
      if (!TakeDayTime(args, &i, &from)) return PlayviewFail(kPlayviewBadArguments, "--from takes \"YYYY-MM-DD HH:MM:SS\"");
      haveFrom = true;
    } else if (args[i] == "--to") {
      if (!TakeDayTime(args, &i, &to)) return PlayviewFail(kPlayviewBadArguments, "--to takes \"YYYY-MM-DD HH:MM:SS\"");
      haveTo = true;
    } else if (args[i] == "--out") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return PlayviewFail(kPlayviewBadArguments, "--out needs a folder");
      out = args[++i];
    } else {
      return PlayviewFail(kPlayviewBadArguments, "backup: unknown option " + args[i]);
    }
  }
  if (!haveFrom || !haveTo || out.empty()) return PlayviewFail(kPlayviewBadArguments, "backup needs --from, --to and --out");
  const time_t now = std::time(nullptr);
  // Equal times pass, so a span of zero seconds is accepted.
  if (Relative(to, now) < Relative(from, now)) return PlayviewFail(kPlayviewBadArguments, "--to lies before --from");

  AnswerBoxes(IDOK);
  CTavQelBackupDialog dialog;
  // Declared after the dialog and so destroyed before it: the callback is gone while the dialog it
  // points to still exists.
  BackupOwner owner(&dialog);
  if (!owner.Connect(context)) return PlayviewFail(kPlayviewConnectFailed, "cannot connect to the DVR");
  // The wait also ends on -1, so loaded is tested again: only 1 goes on.
  if (!PumpUntil([&] { return owner.loaded != 0; }, 15000) || owner.loaded != 1)
    return PlayviewFail(kPlayviewConnectFailed, "the DVR's settings were not read");

  // The owner's day: the start's midnight; the earliest recording: the start.
  dialog.SetSession(owner.Session());
  // A start of 14:20:10 gives 00:00:00 of the same date; only the fields change, not the text.
  DayTime midnight = from;
  midnight.fields[3] = midnight.fields[4] = midnight.fields[5] = 0;
  dialog.SetDayBounds(Relative(from, now), Relative(midnight, now));
  dialog.show();
  dialog.EnsureInitialized();
  for (int i = 0; i < 6; ++i) {
    dialog.SetDlgItemText(CTavQelBackupDialog::kStartEdits[i], QString::number(from.fields[i]));
    dialog.SetDlgItemText(CTavQelBackupDialog::kEndEdits[i], QString::number(to.fields[i]));
  }
  dialog.SetDlgItemText(CTavQelBackupDialog::kFolderEdit, QString::fromStdString(out));

  QString sizeText;
  int ended = 0;  // 1 finished, -1 failed
  // The signals are connected before any button is clicked, so that a prompt answer is not lost.
  QObject::connect(&dialog, &CTavQelBackupDialog::SizeShown, [&](const QString& t) { sizeText = t; });
  // Starting at -1 lets a first progress of 0 be printed; after that, repeats of the same value
  // are dropped.
  int lastShown = -1;
  QObject::connect(&dialog, &CTavQelBackupDialog::ProgressShown, [&lastShown](int p) {
    if (p != lastShown) PlayviewPrint("progress " + std::to_string(p));
    lastShown = p;
  });
  QObject::connect(&dialog, &CTavQelBackupDialog::BackupEnded, [&](bool ok) { ended = ok ? 1 : -1; });

  dialog.ClickControl(CTavQelBackupDialog::kCalculateButton);
  if (!PumpUntil([&] { return !sizeText.isEmpty(); }, 15000))
    return PlayviewFail(kPlayviewFailed, "the DVR did not tell the size");
  PlayviewPrint("size " + sizeText.toStdString());

  dialog.ClickControl(CTavQelBackupDialog::kStartButton);
  // Without a time limit from the context, the backup gets the length of the span plus a minute:
  // 10 minutes give (600 + 60) * 1000 = 660000 ms.
  const int limitMs = context.seconds >= 0 ? context.seconds * 1000
                                           : (Relative(to, now) - Relative(from, now) + 60) * 1000;
  const bool done = PumpUntil([&] { return ended != 0; }, limitMs);
  int status = kPlayviewDone;
  if (!done) {
    dialog.ClickControl(CTavQelBackupDialog::kStartButton);  // stop
    status = PlayviewFail(kPlayviewFailed, "backup did not finish in time");
  } else if (ended < 0) {
    status = PlayviewFail(kPlayviewFailed, "backup failed");
  }
  // Printed after success, failure and timeout alike, to show the state the dialog was left in.
  PlayviewPrint(std::string("idle ") + (dialog.IsRunning() ? "no" : "yes") + " button " +
                dialog.GetDlgItemText(CTavQelBackupDialog::kStartButton).toStdString());
  dialog.close();
  SetMessageBoxResponder(nullptr);
  return status;
}

int RunSearchMode(PlayviewContext&, const std::vector<std::string>&) {
  return PlayviewFail(kPlayviewBadArguments, "search: not built yet");
}

}  // namespace orva
