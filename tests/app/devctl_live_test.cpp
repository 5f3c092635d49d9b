// The live wall's menu, live event windows, speaker toggles with live audio and
// DVR polling, against the DVR simulator, offscreen.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QLineEdit>
#include <QTextDocument>
#include <cmath>
#include <cstdlib>
#include <thread>

#include "app/devctl/device_messages.h"
#include "app/devctl/live_event_dlg.h"
#include "app/devctl/onframe_comp_mng.h"
#include "config/dialogs/polling_dlg.h"
#include "controls/bmp_button.h"
#include "controls/html_list_ctrl.h"
#include "core/device/dvr_session.h"
#include "core/protocol/packet.h"
#include "media/wall/channel_manager.h"
#include "media/wall/live_wall_sink.h"
#include "media/widgets/ui_check_box.h"
#include "platform/text_codec.h"
#include "tests/app/support/devctl_fixture.h"
#include "tests/media/support/media_fake_audio.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

// Runs the main window against a simulated DVR and checks what a user would see and what the DVR
// is asked for. DevctlLive starts a fresh wall for each of its tests; tests that need their own
// name, configuration or audio backend build a DevctlWall themselves. Input goes in through menu
// commands, direct handler calls or posted messages, and posted ones take effect only once Pump or
// PumpUntil has run the event loop, so state is read after that. Results come from the widgets,
// the simulator's command log or the PCM captured by the fake audio backend. The text helpers turn
// language numbers and HTML rows into strings that can be compared.
QString Text(int n) { return QString::fromStdU16String(GetLangText(n)); }

// Rows hold HTML, so the text goes through a QTextDocument: tags vanish and entities turn back
// into characters, which lets a name such as "R&D <1>" be compared as it is seen.
QString Plain(const QString& html) {
  QTextDocument d;
  d.setHtml(html);
  return d.toPlainText();
}

// Row texts from the oldest.
std::vector<QString> Rows(CTavQELLiveEvtDlg* w) {
  std::vector<QString> out;
  CHTMLListCtrl* list = w->List();
  // The loop ends at the first null item, so no count is needed. Index 0 is the oldest row even
  // though the list shows the newest on top.
  for (int i = 0; HTMLLIST_ITEM* row = list->GetItem(i); ++i) out.push_back(Plain(row->text));
  return out;
}

TEST(DevctlEvents, TimeStamp) {
  const char* old = std::getenv("TZ");
  // The value is copied before setenv, which may invalidate the pointer getenv returned. After
  // that, old only tells whether TZ was set at all, so an unset variable is unset again and not
  // left as an empty one.
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(StampLine(0, "x"), "1970/01/01 00:00:00 x");
  // The expected text holds only in UTC, hence the switch of TZ and the tzset that makes the C
  // library read it.
  EXPECT_EQ(StampLine(1700000000, "Shop - Sensor 1"), "2023/11/14 22:13:20 Shop - Sensor 1");
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

class DevctlLive : public ::testing::Test {
 protected:
  void SetUp() override {
    wall = std::make_unique<DevctlWall>(dvrsim::SimConfig{});
    ASSERT_TRUE(wall->Start());
  }
  bool ToolbarShown() {
    // Ten buttons make up the tool row; a single hidden one counts as the row not being shown.
    for (int id = 1200; id <= 1209; ++id)
      if (!wall->dlg().Button(id)->isVisible()) return false;
    return true;
  }
  // docked, toolbar, floating visibility, as "101".
  std::string Shown() {
    // Both event windows must exist before this is called, so tests send ID_LIVE_EVENT first.
    DeviceControls& dc = wall->controls();
    std::string s;
    s += dc.DockedEvents()->isVisible() ? '1' : '0';
    s += ToolbarShown() ? '1' : '0';
    s += dc.FloatingEvents()->isVisible() ? '1' : '0';
    return s;
  }
  void Command(int c) {
    // The message is queued, not handled at once; without the pump the caller would read the state
    // from before the command.
    PostMessage(&wall->dlg(), WM_LIVE_EVENT_COMMAND, c);
    Pump(30ms);
  }
  std::unique_ptr<DevctlWall> wall;
};

TEST_F(DevctlLive, EventLinesReachBothWindowsNewestOnTop) {
  DeviceControls& dc = wall->controls();
  // Nothing is kept for later: the row count of 2 further down would be 3 if this line had been
  // stored.
  dc.AddEventLine("dropped: no window yet");
  ASSERT_TRUE(ToolbarShown());
  dc.OnMenuCommand(ID_LIVE_EVENT);
  CTavQELLiveEvtDlg* docked = dc.DockedEvents();
  CTavQELLiveEvtDlg* floating = dc.FloatingEvents();
  ASSERT_TRUE(docked && floating);
  EXPECT_EQ(docked->windowTitle(), Text(139));
  // Opening the events hides the tool row, because the docked window takes its place; the floating
  // window exists already but stays hidden.
  EXPECT_EQ(Shown(), "100");
  // Docked over the tool row, below the frame.
  const QRect f = wall->dlg().Wall().FrameRect();
  const int L = wall->dlg().Button(1200)->x();
  // QRect::bottom() and right() are the last pixel inside, so 1 is added to get past the frame,
  // then 2 for the gap. The width runs from the first button to the frame's right edge plus 10 on
  // either side, and the height takes what is left of the window.
  EXPECT_EQ(docked->geometry(), QRect(L - 10, f.bottom() + 1 + 2, f.right() + 1 - L + 20,
                                      wall->dlg().height() - f.bottom() - 1 - 2));

  dc.AddEventLine("Shop - Sensor 1");
  dc.AddEventLine("Shop - Sensor 3");
  // The hidden floating window must have the same rows as the docked one, so that undocking loses
  // no events.
  for (CTavQELLiveEvtDlg* w : {docked, floating}) {
    const auto rows = Rows(w);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].endsWith(" Shop - Sensor 1"));
    EXPECT_TRUE(rows[1].endsWith(" Shop - Sensor 3"));
    // The placeholder has as many characters as a real stamp, which checks the format's length
    // without knowing the time.
    EXPECT_EQ(rows[1].size(), QString("YYYY/MM/DD HH:MM:SS Shop - Sensor 3").size());
    EXPECT_TRUE(w->List()->NewestFirst());
    EXPECT_EQ(w->List()->ListStyle(), HTMLLIST_STYLE_GRIDLINES);
  }
}

TEST(DevctlAlarmLines, SensorAlarmOnBothWindows) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // The second name has characters that mean something in HTML; it must appear literally and not
  // be swallowed as a tag.
  for (const char* name : {"Shop", "R&D <1>"}) {
    DevctlWall wall{dvrsim::SimConfig{}};
    ASSERT_TRUE(wall.Start(name));
    // Sensor alarms on, no pop-up, no buzzer.
    wall.dlg().Setting()->SetValue(SETTING_SENSOR_POPUP, 1, 0, nullptr);
    wall.dlg().Setting()->SetValue(SETTING_POPUP_MODE, 2, 0, nullptr);
    wall.dlg().Setting()->SetValue(SETTING_BUZZER_ALARM, 0, 0, nullptr);
    wall.controls().OnMenuCommand(ID_LIVE_EVENT);
    const time_t before = std::time(nullptr);
    // The mask 0x5 has bits 0 and 2 set, which gives the lines for Sensor 1 and Sensor 3. The push
    // is repeated until it returns more than 0.
    ASSERT_TRUE(PumpUntil([&] { return wall.dvr->session->PushAlarm(1, 0x5) > 0; }));
    for (CTavQELLiveEvtDlg* w : {wall.controls().DockedEvents(), wall.controls().FloatingEvents()}) {
      ASSERT_TRUE(PumpUntil([&] { return Rows(w).size() == 2; }, 5s)) << name;
      const auto rows = Rows(w);
      const QString stamp = StampLine(before, "").trimmed();
      for (int i : {0, 1}) {
        EXPECT_TRUE(rows[i].endsWith(QString(" %1 - Sensor %2").arg(name).arg(i == 0 ? 1 : 3))) << rows[i].toStdString();
        // Only the first ten characters, the date, are compared, since the seconds may have moved
        // on since the time was taken.
        EXPECT_EQ(rows[i].left(10), stamp.left(10));  // the UTC date
      }
    }
  }
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST_F(DevctlLive, TheRowLimitCountsQueuedRows) {
  CTavQELLiveEvtDlg w(nullptr, true, nullptr);
  for (int i = 1; i <= 302; ++i) w.AddLine(QString("line %1").arg(i));
  auto rows = Rows(&w);
  ASSERT_EQ(rows.size(), 301u);
  EXPECT_EQ(rows.front(), "line 2");
  EXPECT_EQ(rows.back(), "line 302");

  // From session threads the rows are applied later; the limit still holds.
  CTavQELLiveEvtDlg busy(nullptr, true, nullptr);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&busy, t] {
      for (int i = 0; i < 150; ++i) busy.AddLine(QString("t%1 %2").arg(t).arg(i));
    });
  // The GUI thread blocks here without running its event loop, so AddLine must not wait for that
  // thread or the join would never return.
  for (auto& t : threads) t.join();
  // 600 lines were added and none of the queued ones has been applied by the event loop yet, so
  // RowCount has to include the waiting rows to give 301.
  EXPECT_EQ(busy.RowCount(), 301);
  ASSERT_TRUE(PumpUntil([&] { return busy.List()->GetItemCount() == 301; }, 2s));
  // A further pump gives late rows the chance to arrive; the count must not climb past the limit
  // after reaching it.
  Pump(20ms);
  EXPECT_EQ(busy.List()->GetItemCount(), 301);
}

TEST_F(DevctlLive, DockUndockAndClose) {
  DeviceControls& dc = wall->controls();
  dc.OnMenuCommand(ID_LIVE_EVENT);
  ASSERT_EQ(Shown(), "100");
  Command(1);  // undock
  EXPECT_EQ(Shown(), "011");
  // Undocking moves the events to the other window but does not count as closing them.
  EXPECT_TRUE(dc.LiveEventShown());
  Command(2);  // dock
  EXPECT_EQ(Shown(), "100");
  Command(0);  // close
  EXPECT_EQ(Shown(), "010");
  EXPECT_FALSE(dc.LiveEventShown());
  // "Live Event" twice brings the toolbar back.
  dc.OnMenuCommand(ID_LIVE_EVENT);
  EXPECT_EQ(Shown(), "100");
  dc.OnMenuCommand(ID_LIVE_EVENT);
  EXPECT_EQ(Shown(), "010");
  // Undocked, the flag stays: the next "Live Event" hides both.
  dc.OnMenuCommand(ID_LIVE_EVENT);
  Command(1);
  dc.OnMenuCommand(ID_LIVE_EVENT);
  EXPECT_EQ(Shown(), "010");
  // The floating window's own close box hides it and closes.
  dc.OnMenuCommand(ID_LIVE_EVENT);
  Command(1);
  dc.FloatingEvents()->close();
  Pump(30ms);
  EXPECT_EQ(Shown(), "010");
  EXPECT_FALSE(dc.LiveEventShown());
  // The docked window's caption buttons.
  dc.OnMenuCommand(ID_LIVE_EVENT);
  // The window's own request must end in the same state as the posted undock command above.
  dc.DockedEvents()->RequestUndock();
  Pump(30ms);
  EXPECT_EQ(Shown(), "011");
}

TEST_F(DevctlLive, MenuTextsChecksAndCommands) {
  DeviceControls& dc = wall->controls();
  const QRect f = wall->dlg().Wall().FrameRect();
  const QPoint centre(f.left() + f.width() / 2, f.top() + f.height() / 2);
  // The menu opens on the button's release and the call returns while it is open, so its actions
  // can be inspected here.
  wall->dlg().Wall().OnWallRButtonUp(centre, centre);
  QMenu* menu = dc.LiveMenu();
  ASSERT_NE(menu, nullptr);
  const auto items = menu->actions();
  ASSERT_EQ(items.size(), 7);
  const int texts[] = {87, 89, 92, 125, 128, 132, 139};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(items[i]->text(), Text(texts[i])) << i;
  EXPECT_EQ(items[1]->data().toInt(), ID_SOUND_CTRL);
  EXPECT_FALSE(items[1]->isChecked());
  EXPECT_EQ(items[3]->menu()->actions()[0]->text(), Text(130));
  EXPECT_EQ(items[5]->menu()->actions()[1]->text(), Text(162));
  menu->close();

  // Sound Ctrl: the toggles of the shown tiles appear; the check follows.
  items[1]->trigger();
  EXPECT_TRUE(wall->dlg().Wall().SoundControl());
  EXPECT_TRUE(dc.Toggles()->Toggle(0)->IsVisible());
  EXPECT_FALSE(dc.Toggles()->Toggle(10)->IsVisible());
  // Tool Tip twice: back to 0.
  dc.OnMenuCommand(ID_TOOL_TIP);
  EXPECT_NE(dc.TooltipFlag(), 0);
  dc.OnMenuCommand(ID_TOOL_TIP);
  EXPECT_EQ(dc.TooltipFlag(), 0);
  dc.OnMenuCommand(ID_CAMERA_NAME);
  // Opened anew, because the check marks are compared with the state after the commands.
  wall->dlg().Wall().OnWallRButtonUp(centre, centre);
  menu = dc.LiveMenu();
  ASSERT_NE(menu, nullptr);
  EXPECT_TRUE(menu->actions()[1]->isChecked());
  // Tool Tip was switched on and off again, so its item is clear, while Camera Name was sent once
  // and stays checked.
  EXPECT_FALSE(menu->actions()[3]->menu()->actions()[0]->isChecked());
  EXPECT_TRUE(menu->actions()[3]->menu()->actions()[1]->isChecked());
  menu->close();
  // Outside the wall: no menu.
  wall->dlg().Wall().OnWallRButtonUp(QPoint(f.right() + 20, f.top() + 5), QPoint());
  EXPECT_EQ(dc.LiveMenu(), nullptr);

  // Full screen: the item's text changes; Esc comes back.
  dc.OnMenuCommand(ID_FULL_SCREEN);
  EXPECT_TRUE(dc.FullScreen());
  wall->dlg().Wall().OnWallRButtonUp(centre, centre);
  ASSERT_NE(dc.LiveMenu(), nullptr);
  EXPECT_EQ(dc.LiveMenu()->actions()[0]->text(), Text(88));
  dc.LiveMenu()->close();
  QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
  // sendEvent delivers the key before it returns, so no pump is needed before the checks.
  QCoreApplication::sendEvent(&wall->dlg(), &esc);
  EXPECT_FALSE(dc.FullScreen());
  EXPECT_TRUE(wall->dlg().isVisible());
}

// Dominant frequency of 16-bit mono PCM at 8000 Hz by its zero crossings.
double ToneOf(const std::vector<uint8_t>& pcm) {
  const size_t n = pcm.size() / 2;
  if (n < 800) return 0;
  int crossings = 0;
  int16_t prev = 0;
  for (size_t i = 0; i < n; ++i) {
    // Samples are little-endian, low byte first; the cast to int16_t restores the sign that the
    // crossing test relies on.
    const int16_t v = static_cast<int16_t>(pcm[2 * i] | (pcm[2 * i + 1] << 8));
    if (i && ((prev < 0) != (v < 0))) ++crossings;
    prev = v;
  }
  return crossings / 2.0 / (static_cast<double>(n) / 8000.0);
}

TEST(DevctlAudio, TogglesListenToTheirCellOnly) {
  test::FakeAudioBackend audio;
  dvrsim::SimConfig one;
  // The two DVRs get tone bases far apart, so the frequency played tells which one is heard.
  one.toneBase = 300;
  DevctlWall wall(one, &audio);
  ASSERT_TRUE(wall.Start("One"));
  dvrsim::SimConfig twoConfig;
  twoConfig.channels = 4;
  twoConfig.toneBase = 1000;
  SimDvr two(twoConfig);
  ASSERT_EQ(wall.AddDvr(two, "Two"), 1);
  // The first DVR fills cells 0 to 3, so cell 5 is channel 1 of the second DVR, in slot 1.
  ASSERT_EQ(wall.dlg().Cells()->GetTileKey(5), CLiveWallSink::MakeKey(1, 1));
  DeviceControls& dc = wall.controls();
  dc.OnMenuCommand(ID_SOUND_CTRL);
  CTavQELOnFrameCompMng* toggles = dc.Toggles();
  auto click = [&](int cell) {
    const RECT r = toggles->Toggle(cell)->GetRect();
    toggles->OnLButtonDown(r.left + 5, r.top + 5);
    toggles->OnLButtonUp(r.left + 5, r.top + 5);
    Pump(50ms);
  };
  auto params = [](const SimDvr& d) {
    std::vector<int32_t> out;
    for (const auto& c : d.Logged(cmd::TA_CMDPKG_SETAUDIOCHANNELS)) out.push_back(c.param);
    return out;
  };
  // The login's own request (no audio) comes first.
  ASSERT_TRUE(PumpUntil([&] { return params(*wall.dvr).size() == 1 && params(two).size() == 1; }, 5s));
  // Later counts are taken relative to these logs, so the login's request does not disturb them.
  const auto oneBefore = params(*wall.dvr), twoBefore = params(two);
  click(3);
  EXPECT_EQ(toggles->ActiveCell(), 3);
  click(5);
  EXPECT_EQ(toggles->ActiveCell(), 5);
  // The first DVR gets two requests: the mask 1 << 3 for cell 3, then 0 when listening moves to
  // cell 5. The second DVR gets only its own mask, 1 << 1, numbered by its channel and not by the
  // wall's cell.
  ASSERT_TRUE(PumpUntil([&] { return params(*wall.dvr).size() == oneBefore.size() + 2; }, 5s));
  ASSERT_TRUE(PumpUntil([&] { return params(two).size() == twoBefore.size() + 1; }, 5s));
  EXPECT_EQ(params(*wall.dvr).back(), 0);
  EXPECT_EQ(params(*wall.dvr)[oneBefore.size()], 1 << 3);
  EXPECT_EQ(params(two).back(), 1 << 1);
  EXPECT_TRUE(dc.Listening());

  // The other DVR sends all its channels too: only the listening one plays.
  wall.dlg().Slots().SlotSession(0)->SendCommand(cmd::TA_CMDPKG_SETAUDIOCHANNELS, 0, 0, 0xFFFF);
  Pump(300ms);
  const size_t from = audio.PlayedBytes();
  // 32000 bytes are 16000 samples, two seconds at 8000 Hz, enough for a steady count. Starting at
  // from leaves out what was played before the other DVR was asked to send.
  ASSERT_TRUE(PumpUntil([&] { return audio.PlayedBytes() > from + 16000 * 2; }, 10s));
  const std::vector<uint8_t> played = audio.Played();
  const double tone = ToneOf(std::vector<uint8_t>(played.begin() + static_cast<long>(from), played.end()));
  EXPECT_NEAR(tone, 1050, 60);  // DVR "Two", channel 1

  // The lit toggle again: stop.
  click(5);
  EXPECT_EQ(toggles->ActiveCell(), -1);
  ASSERT_TRUE(PumpUntil([&] { return params(two).back() == 0; }, 5s));
  EXPECT_FALSE(dc.Listening());
}

// The DVR and its entry have 4 channels: their audio is what is recorded.
TEST(DevctlAudio, WhileAllChannelsRecordEveryRequestKeepsTheRecordedAudio) {
  test::FakeAudioBackend audio;
  DevctlWall wall(dvrsim::SimConfig{}, &audio);
  ASSERT_TRUE(wall.Start());
  wall.dlg().Setting()->SetRecordPath(FromUtf8(wall.profile.folder() + "/rec").c_str());
  wall.dlg().Recorder().OnRecordAll();
  ASSERT_TRUE(wall.dlg().Recorder().RecordingAll());
  // The mask is widened through uint32_t to 64 bits, so -1 for "nothing sent yet" cannot be
  // mistaken for a real mask.
  auto last = [&] {
    const auto sent = wall.Logged(cmd::TA_CMDPKG_SETAUDIOCHANNELS);
    return sent.empty() ? -1 : static_cast<int64_t>(static_cast<uint32_t>(sent.back().param));
  };
  ASSERT_TRUE(PumpUntil([&] { return last() == 0x000F; }, 5s));
  const size_t before = wall.Logged(cmd::TA_CMDPKG_SETAUDIOCHANNELS).size();
  for (int on : {1, 0}) {
    PostMessage(&wall.dlg(), WM_ONFRAME_COMPONENT, 2, on);
    // The mask stays 0x000F throughout, so waiting for its value would pass at once on the old
    // request. The log's length is awaited instead: one more entry after on, two after off.
    ASSERT_TRUE(PumpUntil([&] { return wall.Logged(cmd::TA_CMDPKG_SETAUDIOCHANNELS).size() == before + 1 + (on ? 0 : 1); }, 5s));
    EXPECT_EQ(last(), 0x000F) << on;
  }
  // The same call that started recording stops it, before the wall is torn down.
  wall.dlg().Recorder().OnRecordAll();
}

TEST_F(DevctlLive, PollingStepsThroughDvrsAndPages) {
  DeviceControls& dc = wall->controls();
  // A second DVR that never connects (a P2P identifier without a tunnel).
  DvrEntry depot = MakeDvrEntry("Depot", 1, "admin", "", 4);
  // The whole address is zeroed first, so the shorter identifier is not followed by leftovers of
  // the old one.
  std::fill(std::begin(depot.Address), std::end(depot.Address), u'\0');
  const std::u16string id = u"NODOTDEPOT";
  std::copy(id.begin(), id.end(), depot.Address);
  ASSERT_EQ(wall->dlg().Slots().AddDvrToView(depot, 0xFFFF), 1);

  dc.OnMenuCommand(ID_POLLING_BY_DVR);
  CTavQELDvrPollingDlg* p = dc.PollingDialog();
  ASSERT_NE(p, nullptr);
  EXPECT_TRUE(p->isVisible());
  EXPECT_EQ(dc.PollingMode(), 1);
  auto shown = [&] { return p->GetDlgItemText(CTavQELDvrPollingDlg::kTextId); };
  EXPECT_EQ(shown(), "Shop");
  EXPECT_EQ(p->GetPosition(), 0);
  // Code 4 steps forward and code 3 back, starting from the position passed in, and both wrap:
  // forward from 1 gives 0, back from 0 gives 1.
  struct Step { int code, from, position; const char* text; } byDvr[] = {
      {4, 0, 1, "Depot"}, {4, 1, 0, "Shop"}, {3, 0, 1, "Depot"}, {3, 1, 0, "Shop"}};
  for (const Step& s : byDvr) {
    dc.OnPollingMode(s.code, s.from);
    EXPECT_EQ(p->GetPosition(), s.position) << s.code << " from " << s.from;
    EXPECT_EQ(shown(), s.text) << s.code << " from " << s.from;
    EXPECT_EQ(p->GetRunState(), 0);  // stepping by hand stops polling
  }
  // Resume keeps polling on and steps once.
  dc.OnPollingMode(2, 0);
  EXPECT_EQ(p->GetRunState(), 1);
  EXPECT_EQ(p->GetPosition(), 1);
  EXPECT_TRUE(dc.Running());
  // The housekeeping worker steps at the window's interval.
  p->SetDlgItemText(CTavQELDvrPollingDlg::kSecondsId, "1");
  ASSERT_EQ(dc.IntervalSeconds(), 1);
  // Position 1 was set by the resume; seeing 0 and then 1 again shows that the worker goes on
  // stepping and wraps, not just that it fired once.
  ASSERT_TRUE(PumpUntil([&] { return p->GetPosition() == 0; }, 5s));
  ASSERT_TRUE(PumpUntil([&] { return p->GetPosition() == 1; }, 5s));
  // Closing the window: polling off.
  PostMessage(&wall->dlg(), WM_POLLING_MODE, kPollingStop, 1);
  Pump(30ms);
  EXPECT_EQ(dc.PollingMode(), 0);
  EXPECT_EQ(p->GetRunState(), 0);

  // By screen: 8 channels in 4 tiles are two pages.
  wall->dlg().Wall().OnLayoutButton(4);
  dc.OnMenuCommand(ID_POLLING_BY_SCREEN);
  EXPECT_EQ(dc.PollingMode(), 2);
  EXPECT_EQ(shown(), "Page 1");
  const int pages = wall->dlg().Grid()->GetPageCount();
  // Back from the first page wraps to the last. The text counts pages from 1 while the grid counts
  // from 0, hence pages in one check and pages - 1 in the other.
  dc.OnPollingMode(3, 0);
  EXPECT_EQ(shown(), QString("Page %1").arg(pages));
  EXPECT_EQ(wall->dlg().Grid()->GetPage(), pages - 1);
  dc.OnPollingMode(4, pages - 1);
  EXPECT_EQ(shown(), "Page 1");
  EXPECT_EQ(wall->dlg().Grid()->GetPage(), 0);
}

}  // namespace
}  // namespace orva::testing
