/*
 * Checks the layer list, single memory layers and the blit functions on pictures of a few pixels,
 * without a window or a render pass. The list tests create layers through the list and read the
 * drawing order back through its one built-in cursor, so a walk begins with Rewind. The layer
 * tests follow a picture through writes, resizing and selection, and compare what the layer
 * derives from it with a fresh blit result. The tests share no state: lists, layers and pictures
 * are made anew in each.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "media/render/blit.h"
#include "media/render/layer_list.h"
#include "tests/media/support/render_fixtures.h"

namespace orva {
namespace {

// Reads the order through the list's own cursor and leaves it at the end, so a caller has to
// Rewind before its own walk. Count bounds the loop, so Next is not dereferenced past the last
// layer.
std::vector<int> Levels(CLayerList& list) {
  std::vector<int> out;
  list.Rewind();
  for (int i = 0, n = list.Count(); i < n; ++i) out.push_back(list.Next()->GetLevel());
  return out;
}

TEST(RenderLayerList, InsertsByLevelKeepingInsertionOrder) {
  CLayerList list;
  std::vector<CMemDCLayer*> made;
  for (int level : {3, 1, 3, 2, 1}) made.push_back(list.CreateLayer(0, 0, 4, 4, level));
  EXPECT_EQ(Levels(list), (std::vector<int>{1, 1, 2, 3, 3}));
  list.Rewind();
  std::vector<CMemDCLayer*> order;
  while (CMemDCLayer* l = list.Next()) order.push_back(l);
  // Level 1 holds the second and fifth layer made, level 2 the fourth, level 3 the first and
  // third: equal levels stay in the order of creation.
  EXPECT_EQ(order, (std::vector<CMemDCLayer*>{made[1], made[4], made[3], made[0], made[2]}));
  EXPECT_EQ(list.Next(), nullptr);
}

TEST(RenderLayerList, ReLevelPutsLayerLastOfItsLevel) {
  CLayerList list;
  CMemDCLayer* a = list.CreateLayer(0, 0, 1, 1, 3);
  CMemDCLayer* b = list.CreateLayer(0, 0, 1, 1, 3);
  CMemDCLayer* c = list.CreateLayer(0, 0, 1, 1, 1);
  list.SetLevel(a, 3);  // own level: now drawn over b
  list.Rewind();
  EXPECT_EQ(list.Next(), c);
  EXPECT_EQ(list.Next(), b);
  EXPECT_EQ(list.Next(), a);
  // Raising c from 1 to 5 takes it from the front of the list to the back.
  list.SetLevel(c, 5);
  EXPECT_EQ(Levels(list), (std::vector<int>{3, 3, 5}));
  CMemDCLayer stranger(0, 0, 1, 1, 2);
  list.SetLevel(&stranger, 9);  // not listed: nothing changes
  EXPECT_EQ(stranger.GetLevel(), 2);
  EXPECT_EQ(list.Count(), 3);
}

TEST(RenderLayerList, RemoveHandsBackOrDestroys) {
  CLayerList list;
  CMemDCLayer* a = list.CreateLayer(0, 0, 1, 1, 1);
  CMemDCLayer* b = list.CreateLayer(0, 0, 1, 1, 1);
  // With true the layer is destroyed and a is dangling from here on; with false the caller becomes
  // the owner.
  EXPECT_EQ(list.Remove(a, true), nullptr);
  auto back = list.Remove(b, false);
  EXPECT_EQ(back.get(), b);
  EXPECT_EQ(list.Count(), 0);
  // The pointer b is still valid here because back holds the layer.
  EXPECT_EQ(list.Remove(b, false), nullptr);  // no longer listed
  EXPECT_EQ(list.PopFront(false), nullptr);
  // CreateFront and CreateBack place by position, not by level, so 9 can stand before 0.
  list.CreateFront(0, 0, 1, 1, 9);
  CMemDCLayer* last = list.CreateBack(0, 0, 1, 1, 0);
  EXPECT_EQ(Levels(list), (std::vector<int>{9, 0}));
  EXPECT_EQ(list.PopBack(false).get(), last);
}

TEST(RenderLayerList, RemovingTheCursorEntryKeepsWalking) {
  CLayerList list;
  CMemDCLayer* a = list.CreateLayer(0, 0, 1, 1, 1);
  CMemDCLayer* b = list.CreateLayer(0, 0, 1, 1, 2);
  list.Rewind();
  // After Rewind the cursor stands at a, so this removes the very entry Next would have returned.
  list.Remove(a, true);
  EXPECT_EQ(list.Next(), b);
}

TEST(RenderMemLayer, DefaultsAndBlendSwitches) {
  CMemDCLayer own(5, 6, 8, 4, 3);
  EXPECT_FALSE(own.IsVisible());
  EXPECT_TRUE(own.IsChanged());
  EXPECT_EQ(own.GetTextureKey(), -1);
  EXPECT_FALSE(own.IsAlphaBlended());
  EXPECT_EQ(own.GetBlend().constAlpha, 128);
  // Source and destination start at 720 x 480 whatever the layer's own size; GetRect gives the
  // size, 8 x 4, from a zero origin and not from (5, 6).
  EXPECT_EQ(own.GetSourceRect(), (RECT{0, 0, 720, 480}));
  EXPECT_EQ(own.GetDestRect(), (RECT{0, 0, 720, 480}));
  EXPECT_EQ(own.GetRect(), (RECT{0, 0, 8, 4}));
  own.SetAlpha(64, true);
  // Colour key and alpha blending exclude each other: the one switched on last turns the other
  // off.
  own.SetColorKey(0x00FF00, true);
  EXPECT_TRUE(own.IsColorKeyed());
  EXPECT_FALSE(own.IsAlphaBlended());
  own.SetAlpha(64, true);
  EXPECT_FALSE(own.IsColorKeyed());
  EXPECT_EQ(own.GetBlend().constAlpha, 64);

  // With the last argument true the layer starts without a picture, alpha blended at 255, and
  // draws from a picture selected into it.
  CMemDCLayer ext(0, 0, 8, 4, 3, true);
  EXPECT_TRUE(ext.IsAlphaBlended());
  EXPECT_EQ(ext.GetBlend().constAlpha, 255);
  EXPECT_EQ(ext.GetImage(), nullptr);
  Bitmap pic = MakeBitmap(2, 2);
  EXPECT_EQ(ext.SelectGdiObject(pic), nullptr);
  EXPECT_EQ(ext.SelectGdiObject(nullptr), pic);  // the caller's again
}

TEST(RenderMemLayer, ResizeReplacesPictureAndOwnPictureStaysWithLayer) {
  CMemDCLayer layer(0, 0, 4, 4, 1);
  layer.FillRect({0, 0, 4, 4}, 0x0000FF);
  layer.Resize(1, 2, 4, 4);  // same size: new black picture
  EXPECT_EQ(PixelAt(layer, 0, 0), 0u);
  EXPECT_EQ(layer.GetX(), 1);
  // Selecting a picture over the own one gives nothing back to delete.
  Bitmap pic = MakeBitmap(4, 4);
  EXPECT_EQ(layer.SelectGdiObject(pic), nullptr);
  EXPECT_EQ(layer.GetImage(), pic.get());
}

// The scaled copy and the key runs follow every write into the picture and a
// new picture; the scaled copy is the smooth scale of the current picture.
TEST(RenderMemLayer, ScaledCopyAndKeyRunsFollowThePicture) {
  CMemDCLayer layer(0, 0, 40, 30, 1);
  AutoLock g(layer.GetLock());
  // A fixed seed gives the same noise on every run. About a third of the pixels become black, the
  // key colour, so rows break into many runs. It writes straight into the image and does not mark
  // the layer.
  auto paint = [&](uint32_t seed) {
    QImage* img = layer.GetImage();
    for (int y = 0; y < img->height(); ++y)
      for (int x = 0; x < img->width(); ++x) {
        seed = seed * 1664525u + 1013904223u;
        img->setPixel(x, y, (seed >> 9) % 3 == 0 ? 0xFF000000u : (0xFF000000u | (seed >> 8)));
      }
  };
  // Scales the current picture anew at each call; 17 x 11 must match the size given to
  // SetScaledSize below.
  auto expectedScale = [&] {
    QImage want(17, 11, QImage::Format_RGB32);
    blit::ScaleSmooth(want, want.rect(), *layer.GetImage(), layer.GetImage()->rect());
    return want;
  };
  auto expectedRuns = [&] {
    std::vector<blit::KeyRun> runs;
    blit::FindKeyRuns(*layer.GetImage(), 0, &runs);
    return runs;
  };
  // The sizes are compared first because this form of std::equal would read past the end of a
  // shorter b.
  auto sameRuns = [](const std::vector<blit::KeyRun>& a, const std::vector<blit::KeyRun>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](auto& p, auto& q) {
             return p.row == q.row && p.left == q.left && p.right == q.right;
           });
  };
  EXPECT_EQ(layer.ScaledPicture(), nullptr);  // no size named yet
  layer.SetScaledSize(QSize(17, 11));
  paint(1);
  ASSERT_NE(layer.ScaledPicture(), nullptr);
  EXPECT_EQ(*layer.ScaledPicture(), expectedScale());
  EXPECT_TRUE(sameRuns(layer.KeyRuns(0), expectedRuns()));
  paint(2);  // a painter's write, not followed by RefreshScaled
  EXPECT_EQ(*layer.ScaledPicture(), expectedScale());
  EXPECT_TRUE(sameRuns(layer.KeyRuns(0), expectedRuns()));
  paint(3);
  layer.RefreshScaled();
  EXPECT_EQ(*layer.ScaledPicture(), expectedScale());
  layer.Resize(0, 0, 25, 19);  // a new, black picture
  EXPECT_EQ(*layer.ScaledPicture(), expectedScale());
  // Runs cover the pixels that differ from the key, so an all-black picture has none for key 0.
  EXPECT_TRUE(layer.KeyRuns(0).empty());
  // A default QSize is not a valid size and ends the scaled copy.
  layer.SetScaledSize(QSize());
  EXPECT_EQ(layer.ScaledPicture(), nullptr);
}

TEST(RenderMemLayer, BlinkPhases) {
  struct Case { int period; std::vector<bool> shown; };
  // Counting passes from 1, pass n shows when n / period, rounded down, is odd: with period 3,
  // passes 3 to 5 show and pass 6 hides.
  const Case cases[] = {
      {1, {true, false, true, false}},
      {2, {false, true, true, false, false, true}},
      {3, {false, false, true, true, true, false}},
  };
  for (const Case& c : cases) {
    CMemDCLayer layer(0, 0, 1, 1, 4);
    EXPECT_TRUE(layer.BlinkStep());  // not blinking
    layer.SetBlink(true, c.period);
    for (size_t i = 0; i < c.shown.size(); ++i)
      EXPECT_EQ(layer.BlinkStep(), c.shown[i]) << "period " << c.period << " pass " << i;
  }
}

TEST(RenderMemLayer, SaveAsPngWritesPngDataUnderAnyName) {
  QTemporaryDir dir;
  CMemDCLayer layer(0, 0, 3, 2, 1);
  layer.FillRect({1, 0, 2, 1}, MakeRgb(10, 20, 30));
  const QString path = dir.filePath("snap.bmp");
  ASSERT_TRUE(layer.SaveAsPng(path));
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  EXPECT_EQ(f.read(8), QByteArray("\x89PNG\r\n\x1a\n", 8));
  f.close();
  // The format is named because the suffix says bmp while the data is PNG.
  QImage back(path, "png");
  ASSERT_FALSE(back.isNull());
  // MakeRgb keeps red in the low byte, QImage in the high one, so (10, 20, 30) reads back as 0A 14
  // 1E.
  EXPECT_EQ(back.pixel(1, 0) & 0xFFFFFF, 0x0A141Eu);
  EXPECT_FALSE(layer.SaveAsPng(dir.filePath("missing/dir/x.png")));
  CMemDCLayer empty(0, 0, 0, 0, 1);
  EXPECT_FALSE(empty.SaveAsPng(dir.filePath("e.png")));
  EXPECT_FALSE(QFile::exists(dir.filePath("e.png")));
}

TEST(RenderBlit, ColourKeyAndAlphaOnSmallPictures) {
  QImage dst = Solid(4, 2, 0x000080);  // red 128
  QImage src = Solid(2, 2, 0xFF0000);  // blue
  src.setPixel(0, 0, 0xFF00FF00);      // green = key
  // The block covers columns 1 and 2, so the key pixel at source (0, 0) falls on (1, 0), and
  // column 3 stays untouched.
  blit::TransparentBlt(dst, 1, 0, 2, 2, src, 0, 0, 2, 2, 0x00FF00);
  EXPECT_EQ(Colour(dst, 0, 0), 0x000080u);
  EXPECT_EQ(Colour(dst, 1, 0), 0x000080u);  // keyed out
  EXPECT_EQ(Colour(dst, 2, 0), 0xFF0000u);
  EXPECT_EQ(Colour(dst, 1, 1), 0xFF0000u);
  EXPECT_EQ(Colour(dst, 3, 1), 0x000080u);

  QImage base = Solid(2, 1, 0x0000FF);  // red 255
  // The 5 x 5 block is cut to the single pixel that both pictures have, (1, 0).
  blit::AlphaBlend(base, 1, 0, 5, 5, Solid(1, 1, 0xFF0000), 64);
  EXPECT_EQ(Colour(base, 0, 0), 0x0000FFu);
  // 255 * 191 / 255 red, 255 * 64 / 255 blue.
  EXPECT_EQ(Colour(base, 1, 0), MakeRgb(191, 0, 64));

  // Blocks that reach outside either picture are clipped.
  QImage small = Solid(2, 2, 0);
  // Shifted by -1, the 3 x 3 source reaches from -1 to 1, which still covers the whole 2 x 2
  // target.
  blit::BitBlt(small, -1, -1, 4, 4, Solid(3, 3, 0x123456), 0, 0);
  EXPECT_EQ(Colour(small, 0, 0), 0x123456u);
  EXPECT_EQ(Colour(small, 1, 1), 0x123456u);
}

}  // namespace
}  // namespace orva
