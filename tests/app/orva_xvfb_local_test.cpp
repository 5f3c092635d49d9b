// The real orva on a private X server: a local recording played in the record
// manager and a snapshot set in the snapshot manager, both opened from the
// toolbar, checked on screen grabs.
#include <signal.h>

#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>

#include "core/stream/recording_format.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_session.h"
#include "tools/h264gen/h264gen.h"

namespace fs = std::filesystem;

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

constexpr int W = 1920, H = 1080;  // no window manager: the main window is the screen

bool Near(QRgb p, int r, int g, int b) {
  return std::abs(qRed(p) - r) < 40 && std::abs(qGreen(p) - g) < 40 && std::abs(qBlue(p) - b) < 40;
}

// The centre of tool-row button k (46 x 46, from the client's right and bottom).
QPoint ToolButton(int k) { return QPoint(W - 636 + 46 * k + 23, H - 76 + 23); }

class OrvaLocalOnX : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    if (!x.Start(&why)) GTEST_SKIP() << why;
    ASSERT_EQ(profile.AddDvr("DVR Simulator", "127.0.0.1", dvr.sim.Port(), "admin", "", 16), 0);
    ASSERT_EQ(profile.AddGroupOfAll("Simulator"), 0);
    profile.SetAutoConnect(1);
    data = profile.folder() + "/data/oRVA";
  }
  void TearDown() override {
    if (orva > 0 && WaitExit(orva, 0ms) < 0) {
      kill(orva, SIGKILL);
      WaitExit(orva, 5s);
    }
  }
  template <typename Cond>
  bool WaitFor(Cond&& cond, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!cond()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(200ms);
    }
    return true;
  }
  // The top-left corner of the window whose title holds the text.
  bool FindWindow(const std::string& title, std::string* id, QPoint* origin) {
    std::string out;
    if (x.XdoTool({"search", "--name", title}, &out) != 0 || out.empty()) return false;
    *id = out.substr(0, out.find('\n'));
    std::string geometry;
    if (x.XdoTool({"getwindowgeometry", *id}, &geometry) != 0) return false;
    const QRegularExpressionMatch m =
        QRegularExpression(QStringLiteral("Position: (-?\\d+),(-?\\d+)")).match(QString::fromStdString(geometry));
    if (!m.hasMatch()) return false;
    *origin = QPoint(m.captured(1).toInt(), m.captured(2).toInt());
    return true;
  }
  void Click(QPoint p, int times = 1) {
    std::vector<std::string> a = {"mousemove", "--sync", std::to_string(p.x()), std::to_string(p.y()), "click"};
    if (times > 1) a.insert(a.end(), {"--repeat", std::to_string(times), "--delay", "60"});
    a.push_back("1");
    x.XdoTool(a);
  }
  // A recording of the simulator's 16 channels in the record folder, with its side file.
  void SeedRecording() {
    const std::string folder = data + "/Record/127.0.0.1";
    fs::create_directories(folder);
    QProcess probe;
    probe.start(QString::fromStdString(std::string(ORVA_BIN_DIR) + "/dvrprobe"),
                {"--host", "127.0.0.1", "--port", QString::number(dvr.sim.Port()), "--user", "admin", "--password",
                 "", "--record", "3", "--channels", "0xFFFF", "--out", QString::fromStdString(folder)});
    ASSERT_TRUE(probe.waitForFinished(60000) && probe.exitCode() == 0) << probe.readAllStandardError().toStdString();
    std::string name;
    for (const auto& e : fs::directory_iterator(folder))
      if (e.path().extension() == ".rvw") name = e.path().stem().string();
    ASSERT_FALSE(name.empty());
    std::tm tm{};
    ASSERT_TRUE(strptime(name.c_str(), "%Y%m%d-%H%M%S", &tm));
    const int64_t start = timegm(&tm);  // the breakdown is UTC under TZ=UTC
    std::ofstream(folder + "/" + std::to_string(start) + ".ini")
        << "[RecordData]\nStartTime=" << start << "\nEndTime=" << start + 3
        << "\n[DVR]\nIP=127.0.0.1\nName=DVR Simulator\nPort=" << dvr.sim.Port() << "\nChannels=16\n";
  }
  // A set of four pictures, picture i a flat colour, PNG under .bmp names as snapshot-all writes them.
  void SeedSnapshotSet() {
    const std::string folder = data + "/Snapshot/20140109-081530";
    fs::create_directories(folder);
    std::ofstream(folder + "/Snapshot.ini") << "[View]\nDivide=4\n";
    for (int i = 1; i <= 4; ++i) {
      QImage img(352, 240, QImage::Format_RGB32);
      img.fill(QColor(kSnapshotColours[i - 1][0], kSnapshotColours[i - 1][1], kSnapshotColours[i - 1][2]));
      char file[32];
      std::snprintf(file, sizeof file, "/Snapshot%02d.bmp", i);
      ASSERT_TRUE(img.save(QString::fromStdString(folder + file), "PNG"));
    }
  }
  static constexpr int kSnapshotColours[4][3] = {{230, 40, 40}, {40, 230, 40}, {40, 40, 230}, {230, 230, 40}};

  ScopedEnv tz{"TZ", "UTC"};
  ShellProfile profile;
  SimDvr dvr;
  XSession x;
  std::string data;
  pid_t orva = -1;
};

TEST_F(OrvaLocalOnX, RecordManagerPlaysARecordingAndSnapshotManagerShowsASet) {
  SeedRecording();
  SeedSnapshotSet();
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WaitFor([&] { std::string out; return x.XdoTool({"search", "--name", "DX Mode"}, &out) == 0 && !out.empty(); }, 20s));

  // The record manager from the toolbar (button 1203): the DVR's folder, its recording, played.
  Click(ToolButton(3));
  std::string id;
  QPoint at;
  ASSERT_TRUE(WaitFor([&] { return FindWindow("Local recordings", &id, &at); }, 20s)) << "no record manager";
  // First rows of the lists (at 20 and 290), below their headers.
  Click(at + QPoint(60, 20 + 27));      // the DVR's folder
  Click(at + QPoint(60, 290 + 27), 2);  // its recording
  // The video area (295, 57) of the dialog shows the 16 tiles of 180 x 120.
  auto tilesPainted = [&] {
    const QImage screen = x.Grab();
    int n = 0;
    for (int t = 0; t < 16; ++t) {
      const QPoint p = at + QPoint(295 + (t % 4) * 180 + 165, 57 + (t / 4) * 120 + 54);
      const h264gen::Rgb c = h264gen::ChannelColour(t + 1);
      n += Near(screen.pixel(p), c.r, c.g, c.b);
    }
    return n;
  };
  EXPECT_TRUE(WaitFor([&] { return tilesPainted() == 16; }, 30s)) << "tiles painted: " << tilesPainted();
  x.XdoTool({"windowfocus", "--sync", id});
  x.XdoTool({"key", "Escape"});
  ASSERT_TRUE(WaitFor([&] { return !FindWindow("Local recordings", &id, &at); }, 10s));

  // The snapshot manager from the toolbar (button 1204): the set, its four pictures together.
  Click(ToolButton(4));
  ASSERT_TRUE(WaitFor([&] { return FindWindow("Snapshots", &id, &at); }, 20s)) << "no snapshot manager";
  Click(at + QPoint(60, 50 + 10));  // the set
  auto picturesShown = [&] {
    const QImage screen = x.Grab();
    int n = 0;
    // The preview (260, 270), 730 x 200, beside the picture list: a 2 x 2 grid.
    for (int i = 0; i < 4; ++i) {
      const QPoint p = at + QPoint(260 + (i % 2) * 365 + 182, 270 + (i / 2) * 100 + 50);
      n += Near(screen.pixel(p), kSnapshotColours[i][0], kSnapshotColours[i][1], kSnapshotColours[i][2]);
    }
    return n;
  };
  EXPECT_TRUE(WaitFor([&] { return picturesShown() == 4; }, 20s)) << "pictures shown: " << picturesShown();
  x.XdoTool({"windowfocus", "--sync", id});
  x.XdoTool({"key", "Escape"});

  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

}  // namespace
}  // namespace orva::testing
