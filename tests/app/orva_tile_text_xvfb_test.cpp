// The texts across a DVR's tiles ("Disconnected", "No permission") as the
// screen shows them, on the OpenGL path and on the GDI path, in layouts of 4,
// 16 and 64 cells: whole, centred, inside each cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "media/wall/camera_tile.h"
#include "media/wall/channel_manager.h"
#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/sim_process.h"
#include "tests/app/support/x_session.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

// The cell of position p in a layout with `side` cells a row, on the screen.
QRect Cell(int p, int side) {
  const double fw = (W - 166 - 10) / static_cast<double>(side), fh = (H - 96 - 10) / static_cast<double>(side);
  const int x0 = 10 + static_cast<int>((p % side) * fw), y0 = 10 + static_cast<int>((p / side) * fh);
  const int x1 = 10 + static_cast<int>((p % side + 1) * fw), y1 = 10 + static_cast<int>((p / side + 1) * fh);
  return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
}

bool Blue204(QRgb c) { return qRed(c) < 40 && qGreen(c) < 40 && std::abs(qBlue(c) - 204) <= 8; }
// Ink of a white text on the blue: a bright red channel.
bool Ink(QRgb c) { return qRed(c) > 128; }

QRect InkBox(const QImage& image, const QRect& area) {
  int left = image.width(), right = -1, top = image.height(), bottom = -1;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!Ink(image.pixel(x, y))) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Shared ink over all ink of two pictures of one size.
double Overlap(const QImage& a, const QImage& b) {
  int both = 0, either = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const bool ia = Ink(a.pixel(x, y)), ib = Ink(b.pixel(x, y));
      both += ia && ib;
      either += ia || ib;
    }
  }
  return either ? static_cast<double>(both) / either : 0;
}

// The cell shows the text as the tile's own painter draws it: wholly inside
// the cell, centred across and down it, and its ink matching the painter's
// rendering of the same text (brought to the same box) upright, far better
// than the same rendering mirrored top to bottom or left to right. Empty when
// it does; else what is wrong.
std::string CellText(const QImage& screen, const QRect& cell, const QString& text) {
  const QRect inner = cell.adjusted(3, 3, -3, -3);
  int blue = 0;
  for (int y = inner.top(); y <= inner.bottom(); ++y)
    for (int x = inner.left(); x <= inner.right(); ++x) blue += Blue204(screen.pixel(x, y));
  if (blue < inner.width() * inner.height() / 2) return "no message background";
  const QRect box = InkBox(screen, inner);
  if (box.isNull()) return "no text";
  const int margin = 2;
  if (box.left() - inner.left() < margin || inner.right() - box.right() < margin ||
      box.top() - inner.top() < margin || inner.bottom() - box.bottom() < margin)
    return "text cut at the cell's edge";
  const int l = box.left() - cell.left(), r = cell.right() - box.right();
  const int t = box.top() - cell.top(), b = cell.bottom() - box.bottom();
  if (std::abs(l - r) > cell.width() / 10 + 2 || std::abs(t - b) > cell.height() / 10 + 2) return "text not centred";
  if (box.width() < cell.width() / 3) return "text too small";

  QImage reference(cell.size(), QImage::Format_RGB32);
  ComposeTileMessage(reference, text, kTileMessageColour, 0xFFFFFF);
  const QRect refBox = InkBox(reference, reference.rect());
  if (refBox.isNull()) return "the painter drew no ink";
  // The same words fill about the same share of the cell.
  const double wide = static_cast<double>(box.width()) / refBox.width();
  if (wide < 0.75 || wide > 1.33) return "text " + std::to_string(box.width()) + " wide, painter's " + std::to_string(refBox.width());
  const QImage seen = screen.copy(box);
  const QImage drawn = reference.copy(refBox).scaled(box.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const double upright = Overlap(seen, drawn);
  const double flipped = std::max(Overlap(seen, drawn.mirrored(false, true)), Overlap(seen, drawn.mirrored(true, false)));
  if (upright < 0.55 || upright < flipped + 0.15)
    return "text unlike the painter's (overlap " + std::to_string(upright) + ", mirrored " + std::to_string(flipped) + ")";
  return "";
}

// The first of `tiles` cells of a wall of side x side cells that does not show
// the text as the tile's painter draws it: "tile N: why"; empty when all do.
std::string WallText(const QImage& screen, int side, int tiles, const QString& text) {
  if (screen.size() != QSize(W, H)) return "no grab";
  for (int t = 0; t < tiles; ++t)
    if (std::string why = CellText(screen, Cell(t, side), text); !why.empty())
      return "tile " + std::to_string(t) + ": " + why;
  return "";
}

class OrvaTileText : public OrvaOnXTest {
 protected:
  // Starts orva on the path, waits until the DVR's 16 tiles show the text in
  // the 16-cell wall, then in 4 and 64 cells.
  void ExpectTextOnEveryTile(bool gdi, const QString& text, const std::function<void()>& after, bool videoFirst) {
    const std::string path = gdi ? "GDI" : "OpenGL";
    std::unique_ptr<ScopedEnv> force;
    if (gdi) force = std::make_unique<ScopedEnv>("ORVA_FORCE_GDI", "1");
    orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
    ASSERT_GT(orva, 0);
    if (videoFirst) {
      ASSERT_TRUE(WaitFor([&] { return TilesShowingTheirChannel(x.Grab()) == 16; }, 30s)) << path << ": no video";
      after();
    }
    struct Layout {
      int side, tiles;
      QPoint button;
    };
    const Layout layouts[] = {{4, 16, {}}, {2, 4, {20 + 23, H - 72 + 20}}, {8, 16, {250 + 23, H - 72 + 20}}};
    std::string why;
    for (const Layout& l : layouts) {
      if (!l.button.isNull()) Click(l.button);
      const bool shown =
          WaitFor([&] { return (why = WallText(x.Grab(), l.side, l.tiles, text)).empty(); },
                  l.button.isNull() ? 30s : 10s);
      EXPECT_TRUE(shown) << path << ", " << l.side * l.side << " cells: " << why;
      if (!shown) x.Grab().save(QString::fromStdString(std::string(::testing::TempDir()) + "tile_text_" + path + ".png"));
    }
    kill(orva, SIGTERM);
    EXPECT_EQ(WaitExit(orva, 5s), 0);
    orva = -1;
  }
};

TEST_F(OrvaTileText, DisconnectedAfterTheDvrWentAway) {
  for (bool gdi : {false, true}) {
    SimProcess dvr;
    std::string why;
    ASSERT_TRUE(dvr.Start(&why)) << why;
    ShellProfile p;
    ASSERT_EQ(p.AddDvr("DVR", "127.0.0.1", dvr.Port(), "admin", "", 16), 0);
    ASSERT_EQ(p.AddGroupOfAll("All"), 0);
    p.SetAutoConnect(1);
    ExpectTextOnEveryTile(gdi, "Disconnected", [&] { dvr.Kill(); }, true);
  }
}

TEST_F(OrvaTileText, NoPermissionWithAWrongPassword) {
  for (bool gdi : {false, true}) {
    SimProcess dvr;
    std::string why;
    ASSERT_TRUE(dvr.Start(&why, {"--password", "right"})) << why;
    ShellProfile p;
    ASSERT_EQ(p.AddDvr("DVR", "127.0.0.1", dvr.Port(), "admin", "wrong", 16), 0);
    ASSERT_EQ(p.AddGroupOfAll("All"), 0);
    p.SetAutoConnect(1);
    ExpectTextOnEveryTile(gdi, "No permission", [] {}, false);
  }
}

// Through a proxy that passes the login and 300 packets of the data link, then
// half a packet and nothing more, or then endless random bytes: the frozen
// pictures give way to "Disconnected" on every tile within the stall time, as
// for a DVR that closed its link. The links of the reconnects bring no
// picture meanwhile (the text stays to be seen; they are lost in their turn),
// until the proxy lets the data through: then the live wall is back and stays.
TEST_F(OrvaTileText, DisconnectedWhenTheLinkStallsOrIsGarbledThenBackOnTheReconnect) {
  SimProcess dvr;
  std::string why;
  ASSERT_TRUE(dvr.Start(&why)) << why;
  SimProcess proxy("linkproxy");
  ASSERT_TRUE(
      proxy.Start(&why, {"--to", std::to_string(dvr.Port()), "--data", "half", "--after", "300"}))
      << why;
  ShellProfile p;
  ASSERT_EQ(p.AddDvr("DVR", "127.0.0.1", proxy.Port(), "admin", "", 16), 0);
  ASSERT_EQ(p.AddGroupOfAll("All"), 0);
  p.SetAutoConnect(1);
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  // The stall time, and what a busy machine adds to noticing and drawing it.
  constexpr auto kStall = 10s, kSlack = 10s;
  auto videoOnEveryTile = [&] { return TilesShowingTheirChannel(x.Grab()) == 16; };
  for (const char* rule : {"", "data garble 300"}) {
    SCOPED_TRACE(*rule ? "then random bytes" : "then half a packet");
    if (*rule) {
      ASSERT_EQ(proxy.Command(rule), "ok");
    }
    ASSERT_TRUE(WaitFor(videoOnEveryTile, 30s)) << "no video";
    // This round's link has taken its rule; the links after it bring nothing.
    ASSERT_EQ(proxy.Command("data silent"), "ok");
    const auto since = std::chrono::steady_clock::now();
    const bool told = WaitFor(
        [&] { return (why = WallText(x.Grab(), 4, 16, "Disconnected")).empty(); }, kStall + kSlack);
    if (!told)
      x.Grab().save(
          QString::fromStdString(std::string(::testing::TempDir()) + "tile_text_stalled.png"));
    ASSERT_TRUE(told) << why;
    EXPECT_LE(std::chrono::steady_clock::now() - since, kStall + kSlack);
  }
  // The link of a reconnect passes: the live wall is back and stays.
  ASSERT_EQ(proxy.Command("data pass"), "ok");
  ASSERT_TRUE(WaitFor(videoOnEveryTile, 30s)) << "no video after the reconnect";
  const auto until = std::chrono::steady_clock::now() + kStall + 2s;
  while (std::chrono::steady_clock::now() < until) EXPECT_TRUE(videoOnEveryTile());
  // Half a packet, random bytes and at least one link that brought nothing.
  EXPECT_GE(std::atoi(proxy.Command("diverted").c_str() + std::strlen("ok diverted ")), 3);
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 5s), 0);
  orva = -1;
}

}  // namespace
}  // namespace orva::testing
