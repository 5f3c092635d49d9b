/*
 * Checks how the picture grid places, stretches and clears its tiles, by reading rectangles,
 * visibility and single pixels back from the layers. The fixture puts a DIB surface on a 720 x 480
 * image, creates the grid and then its tiles, so a test only has to choose a split. Layout changes
 * drive the drawing: a bitmap set on a tile appears with the next one.
 */
#include <gtest/gtest.h>

#include "media/render/layer_draw_dib.h"
#include "media/wall/pic_channel.h"
#include "tests/media/support/render_fixtures.h"

namespace orva {
namespace {

class PicGrid : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApp();
    target = Solid(720, 480, 0);
    surface.Create(&target);
    ASSERT_TRUE(grid.Create(&surface, nullptr, 720, 480));
    for (int i = 0; i < CTAVPicChannel::kTiles; ++i) ASSERT_TRUE(grid.CreateTile(i));
  }
  RECT Rect(int i) {
    CGDIEngine* t = grid.Tile(i);
    return RECT{t->GetX(), t->GetY(), t->GetX() + t->GetWidth(), t->GetY() + t->GetHeight()};
  }
  QImage target;
  CLayerDrawDib surface;
  CTAVPicChannel grid;
};

TEST_F(PicGrid, LadderAndTilePlaces) {
  // For 8 the layout is 9 with cells of 240 x 160; tile 7 is column 1 of row 2 and starts at (240,
  // 320). For 13, tile 0 covers the middle four cells of a 180 x 120 raster. A count of 6 shows
  // only 4 tiles.
  const struct { int count, layout, tile; RECT rect; int shownUpTo; } rows[] = {
      {2, 1, 1, {0, 0, 720, 480}, 2},       {4, 4, 3, {360, 240, 720, 480}, 4},
      {6, 4, 1, {360, 0, 720, 240}, 4},     {8, 9, 7, {240, 320, 480, 480}, 8},
      {13, 13, 0, {180, 120, 540, 360}, 13}, {13, 13, 6, {540, 120, 720, 240}, 13},
      {14, 16, 13, {180, 360, 360, 480}, 14}, {25, 36, 7, {120, 80, 240, 160}, 25},
      {64, 64, 9, {90, 60, 180, 120}, 64},  {70, 1, 0, {0, 0, 720, 480}, 64},
  };
  for (const auto& r : rows) {
    grid.SetSplit(r.count);
    EXPECT_EQ(grid.GetLayout(), r.layout) << r.count;
    EXPECT_EQ(Rect(r.tile), r.rect) << r.count;
    int shown = 0;
    for (int i = 0; i < CTAVPicChannel::kTiles; ++i) shown += grid.Tile(i)->IsVisible();
    EXPECT_EQ(shown, r.shownUpTo) << r.count;
    EXPECT_TRUE(grid.Tile(r.tile)->IsVisible()) << r.count;
  }
}

TEST_F(PicGrid, BitmapsStretchOnLayoutAndTextCentresAtTheTop) {
  grid.SetSplit(16);
  auto bmp = std::make_shared<QImage>(Solid(1024, 768, 0x00FF00));
  grid.SetTileBitmap(2, bmp);
  EXPECT_EQ(PixelAt(*grid.Tile(2), 5, 5), CTAVPicChannel::kTileColour);  // not drawn yet
  // Eight columns make cells of 90 x 60, so (89, 59) is the last pixel the stretched bitmap must
  // reach.
  grid.SetSplit(64);
  EXPECT_EQ(grid.Tile(2)->GetWidth(), 90);
  EXPECT_EQ(PixelAt(*grid.Tile(2), 89, 59), 0x00FF00u);
  grid.ShowSingle(2);
  EXPECT_EQ(Rect(2), (RECT{0, 0, 720, 480}));
  EXPECT_EQ(PixelAt(*grid.Tile(2), 719, 479), 0x00FF00u);
  EXPECT_FALSE(grid.Tile(0)->IsVisible());
  EXPECT_FALSE(grid.GridLayer()->IsVisible());

  grid.SetSplit(4);
  EXPECT_EQ(grid.ClearTile(1, "No picture"), 0);
  EXPECT_EQ(grid.ClearTile(99), 99);
  CGDIEngine* t = grid.Tile(1);
  // Bounds of the white text pixels. A tile of split 4 is 360 wide, hence the expected centre of
  // 180.
  int top = -1, minX = 9999, maxX = -1;
  for (int y = 0; y < t->GetHeight(); ++y)
    for (int x = 0; x < t->GetWidth(); ++x)
      if (PixelAt(*t, x, y) == 0xFFFFFF) {
        if (top < 0) top = y;
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
      }
  ASSERT_GE(top, 0);
  EXPECT_LT(top, 20);
  EXPECT_NEAR((minX + maxX) / 2, 180, 4);
}

TEST_F(PicGrid, GridLinesOfThirteen) {
  grid.SetSplit(13);
  CGDIEngine* g = grid.GridLayer();
  // The big tile spans (180, 120) to (540, 360), so (360, 240) lies inside it and must have no
  // line.
  const struct { int x, y; bool line; } rows[] = {
      {180, 50, true}, {360, 50, true}, {360, 240, false}, {360, 420, true}, {540, 240, true},
      {50, 120, true}, {50, 240, true}, {360, 240, false}, {600, 240, true}, {50, 360, true},
  };
  for (const auto& r : rows) {
    bool white = false;
    for (int d = -1; d <= 1; ++d)
      white |= PixelAt(*g, r.x + d, r.y) == 0xFFFFFF || PixelAt(*g, r.x, r.y + d) == 0xFFFFFF;
    EXPECT_EQ(white, r.line) << r.x << "," << r.y;
  }
}

}  // namespace
}  // namespace orva
