// The real orva with a default e-map: the map shows over the wall, and a
// double-click on a DVR's mark shows that DVR's channels. Driven by X input,
// checked on screen grabs.
#include <signal.h>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <cstdlib>

#include "app/emap/emap_file.h"
#include "platform/text_codec.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/plan_png.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_session.h"
#include "tests/standins/h264gen/h264gen.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

const QRect kFrame(QPoint(10, 10), QPoint(W - 166 - 1, H - 96 - 1));
const QColor kOnline(0x2E, 0xB8, 0x62);  // body of the on-line DVR mark

// Tile t of a square wall of n x n tiles, at a point away from the caption and the clock.
QPoint WallPoint(int t, int n) {
  const double fw = kFrame.width() / double(n), fh = kFrame.height() / double(n);
  return QPoint(kFrame.left() + static_cast<int>((t % n) * fw + fw * 0.92),
                kFrame.top() + static_cast<int>((t / n) * fh + fh * 0.45));
}

// Tiles 0 .. count-1 of an n x n wall showing channels 1 .. count.
bool WallShows(const QImage& screen, int n, int count) {
  if (screen.size() != QSize(W, H)) return false;
  for (int t = 0; t < count; ++t) {
    if (!Near(screen.pixel(WallPoint(t, n)), h264gen::ChannelColour(t + 1))) return false;
  }
  return true;
}

// The centre of the on-line mark's pixels inside the part of the frame; null when none.
QPoint MarkIn(const QImage& screen, const QRect& part) {
  if (screen.size() != QSize(W, H)) return {};
  QRect found;
  for (int y = part.top(); y <= part.bottom(); y += 2)
    for (int x = part.left(); x <= part.right(); x += 2)
      if (screen.pixel(x, y) == kOnline.rgb()) found |= QRect(x, y, 1, 1);
  return found.width() >= 10 && found.height() >= 4 ? found.center() : QPoint();
}

class OrvaEMapOnX : public OrvaOnXTest {
 protected:
  void SetUp() override {
    OrvaOnXTest::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(profile.AddDvr("Main", "127.0.0.1", main.sim.Port(), "admin", "", 16), 0);
    ASSERT_EQ(profile.AddDvr("Annex", "127.0.0.1", annex.sim.Port(), "admin", "", 4), 0);
    ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
    profile.SetAutoConnect(1);
    // The default map: Main's mark on the left, Annex's on the right.
    ASSERT_TRUE(MakeEMapFolders());
    auto mark = [](const char16_t* id, const char16_t* name, const char16_t* x, uint16_t port) {
      MarkTexts t;
      const std::u16string link = u"127.0.0.1:" + std::u16string(FromUtf8(std::to_string(port)));
      const std::u16string v[] = {id, name, x, u"220", u"DVR", link, u"01"};
      for (int c = 0; c < kMarkColumns; ++c) t.text[c] = v[c];
      return t;
    };
    CXmlDomFile doc;
    ASSERT_TRUE(WriteMapFile(doc, MapXmlPath(u"Site"),
                             {mark(u"00001", u"Main", u"120", main.sim.Port()),
                              mark(u"00002", u"Annex", u"560", annex.sim.Port())}));
    QImage site(720, 480, QImage::Format_RGB32);
    site.fill(QColor(0xE6, 0xE9, 0xED));
    ASSERT_TRUE(site.save(QString::fromStdString(MapPicturePath(u"Site")), "BMP"));
    profile.SetOption("EMapDefault=Site");
  }
  ShellProfile profile;
  SimDvr main;
  SimDvr annex{[] {
    dvrsim::SimConfig c;
    c.channels = 4;
    return c;
  }()};
};

TEST_F(OrvaEMapOnX, DefaultMapShowsAndADvrMarkShowsThatDvrsChannels) {
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  // 20 channels: a 5 x 5 wall, Main's 16 first.
  ASSERT_TRUE(WaitFor([&] { return WallShows(x.Grab(), 5, 16); }, 30s)) << "no live wall of both DVRs";

  // The e-map button (1009) shows the default map over the wall, both marks on line.
  Click(QPoint(296 + 23, H - 72 + 20));
  const QRect left(kFrame.topLeft(), QSize(kFrame.width() / 2, kFrame.height()));
  const QRect right(QPoint(kFrame.center().x(), kFrame.top()), kFrame.bottomRight());
  QPoint mainMark, annexMark;
  ASSERT_TRUE(WaitFor(
      [&] {
        const QImage screen = x.Grab();
        mainMark = MarkIn(screen, left);
        annexMark = MarkIn(screen, right);
        return !mainMark.isNull() && !annexMark.isNull() &&
               Near(screen.pixel(kFrame.center().x(), kFrame.bottom() - 20), h264gen::Rgb{0xE6, 0xE9, 0xED});
      },
      15s))
      << "the map with two on-line marks does not show";
  // Marks sit where the map's 720 x 480 places them, scaled to the frame.
  EXPECT_NEAR(mainMark.x(), kFrame.left() + 120 * kFrame.width() / 720 + 21, 12);
  EXPECT_NEAR(annexMark.x(), kFrame.left() + 560 * kFrame.width() / 720 + 21, 12);
  EXPECT_NEAR(mainMark.y(), kFrame.top() + 220 * kFrame.height() / 480 + 26, 14);

  // A double-click on Annex's mark: its four channels in a 2 x 2 wall.
  Click(annexMark, 2);
  EXPECT_TRUE(WaitFor([&] { return WallShows(x.Grab(), 2, 4); }, 15s)) << "Annex's channels do not show";
  EXPECT_TRUE(MarkIn(x.Grab(), kFrame).isNull());
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 5s), 0);
}

// A scanned plan of 10000 x 10000 pixels as the default map's picture: the map
// shows it over the wall, as the plan drawn at the frame's size.
TEST_F(OrvaEMapOnX, ALargePlanShowsAsTheMap) {
  ASSERT_TRUE(WritePlanPng(MapPicturePath(u"Site"), 10000, 10000));
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WaitFor([&] { return WallShows(x.Grab(), 5, 16); }, 30s)) << "no live wall of both DVRs";

  Click(QPoint(296 + 23, H - 72 + 20));
  // The marks' icons are left out of the comparison.
  const QImage want = PlanReference(kFrame.size());
  auto mismatches = [&](const QImage& screen, const QImage& reference) {
    if (screen.size() != QSize(W, H)) return kFrame.width() * kFrame.height();
    QImage shown = screen.copy(kFrame);
    QImage expected = reference;
    for (int mx : {120, 560}) {
      const QRect icon(mx * kFrame.width() / 720 - 2, 220 * kFrame.height() / 480 - 2, 48, 48);
      QPainter(&shown).fillRect(icon, Qt::black);
      QPainter(&expected).fillRect(icon, Qt::black);
    }
    return PlanMismatches(shown, expected);
  };
  QImage screen;
  EXPECT_TRUE(WaitFor(
      [&] {
        screen = x.Grab();
        return mismatches(screen, want) == 0;
      },
      30s))
      << "the plan does not show: " << mismatches(screen, want) << " pixels differ";
  EXPECT_GT(mismatches(screen, want.mirrored(true, false)), 10000);
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 5s), 0);
}

}  // namespace
}  // namespace orva::testing
