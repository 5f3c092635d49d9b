// The texts across a DVR's tiles ("Disconnected", "No permission") as the
// screen shows them, on the OpenGL path and on the GDI path, in layouts of 4,
// 16 and 64 cells: whole, centred, inside each cell.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/shell_fixture.h"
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
bool White(QRgb c) { return qRed(c) > 170 && qGreen(c) > 170 && qBlue(c) > 170; }

// The cell shows a white text on the message's blue: the text lies wholly
// inside the cell, away from its edges, centred across it, one line high.
std::string CellText(const QImage& screen, const QRect& cell) {
  const QRect inner = cell.adjusted(3, 3, -3, -3);
  int blue = 0, all = 0;
  int left = W, right = -1, top = H, bottom = -1;
  for (int y = inner.top(); y <= inner.bottom(); ++y) {
    for (int x = inner.left(); x <= inner.right(); ++x) {
      const QRgb c = screen.pixel(x, y);
      ++all;
      if (Blue204(c)) ++blue;
      if (White(c)) {
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
      }
    }
  }
  if (blue < all / 2) return "no message background";
  if (right < 0) return "no text";
  const int margin = 2;
  if (left - inner.left() < margin || inner.right() - right < margin || top - inner.top() < margin ||
      inner.bottom() - bottom < margin)
    return "text cut at the cell's edge";
  const int l = left - cell.left(), r = cell.right() - right;
  if (std::abs(l - r) > cell.width() / 10 + 2) return "text not centred";
  if (right - left < cell.width() / 3) return "text too small";
  return "";
}

class OrvaTileText : public OrvaOnXTest {
 protected:
  // Starts orva on the path, waits until the DVR's 16 tiles show the text in
  // the 16-cell wall, then in 4 and 64 cells.
  void ExpectTextOnEveryTile(bool gdi, const std::function<void()>& after, bool videoFirst) {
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
      const bool shown = WaitFor(
          [&] {
            const QImage screen = x.Grab();
            if (screen.size() != QSize(W, H)) return false;
            for (int t = 0; t < l.tiles; ++t) {
              why = CellText(screen, Cell(t, l.side));
              if (!why.empty()) {
                why = "tile " + std::to_string(t) + ": " + why;
                return false;
              }
            }
            return true;
          },
          5s + (l.button.isNull() ? 10s : 0s));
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
    auto dvr = std::make_unique<SimDvr>();
    ShellProfile p;
    ASSERT_EQ(p.AddDvr("DVR", "127.0.0.1", dvr->sim.Port(), "admin", "", 16), 0);
    ASSERT_EQ(p.AddGroupOfAll("All"), 0);
    p.SetAutoConnect(1);
    ExpectTextOnEveryTile(gdi, [&] { dvr->sim.Stop(); }, true);
  }
}

TEST_F(OrvaTileText, NoPermissionWithAWrongPassword) {
  for (bool gdi : {false, true}) {
    dvrsim::SimConfig config;
    config.password = "right";
    SimDvr dvr(config);
    ShellProfile p;
    ASSERT_EQ(p.AddDvr("DVR", "127.0.0.1", dvr.sim.Port(), "admin", "wrong", 16), 0);
    ASSERT_EQ(p.AddGroupOfAll("All"), 0);
    p.SetAutoConnect(1);
    ExpectTextOnEveryTile(gdi, [] {}, false);
  }
}

}  // namespace
}  // namespace orva::testing
