// The main window's own handling: keys, the layout pass, pages and layouts,
// the start-up group, the mouse on the wall and disconnect-all.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <utility>
#include <vector>

#include "app/shell/main_layout.h"
#include "controls/bmp_button.h"
#include "controls/draw_html.h"
#include "controls/html_list_ctrl.h"
#include "core/protocol/packet.h"
#include "media/wall/channel_manager.h"
#include "media/wall/live_wall_sink.h"
#include "tests/app/support/shell_fixture.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

TEST(ShellWindow, EscapeAndEnterNeverClose) {
  ShellProfile profile;
  ShellWindow w;
  ASSERT_TRUE(w.Start());
  for (int key : {Qt::Key_Escape, Qt::Key_Return, Qt::Key_Enter}) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier);
    QCoreApplication::sendEvent(&w.dlg(), &press);
    Pump(20ms);
    EXPECT_TRUE(w.dlg().isVisible()) << key;
    EXPECT_FALSE(w.dlg().Closing()) << key;
  }
}

TEST(ShellWindow, LayoutPassForTwoClientSizes) {
  ShellProfile profile;
  ShellWindow w;
  ASSERT_TRUE(w.Start());
  for (QSize client : {MainMinimumSize(QSize(450, 64)), QSize(1600, 1000)}) {
    w.dlg().resize(client);
    ASSERT_TRUE(PumpUntil([&] { return w.dlg().size() == client; }));
    for (const MainButton& b : MainButtons())
      EXPECT_EQ(w.dlg().Button(b.id)->pos(), ButtonPlace(b.id, client)) << b.id << " at " << client.width();
    EXPECT_EQ(w.dlg().DeviceList()->geometry(), DeviceListRect(client));
    EXPECT_EQ(w.dlg().Wall().FrameRect(), LiveFrameRect(client));
    // Offscreen the wall composes with GDI: its canvas is the frame's size.
    EXPECT_EQ(w.dlg().Grid()->CanvasWidth(), LiveFrameRect(client).width());
    EXPECT_EQ(w.dlg().Grid()->CanvasHeight(), LiveFrameRect(client).height());
  }
}

// The name strip in the bottom bar is seen whole: its mark and its name show
// on the window's picture, and no button lies over it.
TEST(ShellWindow, NameStripIsNotCoveredByButtons) {
  ShellProfile profile;
  ShellWindow w;
  ASSERT_TRUE(w.Start());
  for (QSize client : {QSize(1920, 1080), QSize(1280, 800)}) {
    w.dlg().resize(client);
    ASSERT_TRUE(PumpUntil([&] { return w.dlg().size() == client; }));
    const QRect strip = NameStripRect(client, QSize(450, 64));
    ASSERT_FALSE(strip.isEmpty()) << client.width();
    const QImage shown = w.dlg().grab().toImage();
    int mark = 0, name = 0;
    for (int y = strip.top(); y <= strip.bottom(); ++y) {
      for (int x = strip.left(); x <= strip.right(); ++x) {
        const QColor c = shown.pixelColor(x, y);
        mark += std::abs(c.red() - 0x2F) < 12 && std::abs(c.green() - 0x9B) < 12 && std::abs(c.blue() - 0xFF) < 12;
        name += c.red() > 0xC8 && c.green() > 0xD0 && c.blue() > 0xD8;
      }
    }
    EXPECT_GT(mark, 250) << "the mark is covered at " << client.width();
    EXPECT_GT(name, 100) << "the name is covered at " << client.width();
    for (const MainButton& b : MainButtons())
      EXPECT_FALSE(w.dlg().Button(b.id)->geometry().intersects(strip)) << b.id << " at " << client.width();
  }
}

// From its minimum size up, every control of the window is whole inside it and
// none covers another; the name strip shows at half its size or more from the
// comfortable minimum up, and gives way below it. Asked for less, the window
// keeps its minimum, which on a small screen is the screen's area.
TEST(ShellWindow, NoControlCoveredFromTheMinimumSizeUp) {
  ShellProfile profile;
  ShellWindow w;
  ASSERT_TRUE(w.Start());
  const QSize least = MainMinimumSize(QSize(450, 64));
  const QSize fit = MainMinimumSizeFor(QSize(450, 64), w.dlg().screen()->availableGeometry().size());
  EXPECT_EQ(w.dlg().minimumSize(), fit);
  // Every size a screen may leave it, down to the least.
  w.dlg().setMinimumSize(MainLeastSize());
  for (QSize client : {MainLeastSize(), QSize(1024, 600), QSize(1024, 768), least, least + QSize(1, 1), QSize(1366, 768),
                       QSize(1920, 1080)}) {
    w.dlg().resize(client);
    ASSERT_TRUE(PumpUntil([&] { return w.dlg().size() == client; })) << client.width();
    std::vector<std::pair<int, QRect>> controls;
    for (const MainButton& b : MainButtons()) controls.push_back({b.id, w.dlg().Button(b.id)->geometry()});
    controls.push_back({IDC_DEVICE_LIST, w.dlg().DeviceList()->geometry()});
    controls.push_back({IDC_LIVE_FRAME, w.dlg().Wall().FrameRect()});
    EXPECT_GE(w.dlg().DeviceList()->height(), client.height() >= least.height() ? kMinDeviceListHeight
                                                                               : kLeastDeviceListHeight);
    const QRect strip = NameStripRect(client, QSize(450, 64));
    if (client.width() >= least.width()) EXPECT_GE(strip.width(), 225) << client.width();
    else EXPECT_TRUE(strip.isEmpty() || strip.width() >= 225) << client.width();
    for (size_t i = 0; i < controls.size(); ++i) {
      const auto& [id, r] = controls[i];
      EXPECT_TRUE(QRect(QPoint(0, 0), client).contains(r)) << id << " leaves the window at " << client.width();
      EXPECT_FALSE(r.intersects(strip)) << id << " covers the name strip at " << client.width();
      for (size_t j = i + 1; j < controls.size(); ++j)
        EXPECT_FALSE(r.intersects(controls[j].second))
            << id << " and " << controls[j].first << " overlap at " << client.width() << "x" << client.height();
    }
  }
  w.dlg().setMinimumSize(fit);
  for (QSize small : {QSize(640, 480), QSize(1024, 768)}) {
    w.dlg().resize(small);
    Pump(50ms);
    EXPECT_EQ(w.dlg().size(), small.expandedTo(fit)) << small.width();
  }
}

// The minimum on screens of several sizes: the comfortable size where it fits,
// else the screen's area, never below the least size.
TEST(ShellWindow, MinimumSizeFitsTheScreen) {
  const QSize picture(450, 64), least = MainMinimumSize(picture);
  ASSERT_EQ(least, QSize(1223, 632));
  ASSERT_EQ(MainLeastSize(), QSize(988, 570));
  const struct {
    QSize room, want;
  } cases[] = {{QSize(1920, 1080), least},          {QSize(1280, 720), least},
               {QSize(1024, 768), QSize(1024, 632)}, {QSize(1024, 600), QSize(1024, 600)},
               {QSize(800, 600), QSize(988, 600)},   {QSize(800, 480), MainLeastSize()},
               {QSize(), least}};
  for (const auto& c : cases)
    EXPECT_EQ(MainMinimumSizeFor(picture, c.room), c.want) << c.room.width() << "x" << c.room.height();
}

class ShellWall : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(profile.AddDvr("A", "127.0.0.1", a.sim.Port(), "admin", "", 16), 0);
    ASSERT_EQ(profile.AddDvr("B", "127.0.0.1", b.sim.Port(), "admin", "", 4), 0);
    ASSERT_EQ(profile.AddGroupOfAll("Both"), 0);  // 20 channels
  }
  ShellProfile profile;
  SimDvr a, b;
};

TEST_F(ShellWall, StartupGroupFromTheCommandLineAndPages) {
  ShellWindow w;
  w.dlg().startupGroup = 1;  // "Group1"
  ASSERT_TRUE(w.Start());
  EXPECT_EQ(w.dlg().Grid()->GetTileCount(), 20);
  EXPECT_EQ(w.dlg().Grid()->GetDivision(), 25);
  // More than 16 channels in more than 16 tiles: sub-streams.
  EXPECT_TRUE(PumpUntil([&] { return LastVideoRequest(a) == 0xFFFF0000 && LastVideoRequest(b) == 0x000F0000; }));

  // 16 cells: page 0 shows A's channels only; page 1 shows B's.
  w.dlg().Wall().OnLayoutButton(16);
  EXPECT_EQ(w.dlg().SavedLayout(), 16);
  EXPECT_FALSE(w.dlg().Button(IDC_PAGE_FIRST)->isEnabled());
  EXPECT_TRUE(w.dlg().Button(IDC_PAGE_FIRST + 1)->isEnabled());
  ASSERT_TRUE(PumpUntil([&] { return LastVideoRequest(b) == 0; }));
  w.dlg().Wall().ShowWallPage(1);
  EXPECT_EQ(w.dlg().Grid()->GetPage(), 1);
  EXPECT_TRUE(w.dlg().Button(IDC_PAGE_FIRST)->isEnabled());
  EXPECT_FALSE(w.dlg().Button(IDC_PAGE_FIRST + 1)->isEnabled());
  // No HQ: sub-stream.
  EXPECT_TRUE(PumpUntil([&] { return LastVideoRequest(a) == 0 && LastVideoRequest(b) == 0x000F0000; }));
  // A page past the page count changes nothing.
  w.dlg().Wall().ShowWallPage(5);
  EXPECT_EQ(w.dlg().Grid()->GetPage(), 1);
}

TEST_F(ShellWall, ClickSelectsTheTileUnderTheMouse) {
  ShellWindow w;
  w.dlg().startupGroup = 1;
  ASSERT_TRUE(w.Start());
  w.dlg().Wall().OnLayoutButton(4);
  const QRect f = w.dlg().Wall().FrameRect();
  // The lower right cell of the 2 x 2 wall.
  w.dlg().Wall().OnWallLButtonDown(QPoint(f.left() + f.width() * 3 / 4, f.top() + f.height() * 3 / 4));
  EXPECT_EQ(w.dlg().Grid()->GetSelectedTile(), 3);
  // A double click there shows that tile alone.
  w.dlg().Wall().OnWallLButtonDblClk(QPoint(f.left() + f.width() * 3 / 4, f.top() + f.height() * 3 / 4));
  EXPECT_EQ(w.dlg().Grid()->GetDivision(), 1);
}

TEST_F(ShellWall, DisconnectAllEmptiesTheWallAndTheSlots) {
  ShellWindow w;
  w.dlg().startupGroup = 1;
  ASSERT_TRUE(w.Start());
  ASSERT_TRUE(PumpUntil([&] { return w.dlg().Slots().SlotStreaming(0) && w.dlg().Slots().SlotStreaming(1); }));
  ASSERT_TRUE(PumpUntil([&] { return w.dlg().DeviceList()->GetItem(0)->imageIndex == 1; }));
  w.dlg().ClickControl(IDC_DISCONNECT_ALL);
  EXPECT_FALSE(w.dlg().Slots().SlotHasEntry(0));
  EXPECT_FALSE(w.dlg().Slots().SlotHasEntry(1));
  EXPECT_EQ(w.dlg().Grid()->GetTileCount(), 0);
  for (int t = 0; t < kWallTiles; ++t) EXPECT_EQ(w.dlg().Cells()->GetTileKey(t), 0u);
  EXPECT_EQ(w.dlg().DeviceList()->GetItem(0)->imageIndex, 0);
  EXPECT_FALSE(w.dlg().Closing());
  // The simulators see both links of both DVRs close.
  EXPECT_TRUE(PumpUntil([&] { return a.sim.OpenConnections() == 0 && b.sim.OpenConnections() == 0; }));
  // The group row connects it all again.
  w.dlg().OpenGroup(0);
  EXPECT_TRUE(PumpUntil([&] { return w.dlg().Slots().SlotStreaming(0) && w.dlg().Slots().SlotStreaming(1); }));
}

// Names with blanks at their ends or two blanks inside show in the device list
// as typed: each row's text is what the list's font draws of the name alone at
// the row's text place; names without such blanks look as they did.
TEST(ShellWindow, TheDeviceListShowsBlanksAsTyped) {
  ShellProfile profile;
  const std::vector<std::string> dvrs = {"Sp ace", "  Sp  ace  "}, groups = {"us", " us "};
  for (const std::string& n : dvrs) ASSERT_EQ(profile.AddDvr(n, "127.0.0.1", 9, "admin", "", 4), 0);
  for (const std::string& n : groups) ASSERT_EQ(profile.AddGroupOfAll(n), 0);
  ShellWindow w;
  ASSERT_TRUE(w.Start());
  CHTMLListCtrl* list = w.dlg().DeviceList();
  ASSERT_EQ(list->GetItemCount(), 4);
  const QImage screen = list->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  const QFontMetrics fm(list->ListFont());
  std::vector<std::string> names = dvrs;
  names.insert(names.end(), groups.begin(), groups.end());
  std::vector<int> tops = {0};
  for (int r = 0; r < 4; ++r) tops.push_back(tops.back() + list->GetItem(r)->height);
  auto dark = [](const QImage& i, int x, int y) { return qGray(i.pixel(x, y)) < 128; };
  auto inkLeft = [&](const QImage& i, const QRect& area) {
    for (int x = area.left(); x <= area.right(); ++x)
      for (int y = area.top(); y <= area.bottom(); ++y)
        if (dark(i, x, y)) return x;
    return -1;
  };
  // Where the rows' text starts (after the pictures' column, kept for groups
  // too): from the row "us", which has no picture and no blank.
  QImage alone(200, fm.height(), QImage::Format_RGB32);
  alone.fill(Qt::white);
  {
    QPainter p(&alone);
    p.setFont(list->ListFont());
    p.setPen(Qt::black);
    p.drawText(alone.rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, QStringLiteral("us"));
  }
  const int seen = inkLeft(screen, QRect(2, tops[2] + 1, screen.width() - 4, list->GetItem(2)->height - 2));
  const int drawn = inkLeft(alone, alone.rect());
  ASSERT_GE(seen, 0);
  ASSERT_GE(drawn, 0);
  const int textLeft = seen - drawn;
  for (int r = 0; r < 4; ++r) {
    const int top = tops[r];
    SCOPED_TRACE(names[r]);
    const QRect text(textLeft, top + 5, screen.width() - textLeft - 2, fm.height());
    QImage want(screen.size(), QImage::Format_RGB32);
    want.fill(Qt::white);
    {
      QPainter p(&want);
      p.setFont(list->ListFont());
      p.setPen(Qt::black);
      p.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, QString::fromStdString(names[r]));
    }
    // Each inked pixel has one of the other within a pixel.
    auto near = [&](const QImage& i, int x, int y) {
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          if (text.contains(x + dx, y + dy) && dark(i, x + dx, y + dy)) return true;
      return false;
    };
    int ink = 0, missing = 0, extra = 0;
    for (int y = text.top(); y <= text.bottom(); ++y)
      for (int x = text.left(); x <= text.right(); ++x) {
        if (dark(want, x, y)) {
          ++ink;
          missing += !near(screen, x, y);
        }
        if (dark(screen, x, y)) extra += !near(want, x, y);
      }
    ASSERT_GT(ink, 20);
    EXPECT_EQ(missing, 0) << "of " << ink;
    EXPECT_EQ(extra, 0);
    // The blanks at the end take their room too (as a cut row's ellipsis shows).
    QRect measured(0, 0, 1000, 100);
    FontHtmlMeasurer measurer(list->ListFont());
    DrawHTML(nullptr, list->GetItem(r)->text, -1, &measured, DT_CALCRECT | DT_SINGLELINE, list->ListFont(), measurer);
    EXPECT_NEAR(measured.width(), fm.horizontalAdvance(QString::fromStdString(names[r])), 1);
  }
}

}  // namespace
}  // namespace orva::testing
