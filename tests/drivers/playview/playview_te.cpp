// The time and event modes of playview.
#include <QCalendarWidget>
#include <QLineEdit>
#include <QListWidget>
#include <QTreeWidget>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <map>
#include <set>

#include "app/playback/event_playback_dlg.h"
#include "app/playback/time_playback_dlg.h"
#include "app/playback/typed_time.h"
#include "platform/qt/message_box.h"
#include "tests/drivers/playview/playview_modes.h"

namespace orva {

namespace {

// Upper bound on OpenOnDay's wait; the pump ends sooner, as soon as the dialog counts a fetch or a
// connect error.
constexpr int kLoadWaitMs = 15000;

// Message boxes are answered OK and reported on standard error.
struct BoxResponder {
  // The responder is global state, so it is tied to this object's lifetime: set here and cleared
  // in the destructor on every return path. Each box is answered from its own set of buttons, so a
  // mode does not wait for a user.
  BoxResponder() {
    SetMessageBoxResponder([](const MessageBoxRecord& r) {
      std::fprintf(stderr, "playview: box \"%s\" / \"%s\"\n", qPrintable(r.text), qPrintable(r.caption));
      return ClosedBoxAnswer(r.buttons);
    });
  }
  ~BoxResponder() { SetMessageBoxResponder(nullptr); }
};

// Accepts s only when strtol consumes it to the end and the value lies in lo..hi; "12x" and "" are
// refused. A number too large for long comes back clamped and then fails the range check. On
// refusal *out keeps its old value, which the callers use as their "not given" mark.
bool ParseNumber(const std::string& s, int lo, int hi, int* out) {
  char* end = nullptr;
  const long v = std::strtol(s.c_str(), &end, 10);
  if (s.empty() || *end || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

// Opens the dialog on the day and the DVR, and waits for its file (or a connect error).
int OpenOnDay(CRemotePlaybackDlg& dlg, PlayviewContext& c, const QDate& day) {
  dlg.show();
  dlg.SelectDate(day);
  dlg.SelectDvr(c.dvrPosition);
  // Either outcome ends the wait, so the errors are checked first below; a false result then means
  // that neither came in time.
  const bool done = PumpUntil([&] { return dlg.ConnectErrors() > 0 || dlg.Fetches() > 0; }, kLoadWaitMs);
  if (dlg.ConnectErrors() > 0) return PlayviewFail(kPlayviewConnectFailed, "Connect error");
  if (!done) return PlayviewFail(kPlayviewConnectFailed, "the DVR's list did not arrive");
  // The callers read the dialog's list as soon as this returns, so events still queued behind the
  // fetch get a turn first.
  PumpFor(50);
  return kPlayviewDone;
}

// Lets playback run for the asked seconds, saves the surface, closes.
int RunAndSnapshot(CRemotePlaybackDlg& dlg, PlayviewContext& c) {
  // -1 means --seconds was not given: with a snapshot it becomes 5, otherwise -1000 ms is raised
  // to the 500 ms minimum, as is --seconds 0.
  int seconds = c.seconds;
  if (seconds < 0 && !c.snapshot.empty()) seconds = 5;
  // A play just asked goes out before the session closes.
  PumpFor(std::max(seconds * 1000, 500));
  int status = kPlayviewDone;
  // The surface is saved while the dialog is still open. A failed save only sets the status, so
  // the dialog is closed either way.
  if (!c.snapshot.empty() && !dlg.SaveSurface(QString::fromStdString(c.snapshot)))
    status = PlayviewFail(kPlayviewFailed, "cannot write " + c.snapshot);
  dlg.done(0);
  // Gives events posted by the closing a turn before the caller destroys the dialog.
  PumpFor(20);
  return status;
}

std::string Row(const QTreeWidgetItem* item, int columns) {
  std::string line;
  for (int k = 0; k < columns; ++k) {
    if (k) line += '\t';
    line += item->text(k).toStdString();
  }
  return line;
}

}  // namespace

int RunTimeMode(PlayviewContext& c, const std::vector<std::string>& args) {
  int y = 0, m = 0, d = 0, hour = -1, minute = -1, second = -1, layout = 0;
  bool haveDay = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& opt = args[i];
    // Every option takes a value, so a lone last word is refused here, even an unknown one.
    if (i + 1 >= args.size()) return PlayviewFail(kPlayviewBadArguments, "missing value for " + opt);
    const std::string v = args[++i];
    if (opt == "--day") {
      if (const std::string why = ParseDay(v, &y, &m, &d); !why.empty())
        return PlayviewFail(kPlayviewBadArguments, "--day: " + why);
      haveDay = true;
    } else if (opt == "--hour") {
      if (!ParseNumber(v, 0, 23, &hour)) return PlayviewFail(kPlayviewBadArguments, "--hour takes 0 to 23");
    } else if (opt == "--at") {
      char tail;
      // The extra %c catches trailing text: "12:34" converts two items and passes, while "12:345"
      // converts three and is refused.
      if (std::sscanf(v.c_str(), "%2d:%2d%c", &minute, &second, &tail) != 2)
        return PlayviewFail(kPlayviewBadArguments, "--at takes MM:SS");
      if (const QString why = RefuseTypedMinuteSecond(minute, second); !why.isEmpty())
        return PlayviewFail(kPlayviewBadArguments, "--at: " + why.toStdString());
    } else if (opt == "--layout") {
      if (!ParseNumber(v, 1, 16, &layout) || (layout != 1 && layout != 4 && layout != 9 && layout != 16))
        return PlayviewFail(kPlayviewBadArguments, "--layout takes 1, 4, 9 or 16");
    } else {
      return PlayviewFail(kPlayviewBadArguments, "unknown option " + opt);
    }
  }
  if (!haveDay) return PlayviewFail(kPlayviewBadArguments, "time needs --day");
  // Checked after the loop so that --at may come before --hour.
  if (minute >= 0 && hour < 0) return PlayviewFail(kPlayviewBadArguments, "--at needs --hour");

  // Declared before the dialog and so destroyed after it: boxes raised while the dialog is torn
  // down are still answered.
  BoxResponder boxes;
  auto dlg = std::make_unique<CTAVQELDVRTimePlaybackDlg>();
  const QDate day(y, m, d);
  if (!day.isValid()) return PlayviewFail(kPlayviewBadArguments, "no such day");
  if (int s = OpenOnDay(*dlg, c, day); s != kPlayviewDone) return s;

  QTreeWidget* hours = dlg->HourList();
  QTreeWidgetItem* chosen = nullptr;
  for (int r = 0; r < hours->topLevelItemCount(); ++r) {
    QTreeWidgetItem* item = hours->topLevelItem(r);
    PlayviewPrint(Row(item, 2));
    // Rows are matched by the hour stored in the item's data, not by the text shown. Without
    // --hour the value is -1 and chosen is not used.
    if (item->data(0, Qt::UserRole).toInt() == hour) chosen = item;
  }
  if (layout) {
    // The option check let through only these four layouts, so at() finds its key; 0 means no
    // --layout and skips the click.
    static const std::map<int, int> kIds = {{1, 1047}, {4, 1048}, {9, 1049}, {16, 1050}};
    dlg->ClickControl(kIds.at(layout));
  }
  if (hour >= 0) {
    if (!chosen) return PlayviewFail(kPlayviewBadArguments, "hour " + std::to_string(hour) + " is not listed");
    hours->setCurrentItem(chosen);
    chosen->setSelected(true);
    if (minute >= 0) {
      qobject_cast<QLineEdit*>(ControlById(dlg.get(), CTAVQELDVRTimePlaybackDlg::kMinuteEdit))
          ->setText(QString::number(minute));
      qobject_cast<QLineEdit*>(ControlById(dlg.get(), CTAVQELDVRTimePlaybackDlg::kSecondEdit))
          ->setText(QString::number(second));
      dlg->ClickControl(CTAVQELDVRTimePlaybackDlg::kPlayAt);
    } else {
      // Emitting the signal runs the slots connected to a double click without any mouse event or
      // visible row position.
      emit hours->itemDoubleClicked(chosen, 0);
    }
  }
  return RunAndSnapshot(*dlg, c);
}

int RunEventMode(PlayviewContext& c, const std::vector<std::string>& args) {
  int y = 0, m = 0, d = 0, play = 0;
  bool haveDay = false;
  std::set<int> off;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& opt = args[i];
    if (i + 1 >= args.size()) return PlayviewFail(kPlayviewBadArguments, "missing value for " + opt);
    const std::string v = args[++i];
    if (opt == "--day") {
      if (const std::string why = ParseDay(v, &y, &m, &d); !why.empty())
        return PlayviewFail(kPlayviewBadArguments, "--day: " + why);
      haveDay = true;
    } else if (opt == "--off") {
      size_t at = 0;
      // Using <= lets an empty last piece be seen: "2,5" gives "2" and "5", while "2," leaves at
      // equal to the size, and the empty piece is refused by ParseNumber.
      while (at <= v.size()) {
        const size_t comma = v.find(',', at);
        const std::string one = v.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        int kind = 0;
        if (!ParseNumber(one, 0, kEventKinds - 1, &kind))
          return PlayviewFail(kPlayviewBadArguments, "--off takes kinds 0 to 9, comma-separated");
        off.insert(kind);
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
    } else if (opt == "--play") {
      if (!ParseNumber(v, 1, 1000000, &play)) return PlayviewFail(kPlayviewBadArguments, "--play takes a row number");
    } else {
      return PlayviewFail(kPlayviewBadArguments, "unknown option " + opt);
    }
  }
  if (!haveDay) return PlayviewFail(kPlayviewBadArguments, "event needs --day");

  BoxResponder boxes;
  auto dlg = std::make_unique<CTAVQELDVREventPlaybackDlg>();
  const QDate day(y, m, d);
  if (!day.isValid()) return PlayviewFail(kPlayviewBadArguments, "no such day");
  if (int s = OpenOnDay(*dlg, c, day); s != kPlayviewDone) return s;

  if (!off.empty()) {
    // The filter dialog: uncheck the kinds' rows, then OK.
    CTAVQELEventFilter* filter = dlg->Filter();
    filter->open();
    PumpFor(20);
    // The kind number serves directly as the row index in the filter's list.
    for (int kind : off) filter->List()->item(kind)->setCheckState(Qt::Unchecked);
    filter->ClickControl(IDOK);
    PumpFor(50);
  }
  // Read after the filter has been applied, so --play counts the rows as printed here.
  QTreeWidget* events = dlg->EventList();
  for (int r = 0; r < events->topLevelItemCount(); ++r) PlayviewPrint(Row(events->topLevelItem(r), 4));
  if (play > 0) {
    if (play > events->topLevelItemCount())
      return PlayviewFail(kPlayviewBadArguments, "row " + std::to_string(play) + " is not listed");
    // --play counts from 1 and the list from 0: --play 3 takes item 2. A play of 0 means the
    // option was not given.
    QTreeWidgetItem* row = events->topLevelItem(play - 1);
    events->setCurrentItem(row);
    row->setSelected(true);
    emit events->itemDoubleClicked(row, 0);
  }
  return RunAndSnapshot(*dlg, c);
}

}  // namespace orva
