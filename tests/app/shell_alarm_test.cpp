// Sensor and motion alarms of the main window against the DVR simulator,
// offscreen: pop-up modes, the layout of the alarmed cells, the restore, event
// lines and the buzzer.
#include <gtest/gtest.h>

#include <mutex>

#include "app/shell/alarm_rules.h"
#include "core/protocol/packet.h"
#include "media/wall/camera_tile.h"
#include "media/wall/channel_manager.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/media/support/media_fake_audio.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kSensor = 1, kMotion = 2;  // alarm push sub-codes

// The lock lets lines arrive on one thread while the test reads on another. Lines() hands out a
// copy, so the caller's comparison needs no lock.
struct EventLines : ILiveEventSink {
  void AddLine(const std::u16string& line) override {
    std::lock_guard<std::mutex> g(m);
    lines.push_back(line);
  }
  std::vector<std::u16string> Lines() {
    std::lock_guard<std::mutex> g(m);
    return lines;
  }
  std::mutex m;
  std::vector<std::u16string> lines;
};

// The pairs stand on both sides of each step: a count takes the smallest square layout that holds
// it, so 9 stays at 9 and 10 goes to 16. There is no 49 step: 37 goes straight to 64.
TEST(AlarmRules, PopupLayoutByCount) {
  const std::pair<int, int> cases[] = {{1, 1}, {2, 4}, {4, 4}, {5, 9}, {9, 9}, {10, 16}, {16, 16},
                                       {17, 25}, {25, 25}, {26, 36}, {36, 36}, {37, 64}, {64, 64}};
  for (auto [count, layout] : cases) EXPECT_EQ(PopupLayout(count), layout) << count;
}

TEST(AlarmRules, EventLines) {
  // Channel indexes count from 0 and the text from 1, so index 15 reads as 16.
  EXPECT_EQ(AlarmLine(u"Shop", true, 0), u"Shop - Sensor 1");
  EXPECT_EQ(AlarmLine(u"Shop", false, 15), u"Shop - Motion Channel 16");
  // The limit of 511 characters holds for the whole line, not only for the name.
  EXPECT_EQ(AlarmLine(std::u16string(600, u'x'), true, 0).size(), 511u);
}

class ShellAlarms : public ::testing::Test {
 protected:
  // Returns only once slot 0 is streaming, so the tests push alarms to a DVR that is already
  // logged in. Options must come after it, because it reaches the settings through the window made
  // here.
  void Start(int channels = 16) {
    ASSERT_EQ(profile.AddDvr("DVR Simulator", "127.0.0.1", dvr.sim.Port(), "admin", "", channels), 0);
    ASSERT_EQ(profile.AddGroupOfAll("Simulator"), 0);
    profile.SetAutoConnect(1);
    w = std::make_unique<ShellWindow>(u"", u"", [this](ShellNeighbours& n) {
      n.liveEvents = &events;
      n.audio = &audio;
    });
    ASSERT_TRUE(w->Start());
    ASSERT_TRUE(PumpUntil([&] { return w->dlg().Slots().SlotStreaming(0); }));
  }
  void Options(int mode, int sensor, int motion, int seconds, int buzzer) {
    CTAVQELSetting* s = w->dlg().Setting();
    s->SetValue(SETTING_POPUP_MODE, mode, 0, nullptr);
    s->SetValue(SETTING_SENSOR_POPUP, sensor, 0, nullptr);
    s->SetValue(SETTING_MOTION_POPUP, motion, 0, nullptr);
    s->SetValue(SETTING_SENSOR_POPUP_TIME, seconds, 0, nullptr);
    s->SetValue(SETTING_BUZZER_ALARM, buzzer, 0, nullptr);
  }
  // Retries until the simulator reports a push above 0. Bit n of the mask is channel n counted
  // from 0, so 0x2 is the channel shown as 2.
  void Push(int sub, uint32_t mask) { ASSERT_TRUE(PumpUntil([&] { return dvr.session->PushAlarm(sub, mask) > 0; })); }
  CChannelManager* grid() { return w->dlg().Grid(); }
  // The tiles shown, by layout position.
  std::vector<int> ShownTiles() {
    std::vector<int> out;
    const int layout = grid()->GetDivision();
    for (int p = 0; p < CChannelManager::CellsOf(layout); ++p) {
      // Takes the middle of each cell and looks for the visible tile under it, so the result
      // follows the screen order and not the tile numbers. A cell without a tile adds nothing:
      // three tiles in the 4-cell layout give three entries.
      const RECT r = grid()->SlotRect(layout, p, false);
      const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
      for (int t = 0; t < grid()->GetTileCount(); ++t) {
        CCameraSetting* tile = grid()->GetTile(t);
        if (tile && tile->IsVisible() && tile->ContainsPoint(x, y)) out.push_back(t);
      }
    }
    return out;
  }

  ShellProfile profile;
  SimDvr dvr;
  EventLines events;
  test::FakeAudioBackend audio;
  // Declared last so that it is destroyed first: the window holds pointers to events and audio and
  // is connected to the simulator.
  std::unique_ptr<ShellWindow> w;
};

TEST_F(ShellAlarms, ModeOneShowsTheAlarmedCellsTogetherThenRestores) {
  Start();
  Options(1, 1, 1, 2, 0);
  ASSERT_EQ(grid()->GetDivision(), 16);
  // The mask is 0x2A, bits 1, 3 and 5. Three cells need the 4-cell layout, and they fill it in
  // tile order with the last cell empty.
  Push(kMotion, 0x2 | 0x8 | 0x20);  // channels 2, 4 and 6
  ASSERT_TRUE(PumpUntil([&] { return grid()->GetDivision() == 4; }, 5s));
  EXPECT_EQ(ShownTiles(), (std::vector<int>{1, 3, 5}));
  for (int t : {1, 3, 5}) EXPECT_TRUE(w->dlg().Alarms().CellAlarmed(t));
  // The wall ignores clicks during the pop-up.
  const int selected = grid()->GetSelectedTile();
  // Were tile 1 already selected, an ignored click and an obeyed one would look the same.
  ASSERT_NE(selected, 1);
  const QRect f = w->dlg().Wall().FrameRect();
  const QPoint firstCell(f.left() + f.width() / 4, f.top() + f.height() / 4);  // tile 1 in the pop-up
  w->dlg().Wall().OnWallLButtonDown(firstCell);
  w->dlg().Wall().OnWallLButtonUp(firstCell);
  EXPECT_EQ(grid()->GetSelectedTile(), selected);
  EXPECT_EQ(events.Lines(), (std::vector<std::u16string>{u"DVR Simulator - Motion Channel 2",
                                                          u"DVR Simulator - Motion Channel 4",
                                                          u"DVR Simulator - Motion Channel 6"}));
  // After the pop-up time the saved layout and page return.
  ASSERT_TRUE(PumpUntil([&] { return grid()->GetDivision() == 16; }, 8s));
  EXPECT_EQ(ShownTiles().size(), 16u);
  EXPECT_FALSE(w->dlg().Alarms().CellAlarmed(1));
  EXPECT_EQ(w->dlg().Alarms().BuzzerStarts(), 0);
  // Five eighths is the middle of the third column and the third row of the 4 by 4 wall: 2 * 4 + 2
  // = tile 10.
  const QPoint tile10(f.left() + f.width() * 5 / 8, f.top() + f.height() * 5 / 8);
  w->dlg().Wall().OnWallLButtonDown(tile10);
  w->dlg().Wall().OnWallLButtonUp(tile10);
  EXPECT_EQ(grid()->GetSelectedTile(), 10) << "a click after the pop-up reaches the wall";
}

TEST_F(ShellAlarms, ModeOneWithOneCellAndManyCells) {
  Start();
  Options(1, 1, 1, 2, 0);
  // Bit 10 is tile 10, and a single cell takes the whole wall.
  Push(kSensor, 0x400);  // sensor 11
  ASSERT_TRUE(PumpUntil([&] { return grid()->GetDivision() == 1; }, 5s));
  EXPECT_EQ(ShownTiles(), std::vector<int>{10});
  ASSERT_TRUE(PumpUntil([&] { return grid()->GetDivision() == 16; }, 8s));
  Push(kMotion, 0x3FF);  // ten channels: the 16-cell layout, in cell order
  // Ten cells use the 16-cell layout, which the wall already has, so the division cannot show that
  // the pop-up is up. The alarmed mark and the ten visible tiles do.
  ASSERT_TRUE(PumpUntil([&] { return w->dlg().Alarms().CellAlarmed(9) && ShownTiles().size() == 10u; }, 5s));
  EXPECT_EQ(ShownTiles(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(ShellAlarms, ModeZeroEnlargesOnlyAMatchedCell) {
  Start(4);  // cells for channels 0 to 3 only
  Options(0, 1, 1, 2, 0);
  ASSERT_EQ(grid()->GetDivision(), 4);
  Push(kMotion, 0x10);  // channel 4 has no cell
  // Nothing signals that an alarm was passed over, so the test gives it time to act and then
  // checks that the layout did not change.
  Pump(1500ms);
  EXPECT_EQ(grid()->GetDivision(), 4);
  Push(kMotion, 0x4);
  ASSERT_TRUE(PumpUntil([&] { return grid()->GetDivision() == 1; }, 5s));
  EXPECT_EQ(ShownTiles(), std::vector<int>{2});
  ASSERT_TRUE(PumpUntil([&] { return grid()->GetDivision() == 4; }, 8s)) << "restored after the pop-up time";
}

// With a time of 0 the modes differ: mode 1 does not touch the wall, while mode 0 still enlarges
// the cell and leaves it so, as no countdown ends it.
TEST_F(ShellAlarms, PopupTimeZero) {
  Start();
  Options(1, 1, 1, 0, 0);
  Push(kMotion, 0x7);
  Pump(1500ms);
  EXPECT_EQ(grid()->GetDivision(), 16) << "no countdown runs: the wall stays";
  Options(0, 1, 1, 0, 0);
  Push(kMotion, 0x1);
  ASSERT_TRUE(PumpUntil([&] { return grid()->GetDivision() == 1; }, 5s));
  Pump(2500ms);
  EXPECT_EQ(grid()->GetDivision(), 1) << "no restore is posted";
}

TEST_F(ShellAlarms, SensorOptionAndBuzzer) {
  Start();
  // The sensor option is off while motion and the buzzer are on, so a sensor alarm must leave no
  // line, no sound and no countdown.
  Options(2, 0, 1, 2, 1);
  Push(kSensor, 0x1);
  Pump(1000ms);
  EXPECT_TRUE(events.Lines().empty());
  EXPECT_EQ(w->dlg().Alarms().BuzzerStarts(), 0);
  EXPECT_EQ(w->dlg().Alarms().PopupCountdown(), 0);
  Options(2, 1, 1, 2, 1);
  Push(kSensor, 0x3);
  // The refused alarm left no line, so exactly two lines here are the two sensors of mask 0x3, the
  // second being Sensor 2.
  ASSERT_TRUE(PumpUntil([&] { return events.Lines().size() == 2u; }, 5s));
  EXPECT_EQ(events.Lines()[1], u"DVR Simulator - Sensor 2");
  EXPECT_TRUE(PumpUntil([&] { return w->dlg().Alarms().BuzzerStarts() >= 1; }, 5s));
  // A counted start only shows that the buzzer was asked for; bytes played show that sound reached
  // the audio backend.
  EXPECT_TRUE(PumpUntil([&] { return audio.PlayedBytes() > 0; }, 5s)) << "the buzzer sounds";
  EXPECT_EQ(grid()->GetDivision(), 16) << "pop-up mode 2 leaves the wall";
}

}  // namespace
}  // namespace orva::testing
