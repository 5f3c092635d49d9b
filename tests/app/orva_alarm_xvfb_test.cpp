// The real orva on a private X server against the simulator program: a motion
// alarm's pop-up, record all, snapshot all and disconnect all, driven by X
// input and checked on screen grabs, files, the simulator's answers and the
// exit status.
#include <signal.h>

#include <gtest/gtest.h>

#include <QFile>
#include <filesystem>
#include <set>

#include "config/tavqel_setting.h"
#include "core/protocol/packet.h"
#include "core/stream/recording_format.h"
#include "platform/text_codec.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/sim_process.h"
#include "tests/app/support/x_session.h"

namespace fs = std::filesystem;

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

std::vector<fs::path> FilesIn(const fs::path& folder, const std::string& extension) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == extension) out.push_back(e.path());
  return out;
}

// The first three positions of the 4-cell layout show channels 1, 2 and 3.
bool PopupShowsChannelsOneToThree(const QImage& screen) {
  if (screen.size() != QSize(W, H)) return false;
  for (int p = 0; p < 3; ++p)
    if (!Near(screen.pixel(CellPoint(p, 2)), h264gen::ChannelColour(p + 1))) return false;
  return true;
}

// (mousemove --sync onto the pointer's own place loses the click.)
void ClickWithoutSync(XSession& x, int px, int py) {
  x.XdoTool({"mousemove", std::to_string(px), std::to_string(py)});
  x.XdoTool({"click", "1"});
}

class OrvaAlarmsOnX : public OrvaOnXTest {
 protected:
  void SetUp() override {
    OrvaOnXTest::SetUp();
    poll = 100ms;
  }
};

TEST_F(OrvaAlarmsOnX, PopupRecordSnapshotDisconnectAndSigterm) {
  std::string why;
  ShellProfile profile;
  ScopedEnv tz("TZ", "UTC");
  SimProcess sim;
  ASSERT_TRUE(sim.Start(&why)) << why;
  ASSERT_EQ(profile.AddDvr("DVR Simulator", "127.0.0.1", sim.Port(), "admin", "", 16), 0);
  ASSERT_EQ(profile.AddGroupOfAll("Simulator"), 0);
  profile.SetAutoConnect(1);
  profile.SetLoginEnable(1);
  for (const char* option : {"Account\\PopupMode=1", "Account\\MotionPopup=1", "Account\\SensorPopupTime=3",
                             "Account\\BuzzerAlarm=1"})
    profile.SetOption(option);

  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(FocusAndType(x, "Login", "admin")) << "no login window";
  ASSERT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) == 16; }, 30s))
      << "the 16 tiles do not show their channels' colours";

  // A motion alarm on channels 1 to 3: the four-cell pop-up, then the wall again.
  ASSERT_EQ(sim.Command("alarm motion 0x7").rfind("ok", 0), 0u);
  const auto alarmed = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitFor([&] { return PopupShowsChannelsOneToThree(x.Grab()); }, 2s)) << "no pop-up within 2 s";
  EXPECT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) == 16; }, 10s)) << "the wall did not return";
  const double restoredAfter = std::chrono::duration<double>(std::chrono::steady_clock::now() - alarmed).count();
  EXPECT_GE(restoredAfter, 2.5);
  // The pop-up time and the grabs' own time, stretched as every wait is.
  EXPECT_LE(restoredAfter, (3.0 + 2.0) * kWaitScale);

  // Record all for about ten seconds (button 1222).
  const fs::path data = fs::path(profile.folder()) / "data" / "oRVA";
  const fs::path dvrFolder = data / "Record" / "127.0.0.1";
  ClickWithoutSync(x, W - 88, H - 100);
  ASSERT_TRUE(WaitFor([&] { return FilesIn(dvrFolder, ".rvw").size() == 1u; }, 5s)) << "recording did not start";
  const auto recordOn = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(10s);
  ClickWithoutSync(x, W - 88, H - 100);
  // The side file is there from the first second; it names the last one once
  // the recording is closed, which a busy machine may do a moment later.
  RecordInfo info{};
  ASSERT_TRUE(WaitFor([&] {
    const auto sides = FilesIn(dvrFolder, ".ini");
    if (sides.size() != 1u) return false;
    CTAVQELSetting store;
    info = RecordInfo{};
    store.ReadRecordInfo(FromUtf8(sides[0].string()).c_str(), &info);
    return info.EndTime - info.StartTime >= 8;
  }, 10s)) << "the side file does not reach the recording's end: " << info.StartTime << " to " << info.EndTime;
  const double recorded = std::chrono::duration<double>(std::chrono::steady_clock::now() - recordOn).count();
  const auto rvws = FilesIn(dvrFolder, ".rvw");
  ASSERT_EQ(rvws.size(), 1u);
  EXPECT_EQ(rvws[0].filename().string(), RecordingFileName(static_cast<uint32_t>(info.StartTime)));
  EXPECT_LE(info.EndTime - info.StartTime, recorded + 1);
  EXPECT_EQ(info.Port, sim.Port());

  // Snapshot all (button 1223): sixteen pictures and the index.
  ClickWithoutSync(x, W - 88, H - 142);
  fs::path set;
  ASSERT_TRUE(WaitFor([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data / "Snapshot", ec))
      if (FilesIn(e.path(), ".bmp").size() == 16u && fs::exists(e.path() / "Snapshot.ini")) set = e.path();
    return !set.empty();
  }, 10s)) << "no snapshot set of 16 pictures";
  CTAVQELSetting store;
  const std::u16string index = FromUtf8((set / "Snapshot.ini").string());
  EXPECT_EQ(store.ReadSnapshotDivide(index.c_str()), 16);

  // Disconnect all (button 1221): no channel colour left, no connection.
  ClickWithoutSync(x, W - 88, H - 50);
  EXPECT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) == 0; }, 10s));
  EXPECT_TRUE(WaitFor([&] { return sim.Command("status").rfind("ok status 0", 0) == 0; }, 10s))
      << sim.Command("status");

  const auto rvwSize = fs::file_size(rvws[0]);
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 5s), 0);
  orva = -1;
  // The files stay whole: the recording as it was closed, a header at its start.
  EXPECT_EQ(fs::file_size(rvws[0]), rvwSize);
  QFile rvw(QString::fromStdString(rvws[0].string()));
  ASSERT_TRUE(rvw.open(QIODevice::ReadOnly));
  EXPECT_GT(rvwSize, 1000u);
  const QByteArray head = rvw.read(16);
  ASSERT_EQ(head.size(), 16);
  EXPECT_EQ(GetPacketKind(reinterpret_cast<const uint8_t*>(head.constData())), PKT_QFH);
}

// How many of the sixteen tile points show channel c: all of them (bar a
// caption) when c is enlarged over the whole wall.
int PointsShowingChannel(const QImage& screen, int c) {
  if (screen.size() != QSize(W, H)) return -1;
  int n = 0;
  for (int t = 0; t < 16; ++t) n += Near(screen.pixel(TilePoint(t)), h264gen::ChannelColour(c)) ? 1 : 0;
  return n;
}

// The operator follows camera 5 enlarged by a double-click; another camera's
// alarm pops up, and when the pop-up time ends camera 5 is enlarged again; a
// double-click then gives back the sixteen tiles it came from.
TEST_F(OrvaAlarmsOnX, ThePopupGivesBackTheEnlargedCamera) {
  std::string why;
  ShellProfile profile;
  SimProcess sim;
  ASSERT_TRUE(sim.Start(&why)) << why;
  ASSERT_EQ(profile.AddDvr("DVR Simulator", "127.0.0.1", sim.Port(), "admin", "", 16), 0);
  ASSERT_EQ(profile.AddGroupOfAll("Simulator"), 0);
  profile.SetAutoConnect(1);
  for (const char* option : {"Account\\PopupMode=1", "Account\\MotionPopup=1", "Account\\SensorPopupTime=3"})
    profile.SetOption(option);
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) == 16; }, 30s)) << "no live wall";
  auto doubleClick = [&](QPoint p) {
    x.XdoTool({"mousemove", "--sync", std::to_string(p.x()), std::to_string(p.y()), "click", "--repeat", "2",
               "--delay", "60", "1"});
  };
  auto enlarged = [&](int c) { return PointsShowingChannel(x.Grab(), c) >= 15; };
  doubleClick(TilePoint(4));
  ASSERT_TRUE(WaitFor([&] { return enlarged(5); }, 10s)) << "camera 5 was not enlarged";
  ASSERT_EQ(sim.Command("alarm motion 0x1").rfind("ok", 0), 0u);
  ASSERT_TRUE(WaitFor([&] { return enlarged(1); }, 10s)) << "no pop-up of camera 1";
  EXPECT_TRUE(WaitFor([&] { return enlarged(5); }, 15s)) << "the pop-up did not give camera 5 back";
  EXPECT_NE(TilesShowingTheirChannel(x.Grab()), 16);
  doubleClick(TilePoint(4));
  EXPECT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) == 16; }, 10s))
      << "the double-click did not return to the sixteen tiles";
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 20s), 0);
  orva = -1;
}

}  // namespace
}  // namespace orva::testing
