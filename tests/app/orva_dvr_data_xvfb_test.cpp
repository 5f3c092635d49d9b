// The real orva on a private X server against DVRs that are alive but wrong,
// made so by a proxy in front of the simulator: a peer that takes the
// connection and never answers, a picture with a wrong second, a picture sent
// again and again, frames of 16 MB, and pictures that stop while the link
// lives. What is checked is on the screen, on disk (read back by a reader of
// the test's own) and in the proxy's count of links.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "app/local/record_catalog.h"
#include "config/tavqel_setting.h"
#include "core/stream/recording_format.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/recording_reader.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/sim_process.h"
#include "tests/app/support/tile_text.h"
#include "tests/app/support/x_clipboard.h"
#include "tests/standins/h264gen/h264gen.h"

namespace fs = std::filesystem;

namespace orva::testing {
namespace {

using namespace std::chrono_literals;
using reader::FileBytes;
using reader::ForEachRecord;
using reader::LeAt;

constexpr const char* kDamageCaption = "^Damaged data from a DVR$";

std::vector<std::string> Recordings(const std::string& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".rvw") out.push_back(e.path().string());
  std::sort(out.begin(), out.end());
  return out;
}

uintmax_t FolderBytes(const std::string& folder) {
  uintmax_t n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) n += e.file_size(ec);
  return n;
}

class OrvaDvrDataOnX : public OrvaOnXTest {
 protected:
  void SetUp() override {
    OrvaOnXTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    root = profile.folder() + "/data/oRVA/Record";
  }
  // The profile's DVRs of four channels (name, port on 127.0.0.1), all opened at start.
  void Seed(std::initializer_list<std::pair<const char*, uint16_t>> dvrs) {
    for (const auto& [name, port] : dvrs) ASSERT_GE(profile.AddDvr(name, "127.0.0.1", port, "admin", "", 4), 0);
    ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
    profile.SetAutoConnect(1);
  }
  void StartOrva() {
    orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
    ASSERT_GT(orva, 0);
  }
  // The first `tiles` cells of the layout with `side` cells a row show their channel's picture.
  bool PicturesShown(int side, int tiles) {
    const QImage screen = x.Grab();
    if (screen.size() != QSize(W, H)) return false;
    for (int t = 0; t < tiles; ++t)
      if (!Near(screen.pixel(CellPoint(t, side)), h264gen::ChannelColour(t + 1))) return false;
    return true;
  }
  // REC switched on once the first tile shows its picture.
  void RecordAll(int side) {
    ASSERT_TRUE(WaitFor([&] { return PicturesShown(side, 1); }, 40s)) << "no live video";
    x.XdoTool({"mousemove", "--sync", "5", "5"});
    normalRec = RecLook();
    ASSERT_TRUE(ToggleRec(true)) << "record all does not take";
  }
  // The text of the one box that tells damaged data, once it shows; then
  // the box is answered (it is modal) and gone.
  std::string DamageBoxText() {
    std::vector<std::string> boxes;
    if (!WaitFor([&] { return !(boxes = Windows(kDamageCaption)).empty(); }, 30s)) return {};
    EXPECT_EQ(boxes.size(), 1u);
    const std::string text = CopyBoxText(x, boxes[0]);
    x.XdoTool({"windowfocus", "--sync", boxes[0]});
    x.XdoTool({"key", "Return"});
    EXPECT_TRUE(WaitFor([&] { return Windows(kDamageCaption).empty(); }, 10s)) << "the box stays";
    return text;
  }
  void CloseOrva() {
    kill(orva, SIGTERM);
    EXPECT_EQ(WaitExit(orva, 10s), 0);
    orva = -1;
  }

  ScopedEnv tz{"TZ", "UTC"};
  ShellProfile profile;
  std::string root;
};

// A peer that takes the connection and never answers the login gets the
// tiles' text of a DVR with nothing listening, "Disconnected", as the text's
// painter draws it, within 60 s, and is tried again.
TEST_F(OrvaDvrDataOnX, ADvrThatTakesTheConnectionAndNeverAnswersIsToldAndRetried) {
  ProxiedDvr mute;
  std::string why;
  ASSERT_TRUE(mute.Start(&why, {"--command", "mute"})) << why;
  SimProcess gone;  // a DVR that was there: its port listens no more
  ASSERT_TRUE(gone.Start(&why)) << why;
  const uint16_t closedPort = gone.Port();
  gone.Kill();
  Seed({{"DVR mute", mute.proxy.Port()}, {"DVR gone", closedPort}});
  const auto start = std::chrono::steady_clock::now();
  StartOrva();
  // Eight channels: the wall of 9 cells, the silent DVR's first.
  const bool told = WaitFor([&] { return (why = WallText(x.Grab(), 3, 8, "Disconnected")).empty(); }, 60s);
  if (!told) x.Grab().save(QString::fromStdString(::testing::TempDir() + "dvr_data_mute.png"));
  ASSERT_TRUE(told) << why;
  EXPECT_LE(std::chrono::steady_clock::now() - start, 60s * kWaitScale);
  // Each login the peer took and left unanswered is a link of the proxy's.
  EXPECT_TRUE(WaitFor([&] { return mute.Diverted() >= 2; }, 60s)) << "not tried again: " << mute.Diverted();
  CloseOrva();
}

// One live picture whose second is 0xFFFFFFFF while REC records: it is left
// out, told once, and the recording goes on in its file named after the real
// time; every recording is listed with its side file, none named after a
// wrong second.
TEST_F(OrvaDvrDataOnX, ALivePictureWithAWrongSecondIsLeftOutAndTheRecordingGoesOn) {
  ProxiedDvr dvr;
  std::string why;
  ASSERT_TRUE(dvr.Start(&why)) << why;
  Seed({{"DVR", dvr.proxy.Port()}});
  const int64_t began = std::time(nullptr);
  StartOrva();
  RecordAll(2);
  const std::string folder = root + "/127.0.0.1";
  // A few seconds recorded before the damaged picture.
  ASSERT_TRUE(WaitFor([&] {
    const std::vector<std::string> rvws = Recordings(folder);
    if (rvws.empty()) return false;
    const reader::RvwSeconds r = reader::ReadRvwSeconds(rvws[0]);
    return r.any && r.last >= r.first + 3;
  }, 30s)) << "nothing recorded";
  ASSERT_TRUE(dvr.Spoil("second 50"));
  ASSERT_TRUE(WaitFor([&] { return dvr.Diverted() >= 1; }, 30s)) << "no picture was spoilt";
  const uint32_t spoilt = static_cast<uint32_t>(std::time(nullptr));
  const std::string told = DamageBoxText();
  EXPECT_NE(told.find("DVR (127.0.0.1): 1 packet(s) whose time lies far from the stream's"), std::string::npos)
      << told;
  // Thirty seconds of footage after it.
  ASSERT_TRUE(WaitFor([&] {
    for (const std::string& rvw : Recordings(folder))
      if (reader::ReadRvwSeconds(rvw).last >= spoilt + 30) return true;
    return false;
  }, 90s)) << "the footage after the damaged picture is not recorded";
  ASSERT_TRUE(ToggleRec(false));
  const int64_t ended = std::time(nullptr);
  EXPECT_TRUE(Windows(kDamageCaption).empty()) << "told more than once";
  CloseOrva();

  // One recording, named after its real first second, holding the seconds
  // before and after the damaged picture and nothing of 0xFFFFFFFF.
  const std::vector<std::string> rvws = Recordings(folder);
  ASSERT_EQ(rvws.size(), 1u) << "the recording was cut";
  uint32_t named = 0;
  ASSERT_TRUE(RecordingSecondOfName(fs::path(rvws[0]).filename().string(), &named)) << rvws[0];
  EXPECT_GE(int64_t{named}, began - 5);
  EXPECT_LE(named, spoilt);
  const reader::RvwSeconds seconds = reader::ReadRvwSeconds(rvws[0]);
  EXPECT_LE(seconds.first, spoilt - 2);
  EXPECT_GE(seconds.last, spoilt + 30);
  EXPECT_LE(int64_t{seconds.last}, ended + 5);
  // Every side file is named with a real second and pairs with its recording.
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    if (e.path().extension() != ".ini") continue;
    const std::string stem = e.path().stem().string();
    EXPECT_EQ(stem, std::to_string(named)) << "side file " << e.path();
  }
  CTAVQELSetting store;
  const std::vector<RecordingRow> rows = ListRecordings(folder, &store);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].rvw, rvws[0]);
  const reader::SideTimes side = reader::ReadSideTimes(rows[0].side);
  EXPECT_EQ(side.start, named);
  EXPECT_EQ(side.end, seconds.last);
}

// A DVR whose data link repeats one picture as fast as it is read, and one
// that sends every 100th picture as a well-framed 16 MB frame, while REC
// records: on disk each stays within what a camera sends in 60 s, no picture
// is larger than its size allows or more than a camera's rate in a second,
// and one box names both, once; the looping one, of which nothing is recorded
// any more, is told as a stopped recording.
TEST_F(OrvaDvrDataOnX, ARepeatingOrHugeStreamStaysWithinWhatACameraSends) {
  ProxiedDvr loop, huge;
  std::string why;
  ASSERT_TRUE(loop.Start(&why)) << why;
  ASSERT_TRUE(huge.Start(&why)) << why;
  Seed({{"DVR loop", loop.proxy.Port()}, {"DVR huge", huge.proxy.Port()}});
  StartOrva();
  RecordAll(3);
  // The first DVR of the address has its folder; the other its port's.
  const std::string loopFolder = root + "/127.0.0.1";
  const std::string hugeFolder = root + "/127.0.0.1_" + std::to_string(huge.proxy.Port());
  ASSERT_TRUE(WaitFor([&] { return !Recordings(loopFolder).empty() && !Recordings(hugeFolder).empty(); }, 30s))
      << "nothing recorded";
  const uintmax_t loopBefore = FolderBytes(loopFolder), hugeBefore = FolderBytes(hugeFolder);
  ASSERT_TRUE(loop.Spoil("loop"));
  ASSERT_TRUE(huge.Spoil("huge"));
  const auto from = std::chrono::steady_clock::now();
  const uint32_t spoilt = static_cast<uint32_t>(std::time(nullptr));
  // Each DVR's damage is told once: in one box, or in a second when a busy
  // machine found the other DVR's after the first box was up.
  std::string told;
  auto named = [&](const std::string& dvr) {
    size_t n = 0;
    for (size_t at = told.find(dvr); at != std::string::npos; at = told.find(dvr, at + 1)) ++n;
    return n;
  };
  for (int box = 0; box < 2 && !(named("DVR loop (") && named("DVR huge (")); ++box) told += DamageBoxText();
  EXPECT_EQ(named("DVR loop ("), 1u) << told;
  EXPECT_EQ(named("DVR huge ("), 1u) << told;
  EXPECT_NE(told.find("DVR loop (127.0.0.1): "), std::string::npos) << told;
  EXPECT_NE(told.find("picture(s) or sound packet(s) more than a camera sends in a second"), std::string::npos) << told;
  EXPECT_NE(told.find("DVR huge (127.0.0.1): "), std::string::npos) << told;
  EXPECT_NE(told.find("picture(s) larger than their size allows"), std::string::npos) << told;
  std::this_thread::sleep_until(from + 60s);  // a span of the recordings, not a wait for an event
  // Four CIF channels of a camera send well under 1 MB a second; the loop
  // alone brought tens of MB a second, the huge frames 16 MB each second.
  constexpr uintmax_t kCameraBytesPerSecond = 1 << 20;
  EXPECT_LE(FolderBytes(loopFolder) - loopBefore, 60 * kCameraBytesPerSecond);
  EXPECT_LE(FolderBytes(hugeFolder) - hugeBefore, 60 * kCameraBytesPerSecond);
  EXPECT_TRUE(Windows(kDamageCaption).empty()) << "told more than once";
  // Nothing of the looping DVR is recorded any more (its one picture is left
  // out): told as a stopped recording, the other not named.
  std::vector<std::string> stops;
  ASSERT_TRUE(WaitFor([&] { return !(stops = Windows("^Error$")).empty(); }, 30s)) << "the stopped recording is not told";
  ASSERT_EQ(stops.size(), 1u);
  const std::string stopped = CopyBoxText(x, stops[0]);
  EXPECT_NE(stopped.find("DVR loop (" + loopFolder + ")"), std::string::npos) << stopped;
  EXPECT_EQ(stopped.find("DVR huge"), std::string::npos) << stopped;
  x.XdoTool({"windowfocus", "--sync", stops[0]});
  x.XdoTool({"key", "Return"});
  ASSERT_TRUE(WaitFor([&] { return Windows("^Error$").empty(); }, 10s)) << "the box stays";
  ASSERT_TRUE(ToggleRec(false));
  CloseOrva();
  // No picture larger than a CIF picture, none more than a camera's rate in a
  // second; the huge DVR's real pictures go on being recorded.
  for (const std::string& folder : {loopFolder, hugeFolder}) {
    SCOPED_TRACE(folder);
    std::map<std::pair<int, uint32_t>, int> perSecond;
    std::set<uint32_t> after;
    uint32_t largest = 0;
    for (const std::string& rvw : Recordings(folder)) {
      const std::string b = FileBytes(rvw);
      ForEachRecord(b, [&](size_t at, uint32_t length) {
        if (b.compare(at, 3, "QVR") != 0 || length < 24) return;
        largest = std::max(largest, length);
        const uint32_t second = LeAt(b, at + 16, 4);
        ++perSecond[{static_cast<uint8_t>(b[at + 9]), second}];
        if (second > spoilt) after.insert(second);
      });
    }
    EXPECT_LE(largest, 352u * 288 * 3 / 2);
    int most = 0;
    for (const auto& [key, n] : perSecond) most = std::max(most, n);
    EXPECT_LE(most, 60);
    // Pictures of at least half the 60 seconds recorded after the spoiling
    // (a loaded machine may lag behind the stream).
    if (folder == hugeFolder) {
      EXPECT_GE(after.size(), 30u) << "its recording stopped";
    }
  }
}

// Pictures and sound that stop while the link lives (its time marks go on):
// within the still-picture time the tiles show the empty tile of before their
// first picture, as the tile's painter fills it, not the frozen picture; the
// next pictures come back.
TEST_F(OrvaDvrDataOnX, PicturesThatStopWhileTheLinkLivesAreNotShownAsLive) {
  ProxiedDvr dvr;
  std::string why;
  ASSERT_TRUE(dvr.Start(&why)) << why;
  Seed({{"DVR", dvr.proxy.Port()}});
  StartOrva();
  ASSERT_TRUE(WaitFor([&] { return PicturesShown(2, 4); }, 40s)) << "no live video";
  ASSERT_TRUE(dvr.Spoil("nopictures"));
  ASSERT_TRUE(WaitFor([&] { return dvr.Diverted() >= 1; }, 10s));
  const auto stopped = std::chrono::steady_clock::now();
  // The still-picture time (15 s), and what a busy machine adds to noticing and drawing it.
  const bool empty = WaitFor([&] { return (why = WallEmpty(x.Grab(), 2, 4)).empty(); }, 15s + 10s);
  if (!empty) x.Grab().save(QString::fromStdString(::testing::TempDir() + "dvr_data_still.png"));
  ASSERT_TRUE(empty) << why;
  EXPECT_GE(std::chrono::steady_clock::now() - stopped, 14s) << "the pictures left before the still-picture time";
  EXPECT_EQ(dvr.Diverted(), 1) << "the link was lost";
  ASSERT_TRUE(dvr.Spoil("pass"));
  EXPECT_TRUE(WaitFor([&] { return PicturesShown(2, 4); }, 20s)) << "the pictures did not come back";
  CloseOrva();
}

}  // namespace
}  // namespace orva::testing
