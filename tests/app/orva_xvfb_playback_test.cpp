// The real orva on a private X server: playback by time from the toolbar, a
// day and hour the simulator serves, the hour double-clicked, the tiles of
// the playback dialog painted from the DVR's recordings, and its backup dialog.
#include <signal.h>

#include <sys/wait.h>

#include <gtest/gtest.h>

#include <QDate>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "app/playback/backup_dialog.h"
#include "app/playback/playback_lists.h"
#include "core/protocol/packet.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/playback_files.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/recording_reader.h"
#include "tests/app/support/x_clipboard.h"
#include "tests/app/support/x_session.h"
#include "tests/standins/dvrsim/sim_media.h"
#include "tests/standins/h264gen/h264gen.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

class OrvaPlaybackOnX : public OrvaOnXTest {
 protected:
  void SetUp() override {
    OrvaOnXTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(profile.AddDvr("DVR Simulator", "127.0.0.1", dvr.sim.Port(), "admin", "", 16), 0);
    // Today on the DVR's clock: one recorded hour.
    const QDate today = QDate::currentDate();
    const auto midnight = static_cast<uint32_t>(MakeDvrTime(today.year(), today.month(), today.day()));
    dvr.session->SetRecordDays(1u << (today.day() - 1));
    dvr.session->SetDayFile(today.year(), today.month(), today.day(), DayFile(midnight, {9}));
  }
  void Click(int px, int py, int times = 1) {
    x.XdoTool({"mousemove", "--sync", std::to_string(px), std::to_string(py), "click", "--repeat",
               std::to_string(times), "--delay", "80", "1"});
  }
  // Tiles of the dialog's 4 x 4 video showing their channel's colour.
  int TilesPainted(QPoint dialog) {
    const QImage screen = x.Grab();
    const QPoint video = dialog + QPoint(282, 40);
    int n = 0;
    for (int t = 0; t < 16; ++t) {
      const QPoint p = video + QPoint(static_cast<int>((t % 4) * 180 + 180 * 0.92), static_cast<int>((t / 4) * 120 + 120 * 0.45));
      if (screen.rect().contains(p)) n += Near(screen.pixel(p), h264gen::ChannelColour(t + 1)) ? 1 : 0;
    }
    return n;
  }

  // orva started (with the OpenGL or the GDI surfaces), playback by time from
  // the tool row, the DVR picked and the listed hour double-clicked until the
  // 16 tiles show their channels. The dialog's place into dialog. With a
  // trace file, orva traces into it.
  void StartAndPlay(bool gdi, QPoint* dialog, const std::string& traceFile = {}, bool byEvent = false) {
    const char* title = byEvent ? kEventTitle : kTitle;
    const int tool = byEvent ? 6 : 5;
    {
      std::optional<ScopedEnv> force, trace;
      if (gdi) force.emplace("ORVA_FORCE_GDI", "1");
      const std::string program = std::string(ORVA_BIN_DIR) + "/orva";
      if (traceFile.empty()) {
        orva = x.Spawn(program, {});
      } else {
        trace.emplace("ORVA_TRACE", "1");
        orva = x.Spawn("sh", {"-c", "exec \"$0\" 2>\"$1\"", program, traceFile});
      }
    }
    ASSERT_GT(orva, 0);
    const std::string mode = gdi ? "QEL V1.15 DC Mode" : "QEL V1.15 DX Mode";
    ASSERT_TRUE(WindowNamed("QEL V1.15", 60s)) << "no main window";
    std::string out;
    ASSERT_TRUE(x.XdoTool({"search", "--name", mode}, &out) == 0 && !out.empty()) << "not in " << mode;

    // The tool row's playback button.
    ASSERT_TRUE(WaitFor([&] {
      if (WindowAt(title, dialog)) return true;
      Click(W - 636 + 46 * tool + 23, H - 76 + 23);
      return false;
    }, 40s)) << "no playback dialog";

    // The DVR from the drop-down, then the listed hour double-clicked until the
    // tiles show their channels (the dialog's place is read anew each time).
    bool picked = false;
    const bool painted = WaitFor([&] {
      if (!WindowAt(title, dialog)) return false;
      if (!picked) {
        const QPoint combo = *dialog + QPoint(10 + 60, 10 + 12);
        Click(combo.x(), combo.y());
        std::this_thread::sleep_for(400ms);
        x.XdoTool({"key", "Down", "Return"});
        picked = WaitFor([&] { return !dvr.Logged(0x5959).empty(); }, 5s);
        return false;
      }
      const QPoint firstHour = *dialog + QPoint(10 + 100, 245 + 26);
      Click(firstHour.x(), firstHour.y(), 2);
      return WaitFor([&] { return TilesPainted(*dialog) >= 12; }, 3s);
    }, 60s);
    ASSERT_TRUE(picked) << "the DVR was not selected";
    ASSERT_TRUE(painted) << "the playback tiles do not show their channels";
  }

  // The channel (1 to 16) whose colour is closest to the pixel.
  static int ChannelOf(QRgb p) {
    int best = 0, bestDistance = 0;
    for (int c = 1; c <= 16; ++c) {
      const h264gen::Rgb k = h264gen::ChannelColour(c);
      const int d = (qRed(p) - k.r) * (qRed(p) - k.r) + (qGreen(p) - k.g) * (qGreen(p) - k.g) +
                    (qBlue(p) - k.b) * (qBlue(p) - k.b);
      if (best == 0 || d < bestDistance) best = c, bestDistance = d;
    }
    return bestDistance < 40 * 40 ? best : 0;
  }

  // Each of the 16 tiles, double-clicked a little above the lowest row where
  // the screen shows it, fills the picture; a double click goes back to 16.
  void DoubleClickTheLowerEdgeOfEachTile(QPoint dialog) {
    const QPoint video = dialog + QPoint(282, 40);
    auto in = [&](QPoint p) { return video + p; };
    for (int t = 0; t < 16; ++t) {
      SCOPED_TRACE("channel " + std::to_string(t + 1));
      // Three columns of the tile (the picture's sweeping bar hides at most
      // one), from its row's top to well below its bottom.
      const int left = (t % 4) * 180, top = (t / 4) * 120;
      int lowest = -1, column = 0;
      ASSERT_TRUE(WaitFor([&] {
        const QImage screen = x.Grab();
        lowest = -1;
        for (int cx : {left + 60, left + 110, left + 160})
          for (int y = top; y < std::min(top + 180, 505); ++y)
            if (y > lowest && ChannelOf(screen.pixel(in(QPoint(cx, y)))) == t + 1) lowest = y, column = cx;
        return lowest >= 0;
      }, 5s)) << "the tile is not on the screen";
      const QPoint edge = in(QPoint(column, lowest - 3));
      const QPoint probes[] = {{150, 150}, {570, 150}, {360, 330}, {150, 400}, {570, 400}};
      // The channel that fills the picture (0: none, the tiles still show).
      auto alone = [&] {
        const QImage screen = x.Grab();
        int counts[17] = {};
        for (QPoint p : probes) ++counts[ChannelOf(screen.pixel(in(p)))];
        for (int c = 1; c <= 16; ++c)
          if (counts[c] >= 4) return c;
        return 0;
      };
      // A double click that a loaded machine split into two clicks changes
      // nothing and is given again; one that enlarges a tile is judged.
      int shown = 0;
      for (int attempt = 0; attempt < 3 && shown == 0; ++attempt) {
        Click(edge.x(), edge.y(), 2);
        WaitFor([&] { return (shown = alone()) != 0; }, 4s);
      }
      EXPECT_EQ(shown, t + 1) << "a double click at " << column << "," << lowest - 3 << " of the video window";
      const QPoint middle = in(QPoint(360, 240));
      bool back = false;
      for (int attempt = 0; attempt < 3 && !back; ++attempt) {
        Click(middle.x(), middle.y(), 2);
        back = WaitFor([&] { return TilesPainted(dialog) >= 12; }, 4s);
      }
      ASSERT_TRUE(back) << "the 16 tiles did not come back";
    }
  }

  // Clicks into an edit, selects what it holds and types the text over it.
  void TypeInto(QPoint p, const std::string& text) {
    Click(p.x(), p.y());
    x.XdoTool({"key", "ctrl+a"});
    x.XdoTool({"type", "--delay", "30", text});
  }
  static std::string ReadFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static std::string Tail(const std::string& text, size_t n) {
    return text.size() > n ? text.substr(text.size() - n) : text;
  }

  // Whether the video shows moving pictures: two grabs of it apart differ.
  bool VideoMoves(QPoint dialog) {
    const QRect video(dialog + QPoint(282, 40), QSize(720, 480));
    const QImage a = x.Grab(video.x(), video.y(), video.width(), video.height());
    std::this_thread::sleep_for(400ms);
    const QImage b = x.Grab(video.x(), video.y(), video.width(), video.height());
    return !a.isNull() && a != b;
  }
  // The shown windows captioned "Error".
  std::vector<std::string> ErrorBoxes() {
    std::vector<std::string> ids;
    std::string out;
    if (x.XdoTool({"search", "--onlyvisible", "--name", "^Error$"}, &out) != 0) return ids;
    std::istringstream lines(out);
    for (std::string id; std::getline(lines, id);)
      if (!id.empty()) ids.push_back(id);
    return ids;
  }
  // Once n boxes captioned "Error" show, reads each and closes it. Of two
  // boxes only the one on top takes Return (the one below it still copies
  // its text): each is tried until none is left.
  std::vector<std::string> ReadErrorBoxes(size_t n) {
    std::map<std::string, std::string> texts;
    if (!WaitFor([&] { return ErrorBoxes().size() >= n; }, 30s)) return {};
    WaitFor([&] {
      for (const std::string& id : ErrorBoxes()) {
        if (!texts.count(id)) texts[id] = CopyBoxText(x, id, 2s);
        x.XdoTool({"windowfocus", "--sync", id});
        x.XdoTool({"key", "Return"});
        const bool closed = WaitFor([&] {
          const auto shown = ErrorBoxes();
          return std::find(shown.begin(), shown.end(), id) == shown.end();
        }, 2s);
        if (closed) break;
      }
      return ErrorBoxes().empty();
    }, 60s);
    std::vector<std::string> out;
    for (const auto& [id, text] : texts) out.push_back(text);
    return out;
  }

  static constexpr const char* kTitle = "Playback by time";
  static constexpr const char* kEventTitle = "Playback by event";

  ShellProfile profile;
  SimDvr dvr;
};

TEST_F(OrvaPlaybackOnX, PlaybackByTimeFromTheToolbar) {
  QPoint dialog;
  StartAndPlay(false, &dialog);
  if (HasFatalFailure()) return;
  // The play asked for 09:00 of the day.
  const QDate today = QDate::currentDate();
  bool playFromNine = false;
  for (const auto& c : dvr.Logged(cmd::TA_CMDPKG_PLAYCTRL))
    if (c.payload.size() >= 12)
      playFromNine |= GetLe32(c.payload.data() + 4) ==
                      static_cast<uint32_t>(MakeDvrTime(today.year(), today.month(), today.day(), 9));
  EXPECT_TRUE(playFromNine);

  // Double clicks land on the tile the screen shows there.
  poll = 100ms;
  DoubleClickTheLowerEdgeOfEachTile(dialog);

  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

TEST_F(OrvaPlaybackOnX, DoubleClicksLandOnTheShownTileWithGdi) {
  QPoint dialog;
  StartAndPlay(true, &dialog);
  if (HasFatalFailure()) return;
  poll = 100ms;
  DoubleClickTheLowerEdgeOfEachTile(dialog);

  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

// After the DVR dropped every link ("Connect error"), a double-click on an
// hour, and on an event, connects again and plays: the DVR is asked to play
// from there and the tiles move again.
TEST_F(OrvaPlaybackOnX, AfterADropADoubleClickPlaysAgain) {
  const QDate today = QDate::currentDate();
  const auto nine = static_cast<uint32_t>(MakeDvrTime(today.year(), today.month(), today.day(), 9));
  dvr.session->SetEventFile(EventBytes(3, 1, nine + 600));
  for (bool byEvent : {false, true}) {
    SCOPED_TRACE(byEvent ? "event" : "hour");
    QPoint dialog;
    StartAndPlay(false, &dialog, {}, byEvent);
    if (HasFatalFailure()) return;
    poll = 100ms;
    dvr.sim.CloseAll();
    const std::vector<std::string> told = ReadErrorBoxes(1);
    ASSERT_EQ(told.size(), 1u);
    EXPECT_NE(told[0].find("Connect error"), std::string::npos) << told[0];
    ASSERT_TRUE(WaitFor([&] { return !VideoMoves(dialog); }, 10s)) << "the pictures go on after the drop";
    const size_t plays = dvr.Logged(cmd::TA_CMDPKG_PLAYCTRL).size();
    const QPoint row = dialog + QPoint(10 + 100, 245 + 26);
    Click(row.x(), row.y(), 2);
    const uint32_t asked = byEvent ? nine + 600 : nine;
    EXPECT_TRUE(WaitFor([&] {
      const auto all = dvr.Logged(cmd::TA_CMDPKG_PLAYCTRL);
      for (size_t i = plays; i < all.size(); ++i)
        if (all[i].payload.size() >= 12 && GetLe32(all[i].payload.data() + 4) == asked) return true;
      return false;
    }, 30s)) << "no play request after the drop";
    // As long as the first play may take to paint: the link is made again.
    EXPECT_TRUE(WaitFor([&] { return TilesPainted(dialog) >= 12 && VideoMoves(dialog); }, 60s))
        << "the tiles do not play";
    kill(orva, SIGTERM);
    EXPECT_EQ(WaitExit(orva, 10s), 0);
  }
}

// The Backup window refuses a typed value that does not exist, naming the
// field, and an end before the start: nothing is asked of the DVR or written.
TEST_F(OrvaPlaybackOnX, BackupRefusesTypedTimesThatDoNotExistAndAnEndBeforeTheStart) {
  const std::string trace = profile.folder() + "/orva-trace.txt";
  const std::string folder = profile.folder() + "/backup";
  QPoint dialog;
  StartAndPlay(false, &dialog, trace);
  if (HasFatalFailure()) return;
  poll = 100ms;
  QPoint backup;
  ASSERT_TRUE(WaitFor([&] {
    if (WindowAt("^Backup$", &backup)) return true;
    Click(dialog.x() + 60, dialog.y() + 600 - 26);  // the dialog's backup button
    return false;
  }, 20s)) << "no backup dialog";
  std::string backupId;
  ASSERT_TRUE(WaitFor([&] { return FindWindow("^Backup$", &backupId, &backup); }, 10s));
  TypeInto(backup + QPoint(104 + 130, 82 + 12), folder);
  // Field i (year, month, day, hour, minute, second) of the start or end row.
  auto field = [&](bool end, int i) {
    static const int kLeft[6] = {104, 178, 232, 286, 340, 394};
    return backup + QPoint(kLeft[i] + (i == 0 ? 25 : 15), (end ? 48 : 14) + 12);
  };
  const QDate today = QDate::currentDate();
  const int shown[2][6] = {{today.year(), today.month(), today.day(), 0, 0, 0},
                           {today.year(), today.month(), today.day(), 23, 59, 59}};
  struct Typed {
    bool end;
    int field, value;
  };
  const struct {
    std::vector<Typed> typed;
    std::string told;
  } rows[] = {
      {{{false, 0, 2026}, {false, 1, 11}, {false, 2, 31}}, "Start Time : There is no 31 November."},
      {{{false, 0, 2027}, {false, 1, 2}, {false, 2, 29}}, "Start Time : There is no 29 February in 2027."},
      {{{false, 1, 13}}, "Start Time : There is no month 13: months run from 1 to 12."},
      {{{true, 3, 24}}, "End Time : There is no hour 24: hours run from 0 to 23."},
      {{{true, 4, 60}}, "End Time : There is no minute 60: minutes run from 0 to 59."},
      {{{false, 4, 5}, {true, 3, 0}, {true, 4, 0}},
       "The end time must be later than the start time: this range holds no recording time. Nothing was written."},
  };
  const QPoint start = backup + QPoint(372 + 48, 214 + 14);
  for (const auto& r : rows) {
    SCOPED_TRACE(r.told);
    for (const Typed& t : r.typed) TypeInto(field(t.end, t.field), std::to_string(t.value));
    Click(start.x(), start.y());
    std::string id;
    ASSERT_TRUE(WaitFor([&] { return !(id = ShownWindow("^Error$")).empty(); }, 20s)) << "no message box";
    EXPECT_TRUE(WaitFor([&] { return ReadFile(trace).find("box " + r.told + " / Error\n") != std::string::npos; }, 10s))
        << ReadFile(trace);
    x.XdoTool({"windowfocus", "--sync", id});
    x.XdoTool({"key", "Return"});
    EXPECT_TRUE(WaitFor([&] { return ShownWindow("^Error$").empty(); }, 10s)) << "the box stayed";
    for (const Typed& t : r.typed) TypeInto(field(t.end, t.field), std::to_string(shown[t.end][t.field]));
  }
  EXPECT_TRUE(dvr.Logged(cmd::TA_CMDPKG_QUERYBACKUPSIZE).empty());
  EXPECT_TRUE(dvr.Logged(cmd::TA_CMDPKG_BACKUPSTART).empty());
  bool anyRecording = false;
  if (std::filesystem::exists(folder))
    for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
      anyRecording |= e.path().extension() == ".rvw";
  EXPECT_FALSE(anyRecording);

  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

// A second DVR of 4 small channels at 5 pictures a second whose backups send 180
// seconds of recording a wall second: a two-hour backup lasts some 40 s and
// writes some tens of megabytes.
class OrvaBackupOnX : public OrvaPlaybackOnX {
 protected:
  void SetUp() override {
    OrvaPlaybackOnX::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_EQ(profile.AddDvr("Small", "127.0.0.1", small.sim.Port(), "admin", "", 4), 0);
    dvrsim::MediaOptions media;
    media.backupRate = 180;
    dvrsim::RegisterMediaHandlers(small.sim, media);
  }
  // orva with playback by time open on the small DVR and its backup dialog shown.
  void OpenBackup(QPoint* dialog, QPoint* backup) {
    {
      // orva traces into trace_: the boxes it shows, among all.
      ScopedEnv traceOn("ORVA_TRACE", "1");
      orva = x.Spawn("sh", {"-c", "exec \"$0\" 2>\"$1\"", std::string(ORVA_BIN_DIR) + "/orva", trace_});
    }
    ASSERT_GT(orva, 0);
    ASSERT_TRUE(WaitFor([&] {
      if (WindowAt(kTitle, dialog)) return true;
      Click(W - 636 + 46 * 5 + 23, H - 76 + 23);
      return false;
    }, 60s)) << "no playback dialog";
    // The second DVR of the drop-down, until its settings were read.
    ASSERT_TRUE(WaitFor([&] {
      if (!WindowAt(kTitle, dialog)) return false;
      Click(dialog->x() + 70, dialog->y() + 22);
      std::this_thread::sleep_for(400ms);
      x.XdoTool({"key", "Down", "Down", "Return"});
      return WaitFor([&] { return !small.Logged(cmd::TA_CMDPKG_SETSTREAMMODE).empty(); }, 5s);
    }, 60s)) << "the small DVR was not selected";
    std::string id;
    ASSERT_TRUE(WaitFor([&] {
      if (FindWindow("^Backup$", &id, backup)) return true;
      Click(dialog->x() + 60, dialog->y() + 600 - 26);  // the dialog's backup button
      return false;
    }, 30s)) << "no backup dialog";
  }
  // What an edit of the dialog holds, copied to the clipboard.
  std::string EditText(QPoint p) {
    std::string text;
    WaitFor([&] {
      Click(p.x(), p.y());
      x.XdoTool({"key", "ctrl+a", "ctrl+c"});
      text = ReadClipboard(x.Display(), 2s);
      return !text.empty();
    }, 20s);
    return text;
  }
  // The progress bar's value as the grab shows it: the filled share of its
  // inside, in percent; -1 when the bar is not on the screen.
  static int BarValue(const QImage& screen, QPoint backup) {
    const QRect bar(backup + QPoint(12, 164), QSize(456, 22));
    if (!screen.rect().contains(bar)) return -1;
    // The chunk: the highlight's blue, on a row near the bar's top.
    const int y = bar.top() + 5;
    int filled = 0;
    for (int px = bar.left() + 2; px < bar.right() - 1; ++px) {
      const QRgb c = screen.pixel(px, y);
      filled += qBlue(c) > qRed(c) + 60 ? 1 : 0;
    }
    return static_cast<int>(std::lround(filled * 100.0 / (bar.width() - 4)));
  }
  static std::vector<std::string> Recordings(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(folder, ec))
      if (e.path().extension() == ".rvw") out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // The shown windows captioned "Backup": the 480 x 256 Backup window (true) or a box over it.
  std::vector<std::pair<std::string, bool>> BackupWindows() {
    std::vector<std::pair<std::string, bool>> out;
    std::string found;
    if (x.XdoTool({"search", "--onlyvisible", "--name", "^Backup$"}, &found) != 0) return out;
    std::istringstream ids(found);
    for (std::string id; std::getline(ids, id);) {
      std::string geometry;
      if (x.XdoTool({"getwindowgeometry", id}, &geometry) == 0)
        out.emplace_back(id, geometry.find("480x256") != std::string::npos);
    }
    return out;
  }
  // A box captioned "Backup"; its id, or empty.
  std::string BackupBox() {
    for (const auto& [id, window] : BackupWindows())
      if (!window) return id;
    return {};
  }
  bool BackupWindowShown() {
    for (const auto& [id, window] : BackupWindows())
      if (window) return true;
    return false;
  }
  // The video records of the files: pictures per second, over all channels.
  static std::map<uint32_t, int> PicturesPerSecond(const std::vector<std::string>& files) {
    std::map<uint32_t, int> out;
    for (const auto& f : files)
      for (const auto& v : reader::ReadVideoRecords(f)) ++out[v.second];
    return out;
  }
  // Types start and end of the range: today 09:00:00 to 11:00:00, or from
  // and to other whole hours.
  void TypeRange(QPoint backup, const char* from = "9", const char* to = "11") {
    TypeInto(backup + QPoint(286 + 15, 14 + 12), from);
    TypeInto(backup + QPoint(286 + 15, 48 + 12), to);
    TypeInto(backup + QPoint(340 + 15, 48 + 12), "0");
    TypeInto(backup + QPoint(394 + 15, 48 + 12), "0");
  }
  // The backup of the typed range into folder started, until it wrote two files.
  void StartBackupInto(const std::string& folder, const char* from = "9", const char* to = "11") {
    QPoint dialog, backup;
    OpenBackup(&dialog, &backup);
    if (HasFatalFailure()) return;
    poll = 100ms;
    TypeInto(backup + QPoint(104 + 130, 82 + 12), folder);
    TypeRange(backup, from, to);
    const QPoint startButton = backup + QPoint(372 + 48, 214 + 14);
    Click(startButton.x(), startButton.y());
    ASSERT_TRUE(WaitFor([&] { return Recordings(folder).size() >= 2; }, 60s));
  }

  SimDvr small{dvrsim::SimConfig{.channels = 4, .fps = 5, .width = 176, .height = 144}};
  const std::string trace_ = profile.folder() + "/orva-trace.txt";
};

// Calculate shows the DVR's answer; the bar follows the files written and
// reads 100 only at the end; a stopped backup keeps its bar and says what it kept.
TEST_F(OrvaBackupOnX, DataSizeIsTheDvrsAnswerAndTheBarFollowsTheFilesWritten) {
  QPoint dialog, backup;
  OpenBackup(&dialog, &backup);
  if (HasFatalFailure()) return;
  poll = 100ms;
  const QDate today = QDate::currentDate();
  const auto start = static_cast<uint32_t>(MakeDvrTime(today.year(), today.month(), today.day(), 9));
  const auto end = static_cast<uint32_t>(MakeDvrTime(today.year(), today.month(), today.day(), 11));
  // The defaults: the picked day (today) from its first to its last second.
  EXPECT_EQ(EditText(backup + QPoint(286 + 15, 14 + 12)), "0");
  EXPECT_EQ(EditText(backup + QPoint(286 + 15, 48 + 12)), "23");
  EXPECT_EQ(EditText(backup + QPoint(394 + 15, 48 + 12)), "59");

  const std::string folder = profile.folder() + "/backup";
  TypeInto(backup + QPoint(104 + 130, 82 + 12), folder);
  TypeRange(backup);

  // Calculate: the query for the range, and its answer shown.
  Click(backup.x() + 264 + 48, backup.y() + 214 + 14);
  ASSERT_TRUE(WaitFor([&] { return !small.Logged(cmd::TA_CMDPKG_QUERYBACKUPSIZE).empty(); }, 20s));
  const auto query = small.Logged(cmd::TA_CMDPKG_QUERYBACKUPSIZE).back();
  ASSERT_EQ(query.payload.size(), 12u);
  // Both typed seconds belong to the range: the DVR is asked up to the one after the end.
  EXPECT_EQ(GetLe32(query.payload.data() + 4), start);
  EXPECT_EQ(GetLe32(query.payload.data() + 8), end + 1);
  const uint32_t kilobytes = dvrsim::SimBackupSize(small.sim.Config(), 0xFFFF, 0xFFFF, start, end + 1);
  const std::string size = BackupSizeText(kilobytes).toStdString();
  ASSERT_NE(size, "0.00 M");
  std::string shown;
  EXPECT_TRUE(WaitFor([&] { return (shown = EditText(backup + QPoint(314 + 77, 116 + 12))) == size; }, 20s))
      << "Data Size shows " << shown << ", the DVR answered " << size;

  // Start: the bar at three moments, against the ten-minute files written
  // around each grab (the open file is the last).
  const QPoint startButton = backup + QPoint(372 + 48, 214 + 14);
  Click(startButton.x(), startButton.y());
  std::vector<int> values;
  for (size_t files : {4u, 7u, 10u}) {
    size_t before = 0, after = 0;
    int value = -1;
    ASSERT_TRUE(WaitFor([&] {
      before = Recordings(folder).size();
      value = BarValue(x.Grab(), backup);
      after = Recordings(folder).size();
      return before >= files && after == before;
    }, 120s)) << "the backup did not reach " << files << " files";
    SCOPED_TRACE(std::to_string(after) + " files");
    // After k files of twelve the share lies between (k-1)/12 and k/12; the
    // bar may trail the data by the time a loaded machine takes to paint it.
    EXPECT_GE(value, static_cast<int>((before - 1) * 100 / 12) - 6);
    EXPECT_LE(value, static_cast<int>(after * 100 / 12) + 3);
    EXPECT_LT(value, 100);
    values.push_back(value);
  }
  EXPECT_LT(values[0], values[1]);
  EXPECT_LT(values[1], values[2]);
  // The end: 100 and the button back to Start.
  EXPECT_TRUE(WaitFor([&] { return BarValue(x.Grab(), backup) == 100; }, 120s)) << "the bar did not reach 100";
  const std::vector<std::string> written = Recordings(folder);
  ASSERT_GE(written.size(), 12u);
  EXPECT_EQ(reader::ReadRvwSeconds(written.front()).first, start);
  EXPECT_EQ(reader::ReadRvwSeconds(written.back()).last, end);

  // A second backup into another folder, stopped with four files written:
  // the bar stays where it was and a box says what was kept.
  const std::string second = profile.folder() + "/stopped";
  TypeInto(backup + QPoint(104 + 130, 82 + 12), second);
  Click(startButton.x(), startButton.y());
  ASSERT_TRUE(WaitFor([&] { return Recordings(second).size() >= 4; }, 120s));
  Click(startButton.x(), startButton.y());
  std::string box;
  ASSERT_TRUE(WaitFor([&] { return !(box = BackupBox()).empty(); }, 20s)) << "no box after the stop";
  const int stoppedAt = BarValue(x.Grab(), backup);
  EXPECT_GT(stoppedAt, 20);
  EXPECT_LT(stoppedAt, 100);
  std::string text;
  ASSERT_TRUE(WaitFor([&] {
    x.XdoTool({"windowfocus", "--sync", box});
    x.XdoTool({"key", "ctrl+c"});
    text = ReadClipboard(x.Display(), 2s);
    return text.find("Backup stopped") != std::string::npos;
  }, 20s)) << text;
  const std::vector<std::string> kept = Recordings(second);
  ASSERT_FALSE(kept.empty());
  const uint32_t from = reader::ReadRvwSeconds(kept.front()).first;
  const uint32_t to = reader::ReadRvwSeconds(kept.back()).last;
  // The box's end is the last second the files hold, and that second is whole:
  // five pictures of each of the four channels.
  EXPECT_EQ(PicturesPerSecond(kept)[to], 20) << DvrTimeText(to);
  const std::string want = std::to_string(kept.size()) + " file(s) kept in " + second + ", holding " +
                           DvrTimeText(from) + " to " + DvrTimeText(to) + ".";
  EXPECT_NE(text.find(want), std::string::npos) << text << "\nwanted: " << want;
  x.XdoTool({"key", "Return"});
  EXPECT_TRUE(WaitFor([&] { return BarValue(x.Grab(), backup) == stoppedAt; }, 10s));

  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

// Escape in the Backup window while a backup runs: a question. No keeps the
// backup and its window; Yes stops it with the box that names the files kept,
// and the window closes.
TEST_F(OrvaBackupOnX, ClosingTheWindowDuringABackupAsksAndStopsItWithItsBox) {
  const std::string folder = profile.folder() + "/backup";
  // Two hours are backed up in some 40 s: a day's range still runs when the
  // questions come, however slowly they are answered.
  StartBackupInto(folder, "0", "23");
  if (HasFatalFailure()) return;
  const std::string window = ShownWindow("^Backup$");

  // Escape in the window until the question shows; its box. Keys go to the
  // window named, never to whichever window has the focus by then.
  std::string box;
  auto askToClose = [&] {
    return WaitFor([&] {
      x.XdoTool({"key", "--window", window, "Escape"});
      return WaitFor([&] { return !(box = BackupBox()).empty(); }, 10s);
    }, 40s);
  };
  // The question; No (Escape on the question) keeps it all. An Escape sent
  // again on a slow machine may have asked twice: each question gets its No.
  ASSERT_TRUE(askToClose()) << "no question after Escape";
  const std::string question = CopyBoxText(x, box);
  EXPECT_NE(question.find("A backup into " + folder + " is running. Stop it?"), std::string::npos) << question;
  ASSERT_TRUE(WaitFor([&] {
    const std::string id = BackupBox();
    if (id.empty()) return true;
    x.XdoTool({"key", "--window", id, "Escape"});
    return false;
  }, 20s)) << "the question stayed after No";
  EXPECT_TRUE(BackupWindowShown());
  const size_t files = Recordings(folder).size();
  EXPECT_TRUE(WaitFor([&] { return Recordings(folder).size() > files; }, 60s)) << "the backup did not go on; orva's trace ends:\n" << Tail(ReadFile(trace_), 4000);

  // Escape again and Yes: the backup stops with its box, and the window closes.
  ASSERT_TRUE(askToClose()) << "no question after the second Escape";
  x.XdoTool({"key", "--window", box, "Return"});
  std::string stopped;
  ASSERT_TRUE(WaitFor([&] {
    const std::string id = BackupBox();
    if (id == box) x.XdoTool({"key", "--window", box, "Return"});  // not taken yet on a slow machine
    if (id.empty() || id == box) return false;
    stopped = CopyBoxText(x, id);
    if (stopped.find("Stop it?") != std::string::npos) {
      // The Escape sent again on a slow machine asked again: Yes to it too.
      box = id;
      x.XdoTool({"key", "--window", box, "Return"});
      return false;
    }
    return stopped.find("Backup stopped") != std::string::npos;
  }, 20s)) << "no box after Yes: " << stopped;
  const std::vector<std::string> kept = Recordings(folder);
  ASSERT_FALSE(kept.empty());
  const std::map<uint32_t, int> pictures = PicturesPerSecond(kept);
  ASSERT_FALSE(pictures.empty());
  const std::string want = std::to_string(kept.size()) + " file(s) kept in " + folder + ", holding " +
                           DvrTimeText(pictures.begin()->first) + " to " + DvrTimeText(pictures.rbegin()->first) + ".";
  EXPECT_NE(stopped.find(want), std::string::npos) << stopped << "\nwanted: " << want;
  for (const auto& [second, n] : pictures) EXPECT_EQ(n, 20) << DvrTimeText(second);
  EXPECT_TRUE(WaitFor([&] {
    if (const std::string id = BackupBox(); !id.empty()) {
      x.XdoTool({"windowfocus", "--sync", id});
      x.XdoTool({"key", "Return"});
    }
    return !BackupWindowShown() && BackupBox().empty();
  }, 20s)) << "the window stayed";
  // Nothing is written after the box.
  EXPECT_EQ(Recordings(folder).size(), kept.size());

  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

// The DVR drops every link during a backup: its box and the window's
// "Connect error" say so; Start again connects anew, goes on from the second
// after what was kept, and the folder then holds every second of the range
// once, whole.
TEST_F(OrvaBackupOnX, AfterADropStartAgainBacksTheRestUp) {
  const std::string folder = profile.folder() + "/backup";
  StartBackupInto(folder);
  if (HasFatalFailure()) return;
  QPoint backup;
  ASSERT_TRUE(WindowAt("^Backup$", &backup));
  const int logins = small.sim.GoodLogins();
  small.sim.CloseAll();
  ASSERT_EQ(ReadErrorBoxes(2).size(), 2u) << "the boxes after the drop";
  const std::map<uint32_t, int> kept = PicturesPerSecond(Recordings(folder));
  ASSERT_FALSE(kept.empty());
  const std::string shown = ReadFile(trace_);
  EXPECT_NE(shown.find("box Connect error / Error\n"), std::string::npos) << "no \"Connect error\"";
  const size_t failed = shown.find("box Backup failed: the connection to the DVR was lost (");
  ASSERT_NE(failed, std::string::npos) << "no box of the failed backup";
  const std::string line = shown.substr(failed, shown.find('\n', failed) - failed);
  EXPECT_NE(line.find(DvrTimeText(kept.rbegin()->first) + " is saved in whole files. / Error"), std::string::npos)
      << line;

  // Start again: the folder holds the range's beginning; Yes goes on after it.
  const QPoint startButton = backup + QPoint(372 + 48, 214 + 14);
  Click(startButton.x(), startButton.y());
  std::string box;
  ASSERT_TRUE(WaitFor([&] { return !(box = BackupBox()).empty(); }, 40s)) << "no question after Start";
  const std::string question = CopyBoxText(x, box);
  EXPECT_NE(question.find("Go on from " + DvrTimeText(kept.rbegin()->first + 1) + "?"), std::string::npos)
      << question;
  x.XdoTool({"windowfocus", "--sync", box});
  x.XdoTool({"key", "Return"});
  EXPECT_GT(small.sim.GoodLogins(), logins) << "no new connection";
  ASSERT_TRUE(WaitFor([&] { return BarValue(x.Grab(), backup) == 100; }, 120s)) << "the bar did not reach 100";
  EXPECT_TRUE(ShownWindow("^Error$").empty());

  const QDate today = QDate::currentDate();
  const auto nine = static_cast<uint32_t>(MakeDvrTime(today.year(), today.month(), today.day(), 9));
  const std::map<uint32_t, int> pictures = PicturesPerSecond(Recordings(folder));
  ASSERT_FALSE(pictures.empty());
  EXPECT_EQ(pictures.begin()->first, nine);
  EXPECT_EQ(pictures.rbegin()->first, nine + 7200);
  EXPECT_EQ(pictures.size(), 7201u);
  for (const auto& [second, n] : pictures) ASSERT_EQ(n, 20) << DvrTimeText(second);

  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

// SIGTERM while a backup runs: orva ends at once, asking nothing, and the
// files hold whole seconds only.
TEST_F(OrvaBackupOnX, SigtermDuringABackupEndsOrvaWithWholeFiles) {
  const std::string folder = profile.folder() + "/backup";
  StartBackupInto(folder);
  if (HasFatalFailure()) return;
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
  const std::map<uint32_t, int> pictures = PicturesPerSecond(Recordings(folder));
  ASSERT_FALSE(pictures.empty());
  for (const auto& [second, n] : pictures) EXPECT_EQ(n, 20) << DvrTimeText(second);
}

// The Backup window's own range, the picked day from its first to its last
// second, on a DVR that recorded the day's first ten seconds and last minute:
// the files hold the day's last second on every channel.
TEST_F(OrvaBackupOnX, TheWholeDayHoldsItsLastSecond) {
  const QDate today = QDate::currentDate();
  const auto midnight = static_cast<uint32_t>(MakeDvrTime(today.year(), today.month(), today.day()));
  dvrsim::MediaOptions media;
  media.recorded = {{midnight, midnight + 10}, {midnight + 86340, midnight + 86400}};
  dvrsim::RegisterMediaHandlers(small.sim, media);
  QPoint dialog, backup;
  OpenBackup(&dialog, &backup);
  if (HasFatalFailure()) return;
  poll = 100ms;
  const std::string folder = profile.folder() + "/day";
  TypeInto(backup + QPoint(104 + 130, 82 + 12), folder);
  const QPoint startButton = backup + QPoint(372 + 48, 214 + 14);
  Click(startButton.x(), startButton.y());
  ASSERT_TRUE(WaitFor([&] { return BarValue(x.Grab(), backup) == 100; }, 60s)) << "the bar did not reach 100";
  const auto asked = small.Logged(cmd::TA_CMDPKG_QUERYBACKUPSIZE);
  ASSERT_FALSE(asked.empty());
  EXPECT_EQ(GetLe32(asked.back().payload.data() + 8), midnight + 86400);
  std::map<uint32_t, std::map<int, int>> pictures;
  for (const auto& f : Recordings(folder))
    for (const auto& v : reader::ReadVideoRecords(f)) ++pictures[v.second][v.channel];
  ASSERT_FALSE(pictures.empty());
  EXPECT_EQ(pictures.size(), 70u);
  EXPECT_EQ(pictures.rbegin()->first, midnight + 86399);
  for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(pictures[midnight + 86399][ch], 5) << "channel " << ch + 1;

  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

std::string WayName(const ::testing::TestParamInfo<int>& i) {
  return i.param == SIGINT ? "Sigint" : i.param == SIGHUP ? "Sighup" : i.param == SIGQUIT ? "Sigquit" : "DisplayEnd";
}

// A backup ended by a Ctrl-C, a closed terminal (SIGHUP), a Ctrl-\ (SIGQUIT)
// or the display's end (0) closes as on SIGTERM: orva's own exit (0; 131
// after SIGQUIT, never killed by the signal), and the files hold whole
// seconds only.
class OrvaBackupEndings : public OrvaBackupOnX, public ::testing::WithParamInterface<int> {};

TEST_P(OrvaBackupEndings, EndsOrvaWithWholeFiles) {
  const int sig = GetParam();
  const std::string folder = profile.folder() + "/backup";
  StartBackupInto(folder);
  if (HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(EndOrvaBy(sig));
  const std::map<uint32_t, int> pictures = PicturesPerSecond(Recordings(folder));
  ASSERT_FALSE(pictures.empty());
  for (const auto& [second, n] : pictures) EXPECT_EQ(n, 20) << DvrTimeText(second);
}

// Each cell takes about 25 s: SIGHUP in the suite, the others in the whole
// table (scripts/endings.sh).
INSTANTIATE_TEST_SUITE_P(Ways, OrvaBackupEndings, ::testing::Values(SIGHUP), WayName);
INSTANTIATE_TEST_SUITE_P(DISABLED_Heavy, OrvaBackupEndings, ::testing::Values(SIGINT, SIGQUIT, 0), WayName);

}  // namespace
}  // namespace orva::testing
