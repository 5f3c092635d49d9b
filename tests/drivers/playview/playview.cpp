// playview [--offscreen] --dvr HOST:PORT:USER:PASSWORD [--seconds N] [--snapshot FILE.png] MODE ...
//   time --day YYYY-MM-DD [--hour H [--at MM:SS]] [--layout 1|4|9|16]
//   event --day YYYY-MM-DD [--off KIND,...] [--play ROW]
//   backup --from "YYYY-MM-DD HH:MM:SS" --to "..." --out DIR
//   search --from ... [--to ...] --camera N --mask X,Y,W,H [--sensitivity S] [--ask yes|no]
// Puts the DVR into the settings store of the environment's folders, checks that
// it logs in, then runs the mode. Exit 0 done, 1 connect or login failure,
// 2 bad arguments, 3 backup or search failure; a one-line reason on standard error.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <QApplication>
#include <QDeadlineTimer>
#include <QThread>

#include "config/credential_migration.h"
#include "config/multi_language.h"
#include "config/tavqel_setting.h"
#include "app/playback/typed_time.h"
#include "core/device/wall_dvr.h"
#include "platform/qt/dialog_base.h"
#include "platform/text_codec.h"
#include "tests/drivers/playview/playview_modes.h"

namespace orva {

// Hands the code back, so that callers can report and return in one statement.
int PlayviewFail(int code, const std::string& reason) {
  std::fprintf(stderr, "playview: %s\n", reason.c_str());
  std::fflush(stderr);
  return code;
}

// Flushed line by line, so that a program reading through a pipe sees each step when it happens.
void PlayviewPrint(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Waits without blocking the GUI: events keep running while the condition is polled, about every 5
// ms when nothing is pending. The condition is asked before the clock, so one that already holds
// returns at once, and once more when the time is up. It runs on the calling thread and may read
// that thread's locals.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  QDeadlineTimer deadline(timeoutMs);
  for (;;) {
    if (done()) return true;
    if (deadline.hasExpired()) return done();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QThread::msleep(5);
  }
}

// The condition does not come true, so the full time passes while events are served.
void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

// Gives null when the widget is not a CDialogBase.
QWidget* ControlById(QWidget* dialog, int id) {
  auto* d = qobject_cast<CDialogBase*>(dialog);
  return d ? d->GetDlgItem(id) : nullptr;
}

// Returns an empty text when the day is accepted, else the reason. The %c catches anything after
// the day: "2023-01-05x" fills four fields instead of three and is refused. The numbers may
// already be overwritten when a reason comes back.
std::string ParseDay(const std::string& text, int* year, int* month, int* day) {
  char tail;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", year, month, day, &tail) != 3) return "takes YYYY-MM-DD";
  return RefuseTypedDate(*year, *month, *day).toStdString();
}

// Works like ParseDay with six numbers, and a seventh field that must stay unfilled.
std::string ParseDayTime(const std::string& text, int* year, int* month, int* day, int* hour, int* minute,
                         int* second) {
  char tail;
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%c", year, month, day, hour, minute, second,
                  &tail) != 6)
    return "takes \"YYYY-MM-DD HH:MM:SS\"";
  return RefuseTypedTime({*year, *month, *day, *hour, *minute, *second}).toStdString();
}

}  // namespace orva

using namespace orva;

namespace {

// One line: the reason, then the usage.
int Usage(const std::string& why) {
  return PlayviewFail(kPlayviewBadArguments,
                      why + "; usage: playview [--offscreen] --dvr HOST:PORT:USER:PASSWORD [--seconds N] "
                            "[--snapshot FILE.png] time|event|backup|search ...");
}

// HOST:PORT:USER:PASSWORD; the password may itself hold colons.
bool ParseDvr(const std::string& text, PlayviewContext* c) {
  // Only the first three colons divide the text: "dvr:80:admin:a:b" gives host dvr, port 80, user
  // admin and password a:b. An empty host or user is refused, an empty password is not.
  const size_t a = text.find(':');
  if (a == std::string::npos || a == 0) return false;
  const size_t b = text.find(':', a + 1);
  if (b == std::string::npos) return false;
  const size_t d = text.find(':', b + 1);
  if (d == std::string::npos || d == b + 1) return false;
  const std::string port = text.substr(a + 1, b - a - 1);
  char* end = nullptr;
  // The port must be a number to its last character, so "80x" is refused through *end.
  const long p = std::strtol(port.c_str(), &end, 10);
  if (port.empty() || *end || p <= 0 || p > 65535) return false;
  c->host = text.substr(0, a);
  c->port = static_cast<uint16_t>(p);
  c->user = text.substr(b + 1, d - b - 1);
  c->password = text.substr(d + 1);
  // Checked after the fields are filled, so on false the context may be partly changed; main
  // leaves in that case. The lengths are counted in UTF-8 bytes.
  return c->user.size() <= 8 && c->password.size() <= 15 && c->host.size() < 255;
}

// Copies at most N - 1 units into a field cleared before, so the text ends in a zero even when it
// is cut.
template <size_t N>
void Put(const std::string& text, char16_t (&field)[N]) {
  const std::u16string t = FromUtf8(text);
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, t.data(), std::min(t.size(), N - 1) * sizeof(char16_t));
}

// Stops at the first zero or at the end of the field, so a full field without a terminator is read
// correctly too.
template <size_t N>
std::string Text(const char16_t (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return ToUtf8(std::u16string_view(field, n));
}

// The list position of the DVR at host and port, added when missing (the
// stored user and password are brought up to date).
int PutDvr(CTAVQELSetting& store, const PlayviewContext& c) {
  const int count = store.GetValue(SETTING_DVR_COUNT, 0, 0, nullptr);
  for (int p = 0; p < count; ++p) {
    DvrEntry e;
    // Cleared first, so that whatever the store does not fill reads as zero or as empty text.
    std::memset(&e, 0, sizeof(e));
    store.GetValue(SETTING_DVR, 0, p, &e);
    // The address is compared as text: the same machine under another spelling gets an entry of
    // its own.
    if (Text(e.Address) != c.host || e.Port != c.port) continue;
    if (Text(e.Username) != c.user || Text(e.Password) != c.password) {
      // Only the login changes; the entry goes back with its other fields as they were read.
      Put(c.user, e.Username);
      Put(c.password, e.Password);
      store.SetValue(SETTING_DVR, 0, p, &e);
    }
    return p;
  }
  // -1 tells main that the list is full.
  if (count >= kMaxDvrPositions) return -1;
  DvrEntry e;
  std::memset(&e, 0, sizeof(e));
  Put("playview " + c.host + ":" + std::to_string(c.port), e.Name);
  Put(c.host, e.Address);
  e.Port = c.port;
  Put(c.user, e.Username);
  Put(c.password, e.Password);
  e.Channel = 16;
  store.SetValue(SETTING_DVR_ADD, 0, 0, &e);
  // The new entry is taken to be the last one: with three stored before, the count is now 4 and
  // the position 3.
  return store.GetValue(SETTING_DVR_COUNT, 0, 0, nullptr) - 1;
}

// Logs in once on a session of its own; the reason when it cannot.
std::string CheckLogin(const PlayviewContext& c) {
  // Tried apart from the modes, so that a wrong address or login ends the run with a clear reason
  // before a dialog opens. The result is taken before the session is closed.
  WallDvr probe;
  if (!probe.Connect(c.host, c.port, c.user, c.password))
    return "cannot connect to " + c.host + ":" + std::to_string(c.port);
  const WallDvr::Login login = probe.WaitLogin(std::chrono::seconds(15));
  probe.Disconnect();
  switch (login) {
    case WallDvr::Login::kLoaded: return {};
    case WallDvr::Login::kRefused: return "login refused";
    case WallDvr::Login::kClosed: return "connection closed during login";
    default: return "login timed out";
  }
}

}  // namespace

// Reads the general options, prepares the settings store, checks the login and hands over to the
// mode. The store must be filled and published before a mode runs, since the dialogs take the DVR
// from it by position.
int main(int argc, char** argv) {
  PlayviewContext context;
  bool haveDvr = false;
  std::string mode;
  std::vector<std::string> rest;
  for (int i = 1; i < argc; ++i) {
    const std::string opt = argv[i];
    // From the mode word on, nothing is interpreted here: "--dvr D time --day X" leaves --day and
    // X for the mode. General options therefore have to stand before the mode.
    if (!mode.empty()) {
      rest.push_back(opt);
    } else if (opt == "--offscreen") {
      context.offscreen = true;
    } else if (opt == "--dvr" || opt == "--seconds" || opt == "--snapshot") {
      if (i + 1 >= argc) return Usage("missing value for " + opt);
      const std::string v = argv[++i];
      if (opt == "--dvr") {
        if (!ParseDvr(v, &context)) return Usage("bad DVR " + v + " (HOST:PORT:USER:PASSWORD)");
        haveDvr = true;
      } else if (opt == "--seconds") {
        char* end = nullptr;
        const long n = std::strtol(v.c_str(), &end, 10);
        // The upper bound also keeps seconds * 1000 within an int: 86400 gives 86,400,000.
        if (v.empty() || *end || n < 0 || n > 86400) return Usage("--seconds takes 0 to 86400");
        context.seconds = static_cast<int>(n);
      } else {
        if (v.empty()) return Usage("--snapshot needs a file name");
        context.snapshot = v;
      }
    } else if (opt == "time" || opt == "event" || opt == "backup" || opt == "search") {
      mode = opt;
    } else {
      return Usage("unknown option " + opt);
    }
  }
  if (!haveDvr) return Usage("--dvr is missing");
  if (mode.empty()) return Usage("give a mode: time, event, backup or search");

  // Must be set before QApplication is built, which chooses its platform plugin then.
  if (context.offscreen) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Writing to a connection the DVR has closed then returns an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);
  QApplication app(argc, argv);

  // The store as ORVA's start-up opens it.
  CTAVQELSetting store;
  MigrateStoredCredentials(store);
  store.LoadCipherKey();
  context.store = &store;
  context.dvrPosition = PutDvr(store, context);
  // Leaves before the store is published, so there is nothing to withdraw.
  if (context.dvrPosition < 0) return PlayviewFail(kPlayviewBadArguments, "the DVR list is full");
  PublishSettingStore(&store);

  int status = kPlayviewDone;
  // An empty reason means the login worked; otherwise no mode runs. The DVR stays in the store
  // either way, as PutDvr has already written it.
  const std::string why = CheckLogin(context);
  if (!why.empty()) status = PlayviewFail(kPlayviewConnectFailed, why);
  else if (mode == "time") status = RunTimeMode(context, rest);
  else if (mode == "event") status = RunEventMode(context, rest);
  else if (mode == "backup") status = RunBackupMode(context, rest);
  else status = RunSearchMode(context, rest);
  // Withdrawn before store, a local of main, is destroyed, so that no published pointer outlives
  // it.
  PublishSettingStore(nullptr);
  return status;
}
