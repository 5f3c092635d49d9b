#include <gtest/gtest.h>

#include <set>

#include "core/util/byte_reader.h"
#include "media/render/blit.h"
#include "media/render/layer_draw_dx.h"
#include "player/view/channel_manager.h"
#include "tests/media/support/wall_fixtures.h"
#include "tests/standins/h264gen/h264gen.h"

using namespace orva;
using namespace orva::player;
using orva::test::Bytes;

namespace {

class PlayerView : public ::testing::Test {
 protected:
  void Make(int channels, bool d3d = false) {
    surface.d3d = d3d;
    view = std::make_unique<CChannelManager>();
    view->CreatePlayback(&surface, channels, nullptr);
  }
  // Tiles whose video layer is shown, in tile order.
  std::vector<int> Shown() const {
    std::vector<int> out;
    for (int t = 0; t < CChannelManager::kMaxTiles; ++t)
      if (view->VideoTile(t) && view->VideoTile(t)->IsVisible()) out.push_back(t);
    return out;
  }
  RECT Dest(int t) const { return view->VideoTile(t)->Engine()->GetDestRect(); }
  QRgb Pixel(int t, int x, int y) const { return view->VideoTile(t)->Engine()->GetImage()->pixel(x, y); }

  test::FakeTextureSurface surface;
  std::unique_ptr<CChannelManager> view;
};

std::vector<int> Range(int from, int to) {
  std::vector<int> v;
  for (int i = from; i <= to; ++i) v.push_back(i);
  return v;
}

TEST_F(PlayerView, SlotOriginsAndCaptionAnchorsFollowTheTables) {
  Make(16);
  struct Case {
    int layout, slot, x, y;
  } origins[] = {
      {4, 3, 360, 240}, {6, 0, 0, 0},     {6, 1, 480, 0},   {6, 3, 0, 320},  {6, 5, 480, 320},
      {9, 4, 240, 160}, {9, 8, 480, 320}, {13, 0, 180, 120}, {13, 4, 540, 0}, {13, 6, 540, 120},
      {13, 12, 540, 360}, {16, 15, 540, 360}, {25, 24, 576, 384}, {36, 7, 120, 80}, {64, 63, 630, 420},
      {1, 0, 0, 0},
  };
  for (const Case& c : origins) {
    int x = -1, y = -1;
    view->GetSlotOrigin(c.layout, c.slot, &x, &y);
    EXPECT_EQ(x, c.x) << "layout " << c.layout << " slot " << c.slot;
    EXPECT_EQ(y, c.y) << "layout " << c.layout << " slot " << c.slot;
  }
  // A slot past the layout leaves the position as it was.
  int x = 7, y = 9;
  view->GetSlotOrigin(4, 4, &x, &y);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 9);

  // Anchors with an empty caption: the anchor itself.
  struct Anchor {
    int layout, slot, x, y;
  } anchors[] = {{1, 0, 360, 70},   {4, 1, 540, 216}, {4, 2, 180, 244}, {8, 6, 116, 324},
                 {9, 8, 600, 324},  {13, 0, 360, 335}, {16, 5, 280, 124}, {16, 15, 624, 364},
                 {25, 7, 360, 174}, {36, 35, 660, 462}, {64, 9, 135, 104}};
  for (const Anchor& a : anchors) {
    int ax = -1, ay = -1;
    view->GetTextAnchor(a.layout, 0, a.slot, &ax, &ay);
    EXPECT_EQ(ax, a.x) << "layout " << a.layout << " slot " << a.slot;
    EXPECT_EQ(ay, a.y) << "layout " << a.layout << " slot " << a.slot;
  }
  // The caption's width centres it on the anchor.
  view->CaptionTile(0)->SetText(QStringLiteral("Front door"));
  const int w = view->CaptionTile(0)->GetTextWidth();
  ASSERT_GT(w, 20);
  int ax = 0, ay = 0;
  view->GetTextAnchor(16, 0, 0, &ax, &ay);
  EXPECT_EQ(ax, 88 - w / 2);
}

TEST_F(PlayerView, SplitPagesAndOverlappingNineCellPages) {
  Make(16);
  view->SetSplit(16);
  EXPECT_EQ(Shown(), Range(0, 15));
  EXPECT_EQ(Dest(5), (RECT{180, 120, 360, 240}));
  EXPECT_EQ(view->GetPageCount(), 1);

  view->SetSplit(9);
  EXPECT_EQ(Shown(), Range(0, 8));
  EXPECT_EQ(view->GetPageCount(), 2);
  ASSERT_TRUE(view->ShowPage(1, true));
  EXPECT_EQ(Shown(), Range(7, 15));
  EXPECT_EQ(Dest(7), (RECT{0, 0, 240, 160}));
  ASSERT_TRUE(view->ShowPage(1, false));
  EXPECT_EQ(Shown(), Range(9, 15));
  EXPECT_FALSE(view->ShowPage(2, false));
  EXPECT_EQ(Shown(), Range(9, 15));  // unchanged

  // Five tiles in layout 4: the fifth takes slot 3's place as well.
  view->SetSplit(5);
  EXPECT_EQ(view->Layout(), 4);
  EXPECT_EQ(Shown(), Range(0, 4));
  EXPECT_EQ(Dest(4), Dest(3));

  // The same count again changes nothing.
  view->ShowSingleTile(2);
  view->SetSplit(4);
  EXPECT_EQ(Shown(), Range(0, 3));
  view->ShowPage(0, false);
  view->VideoTile(1)->SetVisible(false);
  view->SetSplit(4);
  EXPECT_EQ(Shown(), (std::vector<int>{0, 2, 3}));
}

TEST_F(PlayerView, DoubleClickTogglesTheTileUnderThePointAndBack) {
  Make(16);
  view->SetSplit(9);
  view->ShowPage(1, true);
  view->ToggleSingleTileAt(300, 200);  // slot 4 of page 1: tile 11
  EXPECT_EQ(view->Layout(), 1);
  EXPECT_EQ(Shown(), std::vector<int>{11});
  EXPECT_EQ(Dest(11), (RECT{0, 0, 720, 480}));
  EXPECT_FALSE(view->GridLayer()->IsVisible());
  view->ToggleSingleTileAt(10, 10);
  EXPECT_EQ(view->Layout(), 9);
  EXPECT_EQ(Shown(), Range(7, 15));  // the same page, overlapping again
  EXPECT_TRUE(view->GridLayer()->IsVisible());

  // On the shared edge of two tiles the first in tile order wins.
  view->SetSplit(4);
  view->ToggleSingleTileAt(360, 100);
  EXPECT_EQ(Shown(), std::vector<int>{0});
}

TEST_F(PlayerView, GridLinesStraddleTheTileEdges) {
  Make(16);
  view->SetSplit(16);
  const QImage* grid = view->GridLayer()->GetImage();
  ASSERT_NE(grid, nullptr);
  // Width-2 lines at x = 179 and y = 119 cover one pixel on each side of the edge.
  for (int x : {178, 179, 359, 539}) EXPECT_EQ(grid->pixel(x, 60) & 0xFFFFFF, 0xFFFFFFu) << x;
  for (int x : {177, 180, 200}) EXPECT_EQ(grid->pixel(x, 60) & 0xFFFFFF, 0u) << x;
  for (int y : {118, 119, 359}) EXPECT_EQ(grid->pixel(60, y) & 0xFFFFFF, 0xFFFFFFu) << y;
  EXPECT_TRUE(view->GridLayer()->IsColorKeyed());
}

TEST_F(PlayerView, TilesDecodeOnlyFromAKeyFrameAndFollowThePictureSize) {
  Make(4);
  view->SetSplit(4);
  const std::vector<Bytes> frames = test::WallFrames(960, 576, 3, 3);
  ASSERT_EQ(frames.size(), 3u);
  CCameraSetting* tile = view->VideoTile(2);
  // A tile starts with a 720 x 576 decoder whatever the view's picture size.
  EXPECT_EQ(tile->Decoder().GetWidth(), 720);

  // Without a key-frame bit or resolution code a fresh tile decodes nothing.
  SamplePtr s = test::WallSample(test::WallVideoPacket(frames[0], 0x00, 100, 2));
  ASSERT_TRUE(OnTileVideoPacket(view.get(), s, 2));
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(tile->FrameTime(), 0u);
  // ... but its size is taken: code 0 without extra bytes is 960 x 480.
  EXPECT_EQ(tile->Decoder().GetHeight(), 480);

  // Code 6 is 960 x 576: the decoder is made anew (60 x 36 macroblocks) first.
  s = test::WallSample(test::WallVideoPacket(frames[0], 0x86, 100, 2), QStringLiteral("Gate"));
  OnTileVideoPacket(view.get(), s, 2);
  EXPECT_EQ(tile->Decoder().WidthInMacroblocks(), 60u);
  EXPECT_EQ(tile->Decoder().HeightInMacroblocks(), 36u);
  EXPECT_EQ(tile->FrameTime(), 100u);
  EXPECT_EQ(view->CaptionTile(2)->Text(), QStringLiteral("Gate"));
  // The layer took the picture's size; its colour is channel 3's, blue and red in place.
  ASSERT_EQ(tile->Engine()->GetWidth(), 960);
  const h264gen::Rgb c = h264gen::ChannelColour(3);
  EXPECT_LE(test::ColourDistance(Pixel(2, 800, 288), qRgb(c.r, c.g, c.b)), 16);
  // Later frames follow without the key bit.
  s = test::WallSample(test::WallVideoPacket(frames[1], 0x00, 101, 2));
  OnTileVideoPacket(view.get(), s, 2);
  EXPECT_EQ(tile->FrameTime(), 101u);
}

TEST_F(PlayerView, BadPacketsAndChannelsPastTheCountAreDropped) {
  Make(4);
  view->SetSplit(4);
  const std::vector<Bytes> frames = test::WallFrames(352, 288, 1, 1);
  // Extra bytes running past the packet's end.
  Bytes p = test::WallVideoPacket(frames[0], 0x89, 5, 0);
  p[7] = 0xFF;
  PutLe24(p.data() + 4, 24 + 10);
  SamplePtr s = test::WallSample(p);
  EXPECT_TRUE(OnTileVideoPacket(view.get(), s, 0));
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(view->VideoTile(0)->FrameTime(), 0u);
  // A channel at or past the view's count, and far past the 64 tiles.
  for (int ch : {4, 63, 200}) {
    s = test::WallSample(test::WallVideoPacket(frames[0], 0x89, 5, ch & 0xFF), QStringLiteral("x"));
    EXPECT_TRUE(OnTileVideoPacket(view.get(), s, ch));
    EXPECT_EQ(s, nullptr);
  }
  // A hidden tile is not decoded.
  view->ShowSingleTile(1);
  s = test::WallSample(test::WallVideoPacket(frames[0], 0x89, 5, 0));
  OnTileVideoPacket(view.get(), s, 0);
  EXPECT_EQ(view->VideoTile(0)->FrameTime(), 0u);
}

TEST_F(PlayerView, TexturePathPaintsIntoTheLayersTexture) {
  Make(4, true);
  view->SetSplit(4);
  const int key = view->VideoTile(0)->Engine()->GetTextureKey();
  ASSERT_GE(key, 0);
  // New tiles show blue 192 in their texture.
  EXPECT_EQ(surface.Texel(key, 5, 5) & 0xFFFFFF, 0x0000C0u);
  const std::vector<Bytes> frames = test::WallFrames(352, 288, 5, 1);
  SamplePtr s = test::WallSample(test::WallVideoPacket(frames[0], 0x89, 7, 0));
  OnTileVideoPacket(view.get(), s, 0);
  ASSERT_EQ(surface.textures[key].width, 352);
  const h264gen::Rgb c = h264gen::ChannelColour(5);
  EXPECT_LE(test::ColourDistance(surface.Texel(key, 300, 150), qRgb(c.r, c.g, c.b)), 16);
}

TEST_F(PlayerView, ResizedVideoAreaKeepsLayoutAndPage) {
  Make(16);
  view->SetSplit(4);
  view->ShowPage(2, false);
  view->ResizeVideoArea(1440, 960);
  EXPECT_EQ(Shown(), Range(8, 11));
  EXPECT_EQ(Dest(9), (RECT{720, 0, 1440, 480}));
  EXPECT_EQ(view->GridLayer()->GetWidth(), 1440);
  view->ShowSingleTile(3);
  view->ResizeVideoArea(720, 480);
  EXPECT_EQ(Shown(), std::vector<int>{3});
  EXPECT_EQ(Dest(3), (RECT{0, 0, 720, 480}));
}


// A D1 channel in a cell of the 16-channel layout is converted at the cell's
// size: the composed view shows what the whole picture smoothed down shows,
// within a few levels, and the tile keeps only a picture of the cell's size.
TEST(PlayerViewGdi, D1TileLooksAsTheWholePictureSmoothedDown) {
  CLayerDrawDx surface(true);
  surface.Create(nullptr, 720, 480);
  QImage composed;
  surface.SetFrameSink([&](const QImage& f) { composed = f.copy(); });
  CChannelManager view;
  view.CreatePlayback(&surface, 16, nullptr);
  view.SetSplit(16);
  const std::vector<Bytes> frames = test::WallFrames(720, 576, 6, 3, true);
  const std::vector<QImage> whole = test::WholePictures(frames);
  ASSERT_EQ(whole.size(), 3u);
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    SamplePtr s = test::WallSample(test::WallVideoPacket(frames[i], i == 0 ? 0x85 : 0x05, 100 + i, 5));
    ASSERT_TRUE(OnTileVideoPacket(&view, s, 5));
    surface.Render(RECT{0, 0, 720, 480});
    ASSERT_EQ(composed.size(), QSize(720, 480));
    QImage want(180, 120, QImage::Format_RGB32);
    blit::ScaleSmooth(want, want.rect(), whole[i], whole[i].rect());
    // Slot 5 of layout 16 is at (180, 120); the grid's lines run along its last rows and columns.
    const test::Difference d = test::Compare(composed, QPoint(180, 120), want.copy(0, 0, 177, 117));
    EXPECT_LE(d.mean, 1.5);
    EXPECT_LE(d.beyond8, 0.02) << "worst " << d.worst;
    EXPECT_EQ(view.VideoTile(5)->Engine()->GetImage()->size(), QSize(180, 120));
  }
}

}  // namespace
