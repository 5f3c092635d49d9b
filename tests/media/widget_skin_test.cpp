// Bitmap builders and the skin pictures that the windows ask for by number.
#include <vector>

#include <gtest/gtest.h>

#include "media/widgets/skin_image.h"
#include "tests/media/support/render_fixtures.h"

namespace orva {
namespace {

// Column c, row r of the source: red c + 1, green r + 1, fourth byte 0xFF.
Bitmap Numbered(int width, int height) {
  auto img = std::make_shared<QImage>(width, height, QImage::Format_RGB32);
  for (int r = 0; r < height; ++r)
    for (int c = 0; c < width; ++c) img->setPixel(c, r, qRgb(c + 1, r + 1, 0x40));
  return img;
}

// Source column of each result column (from row 0); -1 for an untouched pixel.
std::vector<int> Columns(const QImage& img, int row = 0) {
  std::vector<int> cols;
  const auto* p = reinterpret_cast<const uint32_t*>(img.constScanLine(row));
  for (int x = 0; x < img.width(); ++x) cols.push_back(p[x] == 0 ? -1 : int((p[x] >> 16) & 0xFF) - 1);
  return cols;
}

std::vector<int> Seq(std::initializer_list<std::pair<int, int>> runs) {
  std::vector<int> v;
  for (auto [from, to] : runs)
    for (int c = from; c <= to; ++c) v.push_back(c);
  return v;
}

TEST(WidgetSkin, TilingTenIntoTwentyFive) {
  const Bitmap out = TileBitmapToRect(Numbered(10, 4), RECT{0, 0, 25, 4}, 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(Columns(*out), Seq({{0, 9}, {0, 9}, {0, 4}}));
  EXPECT_EQ(Columns(*out, 3), Seq({{0, 9}, {0, 9}, {0, 4}}));
  // Blue, green and red copied, the fourth byte 0.
  const auto* p = reinterpret_cast<const uint32_t*>(out->constScanLine(2));
  EXPECT_EQ(p[12], 0x00030340u);
}

TEST(WidgetSkin, ThreeSliceColumns) {
  struct Row {
    int source, target;
    std::vector<int> columns;
  };
  std::vector<int> nineIntoTwenty = Seq({{0, 3}});
  nineIntoTwenty.insert(nineIntoTwenty.end(), 12, 4);
  for (int c = 5; c <= 8; ++c) nineIntoTwenty.push_back(c);
  const Row rows[] = {
      {9, 20, nineIntoTwenty},
      {9, 9, Seq({{0, 8}})},
      {8, 8, Seq({{0, 7}})},
      // Narrower than the two halves: the right half overwrites the left, inside the picture.
      {9, 5, {0, 5, 6, 7, 8}},
      {9, 2, {7, 8}},
      {1, 4, {0, 0, 0, 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << row.source << " into " << row.target);
    const Bitmap out = StretchBitmap3Slice(Numbered(row.source, 2), RECT{0, 0, row.target, 2}, 0);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(Columns(*out), row.columns);
  }
}

TEST(WidgetSkin, RowsAndMissingPictures) {
  // A source shorter than the rectangle leaves the rows below black.
  const Bitmap tall = TileBitmapToRect(Numbered(3, 2), RECT{0, 0, 3, 5}, 0);
  ASSERT_NE(tall, nullptr);
  EXPECT_EQ(Columns(*tall, 1), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(Columns(*tall, 2), (std::vector<int>{-1, -1, -1}));
  // A rows argument copies that many rows.
  const Bitmap few = StretchBitmap3Slice(Numbered(4, 6), RECT{0, 0, 6, 6}, 2);
  EXPECT_EQ(Columns(*few, 1), (std::vector<int>{0, 1, 2, 2, 2, 3}));
  EXPECT_EQ(Columns(*few, 2), (std::vector<int>(6, -1)));

  EXPECT_EQ(TileBitmapToRect(nullptr, RECT{0, 0, 5, 5}, 0), nullptr);
  EXPECT_EQ(StretchBitmap3Slice(Numbered(4, 4), RECT{0, 0, 0, 4}, 0), nullptr);
  EXPECT_EQ(TilePngResourceToRect(ReelviewSkinModule(), 9999, RECT{0, 0, 5, 5}, 0), nullptr);
  EXPECT_EQ(CopyBitmapToDib(nullptr), nullptr);
  EXPECT_FALSE(CResourceImage::LoadPng(9999, ReelviewSkinModule())->IsLoaded());
  EXPECT_TRUE(FindResourceBytes(ReelviewSkinModule(), 129, ResourceType("../PNG")).isEmpty());
}

TEST(WidgetSkin, CopyIsDeep) {
  const Bitmap src = Numbered(4, 4);
  const Bitmap copy = CopyBitmapToDib(src);
  src->setPixel(0, 0, 0);
  EXPECT_NE(copy->pixel(0, 0) & 0xFFFFFF, 0u);
}

// Every picture the windows name, at its size.
TEST(WidgetSkin, PicturesByNumber) {
  struct Range {
    const ResourceModule* module;
    int first, last, step;
    int width, height;
  };
  const ResourceModule* orva = OrvaSkinModule();
  const ResourceModule* player = ReelviewSkinModule();
  const Range ranges[] = {
      // Main window: layout row, tool row, large buttons, page buttons.
      {orva, 152, 157, 1, 46, 40}, {orva, 161, 163, 1, 46, 40}, {orva, 369, 371, 1, 46, 40},
      {orva, 200, 205, 1, 46, 40}, {orva, 388, 390, 1, 46, 40},
      {orva, 208, 228, 1, 46, 46}, {orva, 232, 234, 1, 46, 46}, {orva, 288, 290, 1, 46, 46},
      {orva, 356, 358, 1, 46, 46},
      {orva, 238, 253, 1, 54, 32},
      {orva, 164, 182, 1, 22, 22}, {orva, 185, 195, 1, 22, 22}, {orva, 264, 279, 1, 22, 22},
      {orva, 1, 1, 1, 22, 22},
      {orva, 206, 206, 1, 1024, 768}, {orva, 207, 207, 1, 450, 64},
      {orva, 365, 367, 1, 20, 22}, {orva, 293, 294, 1, 20, 22},
      {orva, 299, 352, 1, 28, 28},
      // Player panel.
      {player, 129, 129, 1, 37, 36}, {player, 130, 150, 1, 32, 32}, {player, 151, 198, 1, 19, 19},
      {player, 199, 207, 1, 45, 45}, {player, 208, 210, 1, 23, 24}, {player, 211, 212, 1, 20, 22},
      {player, 213, 213, 1, 240, 210}, {player, 214, 216, 1, 30, 22}, {player, 219, 249, 1, 30, 22},
      {player, 250, 251, 1, 80, 24}, {player, 252, 253, 1, 2, 24}, {player, 254, 255, 1, 24, 24},
  };
  for (const Range& r : ranges) {
    for (int id = r.first; id <= r.last; id += r.step) {
      SCOPED_TRACE(testing::Message() << r.module->root << " " << id);
      const Bitmap b = SkinPicture(r.module, id);
      ASSERT_NE(b, nullptr);
      EXPECT_EQ(b->size(), QSize(r.width, r.height));
    }
  }
  // Page 11's pressed picture is bitmap 1: there is no bitmap 184.
  EXPECT_EQ(SkinPicture(orva, 184), nullptr);
  // The player's pictures are PNG resources, ORVA's bitmap resources.
  EXPECT_TRUE(CResourceImage::LoadPng(142, player)->IsLoaded());
  EXPECT_EQ(CResourceImage::LoadPng(142, player)->GetBitmapInfo().bmWidth, 32);
  EXPECT_NE(LoadBitmapResource(orva, 154), nullptr);
  EXPECT_EQ(LoadBitmapResource(player, 154), nullptr);
}

}  // namespace
}  // namespace orva
