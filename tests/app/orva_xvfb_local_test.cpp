// The real orva on a private X server: record all and snapshot all, then the
// recording played in the record manager and the set shown in the snapshot
// manager, both opened from the toolbar, checked on screen grabs.
#include <signal.h>

#include <gtest/gtest.h>

#include <QRegularExpression>
#include <cstdlib>
#include <filesystem>

#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_clipboard.h"
#include "tests/app/support/x_session.h"
#include "tests/standins/h264gen/h264gen.h"

namespace fs = std::filesystem;

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

class OrvaLocalOnX : public OrvaOnSimulatorTest {
 protected:
  void SetUp() override {
    OrvaOnSimulatorTest::SetUp();
    if (IsSkipped()) return;
    data = profile.folder() + "/data/oRVA";
  }
  ScopedEnv tz{"TZ", "UTC"};
  std::string data;
};

TEST_F(OrvaLocalOnX, RecordAllThenTheRecordManagerAndSnapshotAllThenTheSnapshotManager) {
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  // The live wall (frame (10, 10)-(W-166, H-96), 4 x 4) shows channel 1 in its first tile.
  const QPoint firstTile(10 + static_cast<int>((W - 176) / 4.0 * 0.92), 10 + static_cast<int>((H - 106) / 4.0 * 0.45));
  const h264gen::Rgb one = h264gen::ChannelColour(1);
  ASSERT_TRUE(WaitFor([&] { return Near(x.Grab().pixel(firstTile), one); }, 30s)) << "no live video";

  // Record all (button 1222) until the recording holds a few seconds, then off: its side file follows.
  const std::string folder = data + "/Record/127.0.0.1";
  auto largest = [&](const char* ext) {
    std::error_code ec;
    uintmax_t most = 0;
    bool any = false;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.path().extension() == ext) {
        any = true;
        most = std::max(most, e.file_size(ec));
      }
    return any ? most + 1 : 0;
  };
  Click(QPoint(W - 88, H - 100));
  ASSERT_TRUE(WaitFor([&] { return largest(".rvw") > 1000000; }, 30s)) << "no recording grows";
  // A move onto the pointer's own place would swallow the next click: leave first.
  x.XdoTool({"mousemove", "--sync", "5", "5"});
  Click(QPoint(W - 88, H - 100));
  ASSERT_TRUE(WaitFor([&] { return largest(".ini") > 0; }, 20s)) << "no side file";

  // Snapshot all (button 1223): a set of the 16 shown cells.
  Click(QPoint(W - 88, H - 142));
  std::string set;
  ASSERT_TRUE(WaitFor([&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(data + "/Snapshot", ec))
      if (fs::exists(e.path() / "Snapshot16.bmp")) set = e.path().string();
    return !set.empty();
  }, 20s)) << "no snapshot set";

  // The record manager from the toolbar (button 1203): the DVR's folder, its recording, played.
  std::string id;
  QPoint at;
  ASSERT_TRUE(OpenRecordManager(&id, &at)) << "no record manager";
  ASSERT_TRUE(FirstRecordingListed(at)) << "no recording listed";
  // The video area (295, 57) of the dialog shows the 16 tiles of 180 x 120.
  auto tilesPainted = [&] {
    const QImage screen = x.Grab();
    int n = 0;
    for (int t = 0; t < 16; ++t) {
      const QPoint p = at + QPoint(295 + (t % 4) * 180 + 165, 57 + (t / 4) * 120 + 54);
      const h264gen::Rgb c = h264gen::ChannelColour(t + 1);
      n += Near(screen.pixel(p), c);
    }
    return n;
  };
  bool painted = false;
  for (int attempt = 0; attempt < 3 && !painted; ++attempt) {
    Click(at + FirstRecordingRow(), 2);
    painted = WaitFor([&] { return tilesPainted() == 16; }, 15s);
  }
  EXPECT_TRUE(painted) << "tiles painted: " << tilesPainted();
  x.XdoTool({"windowfocus", "--sync", id});
  x.XdoTool({"key", "Escape"});
  ASSERT_TRUE(WaitFor([&] { return !FindWindow("Local recordings", &id, &at); }, 10s));

  // The snapshot manager from the toolbar (button 1204): the set, its pictures together.
  Click(ToolButton(4));
  ASSERT_TRUE(WaitFor([&] { return FindWindow("Snapshots", &id, &at); }, 20s)) << "no snapshot manager";
  auto picturesShown = [&] {
    const QImage screen = x.Grab();
    int n = 0;
    // The preview (260, 270), 730 x 200, beside the picture list: a 4 x 4 grid of the channels.
    for (int t = 0; t < 16; ++t) {
      const QPoint p = at + QPoint(260 + static_cast<int>((t % 4) * 182.5 + 182.5 * 0.92), 270 + (t / 4) * 50 + 22);
      const h264gen::Rgb c = h264gen::ChannelColour(t + 1);
      n += Near(screen.pixel(p), c);
    }
    return n;
  };
  // The set (the list at 50), clicked until its pictures show.
  EXPECT_TRUE(WaitFor([&] { Click(at + QPoint(60, 50 + 10)); return picturesShown() == 16; }, 20s))
      << "pictures shown: " << picturesShown();
  x.XdoTool({"windowfocus", "--sync", id});
  x.XdoTool({"key", "Escape"});

  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
}

// Delete on the recording being written, and on its DVR's folder, keeps the
// recording and says so in a box naming it; the recording goes on growing.
TEST_F(OrvaLocalOnX, DeleteOfTheRecordingBeingWrittenSaysWhyItIsKept) {
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) == 16; }, 60s)) << "no live wall";
  const std::string folder = data + "/Record/127.0.0.1";
  auto recording = [&] {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec))
      if (e.path().extension() == ".rvw") return e.path();
    return fs::path();
  };
  Click(QPoint(W - 88, H - 100));
  fs::path rvw;
  ASSERT_TRUE(WaitFor([&] { return !(rvw = recording()).empty(); }, 30s)) << "REC wrote no recording";
  x.XdoTool({"mousemove", "--sync", "5", "5"});
  std::string id;
  QPoint at;
  ASSERT_TRUE(OpenRecordManager(&id, &at)) << "no record manager";
  ASSERT_TRUE(FirstRecordingListed(at)) << "no recording listed";
  // Delete from a row's menu (the first item, under the pointer): a second
  // "Local recordings" window, the box, names the recording and is closed.
  auto deleteFromMenu = [&](QPoint row) {
    const QPoint p = at + row;
    auto beside = [&] { return x.Grab(p.x() + 4, p.y() + 4, 60, 16); };
    Click(p);
    QImage steady;
    WaitFor([&] {
      const QImage now = beside();
      const bool same = now == steady;
      steady = now;
      return same;
    }, 10s);
    x.XdoTool({"click", "3"});  // where the pointer is: a move onto its own place loses the click
    if (!WaitFor([&] { return beside() != steady; }, 20s)) return std::string("no menu");
    Click(p + QPoint(30, 12));
    std::vector<std::string> shown;
    if (!WaitFor([&] { return (shown = Windows("^Local recordings$")).size() == 2; }, 20s)) return std::string();
    const std::string box = shown.back() == id ? shown.front() : shown.back();
    const std::string text = CopyBoxText(x, box, 30s);
    x.XdoTool({"windowfocus", "--sync", box});
    x.XdoTool({"key", "Return"});
    WaitFor([&] { return Windows("^Local recordings$").size() == 1; }, 20s);
    return text;
  };
  const std::string name = rvw.string();
  for (QPoint row : {FirstRecordingRow(), FirstDvrRow()}) {
    const std::string said = deleteFromMenu(row);
    EXPECT_NE(said.find(name), std::string::npos) << "the box does not name " << name << ": " << said;
    EXPECT_NE(said.find("being recorded"), std::string::npos) << said;
    EXPECT_TRUE(fs::exists(rvw));
  }
  const auto size = fs::file_size(rvw);
  EXPECT_TRUE(WaitFor([&] { return fs::file_size(rvw) > size; }, 20s)) << "the recording stopped growing";
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 20s), 0);
}

}  // namespace
}  // namespace orva::testing
