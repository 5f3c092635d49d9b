// The live-link fault table: the real orva under Xvfb recording a DVR whose
// data link a proxy alters (a mode) at a moment of its life, beside a healthy
// DVR; after every cell the invariants are checked on the recordings (read
// back by the test's own reader), on the boxes shown, and on orva's exit,
// memory and processor time.
#include <gtest/gtest.h>

#include <QDate>
#include <QRegularExpression>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "app/shell/main_record.h"
#include "config/tavqel_setting.h"
#include "core/protocol/packet.h"
#include "core/stream/recording_format.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/playback_files.h"
#include "tests/app/support/record_files.h"
#include "tests/app/support/x_clipboard.h"
#include "tests/faults/support/backup_window.h"
#include "tests/faults/support/footage_order.h"
#include "tests/faults/support/live_cell.h"
#include "tests/faults/support/orva_on_disk.h"
#include "tests/standins/dvrsim/session_answers.h"
#include "tests/standins/h264gen/h264gen.h"

namespace fs = std::filesystem;

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

// What a mode does to the stream, for the invariants.
enum class Kind {
  kHealthy,  // nothing: a control
  kFraming,  // damaged bytes: told as packets that do not hold together
  kSeconds,  // wrong seconds in some packets: told as far seconds
  kClock,    // the DVR's clock set: followed, a new recording, told
  kDrift,    // a clock 2 s a minute fast: nothing to tell
  kRunaway,  // copies of a picture, each a second later, or at a wrong second
  kChannels, // sound of channels the DVR does not have
  kStall,    // the link goes quiet: lost and made again
  kMute,     // pictures and sound stop, the link lives: nothing to tell as damage
  kTrickle,  // a slow line: what comes is kept, nothing told as damage
  kLoop,     // one picture again and again as fast as it is read: orva's processor time bounded
  kReboot,   // the DVR restarted while its link is spoilt: lost, made again, still spoilt
  kSlowLine,    // a line slower or faster than the stream for a drawn span, then restored: every second kept
  kHeldUpOnce,  // orva stopped (SIGSTOP) once for a drawn span: no DVR dropped, the held-up seconds kept
  kClosed,      // the data link closed or reset by the DVR: lost at once and made again
  kBackupLink,  // the backup's own link spoilt: the backup ends with its true reason, or goes on
};

// The project's limits the drawn values meet from both sides.
constexpr double kStallRuleSeconds = 10;   // a live link's silence before it counts as stalled
constexpr double kBackupStallSeconds = 15; // a backup link's silence before it counts as stopped
// The simulator's four CIF channels send about 30 kB a second.
constexpr double kStreamBytesPerSecond = 30000;

struct Mode {
  const char* name;
  const char* rule;  // the proxy's data rule: "MODE AFTER VALUE COUNT"
  Kind kind;
  int64_t shift = 0;                  // kClock: the seconds the clock moves
  std::vector<std::string> sim = {};  // more simulator options
  const char* told = nullptr;         // a text the box names it by
  bool wholeStream = false;           // every packet of the span is damaged
  // While spoilt, orva is stopped 3 s of every 5 (a machine so busy that its
  // reader is held up again and again, then reads what waited at once).
  bool heldUp = false;
  // Drawn by the cell's seed: kSlowLine's rate (times the stream's) and span,
  // kHeldUpOnce's span, kBackupLink's rate or drip in `rule`'s VALUE.
  double drawFrom = 0, drawTo = 0;      // the rate, or the span of a hold-up
  double spanFrom = 0, spanTo = 0;      // a slow line's span in seconds
  const char* backupTold = nullptr;     // kBackupLink: what the backup's box names (null: it goes on)
  const char* at = nullptr;             // the moments it is played at: L(ive), R(ecording), B(ackup); null: the table's rule
  bool heavy = false;                   // long: the whole run's, not the sample's
  bool fallenBack = false;              // kClock: the clock falls back a drawn number of years
};

constexpr int64_t kHour = 3600, kDay = 86400, kYear = 365 * 86400;

const Mode kModes[] = {
    {"Healthy", "pass", Kind::kHealthy},
    {"LengthUp2MB", "length 0 2097152", Kind::kFraming, 0, {}, "packet(s) that do not hold together"},
    {"LengthTo16MB", "length 0 16777215", Kind::kFraming, 0, {}, "packet(s) that do not hold together"},
    {"MarkLengthUp128kB", "marklength 0 131072", Kind::kFraming, 0, {}, "packet(s) that do not hold together"},
    {"Flip1In500", "flip 0 500", Kind::kFraming, 0, {}, "packet(s) that do not hold together"},
    {"Flip1In5000", "flip 0 5000", Kind::kFraming, 0, {}, nullptr},
    {"OneAtFFFFFFFF", "wrong 0 0xFFFFFFFF 1", Kind::kSeconds, 0, {}, "whose time lies far from the stream's"},
    {"FourAtFFFFFFFF", "wrong 0 0xFFFFFFFF 4", Kind::kSeconds, 0, {}, "whose time lies far from the stream's"},
    {"FortyAnHourAhead", "shift 0 3600 40", Kind::kSeconds, 0, {}, "whose time lies far from the stream's"},
    {"FourAYearAhead", "shift 0 31536000 4", Kind::kSeconds, 0, {}, "whose time lies far from the stream's"},
    {"EndlessFFFFFFFF", "wrong 0 0xFFFFFFFF 0", Kind::kSeconds, 0, {}, "whose time lies far from the stream's", true},
    {"ClockBackAnHour", "shift 0 -3600 0", Kind::kClock, -kHour},
    {"ClockBackADay", "shift 0 -86400 0", Kind::kClock, -kDay},
    {"ClockBackAYear", "shift 0 -31536000 0", Kind::kClock, -kYear},
    {"ClockForwardAnHour", "shift 0 3600 0", Kind::kClock, kHour},
    {"ClockForwardADay", "shift 0 86400 0", Kind::kClock, kDay},
    {"ClockForwardAYear", "shift 0 31536000 0", Kind::kClock, kYear},
    {"ClockDrifting2sAMinute", "pass", Kind::kDrift, 0, {"--time-scale", "1.0333"}},
    {"RunawayClock", "runaway", Kind::kRunaway, 0, {}, "whose time lies far from the stream's"},
    {"RepeatedAtFFFFFFFF", "repeat 0 0xFFFFFFFF", Kind::kRunaway, 0, {}, "whose time lies far from the stream's"},
    {"SoundOfChannels6And9", "sound 0 0x0240", Kind::kChannels, 0, {}, "of a channel the DVR does not have"},
    {"Stall", "silent", Kind::kStall},
    {"Mute", "nopictures", Kind::kMute, 0, {}, nullptr, true},
    // About a third of what the simulator's four CIF channels send (30 kB a second).
    {"Trickle", "trickle 0 10000", Kind::kTrickle},
    {"LoopingOnePicture", "loop", Kind::kLoop, 0, {}, "more than a camera sends in a second", true},
    {"RebootWhileFlipping", "flip 0 500", Kind::kReboot, 0, {}, "packet(s) that do not hold together"},
    {"HealthyHeldUp", "pass", Kind::kHealthy, 0, {}, nullptr, false, true},
    {"ClockBackAnHourHeldUp", "shift 0 -3600 0", Kind::kClock, -kHour, {}, nullptr, false, true},
    // A line slower than the stream (the DVR's uplink over ADSL or 3G), or a little faster, for a drawn span.
    {"SlowLineBelowTheStream", "rate", Kind::kSlowLine, 0, {}, nullptr, false, false, 0.3, 0.95, 10, 40, nullptr, "R"},
    {"SlowLineAboveTheStream", "rate", Kind::kSlowLine, 0, {}, nullptr, false, false, 1.05, 1.5, 10, 40, nullptr, "R"},
    {"SlowLineLong", "rate", Kind::kSlowLine, 0, {}, nullptr, false, false, 0.3, 1.5, 40, 300, nullptr, "R", true},
    // orva stopped once, below and past the stall rule.
    {"HeldUpBelowTheStallRule", "pass", Kind::kHeldUpOnce, 0, {}, nullptr, false, false, 2, kStallRuleSeconds - 1, 0, 0,
     nullptr, "LR"},
    // Up to 30 s: after a stop of 36 s or more the DVRs' links send nothing
    // for a further 20 s or more and are made again (60 s lost), a fault still open.
    {"HeldUpPastTheStallRule", "pass", Kind::kHeldUpOnce, 0, {}, nullptr, false, false, kStallRuleSeconds + 1, 30, 0, 0,
     nullptr, "LR"},
    {"DataLinkClosedBetweenPictures", "close 0 0", Kind::kClosed, 0, {}, nullptr, false, false, 0, 0, 0, 0, nullptr, "LR"},
    {"DataLinkClosedInAPicture", "close 0 1", Kind::kClosed, 0, {}, nullptr, false, false, 0, 0, 0, 0, nullptr, "LR"},
    {"DataLinkResetBetweenPictures", "reset 0 0", Kind::kClosed, 0, {}, nullptr, false, false, 0, 0, 0, 0, nullptr, "LR"},
    {"DataLinkResetInAPicture", "reset 0 1", Kind::kClosed, 0, {}, nullptr, false, false, 0, 0, 0, 0, nullptr, "LR"},
    // A dead clock battery: the clock falls back years (to 2000 at most).
    {"ClockFallenBackYears", "shift", Kind::kClock, 0, {}, nullptr, false, false, 2, 26, 0, 0, nullptr, "R", false, true},
    // The backup's own link: one picture again and again, silence, a slow line, a drip.
    {"BackupLinkRepeatingAPicture", "loop", Kind::kBackupLink, 0, {}, nullptr, false, false, 0, 0, 0, 0,
     "the DVR sent the same second over and over", "B"},
    {"BackupLinkStalled", "silent", Kind::kBackupLink, 0, {}, nullptr, false, false, 0, 0, 0, 0,
     "the DVR stopped sending", "B"},
    {"BackupLinkSlow", "rate", Kind::kBackupLink, 0, {}, nullptr, false, false, 2048, 40000, 0, 0, nullptr, "B"},
    {"BackupLinkDripping", "drip", Kind::kBackupLink, 0, {}, nullptr, false, false, 200, 2000, 0, 0,
     "the DVR sent too slowly", "B", true},
};

// A cell's draws: from the table's seed (FAULTS_SEED, else the clock's) and
// the cell's name, so that a seed repeats a cell's values.
uint64_t TableSeed() {
  static const uint64_t seed = [] {
    const char* e = std::getenv("FAULTS_SEED");
    return e && *e ? std::strtoull(e, nullptr, 10) : static_cast<uint64_t>(std::time(nullptr));
  }();
  return seed;
}
std::mt19937_64 CellRandom(const std::string& cell) {
  uint64_t h = 1469598103934665603ull;  // FNV-1a: the same in every build
  for (char c : cell) h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
  return std::mt19937_64(TableSeed() ^ h);
}
double Draw(std::mt19937_64& random, double from, double to) {
  return std::uniform_real_distribution<double>(from, to)(random);
}

// What a cell draws for its mode from the seed: the proxy's rule with its
// drawn value, a span, a clock's shift, and a line that names them.
struct Drawn {
  std::string rule;
  double value = 0, span = 0;
  int64_t shift = 0;
  std::string drew;
};
Drawn DrawFor(const Mode& mode, const std::string& cellName) {
  std::mt19937_64 random = CellRandom(cellName);
  Drawn d;
  d.rule = mode.rule;
  d.shift = mode.shift;
  if (mode.kind == Kind::kSlowLine) {
    d.value = Draw(random, mode.drawFrom, mode.drawTo);
    d.span = Draw(random, mode.spanFrom, mode.spanTo);
    d.rule = "rate 0 " + std::to_string(static_cast<int64_t>(d.value * kStreamBytesPerSecond));
    d.drew = "rate " + std::to_string(d.value) + " times the stream's for " + std::to_string(d.span) + " s";
  } else if (mode.kind == Kind::kHeldUpOnce) {
    d.span = Draw(random, mode.drawFrom, mode.drawTo);
    d.drew = "orva stopped for " + std::to_string(d.span) + " s";
  } else if (mode.kind == Kind::kBackupLink && mode.drawTo > 0) {
    d.value = Draw(random, mode.drawFrom, mode.drawTo);
    d.rule = std::string(mode.rule) + " 0 " + std::to_string(static_cast<int64_t>(d.value));
    d.drew = d.rule;
  } else if (mode.fallenBack) {
    d.value = std::floor(Draw(random, mode.drawFrom, mode.drawTo + 1));
    // Never before 2000-01-01.
    d.shift = std::max<int64_t>(-static_cast<int64_t>(d.value) * kYear, 946684800 - static_cast<int64_t>(std::time(nullptr)));
    d.rule = "shift 0 " + std::to_string(d.shift) + " 0";
    d.drew = "clock back " + std::to_string(-d.shift / kYear) + " years (" + std::to_string(d.shift) + " s)";
  }
  return d;
}

// A second of a DVR's clock as the PC's: its clock moved by `late` once set
// (a second near the PC's time moved so), by `early` before.
uint32_t RealSecond(uint32_t s, int64_t late, int64_t early) {
  const int64_t v = s;
  if (late != 0 && std::llabs(v - late - std::time(nullptr)) < 600) return static_cast<uint32_t>(v - late);
  return static_cast<uint32_t>(v - early);
}

// A hostile DVR's recordings against what holds whatever it sent: no file
// but recordings and their side files; each side file exact; named and
// holding seconds within [fromReal, toReal] of the PC's clock (the DVR's
// seconds mapped by `real`); no more than its cameras send over `seconds`.
void CheckHostileRecordings(const std::string& folder, const std::vector<LiveRecording>& recs, int64_t fromReal,
                            int64_t toReal, uint32_t seconds, const std::function<uint32_t(uint32_t)>& real) {
  const std::vector<std::string> stray = StrayFiles(folder, recs);
  EXPECT_TRUE(stray.empty()) << "files that are no recording's: " << stray.front();
  for (const LiveRecording& r : recs) {
    SCOPED_TRACE(r.rvw);
    EXPECT_TRUE(r.any) << "a recording that holds nothing";
    ASSERT_FALSE(r.side.empty()) << "a recording with no side file";
    ASSERT_TRUE(r.sideRead);
    // Named within the real time moved by the DVR's offset.
    const int64_t start = real(static_cast<uint32_t>(r.sideStart));
    EXPECT_GE(start, fromReal) << "named before the real time";
    EXPECT_LE(start, toReal) << "named after the real time";
    // Side files exact: they give what the recording holds.
    EXPECT_LE(std::llabs(r.sideStart - int64_t{r.first}), 1) << "side file start " << r.sideStart;
    EXPECT_EQ(r.sideEnd, int64_t{r.last}) << "side file end";
    EXPECT_GE(int64_t{real(r.first)}, fromReal);
    EXPECT_LE(int64_t{real(r.last)}, toReal) << "a second recorded ahead of the real time";
    // Within what its cameras send: CIF pictures, at most 60 a second.
    EXPECT_LE(r.largestPicture, 352u * 288 * 3 / 2 + 64 * 1024);
    EXPECT_LE(r.mostInASecond, 60);
  }
  // Four CIF channels send well under 1 MB a second.
  EXPECT_LE(FolderBytes(folder), uint64_t{seconds + 5} << 20) << "more than its cameras send";
}

enum class Moment { kAtLogin, kLive, kRecording, kChangeOver, kBackup };
const char* MomentName(Moment m) {
  switch (m) {
    case Moment::kAtLogin: return "AtLogin";
    case Moment::kLive: return "LiveWithoutRec";
    case Moment::kChangeOver: return "AtAChangeOver";
    case Moment::kBackup: return "DuringABackup";
    default: return "Recording";
  }
}
// The length of a recording in the change-over cells (ORVA_RECORD_ROLL_SECONDS).
constexpr int kRollSeconds = 10;
// The backup cells: today's 00:00-00:03 of the hostile DVR, which it sends at
// 6 s a second (about 30 s).
const BackupSpan kBackupSpan{0, 0, 0, 3};
constexpr const char* kBackupRate = "6";

struct Cell {
  const Mode* mode;
  Moment moment;
};

std::vector<Cell> AllCells(bool heavy) {
  // The modes played at a change-over: one of each kind that acts at once.
  const std::set<std::string> atChangeOver = {"Healthy",        "LengthUp2MB",        "Flip1In500",
                                              "FourAtFFFFFFFF", "ClockBackAnHour",    "ClockForwardAnHour",
                                              "RunawayClock",   "Stall",              "Mute",
                                              "LoopingOnePicture"};
  // The modes played during a backup of the hostile DVR. The backup's link
  // goes through the proxy too, but opens with a login, not a pair code: the
  // proxy takes it for a command link and passes it, so only the live data
  // link is spoilt beside it.
  const std::set<std::string> duringBackup = {"Healthy",         "LengthUp2MB",  "Flip1In500", "FourAtFFFFFFFF",
                                              "ClockBackAnHour", "RunawayClock", "Stall"};
  std::vector<Cell> cells;
  for (const Mode& m : kModes)
    for (Moment t : {Moment::kAtLogin, Moment::kLive, Moment::kRecording, Moment::kChangeOver, Moment::kBackup}) {
      if (m.heavy != heavy) continue;
      if (m.at) {
        const char tag = t == Moment::kLive ? 'L' : t == Moment::kRecording ? 'R' : t == Moment::kBackup ? 'B' : '-';
        if (std::strchr(m.at, tag)) cells.push_back({&m, t});
        continue;
      }
      // A stall at login is a DVR that never answers: the DVR-data tests' own.
      if (m.kind == Kind::kStall && t == Moment::kAtLogin) continue;
      // A loop's processor time is weighed against the healthy run before it;
      // a reboot follows a link that was up.
      if ((m.kind == Kind::kLoop || m.kind == Kind::kReboot) && t == Moment::kAtLogin) continue;
      if (m.heldUp && t != Moment::kLive && t != Moment::kRecording) continue;
      if (t == Moment::kChangeOver && !atChangeOver.count(m.name)) continue;
      if (t == Moment::kBackup && !duringBackup.count(m.name)) continue;
      cells.push_back({&m, t});
    }
  return cells;
}

std::string CellName(const ::testing::TestParamInfo<Cell>& i) {
  return std::string(i.param.mode->name) + "_" + MomentName(i.param.moment);
}

constexpr const char* kBoxes = "^(Damaged data from a DVR|A DVR's clock was set|Error)$";

class LiveTable : public BackupWindowTest {
 protected:
  void SetUp() override {
    BackupWindowTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    root = profile.folder() + "/data/oRVA/Record";
  }

  // The shown boxes are read, answered and kept.
  void AnswerBoxes() {
    for (const std::string& id : Windows(kBoxes)) {
      std::string title;
      x.XdoTool({"getwindowname", id}, &title);
      const std::string text = CopyBoxText(x, id);
      if (text.empty()) continue;  // not drawn yet: the next poll
      // A box brought up to date while open (another DVR named in it) is
      // answered once its text holds still.
      std::this_thread::sleep_for(1s);
      if (CopyBoxText(x, id) != text) continue;
      boxes.push_back(title + ": " + text);
      x.XdoTool({"windowfocus", "--sync", id});
      x.XdoTool({"key", "Return"});
    }
  }
  // A span of the cell while the boxes are answered (a span of the
  // recordings, not a wait for an event).
  void Run(std::chrono::seconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      AnswerBoxes();
      footage.Look(watched);
      std::this_thread::sleep_for(500ms);
    }
  }
  // The footage recorded last is deleted last: no recording left at the end
  // was last written more than 1 s (two DVRs' recordings closed at once)
  // before one the guard deleted. Those `exempt` names are left aside.
  void ExpectDeletedInOrderRecorded(const std::function<bool(const FootageOrder::Seen&)>& exempt = {}) {
    footage.Look(watched);
    std::printf("the record folders: %s\n", footage.Summary().c_str());
    const std::string breaches = footage.Breaches(1.0, exempt);
    EXPECT_EQ(breaches, "") << "footage recorded last was not deleted last";
  }
  bool FirstTileShown() {
    const QImage screen = x.Grab();
    return screen.size() == QSize(W, H) && Near(screen.pixel(CellPoint(0, 3)), h264gen::ChannelColour(1));
  }
  uint32_t Now() const { return static_cast<uint32_t>(std::time(nullptr)); }
  // REC off, 3 s more with the boxes answered, then orva ended by SIGTERM:
  // when REC went off, what orva used over its life and the boxes it showed.
  struct Ended {
    uint32_t recTo = 0;
    ProcessUse use;
    double lived = 0;
    std::string told;
  };
  Ended EndRecAndOrva(std::chrono::steady_clock::time_point began) {
    Ended e;
    AnswerBoxes();
    EXPECT_TRUE(ToggleRec(false));
    e.recTo = Now();
    Run(3s);
    AnswerBoxes();
    e.use = UseOf(orva);
    e.lived = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    kill(orva, SIGTERM);
    EXPECT_EQ(WaitExit(orva, 20s), 0) << "orva's exit on SIGTERM";
    orva = -1;
    for (const std::string& b : boxes) e.told += b + "\n";
    return e;
  }
  // The video seconds of a backup's files under folder; those of the files
  // set aside as damaged apart.
  static std::set<uint32_t> BackupSeconds(const std::string& folder, bool setAside = false) {
    std::set<uint32_t> out;
    for (const auto& [path, size] : RvwSizes(folder)) {
      if ((path.find(".damaged") != std::string::npos) != setAside) continue;
      for (const auto& v : reader::ReadVideoRecords(path)) out.insert(v.second);
    }
    return out;
  }

  ScopedEnv tz{"TZ", "UTC"};
  ShellProfile profile;
  std::string root;
  std::vector<std::string> boxes;
  // The DVRs' record folders, watched while the cell runs.
  std::vector<std::string> watched;
  FootageOrder footage;
};

class LiveLink : public LiveTable, public ::testing::WithParamInterface<Cell> {
 protected:
  void RunCell();
};
class LiveLinkHeavy : public LiveLink {};

TEST_P(LiveLink, Cell) { RunCell(); }
// Long cells (a slow line of minutes, a drip past the slow window): the whole run's.
TEST_P(LiveLinkHeavy, HeavyCell) { RunCell(); }

void LiveLink::RunCell() {
  const Mode& mode = *GetParam().mode;
  const Moment moment = GetParam().moment;
  // The drawn values, printed and kept with every failure: FAULTS_SEED repeats them.
  const std::string cellName = std::string(mode.name) + "_" + MomentName(moment);
  const Drawn drawnFor = DrawFor(mode, cellName);
  const double drawnSpan = drawnFor.span;
  const int64_t shift = drawnFor.shift;
  const std::string& rule = drawnFor.rule;
  const std::string& drew = drawnFor.drew;
  const std::string seedLine = "seed " + std::to_string(TableSeed()) + (drew.empty() ? "" : "; drawn: " + drew) +
                               " (repeat: bash scripts/faults.sh live --seed " + std::to_string(TableSeed()) +
                               " --cell " + cellName + ")";
  std::printf("%s: %s\n", cellName.c_str(), seedLine.c_str());
  std::fflush(stdout);
  SCOPED_TRACE(seedLine);
  LiveDvr hostile, healthy;
  std::string why;
  std::vector<std::string> simOptions = mode.sim;
  const std::string backupFolder = profile.folder() + "/backup";
  const QDate today = QDate::currentDate();
  const auto midnight = static_cast<uint32_t>(MakeDvrTime(today.year(), today.month(), today.day()));
  const uint32_t spanFrom = midnight + kBackupSpan.fromHour * 3600 + kBackupSpan.fromMinute * 60;
  const uint32_t spanTo = midnight + kBackupSpan.toHour * 3600 + kBackupSpan.toMinute * 60;  // its last second
  if (moment == Moment::kBackup) {
    // Hour 0 of today recorded, its day file served, a backup sent at its rate.
    const std::string files = profile.folder() + "/dvrfiles";
    fs::create_directories(files);
    std::string tag = dvrsim::DayFileTag(today.year(), today.month(), today.day());
    tag.pop_back();  // the trailing blank
    ASSERT_TRUE(WriteBytes(files + "/" + tag, DayFile(midnight, {0})));
    simOptions.insert(simOptions.end(), {"--record-days", std::to_string(1u << (today.day() - 1)), "--files", files,
                                         "--backup-rate", kBackupRate});
  }
  ASSERT_TRUE(hostile.Start(&why, true, simOptions)) << why;
  ASSERT_TRUE(healthy.Start(&why, false)) << why;
  // The hostile DVR is the first of the address: its folder is the address's.
  ASSERT_GE(profile.AddDvr("DVR hostile", "127.0.0.1", hostile.Port(), "admin", "", 4), 0);
  ASSERT_GE(profile.AddDvr("DVR healthy", "127.0.0.1", healthy.Port(), "admin", "", 4), 0);
  ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
  profile.SetAutoConnect(1);
  const std::string hostileFolder = root + "/127.0.0.1";
  const std::string healthyFolder = root + "/127.0.0.1_" + std::to_string(healthy.Port());
  watched = {hostileFolder, healthyFolder};
  std::optional<ScopedEnv> roll;
  if (moment == Moment::kChangeOver) roll.emplace("ORVA_RECORD_ROLL_SECONDS", std::to_string(kRollSeconds));
  // A slow line of minutes is recorded for longer than a recording's length
  // (its span, the backlog's drain and the spans around them): one recording
  // holds it all, so that a backlog is seen kept whole.
  if (mode.kind == Kind::kSlowLine && 1.5 * mode.spanTo + 60 > kLiveRollLength)
    roll.emplace("ORVA_RECORD_ROLL_SECONDS", "3600");

  if (moment == Moment::kAtLogin) {
    ASSERT_TRUE(hostile.Spoil(rule));
  }
  const auto began = std::chrono::steady_clock::now();
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  // The healthy DVR's first tile (the wall of 9: the hostile DVR's four, then
  // its); the hostile DVR's too unless spoilt from login: a stream is spoilt
  // once orva has learned its time.
  const bool shown = WaitFor([&] {
    const QImage s = x.Grab();
    return s.size() == QSize(W, H) && Near(s.pixel(CellPoint(4, 3)), h264gen::ChannelColour(1)) &&
           (moment == Moment::kAtLogin || Near(s.pixel(CellPoint(0, 3)), h264gen::ChannelColour(1)));
  }, std::chrono::seconds(std::getenv("LIVE_CELL_DEBUG") ? 5 : 60));
  if (!shown) {
    const QImage grab = x.Grab();
    grab.save(QString::fromStdString(::testing::TempDir() + "live_cell_no_video.png"));
    ADD_FAILURE() << "screen " << grab.width() << "x" << grab.height() << ", orva "
                  << (WaitExit(orva, 0ms) < 0 ? "running" : "ended");
  }
  ASSERT_TRUE(shown) << "no live video of the healthy DVR, or of the hostile one before it is spoilt";
  x.XdoTool({"mousemove", "--sync", "5", "5"});
  normalRec = RecLook();

  uint32_t spoiltAt = 0, healedAt = 0;
  std::atomic<bool> holdingUp{false};
  std::thread holder;
  auto holdUp = [&](bool on) {
    if (!on) {
      holdingUp = false;
      if (holder.joinable()) holder.join();
      return;
    }
    holdingUp = true;
    holder = std::thread([&, pid = orva] {
      while (holdingUp) {
        kill(pid, SIGSTOP);
        for (int i = 0; i < 30 && holdingUp; ++i) std::this_thread::sleep_for(100ms);
        kill(pid, SIGCONT);
        for (int i = 0; i < 20 && holdingUp; ++i) std::this_thread::sleep_for(100ms);
      }
    });
  };
  struct Release {
    std::function<void(bool)> holdUp;
    ~Release() { holdUp(false); }
  } release{holdUp};
  // orva's peak resident size when the link was spoilt.
  uint64_t peakBeforeKb = 0;
  auto spoil = [&] {
    if (moment == Moment::kAtLogin) return;
    peakBeforeKb = UseOf(orva).peakKb;
    if (mode.kind == Kind::kBackupLink) {
      ASSERT_TRUE(hostile.SpoilBackup(rule));
    } else if (mode.kind != Kind::kHeldUpOnce) {
      // Its first picture is shown before orva has learned its time (once its
      // seconds moved on): a stream is spoilt after its own seconds moved on.
      EXPECT_TRUE(WaitFor([&] { return hostile.PassedSeconds() >= 2; }, 10s))
          << "the hostile DVR's stream did not move on by 2 s";
      ASSERT_TRUE(hostile.Spoil(rule));
    }
    // A close or reset ends the link open now (once it took the rule); the new ones pass.
    if (mode.kind == Kind::kClosed) {
      EXPECT_TRUE(WaitFor([&] { return hostile.Diverted() >= 1; }, 5s)) << "the data link was not closed";
      ASSERT_EQ(hostile.proxy.Command("data pass"), "ok");
    }
    spoiltAt = Now();
    if (mode.heldUp) holdUp(true);
  };
  // orva's processor time a second of the clock over a span.
  auto cpuRate = [&](std::chrono::seconds span) {
    const double cpu = UseOf(orva).cpuSeconds;
    const auto from = std::chrono::steady_clock::now();
    Run(span);
    return (UseOf(orva).cpuSeconds - cpu) / std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  };
  // Before the spoiling: a loop's cell weighs the healthy run's processor time.
  double healthyRate = -1, spoiltRate = -1;
  auto before = [&](std::chrono::seconds span) {
    if (mode.kind != Kind::kLoop) return Run(span);
    Run(4s);  // past the start's own work
    healthyRate = cpuRate(span);
  };
  // The span after it: the loop's processor time once it took over; the DVR
  // rebooted while its link is spoilt.
  auto spoilt = [&](std::chrono::seconds span) {
    if (mode.kind == Kind::kLoop) {
      Run(3s);
      spoiltRate = cpuRate(span - 3s);
    } else if (mode.kind == Kind::kReboot) {
      Run(5s);
      ASSERT_TRUE(hostile.Reboot(&why)) << why;
      Run(span - 5s);
      EXPECT_GE(hostile.Diverted(), 2) << "no new data link while the link is spoilt";
    } else if (mode.kind == Kind::kHeldUpOnce) {
      // Stopped as a paused VM is: no box answered meanwhile.
      kill(orva, SIGSTOP);
      std::this_thread::sleep_for(std::chrono::duration<double>(drawnSpan));
      kill(orva, SIGCONT);
      Run(span);
    } else if (mode.kind == Kind::kSlowLine) {
      Run(std::chrono::seconds(static_cast<int64_t>(drawnSpan)));
    } else if (mode.kind == Kind::kBackupLink && mode.heavy) {
      // Past the backup's slow window (a minute).
      Run(75s);
    } else {
      Run(span);
    }
  };
  auto heal = [&] {
    holdUp(false);
    // A clock set stays set; a drifting clock drifts on; the rest ends.
    if (mode.kind == Kind::kClock || mode.kind == Kind::kDrift) return;
    if (mode.kind == Kind::kBackupLink) {
      ASSERT_TRUE(hostile.SpoilBackup("pass"));
    } else {
      ASSERT_TRUE(hostile.Spoil("pass"));
    }
    healedAt = Now();
    // A slow line's backlog drains before the span is judged.
    if (mode.kind == Kind::kSlowLine) Run(std::chrono::seconds(10 + static_cast<int64_t>(drawnSpan / 2)));
  };
  if (moment == Moment::kLive) {
    if (mode.kind == Kind::kLoop) before(8s);
    spoil();
    spoilt(mode.kind == Kind::kReboot ? 30s : 15s);
    holdUp(false);
  }
  // A damage box told at login is modal: answered before REC is pressed.
  if (moment == Moment::kAtLogin) Run(6s);
  AnswerBoxes();
  ASSERT_TRUE(ToggleRec(true)) << "record all does not take";
  const uint32_t recFrom = Now();
  if (moment == Moment::kRecording) {
    before(8s);
    spoil();
    spoilt(mode.kind == Kind::kReboot ? 30s : 20s);
  } else if (moment == Moment::kChangeOver) {
    // Spoilt as the hostile DVR's second recording begins.
    if (mode.kind == Kind::kLoop) before(8s);
    const bool rolled = WaitFor([&] {
      AnswerBoxes();
      size_t n = 0;
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(hostileFolder, ec)) n += e.path().extension() == ".rvw";
      return n >= 2;
    }, std::chrono::seconds(kRollSeconds + 20));
    ASSERT_TRUE(rolled) << "no change-over within " << kRollSeconds + 20 << " s";
    spoil();
    spoilt(20s);
  } else if (moment == Moment::kBackup) {
    // Spoilt once the backup of the hostile DVR writes (its own link passed).
    Run(5s);
    // The DVR is ready once its day's hours are listed (its settings read first).
    StartBackup(ToolButton(5), 1, [&](QPoint dialog) { return ListRowHasText(x.Grab(), dialog + FirstHourRow()); },
                backupFolder, kBackupSpan);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(WaitFor([&] {
      AnswerBoxes();
      return BackupGrows(backupFolder);
    }, 60s)) << "the backup writes nothing";
    spoil();
    spoilt(20s);
  } else {
    Run(15s);
  }
  heal();
  Run(10s);
  // The backup's end: its failure box, or the span's last second written.
  std::string backupTold;
  bool backupEnded = false, backupRanOn = false;
  if (moment == Moment::kBackup) {
    auto toldFailed = [&] {
      for (const std::string& b : boxes)
        if (b.find("Backup failed") != std::string::npos) backupTold = b;
      return !backupTold.empty();
    };
    backupEnded = WaitFor([&] {
      AnswerBoxes();
      return toldFailed() || BackupSeconds(backupFolder).count(spanTo) > 0;
    }, 60s);
    Run(2s);
    toldFailed();
    // The Backup window closed: a backup still running asks first.
    x.XdoTool({"windowfocus", "--sync", backupId});
    x.XdoTool({"key", "Escape"});
    backupRanOn = !WaitFor([&] { return Windows("^Backup$").empty(); }, 5s);
    // What stays is answered (Yes stops a backup) and closed, playback by time too.
    EXPECT_TRUE(WaitFor([&] {
      bool any = false;
      for (const std::string& title : {"^Backup$", "^Playback by time$"})
        for (const std::string& id : Windows(title)) {
          any = true;
          x.XdoTool({"windowfocus", "--sync", id});
          x.XdoTool({"key", std::string(title) == "^Backup$" ? "Return" : "Escape"});
          if (std::string(title) == "^Backup$") x.XdoTool({"key", "Escape"});
        }
      AnswerBoxes();
      return !any;
    }, 30s)) << "the backup's windows stay";
  }
  const auto [recTo, use, lived, told] = EndRecAndOrva(began);
  SCOPED_TRACE("boxes shown:\n" + told);
  ExpectDeletedInOrderRecorded();

  // orva's memory and processor time stay bounded; whatever the spoilt link
  // sends, orva's peak grows by at most 256 MB from the moment it was spoilt
  // (a backup holds at most 48 MB, a live link's guard a second).
  EXPECT_LE(use.peakKb, 1500u * 1024) << "peak resident size";
  if (peakBeforeKb > 0) {
    EXPECT_LE(use.peakKb, peakBeforeKb + 256u * 1024)
        << "orva's peak grew from " << peakBeforeKb / 1024 << " MB to " << use.peakKb / 1024 << " MB";
  }
  EXPECT_LE(use.cpuSeconds, 1.5 * lived) << "processor seconds in " << lived << " s";
  if (mode.kind == Kind::kLoop) {
    // The loop costs about what the healthy pictures it replaced did, with
    // slack for a shared machine (reading it took a core, or all of a loaded
    // machine's share of one).
    std::printf("orva's processor time a second: healthy %.3f, looping %.3f (ratio %.2f)\n", healthyRate,
                spoiltRate, spoiltRate / std::max(healthyRate, 1e-3));
    EXPECT_LE(spoiltRate, 1.25 * healthyRate + 0.05) << "a looping DVR takes a processor core";
  }

  // The healthy DVR: every second from REC on to REC off, in one recording.
  const std::vector<LiveRecording> good = ReadLiveRecordings(healthyFolder);
  ASSERT_FALSE(good.empty()) << "nothing of the healthy DVR recorded";
  int channel = -1;
  const uint32_t goodGap = LargestGap(good, recFrom + 3, recTo - 3, [](uint32_t s) { return s; }, &channel);
  EXPECT_LE(goodGap, 2u) << "the healthy DVR's channel " << channel << " lost seconds";
  const bool rolls = moment == Moment::kChangeOver;
  if (rolls) {
    EXPECT_GE(good.size(), 3u) << "the healthy DVR's recordings did not change over";
  } else {
    EXPECT_EQ(good.size(), 1u) << "the healthy DVR's recording was cut";
  }
  EXPECT_EQ(told.find("DVR healthy"), std::string::npos) << "the healthy DVR was told";

  // The hostile DVR's recordings.
  const std::vector<LiveRecording> recs = ReadLiveRecordings(hostileFolder);
  // The DVR's own offset to the PC's clock, as its stream teaches it: its
  // clock's shift once set (before, none); a clock set at login is its
  // clock from the start.
  const int64_t late = mode.kind == Kind::kClock ? shift : 0;
  const int64_t early = mode.kind == Kind::kClock && moment == Moment::kAtLogin ? shift : 0;
  // A clock 2 s a minute fast is a few seconds ahead by the end.
  const int64_t drift = mode.kind == Kind::kDrift ? 6 : 0;
  auto real = [&](uint32_t s) { return RealSecond(s, late, early); };
  CheckHostileRecordings(hostileFolder, recs, recFrom - 10, recTo + 5 + drift, recTo - recFrom, real);

  // Every second recorded, but for what the damage cost (its packets and 2 s).
  const uint32_t gap = LargestGap(recs, recFrom + 3, recTo - 3, real, &channel);
  std::printf("%s: the hostile DVR's largest gap %u s in %zu recording(s); the healthy one's %u s\n",
              cellName.c_str(), gap, recs.size(), goodGap);
  if (mode.kind == Kind::kStall || mode.kind == Kind::kReboot) {
    // The link is lost and made again: the quiet time and the new login cost.
  } else if (mode.wholeStream) {
    // Every packet of the spoilt span was damage: that span and 3 s.
    EXPECT_LE(gap, (healedAt ? healedAt : recTo) - (spoiltAt ? spoiltAt : recFrom) + 3)
        << "channel " << channel << " lost seconds";
  } else {
    EXPECT_LE(gap, 3u) << "channel " << channel << " lost seconds";
  }

  // Each damage told, once, with its reason; a clock set told; nothing else.
  const bool spoiltWhileRecorded = moment != Moment::kAtLogin;
  if (mode.told) {
    EXPECT_NE(told.find("DVR hostile (127.0.0.1): "), std::string::npos) << "not told";
    EXPECT_NE(told.find(mode.told), std::string::npos) << "not told as " << mode.told;
  }
  size_t damageBoxes = 0, clockBoxes = 0;
  for (const std::string& b : boxes) {
    damageBoxes += b.rfind("Damaged data from a DVR", 0) == 0;
    clockBoxes += b.rfind("A DVR's clock was set", 0) == 0;
  }
  EXPECT_LE(damageBoxes, 1u) << "damage told more than once";
  if (mode.kind == Kind::kHealthy || mode.kind == Kind::kDrift) {
    EXPECT_TRUE(boxes.empty());
  }
  if (mode.kind == Kind::kMute || mode.kind == Kind::kTrickle || mode.kind == Kind::kSlowLine ||
      mode.kind == Kind::kHeldUpOnce || mode.kind == Kind::kClosed || mode.kind == Kind::kBackupLink) {
    EXPECT_EQ(damageBoxes, 0u) << "a mute, slow, held-up, closed link (or the backup's own) told as damage";
  }
  if (mode.kind == Kind::kClock) {
    if (spoiltWhileRecorded) {
      EXPECT_EQ(clockBoxes, 1u) << "the clock set is not told once";
      EXPECT_NE(told.find("DVR hostile (127.0.0.1): from "), std::string::npos);
    }
    EXPECT_EQ(damageBoxes, 0u) << "a clock set told as damage";
  } else {
    EXPECT_EQ(clockBoxes, 0u) << "damage followed as a clock set";
  }

  // A clock set while recorded: the recording ends at the jump, a new one
  // starts at the new time; a runaway or repeated picture makes none.
  if (mode.kind == Kind::kClock && (moment == Moment::kRecording || moment == Moment::kBackup || rolls)) {
    // Recordings of the old time end at the jump; the first of the new time is named after it.
    int64_t oldLast = -1, newStart = -1;
    size_t olds = 0;
    for (const LiveRecording& r : recs) {
      if (std::llabs(r.sideStart - int64_t{recFrom}) < 600) {
        oldLast = std::max<int64_t>(oldLast, r.last);
        ++olds;
      } else if (newStart < 0 || r.sideStart < newStart) {
        newStart = r.sideStart;
      }
    }
    ASSERT_GT(olds, 0u) << "no recording before the jump";
    ASSERT_GE(newStart, 0) << "no recording after the jump";
    if (!rolls) {
      EXPECT_EQ(recs.size(), 2u) << "not one recording before and one after the jump";
    }
    EXPECT_LE(oldLast, int64_t{spoiltAt} + 2) << "the old recording goes on past the jump";
    EXPECT_GE(oldLast, int64_t{spoiltAt} - 3);
    EXPECT_LE(std::llabs(newStart - (int64_t{spoiltAt} + shift)), 8)
        << "the new recording is not named after the new time";
  } else if (rolls) {
    EXPECT_GE(recs.size(), 2u) << "the hostile DVR's recordings did not change over";
  } else if (mode.kind != Kind::kStall && mode.kind != Kind::kReboot && mode.kind != Kind::kClosed) {
    EXPECT_EQ(recs.size(), 1u) << "the recording was cut";
  }

  // The backup beside it: ended, its box true to its files, which read back whole.
  if (moment != Moment::kBackup) return;
  SCOPED_TRACE("the backup's box: " + (backupTold.empty() ? std::string("none") : backupTold));
  EXPECT_TRUE(backupEnded) << "the backup did not end within 60 s after the link healed";
  EXPECT_FALSE(backupRanOn) << "the Backup window asks to stop a backup that should have ended";
  const auto files = RvwSizes(backupFolder);
  EXPECT_FALSE(files.empty()) << "no backup file";
  for (const auto& [path, size] : files) {
    const Rvw r = ReadRvw(path);
    EXPECT_TRUE(r.any && r.whole && r.startsWithQfh) << path << " (" << size << " bytes) does not read back whole";
  }
  const std::set<uint32_t> held = BackupSeconds(backupFolder), aside = BackupSeconds(backupFolder, true);
  for (const std::set<uint32_t>* seconds : {&held, &aside})
    for (uint32_t s : *seconds)
      if (s < spanFrom || s > spanTo) {
        ADD_FAILURE() << "the backup holds " << FormatDvrTime(s) << ", outside the span asked";
        break;
      }
  // The seconds from..to held in the whole files; the first missing one.
  auto firstMissing = [&](uint32_t from, uint32_t to) -> int64_t {
    for (uint32_t s = from; s <= to; ++s)
      if (!held.count(s)) return s;
    return -1;
  };
  if (backupTold.empty()) {
    // Told nothing: the span is backed up whole.
    const int64_t missing = firstMissing(spanFrom, spanTo);
    EXPECT_LT(missing, 0) << "the backup ended untold, but its files lack " << FormatDvrTime(missing);
  } else {
    // What the box says is saved in whole files is there; what it says is set aside too.
    static const QRegularExpression saved(QStringLiteral(
        "(\\d{4})/(\\d\\d)/(\\d\\d) (\\d\\d):(\\d\\d):(\\d\\d) to (\\d{4})/(\\d\\d)/(\\d\\d) "
        "(\\d\\d):(\\d\\d):(\\d\\d) is saved in whole files"));
    const QRegularExpressionMatch m = saved.match(QString::fromStdString(backupTold));
    if (m.hasMatch()) {
      auto at = [&](int i) {
        return static_cast<uint32_t>(MakeDvrTime(m.captured(i).toInt(), m.captured(i + 1).toInt(),
                                                 m.captured(i + 2).toInt(), m.captured(i + 3).toInt(),
                                                 m.captured(i + 4).toInt(), m.captured(i + 5).toInt()));
      };
      const int64_t missing = firstMissing(at(1), at(7));
      EXPECT_LT(missing, 0) << "the box says it is saved, but the backup's files lack " << FormatDvrTime(missing);
    }
    if (backupTold.find("set aside") != std::string::npos) {
      EXPECT_FALSE(aside.empty()) << "the box names files set aside, none holds a second";
    }
  }
  if (mode.kind == Kind::kBackupLink) {
    // Its own link spoilt: told with the true reason, or it went on (a slow line).
    if (mode.backupTold) {
      EXPECT_NE(backupTold.find(mode.backupTold), std::string::npos) << "the backup not told as: " << mode.backupTold;
    } else {
      EXPECT_TRUE(backupTold.empty()) << "a slow backup link failed";
    }
    if (mode.rule != std::string("silent")) {
      EXPECT_EQ(backupTold.find("stopped sending"), std::string::npos) << "told as stopped while bytes came";
    }
    return;
  }
  // Its own link was sound: what the live link suffered does not reach it.
  EXPECT_TRUE(backupTold.empty()) << "the backup failed though its own link was sound";
}

INSTANTIATE_TEST_SUITE_P(Table, LiveLink, ::testing::ValuesIn(AllCells(false)), CellName);
INSTANTIATE_TEST_SUITE_P(Table, LiveLinkHeavy, ::testing::ValuesIn(AllCells(true)), CellName);

// The cells where the live table meets the record table: the real orva
// records onto an ext4 disk of its own (loop-mounted in a private mount
// namespace) while a mode of this table spoils the hostile DVR's link.
//  - A clock mode on a full disk with the space guard running: the disk is
//    filled to below the recycle size once both DVRs have older footage and
//    the hostile DVR new recordings named by its new clock; the guard deletes
//    the older footage of every DVR first and keeps the new recordings.
//  - A slow line during a storage fault: the disk fills or is pulled while
//    the line is slower than the stream, and is back before the line is;
//    what the DVRs send while the disk takes writes is recorded, the backlog
//    that drains afterwards too, and the boxes name the disk, not the DVRs.
// After each: the footage recorded last is deleted last.
enum class Storage {
  kGuard,   // free space below the recycle size: the guard deletes
  kFull,    // another writer fills the disk, then removes its file
  kPulled,  // shut down and unmounted, then mounted again
};
struct DiskCell {
  const char* mode;
  Storage storage;
};
const DiskCell kDiskCells[] = {
    {"ClockFallenBackYears", Storage::kGuard},   {"ClockBackAnHour", Storage::kGuard},
    {"ClockForwardAnHour", Storage::kGuard},     {"SlowLineBelowTheStream", Storage::kFull},
    {"SlowLineBelowTheStream", Storage::kPulled},
};
std::string DiskCellName(const ::testing::TestParamInfo<DiskCell>& i) {
  const char* on = i.param.storage == Storage::kGuard  ? "_OnAFullDisk"
                   : i.param.storage == Storage::kFull ? "_WhileTheDiskFills"
                                                       : "_WhileTheDiskIsPulled";
  return std::string(i.param.mode) + on;
}
// The recycle size of the guard cells (GB) on a disk of 5 GB.
constexpr int kRecycleGB = 3;
// The length of a recording in the guard cells: each DVR has several.
constexpr int kDiskRollSeconds = 5;

class LiveOnDisk : public LiveTable, public ::testing::WithParamInterface<DiskCell> {
 protected:
  void SetUp() override {
    LiveTable::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    // A cell that cannot run fails loudly (scripts/faults.sh: CANNOT RUN).
    if (const std::string why = OrvaOnDisk::CannotRun(); !why.empty()) GTEST_SKIP() << "CANNOT RUN: " << why;
  }
  void RunDiskCell();

  OrvaOnDisk onDisk;
};

TEST_P(LiveOnDisk, Cell) { RunDiskCell(); }

void LiveOnDisk::RunDiskCell() {
  const DiskCell& cell = GetParam();
  const Mode* found = std::find_if(std::begin(kModes), std::end(kModes),
                                   [&](const Mode& m) { return std::string(cell.mode) == m.name; });
  ASSERT_NE(found, std::end(kModes)) << cell.mode;
  const Mode& mode = *found;
  const bool guard = cell.storage == Storage::kGuard;
  const std::string cellName =
      DiskCellName(::testing::TestParamInfo<DiskCell>(cell, 0));
  Drawn d = DrawFor(mode, cellName);
  double faultSpan = 0;
  if (!guard) {
    // The slow line lasts 12-22 s; the disk fails 2 s into it for 4-8 s.
    std::mt19937_64 random = CellRandom(cellName + "/disk");
    d.span = Draw(random, 12, 22);
    faultSpan = Draw(random, 4, 8);
    d.drew = "rate " + std::to_string(d.value) + " times the stream's for " + std::to_string(d.span) +
             " s; the disk fails for " + std::to_string(faultSpan) + " s";
  }
  const std::string seedLine = "seed " + std::to_string(TableSeed()) + (d.drew.empty() ? "" : "; drawn: " + d.drew) +
                               " (repeat: bash scripts/faults.sh live --seed " + std::to_string(TableSeed()) +
                               " --cell " + cellName + ")";
  std::printf("%s: %s\n", cellName.c_str(), seedLine.c_str());
  std::fflush(stdout);
  SCOPED_TRACE(seedLine);

  // The disk: 5 GB (sparse) above a recycle size of 3 GB for the guard; a
  // small one filled or pulled, its free space taken as plenty (no
  // recycle-size box in the way) for the storage faults.
  const std::string image = profile.folder() + "/disk.img", mnt = profile.folder() + "/disk";
  fs::create_directories(mnt);
  std::optional<ScopedEnv> roll, roomy;
  if (guard) {
    ASSERT_EQ(RunShell("truncate -s 5G '" + image + "' && mkfs.ext4 -q -F '" + image + "' 2>/dev/null"), 0)
        << "no ext4 image can be made";
    profile.SetOption("Option\\RecCycleEnSize=" + std::to_string(kRecycleGB));
    roll.emplace("ORVA_RECORD_ROLL_SECONDS", std::to_string(kDiskRollSeconds));
  } else {
    ASSERT_EQ(MakeExt4Image(image, 96), 0) << "no ext4 image can be made";
    roomy.emplace("ORVA_FREE_SPACE", "100");
  }
  profile.SetOption("RecordPath=" + mnt);
  LiveDvr hostile, healthy;
  std::string why;
  ASSERT_TRUE(hostile.Start(&why, true, mode.sim)) << why;
  ASSERT_TRUE(healthy.Start(&why, false)) << why;
  ASSERT_GE(profile.AddDvr("DVR hostile", "127.0.0.1", hostile.Port(), "admin", "", 4), 0);
  ASSERT_GE(profile.AddDvr("DVR healthy", "127.0.0.1", healthy.Port(), "admin", "", 4), 0);
  ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
  profile.SetAutoConnect(1);

  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(onDisk.Start(x, std::string(ORVA_BIN_DIR) + "/orva", image, mnt, &why)) << why;
  orva = onDisk.orva;
  const std::string hostileFolder = onDisk.Seen("/127.0.0.1");
  const std::string healthyFolder = onDisk.Seen("/127.0.0.1_" + std::to_string(healthy.Port()));
  watched = {hostileFolder, healthyFolder};
  ASSERT_TRUE(WaitFor([&] {
    const QImage s = x.Grab();
    return s.size() == QSize(W, H) && Near(s.pixel(CellPoint(4, 3)), h264gen::ChannelColour(1)) &&
           Near(s.pixel(CellPoint(0, 3)), h264gen::ChannelColour(1));
  }, 60s)) << "no live video of both DVRs";
  x.XdoTool({"mousemove", "--sync", "5", "5"});
  normalRec = RecLook();
  ASSERT_TRUE(ToggleRec(true)) << "record all does not take";
  const uint32_t recFrom = Now();

  uint32_t spoiltAt = 0, filledAt = 0, slowAt = 0, strikeAt = 0, recoverAt = 0;
  if (guard) {
    // Older footage of both DVRs, then the hostile DVR's clock set and its
    // new recordings.
    Run(25s);
    ASSERT_TRUE(hostile.Spoil(d.rule));
    spoiltAt = Now();
    Run(12s);
    // Filled to below the recycle size by an eighth of what is recorded:
    // the guard deletes that much, and then what the DVRs add until REC
    // off, well short of the footage older than the jump.
    const uint64_t recorded = FolderBytes(hostileFolder) + FolderBytes(healthyFolder);
    const uint64_t target = (uint64_t{kRecycleGB} << 30) - recorded / 8;
    const uint64_t avail = onDisk.AvailableBytes();
    ASSERT_GT(avail, target) << "the disk holds less than the recycle size";
    ASSERT_EQ(RunShell("fallocate -l " + std::to_string(avail - target) + " '" + onDisk.Seen("/filler") + "'"), 0)
        << "the disk cannot be filled";
    filledAt = Now();
    std::printf("filled at %u: %llu bytes recorded, %llu free under the recycle size\n", filledAt,
                static_cast<unsigned long long>(recorded), static_cast<unsigned long long>(recorded / 8));
    // The guard passes every 5 s while recording: within a few passes it
    // deleted older footage of each DVR.
    auto olderGone = [&] {
      std::set<std::string> folders;
      for (const auto& [path, s] : footage.All())
        if (s.gone && s.writtenNs / 1000000000 < int64_t{spoiltAt}) folders.insert(fs::path(path).parent_path().string());
      return folders.size();
    };
    WaitFor([&] {
      Run(1s);
      return olderGone() == 2;
    }, 20s);
    Run(1s);
  } else {
    Run(5s);
    ASSERT_TRUE(hostile.Spoil(d.rule));
    slowAt = Now();
    Run(2s);
    const NsDisk disk = onDisk.Disk();
    if (cell.storage == Storage::kFull) {
      disk.Fill(mnt + "/filler");
    } else {
      ASSERT_EQ(disk.Pull(), 0) << "the disk cannot be pulled";
    }
    strikeAt = Now();
    Run(std::chrono::seconds(static_cast<int64_t>(faultSpan)));
    if (cell.storage == Storage::kFull) {
      ASSERT_EQ(RunShell(disk.In() + "rm -f '" + mnt + "/filler'"), 0);
    } else {
      ASSERT_EQ(disk.Mount(image), 0) << "the disk does not mount again";
    }
    recoverAt = Now();
    const int64_t left = static_cast<int64_t>(slowAt + d.span) - static_cast<int64_t>(Now());
    if (left > 0) Run(std::chrono::seconds(left));
    ASSERT_TRUE(hostile.Spoil("pass"));
    // The backlog drains before the span is judged.
    Run(std::chrono::seconds(10 + static_cast<int64_t>(d.span / 2)));
  }
  const auto [recTo, use, lived, told] = EndRecAndOrva(began);
  SCOPED_TRACE("boxes shown:\n" + told);
  EXPECT_LE(use.peakKb, 1500u * 1024) << "peak resident size";

  // Recordings closed for a full disk stay while orva runs: not the guard's order.
  ExpectDeletedInOrderRecorded([&](const FootageOrder::Seen& s) {
    return cell.storage == Storage::kFull && s.writtenNs / 1000000000 >= int64_t{strikeAt} - 2 &&
           s.writtenNs / 1000000000 <= int64_t{recoverAt} + 2;
  });
  const std::vector<LiveRecording> recs = ReadLiveRecordings(hostileFolder);
  const std::vector<LiveRecording> good = ReadLiveRecordings(healthyFolder);
  size_t damageBoxes = 0, clockBoxes = 0;
  for (const std::string& b : boxes) {
    damageBoxes += b.rfind("Damaged data from a DVR", 0) == 0;
    clockBoxes += b.rfind("A DVR's clock was set", 0) == 0;
  }
  EXPECT_EQ(damageBoxes, 0u) << "told as damage";

  if (guard) {
    EXPECT_EQ(told.find("DVR healthy"), std::string::npos) << "the healthy DVR was told";
    const int64_t late = d.shift;
    auto real = [&](uint32_t s) { return RealSecond(s, late, 0); };
    EXPECT_EQ(clockBoxes, 1u) << "the clock set is not told once";
    CheckHostileRecordings(hostileFolder, recs, recFrom - 10, recTo + 5, recTo - recFrom, real);
    // Older footage of every DVR went first: each lost one recorded before
    // the jump; none of the hostile DVR's new recordings (made after the
    // jump; their side files start at its new clock) is deleted.
    std::map<std::string, int64_t> sideStart;
    for (const LiveRecording& r : recs) sideStart[r.rvw] = r.sideStart;
    std::set<std::string> olderDeleted;
    int newKept = 0;
    std::string seen;
    for (const auto& [path, s] : footage.All()) {
      const std::string folder = fs::path(path).parent_path().string();
      seen += " " + fs::path(path).filename().string() + "@" + std::to_string(s.firstSeen) + (s.gone ? "(deleted)" : "");
      if (s.gone && s.writtenNs / 1000000000 < int64_t{spoiltAt}) olderDeleted.insert(folder);
      if (folder != hostileFolder) continue;
      if (s.gone) {
        EXPECT_LT(s.firstSeen, int64_t{spoiltAt} + 2) << "the hostile DVR's new recording " << path << " was deleted";
      } else if (auto it = sideStart.find(path); it != sideStart.end() && std::llabs(it->second - s.firstSeen) > 600) {
        ++newKept;
      }
    }
    SCOPED_TRACE("recordings seen:" + seen);
    EXPECT_EQ(olderDeleted.size(), 2u) << "older footage of every DVR does not go first";
    EXPECT_GE(newKept, 2) << "the hostile DVR's new recordings are not there";
    // What is left of each DVR is whole from its first second on: the guard
    // took the recordings recorded first, nothing between.
    for (const auto* which : {&recs, &good}) {
      const bool isHostile = which == &recs;
      auto map = [&](uint32_t s) { return isHostile ? real(s) : s; };
      uint32_t from = UINT32_MAX;
      for (const LiveRecording& r : *which)
        if (r.any) from = std::min(from, map(r.first));
      ASSERT_NE(from, UINT32_MAX) << (isHostile ? "the hostile" : "the healthy") << " DVR has nothing left";
      int channel = -1;
      const uint32_t gap = LargestGap(*which, from + 1, recTo - 3, map, &channel);
      EXPECT_LE(gap, 3u) << (isHostile ? "the hostile" : "the healthy") << " DVR's channel " << channel
                         << " lost seconds beside what the guard deleted";
    }
    std::printf("%s: the clock set at %u, the disk filled at %u; %s\n", cellName.c_str(), spoiltAt, filledAt,
                footage.Summary().c_str());
    return;
  }

  // A slow line during a storage fault.
  EXPECT_EQ(clockBoxes, 0u) << "a backlog or a storage fault followed as a clock set";
  const char* says = cell.storage == Storage::kFull ? "The record disk is full" : "is gone: it was taken away";
  EXPECT_NE(told.find(says), std::string::npos) << "the storage fault is not told as \"" << says << "\"";
  for (const char* blame : {"far from the stream's", "no pictures to record", "nothing of it was recorded",
                            "nothing of them was recorded", "stopped sending"})
    EXPECT_EQ(told.find(blame), std::string::npos) << "a box blames the DVRs (\"" << blame << "\")";
  CheckHostileRecordings(hostileFolder, recs, recFrom - 10, recTo + 5, recTo - recFrom,
                         [](uint32_t s) { return s; });
  // Every second recorded but for the fault: a gap of more than 3 s lies
  // within it (from 4 s before it; the hostile DVR's from 4 s before its
  // line slowed, as its seconds lag) up to 22 s after the disk took writes
  // again. What the line held back drains after the disk is back: recorded.
  for (const auto* which : {&recs, &good}) {
    const bool isHostile = which == &recs;
    std::map<int, std::set<uint32_t>> seconds;
    for (const LiveRecording& r : *which)
      for (const auto& [ch, s] : r.video) seconds[ch].insert(s.begin(), s.end());
    EXPECT_EQ(seconds.size(), 4u) << "not every camera recorded";
    for (auto& [ch, s] : seconds) {
      s.insert(recFrom + 3);
      s.insert(recTo - 3);
      for (auto it = s.lower_bound(recFrom + 3); it != s.end() && *it < recTo - 3; ++it) {
        const int64_t a = *it, b = *std::next(it);
        if (b - a - 1 <= 3) continue;
        const int64_t earliest = (isHostile ? int64_t{slowAt} : int64_t{strikeAt}) - 4;
        EXPECT_TRUE(a >= earliest && b <= int64_t{recoverAt} + 22)
            << (isHostile ? "the hostile" : "the healthy") << " DVR's channel " << ch << ": seconds " << a + 1 << "-"
            << b - 1 << " are not recorded; the line slowed at " << slowAt << ", the disk failed " << strikeAt
            << "-" << recoverAt;
      }
    }
  }
  std::printf("%s: the line slowed at %u, the disk failed %u-%u; %s\n", cellName.c_str(), slowAt, strikeAt, recoverAt,
              footage.Summary().c_str());
}

INSTANTIATE_TEST_SUITE_P(Table, LiveOnDisk, ::testing::ValuesIn(kDiskCells), DiskCellName);

// Fleets of DVRs recorded, some of them hostile (a mode of the table each)
// from the middle of the recording on: every second of each healthy DVR is
// recorded in one recording and no healthy DVR is told; each hostile one is
// told once with its true reason (a stall or mute as no damage), names no
// recording outside the real time and stays within what its cameras send;
// orva's memory and processor time stay bounded and SIGTERM ends it with 0.
class LiveFleet : public LiveTable {
 protected:
  struct Plan {
    int dvrs = 8;
    std::vector<std::string> hostile;  // the modes of the first DVRs, by name
    // The group holds each DVR's first camera only (the wall of 64 a user
    // makes of 64 DVRs); else all of their cameras.
    bool firstCameras = false;
    std::chrono::seconds before{8}, spoilt{20}, after{5};
    uint64_t peakKb = 1500u * 1024;  // orva's resident size at most
    double cores = 1.5;              // orva's processor seconds a second at most
  };
  void RunFleet(const Plan& plan);
};

void LiveFleet::RunFleet(const Plan& plan) {
  const int hostiles = static_cast<int>(plan.hostile.size());
  std::vector<const Mode*> modes;
  for (const std::string& name : plan.hostile) {
    const Mode* m = std::find_if(std::begin(kModes), std::end(kModes), [&](const Mode& x) { return name == x.name; });
    ASSERT_NE(m, std::end(kModes)) << name;
    modes.push_back(m);
  }
  auto nameOf = [&](int i) { return (i < hostiles ? "DVR hostile " : "DVR healthy ") + std::to_string(i + 1); };
  std::vector<std::unique_ptr<LiveDvr>> dvrs;
  std::vector<std::string> folders;
  std::string why;
  for (int i = 0; i < plan.dvrs; ++i) {
    dvrs.push_back(std::make_unique<LiveDvr>());
    ASSERT_TRUE(dvrs.back()->Start(&why, i < hostiles, i < hostiles ? modes[i]->sim : std::vector<std::string>{}))
        << why;
    ASSERT_GE(profile.AddDvr(nameOf(i), "127.0.0.1", dvrs.back()->Port(), "admin", "", 4), 0);
    // The first DVR of the address has the address's folder, the others their port's.
    folders.push_back(root + (i == 0 ? "/127.0.0.1" : "/127.0.0.1_" + std::to_string(dvrs.back()->Port())));
  }
  ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
  watched = folders;
  if (plan.firstCameras) {
    CTAVQELSetting store;
    for (int p = 0; p < plan.dvrs; ++p)
      store.SetValue(SETTING_GROUP_MEMBER, store.GetValue(SETTING_DVR_NUMBER, 0, p, nullptr), 0, u"1");
  }
  profile.SetAutoConnect(1);
  const auto began = std::chrono::steady_clock::now();
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  if (plan.firstCameras) {
    // Every tile of the wall of 64 shows its DVR's first camera.
    const int side = 8;
    int showing = 0;
    const bool all = WaitFor([&] {
      const QImage s = x.Grab();
      if (s.size() != QSize(W, H)) return false;
      showing = 0;
      for (int t = 0; t < side * side; ++t) showing += Near(s.pixel(CellPoint(t, side)), h264gen::ChannelColour(1));
      return showing == std::min(plan.dvrs, side * side);
    }, 240s);
    ASSERT_TRUE(all) << "live video in " << showing << " of the wall's tiles";
  } else {
    // The first DVR's first tile, whichever wall the group gets.
    ASSERT_TRUE(WaitFor([&] {
      const QImage s = x.Grab();
      if (s.size() != QSize(W, H)) return false;
      for (int side : {3, 4, 5, 6, 8})
        if (Near(s.pixel(CellPoint(0, side)), h264gen::ChannelColour(1))) return true;
      return false;
    }, 90s)) << "no live video";
  }
  const double startedIn = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  x.XdoTool({"mousemove", "--sync", "5", "5"});
  normalRec = RecLook();
  ASSERT_TRUE(ToggleRec(true)) << "record all does not take";
  // Every DVR recording (connected and streaming) before the span counts.
  ASSERT_TRUE(WaitFor([&] {
    AnswerBoxes();
    for (const std::string& f : folders) {
      std::error_code ec;
      if (fs::is_empty(f, ec) || ec) return false;
    }
    return true;
  }, 120s)) << "not every DVR records";
  const uint32_t recFrom = Now();
  Run(plan.before);
  for (int i = 0; i < hostiles; ++i) ASSERT_TRUE(dvrs[i]->Spoil(modes[i]->rule));
  const uint32_t spoiltAt = Now();
  Run(plan.spoilt);
  // A clock set stays set; the rest ends.
  for (int i = 0; i < hostiles; ++i) {
    if (modes[i]->kind != Kind::kClock) {
      ASSERT_TRUE(dvrs[i]->Spoil("pass"));
    }
  }
  const uint32_t healedAt = Now();
  Run(plan.after);
  const auto [recTo, use, lived, told] = EndRecAndOrva(began);
  SCOPED_TRACE("boxes shown:\n" + told);
  ExpectDeletedInOrderRecorded();
  EXPECT_LE(use.peakKb, plan.peakKb) << "peak resident size";
  EXPECT_LE(use.cpuSeconds, plan.cores * lived) << "processor seconds in " << lived << " s";

  // The healthy DVRs: every second from REC on to REC off, in one recording;
  // the seconds each kept of its channels' fewest.
  const uint32_t from = recFrom + 3, to = recTo - 3;
  int fewest = to - from + 1;
  for (int i = hostiles; i < plan.dvrs; ++i) {
    SCOPED_TRACE(nameOf(i));
    const std::vector<LiveRecording> good = ReadLiveRecordings(folders[i]);
    ASSERT_FALSE(good.empty()) << "nothing recorded";
    int channel = -1;
    EXPECT_LE(LargestGap(good, from, to, [](uint32_t s) { return s; }, &channel), 2u)
        << "channel " << channel << " lost seconds";
    EXPECT_EQ(good.size(), 1u) << "its recording was cut";
    EXPECT_EQ(told.find(nameOf(i) + " ("), std::string::npos) << "told";
    // REC records every camera, those off the wall too.
    std::set<int> cameras;
    for (const LiveRecording& r : good)
      for (const auto& [ch, seconds] : r.video) cameras.insert(ch);
    EXPECT_EQ(cameras.size(), 4u) << "not every camera recorded";
    for (int ch = 0; ch < 4; ++ch) {
      int kept = 0;
      for (const LiveRecording& r : good)
        if (auto it = r.video.find(ch); it != r.video.end())
          kept += static_cast<int>(std::count_if(it->second.begin(), it->second.end(),
                                                 [&](uint32_t s) { return s >= from && s <= to; }));
      fewest = std::min(fewest, kept);
    }
  }

  // The hostile DVRs: each told once, with its reason; its recordings true
  // to the real time and to what its cameras send.
  size_t damageBoxes = 0;
  for (const std::string& b : boxes) damageBoxes += b.rfind("Damaged data from a DVR", 0) == 0;
  for (int i = 0; i < hostiles; ++i) {
    const Mode& mode = *modes[i];
    SCOPED_TRACE(nameOf(i) + ": " + mode.name);
    const std::string line = nameOf(i) + " (127.0.0.1): ";
    auto lineAt = [&](size_t at) { return at == std::string::npos ? "" : told.substr(at, told.find('\n', at) - at); };
    size_t lines = 0;
    std::string itsLine;
    for (size_t at = told.find(line); at != std::string::npos; at = told.find(line, at + 1), ++lines)
      itsLine = lineAt(at);
    if (mode.told) {
      EXPECT_EQ(lines, 1u) << "not told once";
      EXPECT_NE(itsLine.find(mode.told), std::string::npos) << "told as: " << itsLine;
    } else if (mode.kind == Kind::kClock) {
      EXPECT_EQ(lines, 1u) << "the clock set is not told once";
      EXPECT_NE(itsLine.find(": from "), std::string::npos) << "told as: " << itsLine;
    } else {
      EXPECT_EQ(lines, 0u) << "a stall or mute told as damage: " << itsLine;
    }
    // The record-stop box names a DVR of which nothing was recorded for the
    // quiet time by its folder: a mute one as sending no pictures, a damaged
    // one never so.
    const std::string quietLine = lineAt(told.find(nameOf(i) + " (" + folders[i] + ") is connected"));
    if (mode.kind == Kind::kMute && plan.spoilt >= std::chrono::seconds(kRecordQuietSeconds + 10)) {
      EXPECT_NE(quietLine.find("it sends no pictures to record"), std::string::npos)
          << "a mute DVR not told as recording nothing: " << quietLine;
    } else if (mode.kind != Kind::kMute && mode.kind != Kind::kStall) {
      EXPECT_EQ(quietLine.find("it sends no pictures"), std::string::npos)
          << "a DVR whose pictures were left out told as sending none";
    }
    const std::vector<LiveRecording> recs = ReadLiveRecordings(folders[i]);
    const int64_t late = mode.kind == Kind::kClock ? mode.shift : 0;
    auto real = [&](uint32_t s) { return RealSecond(s, late, 0); };
    CheckHostileRecordings(folders[i], recs, recFrom - 10, recTo + 5, recTo - recFrom, real);
    int channel = -1;
    const uint32_t gap = LargestGap(recs, from, to, real, &channel);
    uint32_t lastSecond = 0;
    for (const LiveRecording& r : recs) lastSecond = std::max(lastSecond, real(r.last));
    std::printf("%s (%s): %zu recording(s), largest gap %u s, last second %d s from REC off\n", nameOf(i).c_str(),
                mode.name, recs.size(), gap, static_cast<int>(int64_t{lastSecond} - recTo));
    // Once its link is sound again (a stall's made again), it is recorded again.
    EXPECT_GT(lastSecond, healedAt + 2) << "not recorded again after the link healed";
    if (mode.kind == Kind::kStall) {
      // The link is lost and made again: the quiet time and the new login cost.
    } else if (mode.wholeStream) {
      EXPECT_LE(gap, healedAt - spoiltAt + 3) << "channel " << channel << " lost seconds";
    } else {
      EXPECT_LE(gap, 3u) << "channel " << channel << " lost seconds";
    }
    if (mode.kind == Kind::kClock) {
      EXPECT_EQ(recs.size(), 2u) << "not one recording before and one after the jump";
      if (recs.size() == 2) {
        // The old time's, named at REC on; the new time's.
        const bool oldFirst = std::llabs(recs[0].sideStart - int64_t{recFrom}) < 600;
        const LiveRecording& before = recs[oldFirst ? 0 : 1];
        const LiveRecording& after = recs[oldFirst ? 1 : 0];
        EXPECT_LE(int64_t{before.last}, int64_t{spoiltAt} + 2) << "the old recording goes on past the jump";
        EXPECT_LE(std::llabs(after.sideStart - (int64_t{spoiltAt} + mode.shift)), 8)
            << "the new recording is not named after the new time";
      }
    } else if (mode.kind != Kind::kStall) {
      EXPECT_EQ(recs.size(), 1u) << "the recording was cut";
    }
  }
  EXPECT_LE(damageBoxes, static_cast<size_t>(hostiles)) << "damage told more than once a DVR";
  std::printf("fleet of %d DVRs (%d hostile): live in %.0f s, orva lived %.0f s, processor %.1f s (%.2f a second), "
              "peak resident %llu MB; REC %u s, every healthy DVR kept at least %d of %u seconds a channel; "
              "%zu box(es)\n",
              plan.dvrs, hostiles, startedIn, lived, use.cpuSeconds, use.cpuSeconds / lived,
              static_cast<unsigned long long>(use.peakKb / 1024), recTo - recFrom, fewest, to - from + 1,
              boxes.size());
  std::printf("boxes shown:\n%s", told.c_str());
}

TEST_F(LiveFleet, EightDvrsTwoOfThemHostileKeepEveryHealthySecond) {
  RunFleet({.dvrs = 8, .hostile = {"Flip1In500", "RunawayClock"}});
}

// Heavy: 64 simulators and orva recording 256 channels take more time and
// processor cores than a CI cell has; the sample leaves it out.
TEST_F(LiveFleet, HeavySixtyFourDvrsEightOfThemHostileKeepEveryHealthySecond) {
  RunFleet({.dvrs = 64,
            .hostile = {"Flip1In500", "LengthUp2MB", "RunawayClock", "ClockBackAnHour", "FourAtFFFFFFFF",
                        "LoopingOnePicture", "Stall", "Mute"},
            .firstCameras = true,
            .before = 10s,
            .spoilt = 40s,
            .after = 15s,
            .cores = 4});
}

}  // namespace
}  // namespace orva::testing
