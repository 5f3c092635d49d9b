// PTZ and relays of the main window against the DVR simulator, offscreen: the
// dialog's and the on-video pad's records on the wire, the DVR user's rights,
// and the relay dialog's buttons following the reported states.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <thread>

#include "app/devctl/device_messages.h"
#include "app/devctl/ptz_dlg.h"
#include "app/devctl/ptz_frame_ctrl.h"
#include "app/devctl/relay_dlg.h"
#include "controls/bmp_button.h"
#include "core/protocol/packet.h"
#include "core/protocol/sysenv_schema.h"
#include "media/wall/channel_manager.h"
#include "tests/app/support/devctl_fixture.h"
#include "tests/standins/linkproxy/link_proxy.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

QString Text(int n) { return QString::fromStdU16String(GetLangText(n)); }

void Mouse(QWidget* w, QEvent::Type type, Qt::MouseButton button) {
  const QPointF at(w->width() / 2.0, w->height() / 2.0);
  QMouseEvent e(type, at, w->mapToGlobal(at), button, type == QEvent::MouseButtonPress ? button : Qt::NoButton,
                Qt::NoModifier);
  QCoreApplication::sendEvent(w, &e);
}

Bytes PtzPayload(const Bytes& packet) { return packet.size() >= 24 ? Bytes(packet.end() - 8, packet.end()) : Bytes{}; }

TEST(DevctlTables, ButtonActionsPadAndLayouts) {
  const int actions[18] = {9, 8, 10, 6, 0, 1, 4, 5, 2, 3, 15, 11, 16, 13, 14, 17, 12, 18};
  for (int id = 10; id <= 27; ++id) EXPECT_EQ(PtzActionOfButton(id), actions[id - 10]) << id;
  EXPECT_EQ(PtzActionOfButton(9), -1);
  EXPECT_EQ(PtzActionOfButton(28), -1);

  struct Point { int x, y, action, pan, tilt; } points[] = {
      {720, 480, 0, 0, 0},    {1440, 480, 14, 16, 0}, {0, 480, 13, 16, 0},    {720, 0, 11, 0, 16},
      {720, 960, 12, 0, 16},  {0, 0, 15, 16, 16},     {1440, 0, 16, 16, 16},  {0, 960, 17, 16, 16},
      {1440, 960, 18, 16, 16}, {740, 490, 0, 0, 0},   {800, 480, 14, 1, 0}};
  for (const Point& p : points) {
    const PtzPadPress r = PtzPadAt(1440, 960, p.x, p.y);
    EXPECT_EQ(r.action, p.action) << p.x << "," << p.y;
    EXPECT_EQ(r.pan, p.pan) << p.x << "," << p.y;
    EXPECT_EQ(r.tilt, p.tilt) << p.x << "," << p.y;
  }
  // The centre zone is w/32 = 45 on both axes.
  EXPECT_TRUE(PtzPadCentre(1440, 960, 720, 500));
  EXPECT_TRUE(PtzPadCentre(1440, 960, 765, 525));
  EXPECT_FALSE(PtzPadCentre(1440, 960, 720, 530));

  const int layouts[][2] = {{0, 1}, {1, 1}, {2, 4}, {5, 9}, {10, 16}, {17, 25}, {30, 36}, {64, 64}, {70, 70}};
  for (const auto& l : layouts) EXPECT_EQ(LayoutForChannelCount(l[0]), l[1]) << l[0];

  PtzControlRecord r;
  r.bytes = {1, 2, 3, 4, 5, 6, 7, 0xFF};
  EXPECT_EQ(PtzControlRecord::Unpack(r.Pack()).bytes, r.bytes);
}

class DevctlPtz : public ::testing::Test {
 protected:
  // Channels 0 and 2 have PTZ cameras.
  void Open(const std::string& user = "admin", uint32_t rights = 0) {
    dvrsim::SimConfig c;
    c.user = user;
    c.password = user == "admin" ? "" : "W";
    c.rights = rights;
    c.ptzMask = 0x5;
    wall = std::make_unique<DevctlWall>(c);
    ASSERT_TRUE(wall->Start());
  }
  CTAVQELPtzCtrlDlg* OpenDialog(int channel) {
    wall->controls().OnMenuCommand(ID_PTZ_CONTROL);
    CTAVQELPtzCtrlDlg* d = wall->controls().PtzDialog();
    EXPECT_TRUE(d && d->isVisible());
    d->SetChannel(channel);
    return d;
  }
  std::vector<Bytes> Ptz() const {
    std::vector<Bytes> out;
    for (const Bytes& p : wall->Packets(cmd::TA_CMDPKG_PTZCTRL)) out.push_back(p);
    return out;
  }
  bool PtzCount(size_t n) { return PumpUntil([&] { return Ptz().size() >= n; }, 5s); }
  std::unique_ptr<DevctlWall> wall;
};

TEST_F(DevctlPtz, DialogPressAndReleaseOnTheWire) {
  Open();
  CTAVQELPtzCtrlDlg* d = OpenDialog(3);  // cell index 2: channel 2
  d->SetDlgItemText(CTAVQELPtzCtrlDlg::kSpeedBox, "44");
  MFCBmpButtonEx* up = d->PtzButton(21);
  ASSERT_NE(up, nullptr);
  Mouse(up, QEvent::MouseButtonPress, Qt::LeftButton);
  Mouse(up, QEvent::MouseButtonRelease, Qt::LeftButton);
  ASSERT_TRUE(PtzCount(2));
  const Bytes press = {0x51, 0x43, 0x4D, 0xFF, 0x18, 0, 0, 0, 0xB1, 0xB1, 0, 0, 0, 0, 0, 0,
                       0x0B, 0x2C, 0x12, 0x32, 0x22, 0x01, 0x00, 0x00};
  Bytes release = press;
  release[21] = 0;
  EXPECT_EQ(Ptz()[0], press);
  EXPECT_EQ(Ptz()[1], release);
  // A right click sends the action again with the pressed byte as it was.
  Mouse(up, QEvent::MouseButtonPress, Qt::RightButton);
  Mouse(up, QEvent::MouseButtonRelease, Qt::RightButton);
  ASSERT_TRUE(PtzCount(4));
  EXPECT_EQ(Ptz()[2], release);
  EXPECT_EQ(Ptz()[3], release);

  // Another button on channel 1 (cell 0): the channel's own parameter bytes.
  d->SetChannel(1);
  PostMessage(d, WM_BUTTON_NOTIFY, 11, kMouseLeftDown);
  ASSERT_TRUE(PtzCount(5));
  EXPECT_EQ(PtzPayload(Ptz()[4]), (Bytes{8, 0x2C, 0x10, 0x30, 0x20, 1, 0, 0}));

  // Spins: the channel wraps to 1 and selects cell 0; the speed wraps to 255.
  d->SetChannel(64);
  d->Spin(CTAVQELPtzCtrlDlg::kChannelSpin, -1);
  EXPECT_EQ(d->GetDlgItemText(CTAVQELPtzCtrlDlg::kChannelBox), "1");
  wall->dlg().Grid()->SelectTile(3);
  ASSERT_TRUE(PumpUntil([&] { return wall->dlg().Grid()->GetSelectedTile() == 0; }, 2s));
  d->SetDlgItemText(CTAVQELPtzCtrlDlg::kSpeedBox, "0");
  d->Spin(CTAVQELPtzCtrlDlg::kSpeedSpin, 1);
  EXPECT_EQ(d->GetDlgItemText(CTAVQELPtzCtrlDlg::kSpeedBox), "255");
  // A cell that shows nothing: ignored.
  PostMessage(&wall->dlg(), WM_PTZ_ACTION, PtzControlRecord{}.Pack(), 40);
  Pump(100ms);
  EXPECT_EQ(Ptz().size(), 5u);
}

// The preset or speed rides in one byte of the DVR's record: a number above
// 255 (or none) is refused with the range in words and nothing reaches the
// DVR, press, release or right click; the box takes at most three digits. A
// wall cell outside 1..64 is refused the same way, also by "Display".
TEST_F(DevctlPtz, ANumberTheRecordCannotCarryIsRefusedWithTheRange) {
  Open();
  CTAVQELPtzCtrlDlg* d = OpenDialog(1);
  auto* speed = qobject_cast<QLineEdit*>(d->GetDlgItem(CTAVQELPtzCtrlDlg::kSpeedBox));
  auto* channel = qobject_cast<QLineEdit*>(d->GetDlgItem(CTAVQELPtzCtrlDlg::kChannelBox));
  ASSERT_TRUE(speed && channel);
  MFCBmpButtonEx* set = d->PtzButton(10);
  ASSERT_NE(set, nullptr);
  auto press = [&] {
    Mouse(set, QEvent::MouseButtonPress, Qt::LeftButton);
    Mouse(set, QEvent::MouseButtonRelease, Qt::LeftButton);
    Mouse(set, QEvent::MouseButtonPress, Qt::RightButton);
    Mouse(set, QEvent::MouseButtonRelease, Qt::RightButton);
    Pump(150ms);
  };
  const struct {
    QLineEdit* edit;
    const char* typed;
    const char* shown;
    QString told;
  } refused[] = {
      {speed, "256", "256", Text(10801).arg("256")},
      {speed, "300", "300", Text(10801).arg("300")},
      {speed, "99999", "999", Text(10801).arg("999")},
      {speed, "", "", Text(10801).arg("")},
      {channel, "65", "65", Text(10802).arg("65").arg(64)},
      {channel, "0", "0", Text(10802).arg("0").arg(64)},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.typed);
    speed->setText("7");
    channel->setText("1");
    r.edit->clear();
    r.edit->insert(r.typed);  // as typed or pasted
    EXPECT_EQ(r.edit->text(), r.shown);
    const size_t before = wall->window->Boxes().size();
    press();
    EXPECT_TRUE(Ptz().empty());
    const auto boxes = wall->window->Boxes();
    ASSERT_EQ(boxes.size(), before + 1);
    EXPECT_EQ(boxes.back().text, r.told);
    EXPECT_TRUE(boxes.back().text.contains(r.edit == speed ? "0 to 255" : "1 to 64"))
        << boxes.back().text.toStdString();
  }
  const size_t before = wall->window->Boxes().size();
  channel->setText("99");
  ASSERT_TRUE(d->ClickControl(CTAVQELPtzCtrlDlg::kDisplay));
  ASSERT_EQ(wall->window->Boxes().size(), before + 1);
  EXPECT_NE(wall->dlg().Grid()->GetDivision(), 1);
  // The highest number that fits goes as typed.
  channel->setText("1");
  speed->setText("255");
  press();
  ASSERT_TRUE(PtzCount(4));
  for (const Bytes& p : Ptz()) EXPECT_EQ(PtzPayload(p)[1], 255);
  EXPECT_EQ(wall->window->Boxes().size(), before + 1);
}

TEST_F(DevctlPtz, AReleaseWaitsForTheBusyLock) {
  Open();
  std::atomic<bool> held{false}, done{false};
  std::thread holder([&] {
    std::lock_guard<MainLock> g(wall->dlg().Lock());
    held = true;
    while (!done) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(200ms);
  });
  while (!held) std::this_thread::sleep_for(1ms);
  ASSERT_FALSE(wall->dlg().Lock().try_lock());
  PtzControlRecord r;
  r[0] = kPtzLeft;
  r[5] = 1;
  wall->controls().OnPtzAction(r, 1);  // a press is dropped
  r[5] = 0;
  done = true;
  wall->controls().OnPtzAction(r, 1);  // a release waits for the lock
  holder.join();
  ASSERT_TRUE(PtzCount(1));
  Pump(100ms);
  ASSERT_EQ(Ptz().size(), 1u) << ::testing::PrintToString(PtzPayload(Ptz()[0]));
  EXPECT_EQ(PtzPayload(Ptz()[0]), (Bytes{kPtzLeft, 0, 0x10, 0x30, 0x20, 0, 0, 0}));
}

struct RightsCase {
  uint32_t rights;      // word of the login user (entry 1)
  uint32_t neighbour;   // word of entry 2
  bool allowed;
};

TEST_F(DevctlPtz, RightsOfTheDvrUser) {
  const RightsCase cases[] = {{0, 0, false}, {0, kRightPtz | kRightRelay, false}, {kRightPtz, 0, true},
                              {kRightRelay, 0, false}};
  for (const RightsCase& c : cases) {
    SCOPED_TRACE(c.rights);
    Open("op", c.rights);
    wall->dvr->session->EditSettings([&](dvrsim::SimDvrSettings& s) { s.SetUser(2, "other", "x", c.neighbour); });
    // Entry 2 changed after the login: log in again to read it.
    if (c.neighbour) {
      const int logins = wall->dvr->sim.GoodLogins();
      wall->dlg().Slots().AddDvrToView(MakeDvrEntry("Shop", wall->dvr->sim.Port(), "op", "W", 4), 0xFFFF);
      ASSERT_TRUE(PumpUntil([&] { return wall->dvr->sim.GoodLogins() > logins && wall->dlg().Slots().SlotStreaming(0); }));
    }
    EXPECT_EQ(wall->dlg().Slots().SlotUserIndex(0), 2);
    PtzControlRecord r;
    r[0] = kPtzUp;
    r[5] = 1;
    PostMessage(&wall->dlg(), WM_PTZ_ACTION, r.Pack(), 1);
    r[5] = 0;
    PostMessage(&wall->dlg(), WM_PTZ_ACTION, r.Pack(), 1);
    Pump(150ms);
    const auto boxes = wall->window->Boxes();
    if (c.allowed) {
      EXPECT_TRUE(PtzCount(2));
      EXPECT_TRUE(boxes.empty());
    } else {
      EXPECT_TRUE(Ptz().empty());
      // The press shows the box, the release nothing.
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, Text(129));
      EXPECT_EQ(boxes[0].caption, "ORVA");
    }
    // Relays: bit 28.
    const bool relayAllowed = (c.rights & kRightRelay) != 0;
    PostMessage(&wall->dlg(), WM_RELAY_COMMAND, 0, 1);
    Pump(150ms);
    EXPECT_EQ(wall->Logged(cmd::TA_CMDPKG_B3CMD).size(), relayAllowed ? 1u : 0u);
    EXPECT_EQ(wall->window->Boxes().size(), boxes.size() + (relayAllowed ? 0 : 1));
    wall.reset();
  }
}

TEST_F(DevctlPtz, OnVideoPadOnASinglePtzTile) {
  Open();
  DeviceControls& dc = wall->controls();
  CTavPtzFrameCtrl* pad = dc.PtzPad();
  ASSERT_EQ(pad->Width(), 1440);
  ASSERT_EQ(pad->Height(), 960);
  EXPECT_FALSE(pad->IsVisible());
  // Cell 2 alone (channel 2 has PTZ) by the PTZ window's "Display": the pad comes up.
  PostMessage(&wall->dlg(), WM_PTZ_SET_CHANNEL, 2);
  PostMessage(&wall->dlg(), WM_SELECT_CELL, 2);
  Pump(50ms);
  ASSERT_EQ(wall->dlg().Grid()->GetDivision(), 1);
  ASSERT_TRUE(pad->IsVisible());
  EXPECT_EQ(pad->TargetCell(), 3);

  struct Step { bool left, down; int x, y; int action, pressed, pan, tilt; } steps[] = {
      {true, true, 720, 480, 0, 1, 0, 0},     {true, false, 720, 480, 0, 0, 0, 0},
      {true, true, 1440, 480, 14, 1, 16, 0},  {true, true, 0, 0, 15, 1, 16, 16},
      {true, true, 1440, 960, 18, 1, 16, 16}, {true, false, 1440, 960, 0, 0, 0, 0},
      {false, true, 720, 500, 1, 1, 0, 0},    {false, false, 720, 500, 1, 0, 0, 0}};
  size_t sent = 0;
  for (const Step& s : steps) {
    if (s.left) s.down ? pad->OnLButtonDown(s.x, s.y) : pad->OnLButtonUp(s.x, s.y);
    else s.down ? pad->OnRButtonDown(s.x, s.y) : pad->OnRButtonUp(s.x, s.y);
    ASSERT_TRUE(PtzCount(++sent)) << s.x << "," << s.y;
    EXPECT_EQ(PtzPayload(Ptz().back()),
              (Bytes{static_cast<uint8_t>(s.action), 0, 0x12, 0x32, 0x22, static_cast<uint8_t>(s.pressed),
                     static_cast<uint8_t>(s.pan), static_cast<uint8_t>(s.tilt)}))
        << s.x << "," << s.y;
  }
  // Outside the centre zone the right button sends nothing.
  pad->OnRButtonDown(720, 530);
  pad->OnRButtonUp(720, 530);
  Pump(100ms);
  EXPECT_EQ(Ptz().size(), sent);

  // Through the main window's mouse: the frame's centre is the pad's centre,
  // and a right click there opens no menu while the pad shows.
  const QRect f = wall->dlg().Wall().FrameRect();
  const QPoint centre(f.left() + f.width() / 2, f.top() + f.height() / 2);
  wall->dlg().Wall().OnWallRButtonDown(centre);
  wall->dlg().Wall().OnWallRButtonUp(centre, centre);
  ASSERT_TRUE(PtzCount(sent + 2));
  EXPECT_EQ(PtzPayload(Ptz().back())[0], kPtzZoomOut);
  EXPECT_EQ(dc.LiveMenu(), nullptr);

  // Hidden: other layouts, a channel without PTZ.
  wall->dlg().Wall().OnLayoutButton(4);
  EXPECT_FALSE(pad->IsVisible());
  wall->dlg().Grid()->ShowSingleTile(1);
  dc.UpdateFor(1);
  EXPECT_FALSE(pad->IsVisible());
  dc.UpdateFor(0);
  EXPECT_TRUE(pad->IsVisible());
}

TEST_F(DevctlPtz, PadNeedsThePtzRight) {
  Open("op", 0);
  wall->dlg().Grid()->ShowSingleTile(0);
  wall->controls().UpdateFor(0);
  EXPECT_FALSE(wall->controls().PtzPad()->IsVisible());
}

class DevctlRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    wall = std::make_unique<DevctlWall>(dvrsim::SimConfig{});
    ASSERT_TRUE(wall->Start());
    wall->controls().OnMenuCommand(ID_RELAY_CONTROL);
    d = wall->controls().RelayDialog();
    ASSERT_TRUE(d && d->isVisible() && d->ButtonsCreated());
  }
  bool Latched(int k) { return d->OutputButton(k)->Latched(); }
  std::string Row(int which) {
    std::string s;
    for (int r = 0; r < 4; ++r) s += Latched(which * 4 + r) ? '1' : '0';
    return s;
  }
  std::unique_ptr<DevctlWall> wall;
  CTAVQELRelayCtrlDlg* d = nullptr;
};

TEST_F(DevctlRelay, OutputsFollowTheReportedStates) {
  ASSERT_EQ(d->List(0)->count(), 1);
  EXPECT_EQ(d->List(0)->itemText(0), "Shop");
  EXPECT_EQ(d->SelectedSlot(0), -1);
  // Nothing selected: a click does nothing.
  d->ClickControl(1322);
  Pump(100ms);
  EXPECT_TRUE(wall->Logged(cmd::TA_CMDPKG_B3CMD).empty());

  d->List(0)->setCurrentIndex(0);
  d->ClickControl(1322);
  ASSERT_TRUE(PumpUntil([&] { return Latched(2); }, 5s));
  const auto sent = wall->Logged(cmd::TA_CMDPKG_B3CMD);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].param, 2);
  EXPECT_EQ(sent[0].sub, 0);
  EXPECT_TRUE(sent[0].payload.empty());
  EXPECT_EQ(Row(0), "0010");
  EXPECT_EQ(Row(1), "0000");  // the second list shows no DVR

  d->List(1)->setCurrentIndex(0);
  d->ClickControl(1322);  // again: off
  ASSERT_TRUE(PumpUntil([&] { return !Latched(2); }, 5s));
  EXPECT_EQ(Row(1), "0000");

  // Pushed by the DVR: both rows of the DVR.
  wall->dvr->session->SetRelayStates(0x05);
  wall->dvr->session->PushRelayState();
  ASSERT_TRUE(PumpUntil([&] { return Latched(0) && Latched(4); }, 5s));
  EXPECT_EQ(Row(0), "1010");
  EXPECT_EQ(Row(1), "1010");
  // A slot that neither list selected changes nothing.
  wall->controls().OnRelayState(5, 0x0F);
  EXPECT_EQ(Row(0), "1010");
  // Output 3 of the second row goes to the second list's DVR.
  d->ClickControl(1327);
  ASSERT_TRUE(PumpUntil([&] { return wall->Logged(cmd::TA_CMDPKG_B3CMD).size() == 3; }, 5s));
  EXPECT_EQ(wall->Logged(cmd::TA_CMDPKG_B3CMD).back().param, 3);
}

TEST_F(DevctlRelay, ListsKeepSlotOrderAndOneItemPerSlot) {
  DvrEntry e{};
  const std::u16string name = u"Depot";
  std::copy(name.begin(), name.end(), e.Name);
  wall->controls().OnDvrConnected(e, 3);
  wall->controls().OnDvrConnected(MakeDvrEntry("Shop 2", 1, "admin", "", 4), 0);  // slot 0 again
  for (int which : {0, 1}) {
    ASSERT_EQ(d->List(which)->count(), 2);
    EXPECT_EQ(d->List(which)->itemText(0), "Shop 2");
    EXPECT_EQ(d->List(which)->itemData(0).toInt(), 0);
    EXPECT_EQ(d->List(which)->itemData(1).toInt(), 3);
  }
  d->List(0)->setCurrentIndex(1);
  EXPECT_EQ(d->SelectedSlot(0), 3);
  // The command uses the item's slot, which has no session: nothing is sent.
  d->ClickControl(1321);
  Pump(100ms);
  EXPECT_TRUE(wall->Logged(cmd::TA_CMDPKG_B3CMD).empty());
  // Closing and disconnecting empty the lists.
  wall->dlg().OnDisconnectAll();
  EXPECT_EQ(d->List(0)->count(), 0);
}

// A DVR removed from the DVR list leaves both lists, and the outputs it lit go dark.
TEST_F(DevctlRelay, ARemovedDvrLeavesTheLists) {
  d->List(0)->setCurrentIndex(0);
  d->List(1)->setCurrentIndex(0);
  wall->controls().OnRelayState(0, 0x03);
  ASSERT_EQ(Row(0), "1100");
  ASSERT_EQ(Row(1), "1100");
  // The slot's DVR is not in the (empty) DVR list: it is let go.
  wall->dlg().OnDeviceListChanged();
  for (int which : {0, 1}) {
    EXPECT_EQ(d->List(which)->count(), 0);
    EXPECT_EQ(d->SelectedSlot(which), -1);
  }
  EXPECT_EQ(Row(0), "0000");
  EXPECT_EQ(Row(1), "0000");
  // Nothing is offered, so nothing is sent.
  d->ClickControl(1320);
  Pump(100ms);
  EXPECT_TRUE(wall->Logged(cmd::TA_CMDPKG_B3CMD).empty());
}

// An output pressed for a DVR of the wall that is not connected: one whose login
// goes unanswered (the connection is being tried) and one where nothing listens.
// The box says it is not connected, not that the user lacks the right, and
// nothing reaches either DVR; the connected DVR's outputs still switch.
TEST(DevctlRelayNotConnected, SaysNotConnectedAndSendsNothing) {
  DevctlWall wall(dvrsim::SimConfig{});
  ASSERT_TRUE(wall.Start());
  SimDvr other;
  const dvrsim::SimConfig& c = other.sim.Config();
  // ORVA's login reaches the DVR through the proxy; its answer never comes back.
  linkproxy::LinkProxy mute(other.sim.Port());
  mute.SetRule(false, {linkproxy::Mode::kMute, 0});
  std::string why;
  ASSERT_TRUE(mute.Start(&why)) << why;
  // A port bound but not listening: every connection is refused.
  const int closed = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(closed, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(closed, reinterpret_cast<sockaddr*>(&a), &len), 0);
  struct Case {
    std::string name;
    uint16_t port;
  } cases[] = {{"  Sp ace  ", mute.Port()}, {"Gone", ntohs(a.sin_port)}};
  for (const Case& k : cases) {
    ASSERT_GE(wall.dlg().Slots().AddDvrToView(MakeDvrEntry(k.name, k.port, c.user, c.password, 4), 0xFFFF), 1);
  }
  ASSERT_TRUE(PumpUntil([&] { return other.sim.GoodLogins() > 0; }, 10s)) << "no login reached the DVR";
  wall.controls().OnMenuCommand(ID_RELAY_CONTROL);
  CTAVQELRelayCtrlDlg* d = wall.controls().RelayDialog();
  ASSERT_TRUE(d && d->ButtonsCreated());
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const size_t boxes = wall.window->Boxes().size();
    const int item = d->List(0)->findText(QString::fromStdString(k.name));
    ASSERT_GE(item, 0);
    d->List(0)->setCurrentIndex(item);
    ASSERT_FALSE(wall.dlg().Slots().SlotStreaming(d->SelectedSlot(0)));
    d->ClickControl(1321);
    ASSERT_TRUE(PumpUntil([&] { return wall.window->Boxes().size() > boxes; }, 5s)) << "nothing was said";
    const auto shown = wall.window->Boxes();
    ASSERT_EQ(shown.size(), boxes + 1);
    EXPECT_EQ(shown.back().text, Text(10810).arg(QString::fromStdString(k.name)));
    EXPECT_EQ(shown.back().caption, "ORVA");
  }
  Pump(200ms);
  EXPECT_TRUE(other.Logged(cmd::TA_CMDPKG_B3CMD).empty());
  EXPECT_TRUE(wall.Logged(cmd::TA_CMDPKG_B3CMD).empty());
  // The connected DVR: switched, and nothing said.
  const size_t boxes = wall.window->Boxes().size();
  d->List(0)->setCurrentIndex(d->List(0)->findText("Shop"));
  d->ClickControl(1321);
  ASSERT_TRUE(PumpUntil([&] { return !wall.Logged(cmd::TA_CMDPKG_B3CMD).empty(); }, 5s));
  EXPECT_EQ(wall.Logged(cmd::TA_CMDPKG_B3CMD)[0].param, 1);
  EXPECT_EQ(wall.window->Boxes().size(), boxes);
  EXPECT_TRUE(other.Logged(cmd::TA_CMDPKG_B3CMD).empty());
  close(closed);
}

}  // namespace
}  // namespace orva::testing
