// The backup and search modes of playview.
#include <QLineEdit>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <cstdio>

#include "app/playback/backup_dialog.h"
#include "app/playback/smart_search_dlg.h"
#include "app/playback/playback_time.h"
#include "core/device/dvr_events.h"
#include "core/device/dvr_session.h"
#include "platform/qt/gui_thread.h"
#include "platform/qt/message_box.h"
#include "tests/drivers/playview/playview_modes.h"

namespace orva {

namespace {

// The numbers stand in the order year, month, day, hour, minute, second, the order in which the
// dialogs' edit fields are filled; text keeps the value as typed.
struct DayTime {
  int fields[6] = {};
  std::string text;
};

// The value after args[*i]; empty, or why it is refused.
std::string TakeDayTime(const std::vector<std::string>& args, size_t* i, DayTime* out) {
  if (*i + 1 >= args.size()) return "takes \"YYYY-MM-DD HH:MM:SS\"";
  // Moves the caller's index onto the value, so that the caller's loop goes on with the next
  // option.
  out->text = args[++*i];
  int* f = out->fields;
  return ParseDayTime(out->text, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
}

// Callers pass the same now for both ends of a range, so that the results can be compared and
// subtracted.
int32_t Relative(const DayTime& t, time_t now) {
  const int* f = t.fields;
  return RelativeOfLocal(f[0], f[1], f[2], f[3], f[4], f[5], now);
}

// Message boxes are printed as "box TEXT / CAPTION", counted and answered as given.
// The text of the last box answered: the reason of a refusal.
std::string g_lastBox;

// The responder keeps the pointer to the caller's counter, so it has to be taken off before that
// counter goes out of scope.
void AnswerBoxes(int answer, int* shown) {
  SetMessageBoxResponder([answer, shown](const MessageBoxRecord& r) {
    PlayviewPrint("box " + r.text.toStdString() + " / " + r.caption.toStdString());
    g_lastBox = r.text.toStdString();
    ++*shown;
    return answer;
  });
}

// A session of the mode's own for the backup dialog, as a playback window holds it.
class BackupOwner {
 public:
  explicit BackupOwner(CTavQelBackupDialog* dialog) : dialog_(dialog) {}
  // The callback is taken off before the session ends, because events reach into this object and
  // the dialog.
  ~BackupOwner() {
    if (session_) session_->SetEventCallback(nullptr, nullptr);
    session_.reset();
  }

  // Callback and login are set before connecting, so that no event of the first exchange is
  // missed.
  bool Connect(const PlayviewContext& c) {
    session_ = std::make_unique<CTavDVRHi35xx>();
    session_->SetEventCallback(&BackupOwner::OnEvent, this);
    session_->SetLogin(c.user, c.password);
    return session_->Connect(c.host.c_str(), c.port);
  }
  // Lent only: the session stays owned here and ends with this object.
  CTavDVRHi35xx* Session() { return session_.get(); }
  std::atomic<int> loaded{0};  // 1 settings read, -1 refused or lost

 private:
  static void OnEvent(int, void* context, int kind, const void* data, int32_t length, int32_t) {
    // A static function cannot see the object, so it comes back through the context pointer. The
    // result is atomic, so it may be set on another thread than the one polling it.
    auto* self = static_cast<BackupOwner*>(context);
    // The number 1 means the settings were read. A connection event counts as failure only while
    // nothing is decided, so a later one does not undo a successful load. The backup size arrives
    // in the length argument and goes straight to the dialog.
    if (kind == DVR_EVT_SYSENVLOADED) self->loaded = DvrEventNumber(data) == 1 ? 1 : -1;
    else if (kind == DVR_EVT_CONNECTION && self->loaded == 0) self->loaded = -1;
    else if (kind == DVR_EVT_BACKUPSIZE) self->dialog_->OnBackupSize(static_cast<uint32_t>(length));
  }

  CTavQelBackupDialog* dialog_;
  std::unique_ptr<CTavDVRHi35xx> session_;
};

}  // namespace

// Drives the backup dialog as a user would: fill in the range and folder, ask for the size, start,
// and wait for the end. Bad arguments are refused before anything connects. From then on each wait
// has a limit, and its outcome is read from what the dialog signals or from the boxes it shows.
int RunBackupMode(PlayviewContext& context, const std::vector<std::string>& args) {
  DayTime from, to;
  std::string out;
  bool haveFrom = false, haveTo = false;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--from" || args[i] == "--to") {
      // Copied, because TakeDayTime moves i onto the value and the option's name is still needed
      // afterwards.
      const std::string opt = args[i];
      if (const std::string why = TakeDayTime(args, &i, opt == "--from" ? &from : &to); !why.empty())
        return PlayviewFail(kPlayviewBadArguments, opt + ": " + why);
      (opt == "--from" ? haveFrom : haveTo) = true;
    } else if (args[i] == "--out") {
      if (i + 1 >= args.size() || args[i + 1].empty()) return PlayviewFail(kPlayviewBadArguments, "--out needs a folder");
      out = args[++i];
    } else {
      return PlayviewFail(kPlayviewBadArguments, "backup: unknown option " + args[i]);
    }
  }
  if (!haveFrom || !haveTo || out.empty()) return PlayviewFail(kPlayviewBadArguments, "backup needs --from, --to and --out");
  // Taken once, so that the moments computed below share one reference.
  const time_t now = PlaybackNow();
  if (Relative(to, now) < Relative(from, now)) return PlayviewFail(kPlayviewBadArguments, "--to lies before --from");

  // The dialog itself refuses a range that holds no second (--to equal to --from).
  int boxes = 0;
  // The counter stands for "the dialog objected": the waits below end as soon as it grows.
  AnswerBoxes(IDOK, &boxes);
  struct ResponderReset {
    // Runs on every return. Because of the order of declaration it goes after the dialog and its
    // owner, but before boxes, whose address the responder holds.
    ~ResponderReset() { SetMessageBoxResponder(nullptr); }
  } responderReset;
  CTavQelBackupDialog dialog;
  // Declared after the dialog and so destroyed first: its events have stopped by the time the
  // dialog goes.
  BackupOwner owner(&dialog);
  if (!owner.Connect(context)) return PlayviewFail(kPlayviewConnectFailed, "cannot connect to the DVR");
  // A refusal sets -1 and ends the wait early; only 1 lets the backup go on.
  if (!PumpUntil([&] { return owner.loaded != 0; }, 15000) || owner.loaded != 1)
    return PlayviewFail(kPlayviewConnectFailed, "the DVR's settings were not read");

  // The owner's day: the start's midnight; the earliest recording: the start.
  dialog.SetSession(owner.Session());
  DayTime midnight = from;
  // A start of 08:30:00 gives 00:00:00 of the same day.
  midnight.fields[3] = midnight.fields[4] = midnight.fields[5] = 0;
  dialog.SetDayBounds(Relative(from, now), Relative(midnight, now));
  dialog.show();
  // The controls are filled only after this, so that the dialog's own set-up cannot overwrite the
  // values.
  dialog.EnsureInitialized();
  for (int i = 0; i < 6; ++i) {
    dialog.SetDlgItemText(CTavQelBackupDialog::kStartEdits[i], QString::number(from.fields[i]));
    dialog.SetDlgItemText(CTavQelBackupDialog::kEndEdits[i], QString::number(to.fields[i]));
  }
  dialog.SetDlgItemText(CTavQelBackupDialog::kFolderEdit, QString::fromStdString(out));

  QString sizeText;
  int ended = 0;  // 1 finished, -1 failed
  QObject::connect(&dialog, &CTavQelBackupDialog::SizeShown, [&](const QString& t) { sizeText = t; });
  // Starts at -1 so that 0 percent is printed too; a value shown again is left out, so 0, 0, 1, 1
  // prints two lines.
  int lastShown = -1;
  QObject::connect(&dialog, &CTavQelBackupDialog::ProgressShown, [&lastShown](int p) {
    if (p != lastShown) PlayviewPrint("progress " + std::to_string(p));
    lastShown = p;
  });
  QObject::connect(&dialog, &CTavQelBackupDialog::BackupEnded, [&](bool ok) { ended = ok ? 1 : -1; });

  dialog.ClickControl(CTavQelBackupDialog::kCalculateButton);
  // Either the size comes or the dialog shows a box. The size is looked at first below, so a box
  // without a size counts as refusal.
  if (!PumpUntil([&] { return !sizeText.isEmpty() || boxes > 0; }, 15000))
    return PlayviewFail(kPlayviewFailed, "the DVR did not tell the size");
  // A refusal is told with its reason: the box the dialog showed.
  const auto refused = [&] {
    return PlayviewFail(kPlayviewFailed, g_lastBox.empty() ? "backup refused without a reason"
                                                           : "backup refused: " + g_lastBox);
  };
  if (sizeText.isEmpty()) return refused();
  PlayviewPrint("size " + sizeText.toStdString());

  // The dialog first looks at what the folder holds (on a thread of its own).
  const int boxesBefore = boxes;
  dialog.ClickControl(CTavQelBackupDialog::kStartButton);
  // A short backup may begin and end between two polls, so ended is watched beside IsRunning.
  PumpUntil([&] { return dialog.IsRunning() || ended != 0 || boxes > boxesBefore; }, 15000);
  // A wait that simply ran out lands here too.
  if (!dialog.IsRunning() && ended == 0) return refused();
  // Without --seconds the limit is the length of the range and a minute more: five minutes of
  // recording allow (300 + 60) * 1000 = 360000 ms.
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
  // Printed after a failure as well, so the output shows whether the dialog has come to rest and
  // what its start button says.
  PlayviewPrint(std::string("idle ") + (dialog.IsRunning() ? "no" : "yes") + " button " +
                dialog.GetDlgItemText(CTavQelBackupDialog::kStartButton).toStdString());
  dialog.close();
  SetMessageBoxResponder(nullptr);
  return status;
}

namespace {

// Accepts only a number that fills the whole text and lies within lo and hi, both included. On
// false, out keeps its value, which lets the callers use 0 for "not given".
bool ParseInt(const std::string& s, int lo, int hi, int* out) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// X,Y,W,H inside the 720 x 480 video, strictly (a drag starts and ends inside).
bool ParseMask(const std::string& s, QRect* out) {
  int x, y, w, h;
  char tail;
  // The %c refuses anything after the fourth number, as in ParseDay.
  if (std::sscanf(s.c_str(), "%d,%d,%d,%d%c", &x, &y, &w, &h, &tail) != 4) return false;
  // The largest mask is 1,1,718,478, whose far corner 719,479 is still inside the picture.
  if (x < 1 || y < 1 || w < 1 || h < 1 || x + w > 719 || y + h > 479) return false;
  *out = QRect(x, y, w, h);
  return true;
}

// Picks the entry of a drop-down as the user would.
void Pick(QWidget* control, int index) {
  auto* list = qobject_cast<QComboBox*>(control);
  if (!list) return;
  // Setting the index alone does not emit activated, which Qt keeps for a choice by the user, so
  // it is emitted by hand.
  list->setCurrentIndex(index);
  emit list->activated(index);
}

// Month and day are lists that count from 0, so March, 3, picks entry 2; the other fields are
// edits and take the number itself.
void FillRow(CTavQELSmartSearchDlg& d, const std::array<int, 6>& ids, const DayTime& t) {
  d.SetDlgItemText(ids[0], QString::number(t.fields[0]));
  Pick(d.GetDlgItem(ids[1]), t.fields[1] - 1);
  Pick(d.GetDlgItem(ids[2]), t.fields[2] - 1);
  for (int i = 3; i < 6; ++i) d.SetDlgItemText(ids[i], QString::number(t.fields[i]));
}

}  // namespace

// Drives the search dialog from choosing the DVR to the end of the search: connect, pick the
// camera, go to the start time, drag the mask, search. The order matters, as each step needs what
// the one before brought about: the camera list is read once connected, and the mask is drawn once
// a picture is there.
int RunSearchMode(PlayviewContext& context, const std::vector<std::string>& args) {
  DayTime from, to;
  bool haveFrom = false, haveTo = false;
  int camera = 0, sensitivity = 0;
  QRect mask;
  std::string ask;
  for (size_t i = 0; i < args.size(); ++i) {
    // Refers to the element, not to the index, so it still names the option after i has moved on
    // to the value.
    const std::string& a = args[i];
    const bool hasValue = i + 1 < args.size();
    if (a == "--from" || a == "--to") {
      if (const std::string why = TakeDayTime(args, &i, a == "--from" ? &from : &to); !why.empty())
        return PlayviewFail(kPlayviewBadArguments, a + ": " + why);
      (a == "--from" ? haveFrom : haveTo) = true;
    } else if (a == "--camera") {
      if (!hasValue || !ParseInt(args[++i], 1, 16, &camera)) return PlayviewFail(kPlayviewBadArguments, "--camera takes 1 to 16");
    } else if (a == "--mask") {
      if (!hasValue || !ParseMask(args[++i], &mask))
        return PlayviewFail(kPlayviewBadArguments, "--mask takes X,Y,W,H inside 720 x 480");
    } else if (a == "--sensitivity") {
      if (!hasValue || !ParseInt(args[++i], 1, 10, &sensitivity)) return PlayviewFail(kPlayviewBadArguments, "--sensitivity takes 1 to 10");
    } else if (a == "--ask") {
      if (!hasValue || (args[i + 1] != "yes" && args[i + 1] != "no")) return PlayviewFail(kPlayviewBadArguments, "--ask takes yes or no");
      ask = args[++i];
    } else {
      return PlayviewFail(kPlayviewBadArguments, "search: unknown option " + a);
    }
  }
  // 0 and the null rectangle mean "not given", since the parsers accept neither a camera 0 nor an
  // empty mask. An end, a sensitivity and --ask may be left out.
  if (!haveFrom || camera == 0 || mask.isNull()) return PlayviewFail(kPlayviewBadArguments, "search needs --from, --camera and --mask");

  // The hit question is answered as --ask says; every other box with OK.
  const int hitAnswer = ask == "no" ? IDNO : IDYES;
  SetMessageBoxResponder([hitAnswer](const MessageBoxRecord& r) {
    PlayviewPrint("box " + r.text.toStdString() + " / " + r.caption.toStdString());
    // The low four bits of the button flags hold the set of buttons; the rest are icon and other
    // options.
    return (r.buttons & 0xF) == MB_YESNO ? hitAnswer : IDOK;
  });
  CTavQELSmartSearchDlg dialog;
  bool connected = false, stopped = false;
  int positioned = 0;  // 1 found, -1 not
  QObject::connect(&dialog, &CTavQELSmartSearchDlg::Connected, [&] { connected = true; });
  QObject::connect(&dialog, &CTavQELSmartSearchDlg::Positioned, [&](bool found) { positioned = found ? 1 : -1; });
  QObject::connect(&dialog, &CTavQELSmartSearchDlg::ResultAdded,
                   [](const QString& t) { PlayviewPrint("result " + t.toStdString()); });
  QObject::connect(&dialog, &CTavQELSmartSearchDlg::SearchStopped, [&] { stopped = true; });
  dialog.show();
  dialog.EnsureInitialized();

  // Every return after the dialog is shown goes through here, so that the snapshot is taken while
  // the dialog is still open and the responder is taken off. A snapshot that cannot be written
  // turns even a good result into a failure.
  auto finish = [&](int status) {
    if (!context.snapshot.empty() && !dialog.SaveSnapshot(QString::fromStdString(context.snapshot)))
      status = PlayviewFail(kPlayviewFailed, "cannot write " + context.snapshot);
    dialog.close();
    SetMessageBoxResponder(nullptr);
    return status;
  };

  // The position in the store serves as the index in the dialog's list; choosing it makes the
  // dialog connect.
  Pick(dialog.GetDlgItem(CTavQELSmartSearchDlg::kDvrList), context.dvrPosition);
  if (!PumpUntil([&] { return connected; }, 15000)) return finish(PlayviewFail(kPlayviewConnectFailed, "the DVR's settings were not read"));
  auto* cameras = qobject_cast<QComboBox*>(dialog.GetDlgItem(CTavQELSmartSearchDlg::kCameraList));
  // Whether the camera exists can be told only now, from the list of the connected DVR. Camera 3
  // is entry 2.
  if (camera > cameras->count()) return finish(PlayviewFail(kPlayviewBadArguments, "the DVR has no camera " + std::to_string(camera)));
  Pick(cameras, camera - 1);
  if (sensitivity) Pick(dialog.GetDlgItem(CTavQELSmartSearchDlg::kSensitivityList), sensitivity - 1);
  // Ticked for "no" as well: --ask turns the question on, and its value only decides the answer.
  static_cast<QCheckBox*>(dialog.GetDlgItem(CTavQELSmartSearchDlg::kAskCheck))->setChecked(!ask.empty());
  FillRow(dialog, CTavQELSmartSearchDlg::kStartRow, from);
  if (haveTo) {
    // Cleared first, so that the click, which also runs the dialog's handler, leaves the box
    // ticked whatever its state was.
    static_cast<QCheckBox*>(dialog.GetDlgItem(CTavQELSmartSearchDlg::kEndCheck))->setChecked(false);
    dialog.ClickControl(CTavQELSmartSearchDlg::kEndCheck);
    FillRow(dialog, CTavQELSmartSearchDlg::kEndRow, to);
  }

  // Go again when nothing came: a request made before the DVR admitted the data
  // link is not served.
  for (int press = 0; press < 3 && positioned == 0; ++press) {
    // Up to three presses with 5 seconds each. An answer of -1 ends the loop as well, so only
    // silence leads to another press.
    dialog.ClickControl(CTavQELSmartSearchDlg::kGoButton);
    PumpUntil([&] { return positioned != 0; }, 5000);
  }
  if (positioned <= 0)
    return finish(PlayviewFail(kPlayviewFailed, "no picture at the start time"));
  PlayviewPrint("positioned");

  // The drag, in the dialog's client coordinates.
  const QPoint video = dialog.VideoRect().topLeft();
  // A mask of 100,50,200,100 presses at 100,50, passes 200,100 and releases at 300,150, each
  // shifted by the corner of the video.
  dialog.OnLButtonDown(video + mask.topLeft());
  dialog.OnMouseMove(video + mask.topLeft() + QPoint(mask.width() / 2, mask.height() / 2));
  dialog.OnMouseMove(video + mask.topLeft() + QPoint(mask.width(), mask.height()));
  dialog.OnLButtonUp(video + mask.topLeft() + QPoint(mask.width(), mask.height()));

  dialog.ClickControl(CTavQELSmartSearchDlg::kSearchButton);
  // Asked right after the click without serving events, so the search must have begun within the
  // click itself.
  if (!dialog.IsSearching()) return finish(PlayviewFail(kPlayviewFailed, "the search did not start"));
  PlayviewPrint("searching");
  const int limitMs = context.seconds >= 0 ? context.seconds * 1000 : 60000;
  const bool ended = PumpUntil([&] { return stopped; }, limitMs);
  if (!ended) {
    // Running out of time is a failure only without --seconds, after the default of 60 seconds.
    // With it, the time given is how long to search: the same button then stops the search and the
    // run counts as done.
    if (context.seconds < 0) return finish(PlayviewFail(kPlayviewFailed, "the search did not end"));
    dialog.ClickControl(CTavQELSmartSearchDlg::kSearchButton);
  }
  PlayviewPrint("stopped");
  return finish(kPlayviewDone);
}

}  // namespace orva
