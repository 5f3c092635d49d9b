/*
 * Drives a CChannelManager on a 1440 by 960 surface created with a null window and checks where
 * tiles, captions, grid lines and the selection frame end up. Most tests share a fixture that
 * makes the tiles under the 64 layout. They then change the split, turn a page, click or turn the
 * wheel, and read the rectangles and visibility back from the manager. Order matters, because a
 * split equal to the current layout is skipped and what an earlier step hid stays hidden. The
 * later tests build their own manager, since the order of SetSplit and CreateTile is what they
 * vary.
 */
#include <gtest/gtest.h>

#include "media/render/layer_draw_dx.h"
#include "media/wall/channel_manager.h"
#include "tests/media/support/render_fixtures.h"

namespace orva {
namespace {

bool SameRect(const RECT& a, const RECT& b) { return a == b; }
// Printed beside a failed rectangle check, and compared as text in the PlaceTile test so that a
// failure there shows both rectangles.
std::string Str(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) +
         "," + std::to_string(r.bottom);
}

class Wall : public ::testing::Test {
 protected:
  void SetUp() override { EnsureGuiApp(); }
  // An ASSERT that fails in here leaves Build alone; the calling test carries on with fewer tiles.
  // The 64 layout comes first so that each tile the tests make has a slot, and a later split to
  // another layout is a real change.
  void Build(int tiles) {
    surface.Create(nullptr, 1440, 960);
    ASSERT_TRUE(grid.Create(&surface, nullptr));
    grid.SetSplit(64);
    for (int i = 0; i < tiles; ++i) {
      ASSERT_TRUE(grid.CreateTile(i));
      grid.SetTileText(i, QString("CH%1").arg(i + 1));
      grid.ShowTileText(i, true, false);
    }
    ASSERT_EQ(grid.GetTileCount(), tiles);
  }
  RECT Dest(int t) { return grid.GetTile(t)->GetDestRect(); }
  bool Shown(int t) { return grid.GetTile(t)->IsVisible(); }
  // Tile numbers come out in ascending order, so a test can compare the whole list and catch extra
  // tiles as well as absent ones.
  std::vector<int> ShownTiles() {
    std::vector<int> v;
    for (int i = 0; i < grid.GetTileCount(); ++i)
      if (Shown(i)) v.push_back(i);
    return v;
  }
  // Caption position, text size and the anchor it should centre on.
  void ExpectCaption(int t, int anchorX, int anchorY, int size, const std::string& row) {
    CCameraText* text = grid.GetText(t);
    EXPECT_EQ(text->GetTextSize(), size) << row;
    // Half the text width is rounded down as an integer: with anchor 720 and a text 41 wide, the
    // caption starts at 720 - 20 = 700.
    EXPECT_EQ(text->Layer()->GetX(), anchorX - text->GetTextWidth() / 2) << row;
    EXPECT_EQ(text->Layer()->GetY(), anchorY) << row;
  }

  // Must stay declared before the grid. Members are destroyed in reverse order, and the manager
  // still removes its layers from the surface when it goes.
  CLayerDrawDx surface{true};
  CChannelManager grid;
};

TEST(WallLayoutTable, CountsPickLayouts) {
  // Counts do not simply round up: 5 stays in layout 4, 7 in 6 and 12 in 9, while 8 goes up to 9
  // and 65 falls back to 1. A cell is the canvas divided by the columns and rows; layout 6 has 3
  // of each and 13 has 4, so 13 gives 1440 / 4 = 360 by 960 / 4 = 240.
  const struct { int count, layout; float cellW, cellH; } rows[] = {
      {0, 1, 1440, 960},  {1, 1, 1440, 960},  {3, 1, 1440, 960},  {4, 4, 720, 480},
      {5, 4, 720, 480},   {6, 6, 480, 320},   {7, 6, 480, 320},   {8, 9, 480, 320},
      {12, 9, 480, 320},  {13, 13, 360, 240}, {14, 16, 360, 240}, {16, 16, 360, 240},
      {17, 25, 288, 192}, {25, 25, 288, 192}, {26, 36, 240, 160}, {36, 36, 240, 160},
      {37, 64, 180, 120}, {64, 64, 180, 120}, {65, 1, 1440, 960},
  };
  // Has no surface, so the expected sizes also pin the canvas size a manager starts with.
  CChannelManager grid;
  for (const auto& r : rows) {
    const int layout = CChannelManager::LayoutOfCount(r.count);
    EXPECT_EQ(layout, r.layout) << "count " << r.count;
    EXPECT_FLOAT_EQ(grid.GetCellWidth(layout), r.cellW) << "count " << r.count;
    EXPECT_FLOAT_EQ(grid.GetCellHeight(layout), r.cellH) << "count " << r.count;
  }
  // 7 is a valid count but not a layout, and a number that is no layout gives a cell width of 0.
  EXPECT_EQ(grid.GetCellWidth(7), 0.f);
}

TEST_F(Wall, SplitPlacesTilesAndCaptions) {
  Build(16);
  constexpr int kRaw = -1;  // caption left at the slot's corner
  // Captions centre on the tile. Up to layout 16, top-row slots and the large slot 0 place them 30
  // above the bottom edge (320 - 30 = 290), lower rows 4 below the top edge (480 + 4 = 484).
  // Layouts 25 and 36 use 18 above the bottom, 64 uses 16. Text size follows the count, not the
  // layout: 3 and 70 both give layout 1 but sizes 28 and 12.
  const struct { int count, tile; RECT rect; int size, ax, ay; } rows[] = {
      {4, 3, {720, 480, 1440, 960}, 28, 1080, 484},
      {6, 0, {0, 0, 960, 640}, 28, 480, 610},
      {6, 1, {960, 0, 1440, 320}, 28, 1200, 290},
      {6, 5, {960, 640, 1440, 960}, 28, 1200, 644},
      {8, 7, {480, 640, 960, 960}, 28, 720, 644},
      {9, 4, {480, 320, 960, 640}, 28, 720, 324},
      {13, 0, {360, 240, 1080, 720}, 28, 720, 690},
      {13, 5, {0, 240, 360, 480}, 28, 180, 244},
      {13, 12, {1080, 720, 1440, 960}, 28, 1260, 724},
      {16, 15, {1080, 720, 1440, 960}, 28, 1260, 724},
      {25, 6, {288, 192, 576, 384}, 14, 432, 366},
      {36, 7, {240, 160, 480, 320}, 14, 360, 302},
      {64, 9, {180, 120, 360, 240}, 12, 270, 224},
      {3, 2, {0, 0, 1440, 960}, 28, kRaw, 0},
      {70, 0, {0, 0, 1440, 960}, 12, kRaw, 0},
  };
  for (const auto& r : rows) {
    const std::string row = "count " + std::to_string(r.count) + " tile " + std::to_string(r.tile);
    grid.SetSplit(r.count);
    EXPECT_EQ(grid.GetDivision(), CChannelManager::LayoutOfCount(r.count)) << row;
    EXPECT_TRUE(SameRect(Dest(r.tile), r.rect)) << row << ": " << Str(Dest(r.tile));
    EXPECT_TRUE(Shown(r.tile)) << row;
    EXPECT_TRUE(grid.GetText(r.tile)->IsVisible()) << row;
    if (r.ax == kRaw) {
      EXPECT_EQ(grid.GetText(r.tile)->Layer()->GetX(), 0) << row;
      EXPECT_EQ(grid.GetText(r.tile)->GetTextSize(), r.size) << row;
    } else {
      ExpectCaption(r.tile, r.ax, r.ay, r.size, row);
    }
    // The fixture made 16 tiles here, so a count of 16 or more would ask for a tile that does not
    // exist. For count 8 this proves that the ninth slot of layout 9 stays empty.
    if (r.count < 16) { EXPECT_FALSE(Shown(r.count)) << row << ": tile past the count shown"; }
  }
}

// The skip compares the count with the current layout. After 8 the layout is 9, so 9 changes
// nothing and tiles 3 and 8 stay hidden; 8 differs from 9, so it lays out again and brings tile 3
// back.
TEST_F(Wall, SplitWithSameLayoutIsSkippedButEightRelaysOut) {
  Build(16);
  grid.SetSplit(8);
  grid.ShowTile(3, false);
  grid.SetSplit(9);  // layout is 9 already
  EXPECT_FALSE(Shown(3));
  EXPECT_FALSE(Shown(8));
  grid.SetSplit(8);
  EXPECT_TRUE(Shown(3));
}

TEST_F(Wall, GridLines) {
  Build(16);
  // The false rows probe places where a plain grid would have a line but a large tile covers it,
  // such as 720,480 in layout 13, or the middle of a cell.
  const struct { int count, x, y; bool line; } rows[] = {
      {13, 360, 100, true},  {13, 720, 100, true},  {13, 720, 480, false}, {13, 720, 800, true},
      {13, 1080, 500, true}, {13, 100, 240, true},  {13, 100, 480, true},  {13, 700, 480, false},
      {13, 1200, 480, true}, {13, 700, 720, true},  {16, 359, 500, true},  {16, 719, 10, true},
      {16, 500, 239, true},  {16, 500, 300, false}, {4, 719, 10, true},    {4, 10, 479, true},
      {4, 300, 300, false},  {6, 479, 100, false},  {6, 479, 800, true},   {6, 959, 100, true},
      {6, 1200, 319, true},  {6, 600, 319, false},  {6, 100, 639, true},   {9, 479, 50, true},
      {9, 50, 639, true},    {64, 179, 50, true},   {64, 50, 839, true},   {3, 720, 480, false},
  };
  for (const auto& r : rows) {
    grid.SetSplit(r.count);
    CGDIEngine* g = grid.GridLayer();
    ASSERT_TRUE(g->IsVisible());
    bool white = false;
    // Accepts a line one pixel away in either direction, as the rows name some lines by the cell
    // edge (360) and others by the pixel before it (359).
    for (int dx = -1; dx <= 1; ++dx)
      for (int dy = -1; dy <= 1; ++dy)
        white |= PixelAt(*g, r.x + dx, r.y + dy) == kGridColour;
    EXPECT_EQ(white, r.line) << "layout of " << r.count << " at " << r.x << "," << r.y;
  }
}

TEST_F(Wall, PagingWithAndWithoutOverlap) {
  Build(16);
  grid.SetSplit(9);
  // 16 tiles at 9 a page need two pages, the second partly filled.
  EXPECT_EQ(grid.GetPageCount(), 2);
  ASSERT_TRUE(grid.ShowPage(1, true));
  EXPECT_TRUE(grid.IsOverlapPaging());
  // An overlap page is pulled back until it is full: it starts at 16 - 9 = 7 rather than 9, so
  // tiles 7 and 8 appear on both pages.
  EXPECT_EQ(ShownTiles(), (std::vector<int>{7, 8, 9, 10, 11, 12, 13, 14, 15}));
  EXPECT_TRUE(SameRect(Dest(7), RECT{0, 0, 480, 320}));
  EXPECT_TRUE(SameRect(Dest(15), RECT{960, 640, 1440, 960}));
  // Paging sets captions to size 21 where SetSplit uses 28, which the steps on tile 0 below check
  // in both directions.
  ExpectCaption(7, 240, 290, 21, "overlap page 1");
  // The slot must come from the overlap start, 8 - 7 = 1, centred on 480 + 240 = 720. Counted from
  // plain pages, tile 8 would take the last slot instead.
  grid.PlaceTileText(8);  // slot of tile 8 on the overlap page is 1
  ExpectCaption(8, 720, 290, 21, "placed again");

  ASSERT_TRUE(grid.ShowPage(1, false));
  EXPECT_FALSE(grid.IsOverlapPaging());
  EXPECT_EQ(ShownTiles(), (std::vector<int>{9, 10, 11, 12, 13, 14, 15}));
  EXPECT_TRUE(SameRect(Dest(9), RECT{0, 0, 480, 320}));
  EXPECT_FALSE(grid.ShowPage(2, false));

  grid.SetSplit(16);
  EXPECT_EQ(grid.GetText(0)->GetTextSize(), 28);
  ASSERT_TRUE(grid.ShowPage(0, false));
  EXPECT_EQ(grid.GetText(0)->GetTextSize(), 21);

  grid.SetSplit(13);
  EXPECT_EQ(grid.GetPageCount(), 1);
  EXPECT_FALSE(grid.ShowPage(0, false));  // no paging in layouts 6 and 13
}

TEST_F(Wall, EmptyWallHasNoPages) {
  Build(0);
  grid.SetSplit(4);
  // With no tiles there are zero pages, so even page 0 is refused.
  EXPECT_EQ(grid.GetPageCount(), 0);
  EXPECT_FALSE(grid.ShowPage(0, false));
}

TEST_F(Wall, DoubleClickTogglesSingleTileAndBack) {
  Build(40);
  grid.SetSplit(16);
  ASSERT_TRUE(grid.ShowPage(2, false));
  // Page 2 of layout 16 starts at tile 32, so tile 33 sits in slot 1, the cell the double click
  // below hits.
  ASSERT_TRUE(SameRect(Dest(33), RECT{360, 0, 720, 240}));

  grid.ToggleSingleTileAt(500, 100);
  EXPECT_EQ(grid.GetDivision(), 1);
  // In the single view a page is one tile, so the page number equals the tile number.
  EXPECT_EQ(grid.GetPage(), 33);
  EXPECT_EQ(ShownTiles(), std::vector<int>{33});
  EXPECT_TRUE(SameRect(Dest(33), RECT{0, 0, 1440, 960}));
  ExpectCaption(33, 720, 90, 21, "single");
  EXPECT_FALSE(grid.GridLayer()->IsVisible());

  // The second double click restores both the layout and the page. Tile 0 staying hidden shows
  // that it did not simply go back to the first page.
  grid.ToggleSingleTileAt(10, 10);
  EXPECT_EQ(grid.GetDivision(), 16);
  EXPECT_EQ(grid.GetPage(), 2);
  EXPECT_TRUE(SameRect(Dest(33), RECT{360, 0, 720, 240}));
  EXPECT_FALSE(Shown(0));
  EXPECT_TRUE(Shown(32));

  grid.SetSplit(3);  // layout 1 reached directly: nothing to return to
  grid.ToggleSingleTileAt(10, 10);
  EXPECT_EQ(grid.GetDivision(), 1);
}

TEST_F(Wall, WheelSwapsTilesInLayoutsSixAndThirteen) {
  struct Row {
    int count, tiles, delta, x, y;
    int slot0Tile;          // tile the wheel puts into the turned slot
    RECT slot0Rect;
    int oldTile;            // tile that was there
    bool oldShown;
    RECT oldRect;
  };
  // The wheel steps to the next or previous tile and wraps at the ends, so -120 from tile 0 gives
  // 15 of 16 or 7 of 8. If the incoming tile already had a slot, the two trade places; if it had
  // none, the outgoing tile is hidden. The last row turns slot 1 instead of slot 0.
  const Row rows[] = {
      {13, 16, 120, 720, 480, 1, {360, 240, 1080, 720}, 0, true, {0, 0, 360, 240}},
      {13, 16, -120, 720, 480, 15, {360, 240, 1080, 720}, 0, false, {}},
      {6, 8, -120, 100, 100, 7, {0, 0, 960, 640}, 0, false, {}},
      {6, 8, 120, 1200, 100, 2, {960, 0, 1440, 320}, 1, true, {960, 320, 1440, 640}},
  };
  // Each row gets a fresh manager, because a swap left over from one row would change which tile
  // the next one starts from.
  for (const auto& r : rows) {
    const std::string row = "layout " + std::to_string(r.count) + " delta " + std::to_string(r.delta);
    CLayerDrawDx s(true);  // outlives the manager, which removes its layers from it
    CChannelManager g;
    s.Create(nullptr, 1440, 960);
    ASSERT_TRUE(g.Create(&s, nullptr));
    g.SetSplit(64);
    for (int i = 0; i < r.tiles; ++i) ASSERT_TRUE(g.CreateTile(i));
    g.SetSplit(r.count);
    const int slot = g.GetSlotOfTile(g.TileFromPoint(r.x, r.y));
    g.OnMouseWheel(static_cast<int16_t>(r.delta), r.x, r.y);
    EXPECT_EQ(g.GetTileAtSlot(slot), r.slot0Tile) << row;
    EXPECT_TRUE(SameRect(g.GetTile(r.slot0Tile)->GetDestRect(), r.slot0Rect)) << row;
    EXPECT_TRUE(g.GetTile(r.slot0Tile)->IsVisible()) << row;
    EXPECT_EQ(g.GetTile(r.oldTile)->IsVisible(), r.oldShown) << row;
    if (r.oldShown) {
      EXPECT_TRUE(SameRect(g.GetTile(r.oldTile)->GetDestRect(), r.oldRect)) << row;
    }
  }
}

TEST_F(Wall, WheelDoesNothingOutsideItsLayoutsOrOverEmptyCells) {
  Build(4);
  grid.SetSplit(6);  // slots 4 and 5 stay empty
  // This point lies in slot 5, which has no tile behind it, so the slot order must stay as it was.
  grid.OnMouseWheel(120, 1200, 800);
  EXPECT_EQ(grid.GetTileAtSlot(5), 5);
  EXPECT_EQ(grid.GetTileAtSlot(0), 0);
  grid.SetSplit(4);
  grid.OnMouseWheel(120, 100, 100);
  EXPECT_EQ(grid.GetTileAtSlot(0), 0);
  EXPECT_TRUE(SameRect(Dest(0), RECT{0, 0, 720, 480}));
}

TEST_F(Wall, ClickAndSelectMoveTheFrame) {
  Build(16);
  grid.SetSplit(16);
  CGDIEngine* sel = grid.SelectionLayer();
  EXPECT_FALSE(sel->IsVisible());
  EXPECT_EQ(sel->GetWidth(), 360);

  grid.OnLButtonDown(400, 100);
  EXPECT_EQ(grid.GetSelectedTile(), 1);
  EXPECT_TRUE(sel->IsVisible());
  // The frame starts one pixel left of and above its tile: 360 - 1 = 359, while the top is held at
  // 0.
  EXPECT_EQ(sel->GetX(), 359);
  EXPECT_EQ(sel->GetY(), 0);  // not above the canvas
  EXPECT_EQ(sel->GetWidth(), 361);
  EXPECT_EQ(sel->GetHeight(), 240);
  EXPECT_EQ(PixelAt(*sel, 0, 100), kSelectionColour);

  // x 360 is the border shared by tiles 0 and 1, so the click hits neither and the earlier
  // selection stays.
  grid.OnLButtonDown(360, 100);  // on an edge: strictly inside no tile
  EXPECT_EQ(grid.GetSelectedTile(), 1);

  grid.SelectTile(5);
  EXPECT_EQ(grid.GetSelectedTile(), 5);
  EXPECT_EQ(sel->GetX(), 359);
  EXPECT_EQ(sel->GetY(), 239);
  // SelectTile keeps the plain cell width, whereas a click made the frame one pixel wider (361).
  EXPECT_EQ(sel->GetWidth(), 360);

  // In layout 1 a click leaves the selection alone, and selecting a tile shows no frame.
  grid.SetSplit(3);
  grid.OnLButtonDown(400, 100);
  EXPECT_EQ(grid.GetSelectedTile(), 5);
  grid.SelectTile(0);
  EXPECT_FALSE(sel->IsVisible());
}

TEST_F(Wall, TileMessageBandFollowsTileHeight) {
  Build(1);
  grid.SetSplit(4);
  // The expected text bands are centred on the tile: 100 + 40 / 2 = 120 is the middle of 240, 200
  // + 80 / 2 = 240 of 480, and 432 + 96 / 2 = 480 of 960.
  const struct { int h, top; } rows[] = {{240, 100}, {480, 200}, {960, 432}};
  for (const auto& r : rows) {
    CCameraSetting* tile = grid.GetTile(0);
    tile->SetRect(0, 0, 360, r.h);
    grid.ShowTileMessage("No Video", 0);
    EXPECT_EQ(PixelAt(*tile->Layer(), 2, 2), kTileMessageColour) << r.h;
    // Stays -1 if no white pixel is found, which then fails the lower bound check below.
    int firstWhite = -1;
    for (int y = 0; y < r.h && firstWhite < 0; ++y)
      for (int x = 0; x < 360; ++x)
        if (PixelAt(*tile->Layer(), x, y) == 0xFFFFFF) {
          firstWhite = y;
          break;
        }
    EXPECT_GE(firstWhite, r.top) << r.h;
    EXPECT_LT(firstWhite, r.top + (r.h <= 240 ? 40 : r.h <= 480 ? 80 : 96)) << r.h;
  }
}

TEST_F(Wall, PlaceTileMovesTileAndSizesCaption) {
  Build(16);
  constexpr int kStay = -1;  // caption keeps its position
  // PlaceTile gives slot 0 of layouts 6 and 13 a single cell, yet the caption is anchored as for
  // the large slot: 480,610 is the centre and bottom less 30 of a 960 by 640 tile.
  const struct { int count, slot; RECT rect; int size, ax, ay; } rows[] = {
      {1, 0, {0, 0, 1440, 960}, 21, kStay, kStay},
      {4, 2, {0, 480, 720, 960}, 21, 360, 484},
      {6, 0, {0, 0, 480, 320}, 21, 480, 610},  // single size even in slot 0
      {13, 0, {360, 240, 720, 480}, 21, 720, 690},
      {16, 5, {360, 240, 720, 480}, 21, 540, 244},
      {25, 7, {576, 192, 864, 384}, 14, 576 + 144, 192 + 192 - 18},
      {36, 8, {480, 160, 720, 320}, 14, 480 + 120, 160 + 160 - 18},
      {64, 9, {180, 120, 360, 240}, 12, 180 + 90, 120 + 120 - 16},
  };
  for (const auto& r : rows) {
    const std::string row = "layout " + std::to_string(r.count) + " slot " + std::to_string(r.slot);
    grid.SetSplit(r.count);
    CCameraText* text = grid.GetText(3);
    // Start from a size and position that no row expects as a result, so a caption that was not
    // touched can be told from one that was placed.
    text->SetTextSize(28);
    text->SetPosition(11, 22);
    grid.PlaceTile(3, r.slot);
    EXPECT_EQ(Str(Dest(3)), Str(r.rect)) << row;
    if (r.ax == kStay) {
      EXPECT_EQ(text->GetTextSize(), r.size) << row;
      EXPECT_EQ(text->Layer()->GetX(), 11) << row;
      EXPECT_EQ(text->Layer()->GetY(), 22) << row;
    } else {
      ExpectCaption(3, r.ax, r.ay, r.size, row);
    }
  }
  const RECT before = Dest(3);
  // The last row left layout 64 in place, whose slots run from 0 to 63, so 64 is the first one out
  // of range.
  grid.PlaceTile(3, 64);  // beyond the layout: nothing
  EXPECT_EQ(Str(Dest(3)), Str(before));
}

TEST_F(Wall, CaptionTextRules) {
  Build(1);
  CCameraText* text = grid.GetText(0);
  text->SetTextSize(28);
  text->SetText("ABCDEFGHIJKLMNOPQRST");
  // Captions keep the first 15 characters, so the 20 letters end at O.
  EXPECT_EQ(text->GetText(), "ABCDEFGHIJKLMNO");
  text->SetText("Gate");
  SIZE size{};
  text->Layer()->MeasureText("Gate", -1, &size);
  EXPECT_GT(size.cx, 0);
  EXPECT_EQ(text->GetTextWidth(), size.cx);
  // Clear the flag first, so that the two checks below see just what SetTextSize does.
  text->Layer()->SetChanged(false);
  text->SetTextSize(text->GetTextSize());  // same height: no redraw
  EXPECT_FALSE(text->Layer()->IsChanged());
  text->SetTextSize(14);
  EXPECT_TRUE(text->Layer()->IsChanged());
  EXPECT_LT(text->GetTextWidth(), size.cx);

  CCameraSetting* tile = grid.GetTile(0);
  grid.SetSplit(4);
  // The far corner belongs to the tile here, unlike in a click, which must fall strictly inside. A
  // hidden tile contains no point at all.
  EXPECT_TRUE(tile->ContainsPoint(720, 480));  // edges count
  tile->SetVisible(false);
  EXPECT_FALSE(tile->ContainsPoint(100, 100));
}

}  // namespace
}  // namespace orva

namespace orva {
namespace {

// Tiles made after the layout is in place: the owner's SetSplit may come
// before the tiles (then it is skipped as already applied), after them, or both.
TEST(WallTileOrder, TilesMadeAfterTheLayoutTakeTheirPlaceInIt) {
  EnsureGuiApp();
  struct Row {
    const char* name;
    // These are the split before the tiles are made, the number of tiles, and the split
    // afterwards, where 0 means no second call.
    int before, tiles, after;
    int page;  // ShowPage(page) after `before` once 17 tiles exist; -1 none
    std::vector<int> shown;
  };
  std::vector<int> all64(64), first16(16);
  for (int i = 0; i < 64; ++i) all64[i] = i;
  for (int i = 0; i < 16; ++i) first16[i] = i;
  const Row rows[] = {
      {"64 before", 64, 64, 0, -1, all64},
      {"64 before and after", 64, 64, 64, -1, all64},
      {"64 after only", 64, 64, 16, -1, first16},
      {"16 before, 20 tiles", 16, 20, 0, -1, first16},
      {"13 before", 13, 13, 0, -1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
      {"page 1 of 16", 16, 21, 0, 1, {16, 17, 18, 19, 20}},
  };
  for (const Row& r : rows) {
    CLayerDrawDx surface{true};
    surface.Create(nullptr, 1440, 960);
    CChannelManager grid;
    ASSERT_TRUE(grid.Create(&surface, nullptr));
    grid.SetSplit(r.before);
    for (int i = 0; i < r.tiles; ++i) {
      ASSERT_TRUE(grid.CreateTile(i));
      // Tile 16 is the first one on page 1, so the page can be shown from here on. Tiles 17 to 20
      // are made while it is showing and must appear on it by themselves.
      if (r.page >= 0 && i == 16) {
        ASSERT_TRUE(grid.ShowPage(r.page, false));
      }
    }
    if (r.after) grid.SetSplit(r.after);
    std::vector<int> shown;
    for (int i = 0; i < r.tiles; ++i)
      if (grid.GetTile(i)->IsVisible()) shown.push_back(i);
    EXPECT_EQ(shown, r.shown) << r.name;
    const int layout = grid.GetDivision();
    const bool special = layout == 6 || layout == 13;
    for (int t : shown) {
      // On page 1 tile 18 belongs in cell 18 - 16 = 2. Layouts 6 and 13 ask the manager for the
      // slot, because their slot order can change; elsewhere a tile's number is its cell.
      const int cell = r.page >= 0 ? t - 16 * r.page : special ? grid.GetSlotOfTile(t) : t;
      // The last argument asks for the large rectangle, which exists just for slot 0 of layouts 6
      // and 13.
      const RECT want = grid.SlotRect(layout, cell, special && cell == 0);
      EXPECT_EQ(grid.GetTile(t)->GetDestRect(), want) << r.name << " tile " << t;
    }
  }
}

TEST(WallTileOrder, SingleTileViewShowsNoNewTile) {
  EnsureGuiApp();
  CLayerDrawDx surface{true};
  surface.Create(nullptr, 1440, 960);
  CChannelManager grid;
  ASSERT_TRUE(grid.Create(&surface, nullptr));
  grid.SetSplit(4);
  ASSERT_TRUE(grid.CreateTile(0));
  grid.ShowSingleTile(0);
  // Layout 4 has a free slot for this tile, but the single view of tile 0 is showing, so it must
  // stay hidden.
  ASSERT_TRUE(grid.CreateTile(1));
  EXPECT_TRUE(grid.GetTile(0)->IsVisible());
  EXPECT_FALSE(grid.GetTile(1)->IsVisible());
}

TEST(WallVideoSize, NewTilesStartWithTheSetPictureSize) {
  EnsureGuiApp();
  CLayerDrawDx surface{true};
  surface.Create(nullptr, 1440, 960);
  CChannelManager grid;
  ASSERT_TRUE(grid.Create(&surface, nullptr));
  grid.SetSplit(64);
  ASSERT_TRUE(grid.CreateTile(0));
  EXPECT_EQ(grid.GetTile(0)->Decoder().GetWidth(), 720);
  EXPECT_EQ(grid.GetTile(0)->Decoder().GetHeight(), 576);
  const struct { int w, h; bool ok; } rows[] = {
      {960, 576, true}, {1920, 1080, true}, {0, 576, false}, {15, 16, false}, {4097, 100, false},
  };
  int tile = 1;
  for (const auto& r : rows) {
    // Read before the call, since a refused size must leave the earlier one in force: the tiles
    // made after the three refused rows still get 1920 by 1080.
    const int beforeW = grid.GetVideoWidth(), beforeH = grid.GetVideoHeight();
    EXPECT_EQ(grid.SetVideoSize(r.w, r.h), r.ok) << r.w << "x" << r.h;
    ASSERT_TRUE(grid.CreateTile(tile));
    const TileDecoder& dec = grid.GetTile(tile)->Decoder();
    EXPECT_EQ(dec.GetWidth(), r.ok ? r.w : beforeW) << r.w << "x" << r.h;
    EXPECT_EQ(dec.GetHeight(), r.ok ? r.h : beforeH) << r.w << "x" << r.h;
    ++tile;
  }
  // A new size applies to tiles made after it; tile 0 keeps the 720 it started with.
  EXPECT_EQ(grid.GetTile(0)->Decoder().GetWidth(), 720) << "an existing tile changed";
}

}  // namespace
}  // namespace orva
