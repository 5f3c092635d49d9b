// The main window against the DVR simulator, offscreen: start-up, login, live
// requests, rate reports, slots, reconnects and refusals.
#include <gtest/gtest.h>

#include <QCalendarWidget>
#include <QLocale>
#include <QMouseEvent>
#include <QToolButton>
#include <algorithm>
#include <cstdio>
#include <map>

#include "app/playback/time_playback_dlg.h"
#include "app/shell/main_layout.h"
#include "controls/bmp_button.h"
#include "controls/html_list_ctrl.h"
#include "controls/x_list_ctrl.h"
#include "core/device/dvr_events.h"
#include "core/protocol/packet.h"
#include "media/wall/channel_manager.h"
#include "media/wall/live_wall_sink.h"
#include "platform/text_codec.h"
#include "tests/app/support/shell_fixture.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

// Presses the mouse on the middle of a row's text, as the operator selects it.
void SelectRow(CHTMLListCtrl* list, int row) {
  list->viewport()->repaint();
  HTMLLIST_ITEM* item = list->GetItem(row);
  ASSERT_NE(item, nullptr);
  const QPointF at(item->rect.right() - 5, item->rect.center().y());
  QMouseEvent press(QEvent::MouseButtonPress, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &press);
  QMouseEvent release(QEvent::MouseButtonRelease, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &release);
  ASSERT_EQ(list->GetSelectedItem(), row);
}

QString LangText(int n) { return QString::fromStdU16String(GetLangText(n)); }

bool AllToolButtonsEnabled(CTAVQELDlg& d) {
  for (int id : kToolRowIds)
    if (!d.Button(id) || !d.Button(id)->isEnabled()) return false;
  return true;
}

TEST(ShellStart, EmptyProfileWritesDefaultsAndNeedsNoLogin) {
  ShellProfile profile;
  ShellWindow w;
  ASSERT_TRUE(w.Start());
  EXPECT_FALSE(w.dlg().LoginFailed());
  EXPECT_EQ(w.loginDialogRuns, 0);
  EXPECT_FALSE(w.dlg().LoginUsed());
  CTAVQELSetting* store = w.dlg().Setting();
  EXPECT_EQ(store->GetSettingsVersion(), 70u);
  EXPECT_EQ(store->GetValue(SETTING_ACCOUNT_COUNT, 0, 0, nullptr), 1);
  AccountRecord admin{};
  store->GetValue(SETTING_ACCOUNT, 0, 0, &admin);
  EXPECT_EQ(std::u16string(admin.Name), u"admin");
  EXPECT_EQ(admin.Option, 127u);
  EXPECT_EQ(store->GetValue(SETTING_LOGIN_ENABLE, 0, 0, nullptr), 0);
  EXPECT_TRUE(AllToolButtonsEnabled(w.dlg()));
  EXPECT_EQ(w.dlg().windowTitle().left(18), QString("QEL V1.15 DC Mode "));
  EXPECT_TRUE(w.Boxes().empty());
}

TEST(ShellStart, LoginChecksTheAccountsAndAppliesRights) {
  ShellProfile profile;
  profile.AddAccount("op", "pw", 5);
  profile.SetLoginEnable(1);
  {
    ShellWindow w(u"op", u"pw");
    ASSERT_TRUE(w.Start());
    EXPECT_EQ(w.loginDialogRuns, 1);
    ASSERT_TRUE(w.dlg().LoginDone());
    // A button without the right says so when clicked; the others open their windows.
    std::string refused;
    for (int id : kToolRowIds) {
      EXPECT_TRUE(w.dlg().Button(id)->isEnabled()) << id;
      const size_t before = w.Boxes().size();
      w.dlg().ToolButtonRefused(id);
      const auto boxes = w.Boxes();
      if (boxes.size() == before) continue;
      refused += std::to_string(id) + " ";
      EXPECT_EQ(boxes.back().caption, LangText(86));
      EXPECT_EQ(boxes.back().text, LangText(9532));
    }
    // The player and the smart search follow the local recordings' and
    // playback by time's rights; the e-map editor is free.
    EXPECT_EQ(refused, "1201 1203 1204 1206 1207 1208 1209 ");
  }
  {
    // The name is case-sensitive: a failed login ends the window with text 82.
    ShellWindow w(u"Op", u"pw");
    ASSERT_TRUE(w.Start());
    EXPECT_TRUE(w.dlg().LoginFailed());
    const auto boxes = w.Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, "Error");
    EXPECT_EQ(boxes[0].text, LangText(82));
  }
}

// In Chinese the playback calendar names its months and weekdays in Chinese,
// and an empty list says it has nothing in Chinese.
TEST(ShellStart, TheCalendarAndEmptyListsSpeakTheChosenLanguage) {
  const QLocale before;
  ShellProfile profile;
  CTAVQELSetting().SetLanguage(1);
  {
    ShellWindow w;
    ASSERT_TRUE(w.Start());
    CTAVQELDVRTimePlaybackDlg dlg;
    dlg.EnsureInitialized();
    QCalendarWidget* calendar = dlg.Calendar();
    ASSERT_NE(calendar, nullptr);
    calendar->setCurrentPage(2024, 5);
    auto* month = calendar->findChild<QToolButton*>(QStringLiteral("qt_calendar_monthbutton"));
    ASSERT_NE(month, nullptr);
    EXPECT_EQ(month->text(), QString::fromUtf8("5月"));
    EXPECT_EQ(calendar->locale().dayName(1, QLocale::ShortFormat), QString::fromUtf8("週一"));

    // The empty list's notice, compared with the language's text drawn alone in its place.
    EXPECT_TRUE(EmptyListSays(QString::fromUtf8("此檢視中沒有可顯示的項目。")));
  }
  CXListCtrl::SetEmptyNotice(QString());
  QLocale::setDefault(before);
}

class ShellLive : public ::testing::Test {
 protected:
  // One DVR, a group of it, auto-connect to that group.
  void Seed(bool lowBandwidth, bool hq = false) {
    ASSERT_EQ(profile.AddDvr("DVR Simulator", "127.0.0.1", dvr.sim.Port(), "admin", "", 16, hq, lowBandwidth), 0);
    ASSERT_EQ(profile.AddGroupOfAll("Simulator"), 0);
    profile.SetAutoConnect(1);
  }
  bool VideoArrives(int slot, std::chrono::milliseconds limit = 10s) {
    const uint32_t before = w->dlg().Cells()->LatestStamp(slot);
    return PumpUntil([&] { return w->dlg().Cells()->LatestStamp(slot) != before; }, limit);
  }
  ShellProfile profile;
  SimDvr dvr;
  std::unique_ptr<ShellWindow> w;
};

TEST_F(ShellLive, LoginStartsLiveVideoWithTheWallsChannels) {
  Seed(false);
  w = std::make_unique<ShellWindow>();
  ASSERT_TRUE(w->Start());
  ASSERT_TRUE(PumpUntil([&] { return w->dlg().Slots().SlotStreaming(0); }));
  // Wait for the live set-up and its video request.
  ASSERT_TRUE(PumpUntil([&] {
    return !dvr.Logged(cmd::TA_CMDPKG_SETAUDIOCHANNELS).empty() && LastVideoRequest(dvr) == 0xFFFF0000;
  }));
  // Audio off, live mode, no low-bandwidth request, then the wall's 16 channels as a
  // sub-stream (the entry asks for no HQ).
  const auto audio = dvr.Logged(cmd::TA_CMDPKG_SETAUDIOCHANNELS);
  ASSERT_FALSE(audio.empty());
  EXPECT_EQ(audio[0].param, 0);
  const auto mode = dvr.Logged(cmd::TA_CMDPKG_SETSTREAMMODE);
  ASSERT_FALSE(mode.empty());
  EXPECT_EQ(mode[0].sub, 1);
  for (const auto& b : dvr.Logged(cmd::TA_CMDPKG_BANDWIDTH)) EXPECT_NE(b.sub, 3);
  EXPECT_EQ(LastVideoRequest(dvr), 0xFFFF0000);
  EXPECT_EQ(w->dlg().Grid()->GetDivision(), 16);
  EXPECT_EQ(w->dlg().Slots().SlotUserIndex(0), 0);
  EXPECT_TRUE(VideoArrives(0));
  // Every tile holds its channel of slot 0.
  for (int t = 0; t < 16; ++t) EXPECT_EQ(w->dlg().Cells()->GetTileKey(t), CLiveWallSink::MakeKey(0, t));
  // The byte rate goes out about every five seconds, sub-code 0.
  ASSERT_TRUE(PumpUntil([&] { return !dvr.Logged(cmd::TA_CMDPKG_BANDWIDTH).empty(); }, 8s));
  const auto rate = dvr.Logged(cmd::TA_CMDPKG_BANDWIDTH);
  EXPECT_EQ(rate[0].sub, 0);
  EXPECT_GT(rate[0].param, 0);
}

TEST_F(ShellLive, LowBandwidthAndHqRequests) {
  Seed(true, true);
  w = std::make_unique<ShellWindow>();
  ASSERT_TRUE(w->Start());
  ASSERT_TRUE(PumpUntil([&] { return LastVideoRequest(dvr) >= 0; }));
  bool lowBandwidth = false;
  for (const auto& b : dvr.Logged(cmd::TA_CMDPKG_BANDWIDTH)) lowBandwidth |= b.sub == 3;
  EXPECT_TRUE(lowBandwidth);
  EXPECT_EQ(LastVideoRequest(dvr), 0x0000FFFF);  // HQ in 16 tiles: main stream
}

// Per command link, in the order received: audio (A), stream mode (M), the
// low-bandwidth request (L) and the video requests (V and the mask).
std::map<uint64_t, std::vector<std::string>> LiveSetUpByLink(const SimDvr& dvr) {
  std::map<uint64_t, std::vector<std::string>> out;
  for (const auto& c : dvr.sim.Commands()) {
    if (c.dataLink) continue;
    if (c.code == cmd::TA_CMDPKG_SETAUDIOCHANNELS) out[c.connection].push_back("A");
    if (c.code == cmd::TA_CMDPKG_SETSTREAMMODE) out[c.connection].push_back("M");
    if (c.code == cmd::TA_CMDPKG_BANDWIDTH && c.sub == 3) out[c.connection].push_back("L");
    if (c.code == cmd::TA_CMDPKG_SETVIDEOCHANNELS) {
      char v[16];
      std::snprintf(v, sizeof v, "V%08X", static_cast<uint32_t>(c.param));
      out[c.connection].push_back(v);
    }
  }
  return out;
}

// Layout presses while the DVR logs in, the first time and again after its
// links dropped: no login is asked for video before its live set-up, so the DVR
// never streams what the entry does not want (all channels, main stream, before
// the low-bandwidth request).
TEST_F(ShellLive, LayoutPressesDuringLoginWaitForTheLiveSetUp) {
  Seed(true, true);
  w = std::make_unique<ShellWindow>();
  ASSERT_TRUE(w->Start());
  // Presses layout 16 until a command link newer than `after` had its live mode
  // and a video request after it.
  auto pressUntilStreaming = [&](uint64_t after) {
    return PumpUntil([&] {
      w->dlg().Wall().OnLayoutButton(16);
      const auto links = LiveSetUpByLink(dvr);
      if (links.empty() || links.rbegin()->first <= after) return false;
      const auto& got = links.rbegin()->second;
      return std::find(got.begin(), got.end(), "M") != got.end() && got.back()[0] == 'V';
    });
  };
  ASSERT_TRUE(pressUntilStreaming(0));
  dvr.sim.CloseAll();
  ASSERT_TRUE(pressUntilStreaming(LiveSetUpByLink(dvr).rbegin()->first));
  const auto links = LiveSetUpByLink(dvr);
  ASSERT_GE(links.size(), 2u);
  for (const auto& [link, got] : links) {
    std::string seen;
    for (const auto& t : got) seen += t + " ";
    ASSERT_GE(got.size(), 4u) << seen;
    // Audio off, live mode and low bandwidth (queued ahead) in any order, then
    // video only, all channels in the main stream.
    std::vector<std::string> order = got;
    std::sort(order.begin(), order.begin() + 3);
    std::vector<std::string> want = {"A", "L", "M"};
    want.resize(got.size(), "V0000FFFF");
    EXPECT_EQ(order, want) << "link " << link << ": " << seen;
  }
}

TEST_F(ShellLive, TheSameDvrAgainKeepsSlotAndCells) {
  Seed(false);
  profile.SetAutoConnect(0);
  w = std::make_unique<ShellWindow>();
  ASSERT_TRUE(w->Start());
  CHTMLListCtrl* list = w->dlg().DeviceList();
  ASSERT_EQ(list->GetItemCount(), 2);  // the DVR and the group
  auto connectRow0 = [&] {
    SelectRow(list, 0);
    w->dlg().ConnectSelected();
  };
  connectRow0();
  ASSERT_TRUE(PumpUntil([&] { return w->dlg().Slots().SlotStreaming(0); }));
  const int logins = dvr.sim.GoodLogins();
  const int tiles = w->dlg().Grid()->GetTileCount();
  connectRow0();
  EXPECT_FALSE(w->dlg().Slots().SlotHasEntry(1));
  EXPECT_EQ(w->dlg().Grid()->GetTileCount(), tiles);
  for (int t = 0; t < 16; ++t) EXPECT_EQ(w->dlg().Cells()->GetTileKey(t), CLiveWallSink::MakeKey(0, t));
  // Reconnected in place: a new login, video again in the same cells.
  ASSERT_TRUE(PumpUntil([&] { return dvr.sim.GoodLogins() > logins && w->dlg().Slots().SlotStreaming(0); }));
  EXPECT_TRUE(VideoArrives(0));
}

TEST_F(ShellLive, A65thDvrIsRefusedSilently) {
  profile.SetAutoConnect(0);
  w = std::make_unique<ShellWindow>();
  ASSERT_TRUE(w->Start());
  for (int i = 0; i < 65; ++i) {
    DvrEntry e{};
    const std::u16string name = u"DVR " + FromUtf8(std::to_string(i));
    std::copy(name.begin(), name.end(), e.Name);
    // P2P identifiers without a tunnel library: the slots wait, nothing connects.
    const std::u16string address = u"NODOT" + FromUtf8(std::to_string(i));
    std::copy(address.begin(), address.end(), e.Address);
    e.Port = dvr.sim.Port();
    e.Channel = 1;
    const int slot = w->dlg().Slots().AddDvrToView(e, 0xFFFF);
    EXPECT_EQ(slot, i < 64 ? i : -1) << i;
  }
  EXPECT_TRUE(w->Boxes().empty());
  EXPECT_EQ(w->dlg().Grid()->GetTileCount(), 64);
}

TEST_F(ShellLive, LinksClosedBySimulatorReconnect) {
  Seed(false);
  w = std::make_unique<ShellWindow>();
  ASSERT_TRUE(w->Start());
  ASSERT_TRUE(PumpUntil([&] { return w->dlg().Slots().SlotStreaming(0); }));
  ASSERT_TRUE(VideoArrives(0));
  const int logins = dvr.sim.GoodLogins();
  dvr.sim.CloseAll();
  // Text 85 on the tiles and back on the reconnect list, then a new login.
  ASSERT_TRUE(PumpUntil([&] { return dvr.sim.GoodLogins() > logins && w->dlg().Slots().SlotStreaming(0); }, 10s));
  EXPECT_TRUE(VideoArrives(0, 10s));
  EXPECT_EQ(w->dlg().Slots().ShownMessage(0), LangText(85));
}

TEST_F(ShellLive, SessionNoticeStopsTheSlot) {
  Seed(false);
  w = std::make_unique<ShellWindow>();
  ASSERT_TRUE(w->Start());
  ASSERT_TRUE(PumpUntil([&] { return w->dlg().Slots().SlotStreaming(0); }));
  ASSERT_TRUE(PumpUntil([&] { return dvr.session->PushSessionNotice(1) > 0; }));
  dvr.sim.CloseAll();  // a DVR closes the link after its notice
  ASSERT_TRUE(PumpUntil([&] { return w->dlg().Slots().ReconnectEntry(0) == -2; }));
  EXPECT_EQ(w->dlg().Slots().ShownMessage(0), LangText(84));
  const int logins = dvr.sim.GoodLogins();
  Pump(2500ms);
  EXPECT_EQ(dvr.sim.GoodLogins(), logins) << "a stopped slot is not tried again";
}

TEST_F(ShellLive, WrongPasswordIsNotRetried) {
  ASSERT_EQ(profile.AddDvr("DVR Simulator", "127.0.0.1", dvr.sim.Port(), "admin", "wrong", 16), 0);
  ASSERT_EQ(profile.AddGroupOfAll("Simulator"), 0);
  profile.SetAutoConnect(1);
  w = std::make_unique<ShellWindow>();
  ASSERT_TRUE(w->Start());
  ASSERT_TRUE(PumpUntil([&] { return w->dlg().Slots().ReconnectEntry(0) == -2; }));
  EXPECT_EQ(w->dlg().Slots().ShownMessage(0), LangText(86));
  const int refused = dvr.sim.RefusedLogins();
  Pump(2500ms);
  EXPECT_EQ(dvr.sim.RefusedLogins(), refused);
  EXPECT_EQ(dvr.sim.GoodLogins(), 0);
}

}  // namespace
}  // namespace orva::testing
