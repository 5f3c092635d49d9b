#include <gtest/gtest.h>
#include <atomic>
#include <mutex>
#include <thread>
#include <condition_variable>

#include <unistd.h>

#include <QDir>
#include <QFile>

#include "media/render/blit.h"
#include "media/render/layer_draw_dx.h"
#include "media/wall/channel_manager.h"
#include "media/wall/live_wall_sink.h"
#include "tests/media/support/media_fake_audio.h"
#include "tests/media/support/media_fixtures.h"
#include "tests/media/support/render_fixtures.h"
#include "tests/media/support/wall_fixtures.h"
#include "tests/standins/h264gen/h264gen.h"

namespace orva {
namespace {

using test::Bytes;
using test::WallSample;
using test::WallVideoPacket;

constexpr uint8_t kKeyCif = 0x80 | 9;  // key frame, 352 x 288

uint32_t ChannelRgb(int channel) {
  const h264gen::Rgb c = h264gen::ChannelColour(channel);
  return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
}
uint32_t RgbOf(COLORREF c) { return ToQRgb(c) & 0xFFFFFF; }

bool Feed(CChannelManager& grid, int tile, const Bytes& packet, const QString& name = {}) {
  SamplePtr s = WallSample(packet, name);
  const bool taken = OnTileVideoPacket(&grid, 0, s, MEDIA_VIDEO_FRAME, tile);
  EXPECT_EQ(taken, s == nullptr) << "a taken sample must leave the caller";
  return taken;
}

class WallPackets : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApp();
    surface.Create(nullptr, 1440, 960);
  }
  void Build(ILayerControl* s, int tiles, int split) {
    ASSERT_TRUE(grid.Create(s, nullptr));
    grid.SetSplit(64);
    for (int i = 0; i < tiles; ++i) ASSERT_TRUE(grid.CreateTile(i));
    grid.SetSplit(split);
  }
  CLayerDrawDx surface{true};
  test::FakeTextureSurface fake;  // outlives the grid, as a surface must
  CChannelManager grid;
};

TEST_F(WallPackets, GdiTilePaintsItsChannelWithCaptionOnTheWall) {
  Build(&surface, 4, 4);
  for (int i = 0; i < 4; ++i) grid.ShowTileText(i, true, false);
  const auto frames = test::WallFrames(352, 288, 3, 2);
  ASSERT_EQ(frames.size(), 2u);
  ASSERT_TRUE(Feed(grid, 0, WallVideoPacket(frames[0], kKeyCif, 1000), "Gate"));
  ASSERT_TRUE(Feed(grid, 0, WallVideoPacket(frames[1], 9, 1001), "Gate"));
  CCameraSetting* tile = grid.GetTile(0);
  EXPECT_EQ(tile->GetFrameTime(), 1001u);
  EXPECT_EQ(tile->GetWidth(), 352);
  EXPECT_EQ(tile->GetHeight(), 288);
  EXPECT_LE(test::ColourDistance(RgbOf(PixelAt(*tile->Layer(), 4, 4)), ChannelRgb(3)), 12);

  CCameraText* text = grid.GetText(0);
  EXPECT_EQ(text->GetText(), "Gate");
  EXPECT_EQ(text->GetTextSize(), 21);
  EXPECT_EQ(text->Layer()->GetX(), 360 - text->GetTextWidth() / 2);
  EXPECT_EQ(text->Layer()->GetY(), 450);

  QImage wall;
  ASSERT_TRUE(surface.RenderToLayer({}, &wall));
  ASSERT_EQ(wall.size(), QSize(1440, 960));
  EXPECT_LE(test::ColourDistance(wall.pixel(30, 30) & 0xFFFFFF, ChannelRgb(3)), 12);
  EXPECT_EQ(Colour(wall, 1000, 100), kEmptyTileColour);  // tile 1: never fed
  int white = 0;
  for (int y = 450; y < 474; ++y)
    for (int x = 330; x < 390; ++x) white += Colour(wall, x, y) == 0xFFFFFF;
  EXPECT_GT(white, 20) << "caption missing";
}

TEST_F(WallPackets, PacketsThatAreNotPainted) {
  Build(&surface, 2, 4);
  const auto frames = test::WallFrames(352, 288, 1, 1);
  const Bytes good = WallVideoPacket(frames[0], kKeyCif, 500);

  // Another media type stays with the caller.
  SamplePtr audio = WallSample(good);
  EXPECT_FALSE(OnTileVideoPacket(&grid, 0, audio, MEDIA_AUDIO_FRAME, 0));
  EXPECT_NE(audio, nullptr);

  // Short and damaged packets are consumed, never read past their end.
  for (size_t n : {0u, 7u, 11u, 23u}) EXPECT_TRUE(Feed(grid, 0, Bytes(good.begin(), good.begin() + n)));
  Bytes longer = good;
  longer.resize(40);  // length field promises more than the sample holds
  EXPECT_TRUE(Feed(grid, 0, longer));
  Bytes bigExt = WallVideoPacket(Bytes(50, 0), kKeyCif, 500);
  bigExt[7] = 255;  // extra header bytes beyond the packet
  EXPECT_TRUE(Feed(grid, 0, bigExt));
  EXPECT_EQ(grid.GetTile(0)->GetFrameTime(), 0u);

  // A hidden tile drops the packet before its decoder sees it.
  grid.ShowTile(1, false);
  EXPECT_TRUE(Feed(grid, 1, WallVideoPacket(frames[0], 0x80 | 3, 500)));
  EXPECT_EQ(grid.GetTile(1)->GetFrameTime(), 0u);
  EXPECT_EQ(grid.GetTile(1)->Decoder().GetWidth(), 720);

  // A blank tile waits for a key frame: neither byte 10 of 0 nor a CIF
  // resolution code alone starts it.
  for (uint8_t flags : {0, 9, 10}) {
    EXPECT_TRUE(Feed(grid, 0, WallVideoPacket(frames[0], flags, 600)));
    EXPECT_EQ(grid.GetTile(0)->GetFrameTime(), 0u) << int(flags);
    EXPECT_EQ(grid.GetTile(0)->PaintedFrames(), 0u) << int(flags);
  }
  EXPECT_TRUE(Feed(grid, 0, good));
  EXPECT_EQ(grid.GetTile(0)->GetFrameTime(), 500u);
  EXPECT_EQ(grid.GetTile(0)->GetWidth(), 352);
  // Once painting, a broken frame still moves the time on.
  EXPECT_TRUE(Feed(grid, 0, WallVideoPacket(Bytes{0, 0, 1, 9}, 9, 601)));
  EXPECT_EQ(grid.GetTile(0)->GetFrameTime(), 601u);
  EXPECT_EQ(grid.GetTile(0)->PaintedFrames(), 1u) << "a broken frame counted as painted";
  // A new picture size makes a new decoder, which waits for a key frame again.
  EXPECT_TRUE(Feed(grid, 0, WallVideoPacket(frames[0], 5, 602)));
  EXPECT_EQ(grid.GetTile(0)->GetFrameTime(), 601u);
  EXPECT_TRUE(grid.GetTile(0)->WaitsForKeyFrame());
}

TEST_F(WallPackets, TilesStartOnKeyFramesWhateverTheResolutionCode) {
  Build(&surface, 1, 4);
  const auto frames = test::WallFrames(352, 288, 2, 3);  // key, P, P
  CCameraSetting* tile = grid.GetTile(0);
  const struct { const char* step; int frame; uint8_t flags; uint32_t time, painted; } rows[] = {
      {"P-frame first (CIF code 9)", 1, 9, 0, 0},
      {"P-frame first (CIF code 10)", 2, 10, 0, 0},
      {"key frame starts", 0, kKeyCif, 10, 1},
      {"P-frame follows", 1, 9, 11, 2},
      {"P-frame follows", 2, 9, 12, 3},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(Feed(grid, 0, WallVideoPacket(frames[r.frame], r.flags, 10 + r.frame)));
    EXPECT_EQ(tile->GetFrameTime(), r.time) << r.step;
    EXPECT_EQ(tile->PaintedFrames(), r.painted) << r.step;
  }
  // Blanked: waits for the next key frame.
  grid.ClearTiles(1);
  ASSERT_TRUE(Feed(grid, 0, WallVideoPacket(frames[1], 9, 20)));
  EXPECT_EQ(tile->GetFrameTime(), 0u);
  ASSERT_TRUE(Feed(grid, 0, WallVideoPacket(frames[0], kKeyCif, 21)));
  EXPECT_EQ(tile->GetFrameTime(), 21u);
  EXPECT_EQ(tile->PaintedFrames(), 4u);
  // Hidden, it decodes nothing; shown again it keeps its last picture until
  // a key frame instead of decoding a P-frame whose reference it missed.
  grid.ShowTile(0, false);
  ASSERT_TRUE(Feed(grid, 0, WallVideoPacket(frames[1], 9, 22)));
  grid.ShowTile(0, true);
  ASSERT_TRUE(Feed(grid, 0, WallVideoPacket(frames[2], 9, 23)));
  EXPECT_EQ(tile->PaintedFrames(), 4u);
  ASSERT_TRUE(Feed(grid, 0, WallVideoPacket(frames[0], kKeyCif, 24)));
  EXPECT_EQ(tile->PaintedFrames(), 5u);
}

// The GDI path converts straight into the layer; its pixels are those of the
// 24-bit buffer drawn through DrawRgb24, to the bit.
TEST_F(WallPackets, DirectGdiPaintGivesTheBufferPathsPixels) {
  Build(&surface, 1, 4);
  const auto frames = test::WallFrames(352, 288, 4, 3);
  TileDecoder reference;
  reference.Resize(720, 576);
  reference.Resize(352, 288);
  CGDIEngine expected(0, 0, 352, 288, kTileLevel);
  // Empty, the layer is the cell it was made for (layout 64: 180 x 120), not the canvas.
  EXPECT_EQ(grid.GetTile(0)->GetWidth(), 180);
  EXPECT_EQ(grid.GetTile(0)->GetHeight(), 120);
  for (size_t i = 0; i < frames.size(); ++i) {
    ASSERT_TRUE(Feed(grid, 0, WallVideoPacket(frames[i], i == 0 ? kKeyCif : 9, 1 + i)));
    TilePicture pic;
    ASSERT_TRUE(reference.Decode(frames[i].data(), static_cast<uint32_t>(frames[i].size()), &pic));
    std::vector<uint8_t> rgb(size_t{352} * 288 * 3);
    ConvertYuvToRgb24(reference.Tables(), pic.y, pic.u, pic.v, rgb.data(), pic.width, pic.height, pic.stride);
    ASSERT_TRUE(expected.DrawRgb24(rgb.data(), 352, 288, pic.width, pic.height));
    const QImage* got = grid.GetTile(0)->Layer()->GetImage();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(*got, *expected.GetImage()) << "frame " << i;
  }
  EXPECT_EQ(grid.GetTile(0)->PaintedFrames(), 3u);
}

// A tile shown smaller than its picture is converted at the tile's size, and
// the composed wall shows what the whole picture smoothed down shows, within
// a few levels; the tile keeps a picture of the tile's size only. Shown
// larger again (a layout change, no new picture) it is the whole picture
// enlarged, exactly; its snapshot file is the whole picture, exactly.
TEST_F(WallPackets, TileShownSmallerLooksAsTheWholePictureSmoothedDown) {
  Build(&surface, 1, 64);
  QImage composed;
  surface.SetFrameSink([&](const QImage& f) { composed = f.copy(); });
  const RECT client{0, 0, 1440, 960};
  const auto frames = test::WallFrames(352, 288, 3, 3, true);
  const auto whole = test::WholePictures(frames);
  ASSERT_EQ(whole.size(), 3u);
  auto smoothed = [&](const QImage& picture, QSize size) {
    QImage s(size, QImage::Format_RGB32);
    blit::ScaleSmooth(s, s.rect(), picture, picture.rect());
    return s;
  };
  // The cell is 180 x 120; its last row and column carry the grid's line.
  const QRect inner(0, 0, 178, 118);
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    ASSERT_TRUE(Feed(grid, 0, WallVideoPacket(frames[i], i == 0 ? kKeyCif : 9, 1 + i)));
    surface.Render(client);
    ASSERT_EQ(composed.size(), QSize(1440, 960));
    const test::Difference d = test::Compare(composed, QPoint(0, 0), smoothed(whole[i], QSize(180, 120)).copy(inner));
    EXPECT_LE(d.mean, 1.5);
    EXPECT_LE(d.beyond8, 0.02) << "worst " << d.worst;
    EXPECT_EQ(grid.GetTile(0)->Layer()->GetImage()->size(), QSize(180, 120));
  }
  const QString snapshot = QDir::temp().filePath(QStringLiteral("orva-wall-tile-%1.bmp").arg(getpid()));
  EXPECT_EQ(grid.SaveSlotPicture(0, snapshot), 0);
  const QImage saved(snapshot, "png");
  QFile::remove(snapshot);
  EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), whole[2]);

  grid.SetSplit(1);
  surface.Render(client);
  EXPECT_EQ(composed, smoothed(whole[2], QSize(1440, 960)));
}

// A tile shown larger than its picture (4 and 16 channels) is kept by its
// painter and converted by the pass as it smooths it up: the composed wall is
// the whole picture smoothed, exactly, in cells larger both ways and larger
// one way only; its snapshot file is the whole picture.
TEST_F(WallPackets, TileShownLargerIsTheWholePictureSmoothedExactly) {
  struct Case {
    int split;
    RECT client;
    QSize cell;
  } cases[] = {{4, {0, 0, 1440, 960}, {720, 480}}, {16, {0, 0, 1920, 1080}, {480, 270}}};
  const auto frames = test::WallFrames(352, 288, 2, 3, true);
  const auto whole = test::WholePictures(frames);
  ASSERT_EQ(whole.size(), 3u);
  Build(&surface, 1, 4);
  QImage composed;
  surface.SetFrameSink([&](const QImage& f) { composed = f.copy(); });
  uint32_t time = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "split " << c.split);
    grid.SetCanvasSize(c.client.right, c.client.bottom, false);
    grid.SetSplit(c.split);
    // Its last row and column carry the grid's line.
    const QRect inner(0, 0, c.cell.width() - 2, c.cell.height() - 2);
    for (size_t i = 0; i < frames.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "frame " << i);
      ASSERT_TRUE(Feed(grid, 0, WallVideoPacket(frames[i], i == 0 ? kKeyCif : 9, time++)));
      surface.Render(c.client);
      ASSERT_FALSE(composed.isNull());
      QImage expected(c.cell, QImage::Format_RGB32);
      blit::ScaleSmooth(expected, expected.rect(), whole[i], whole[i].rect());
      EXPECT_EQ(composed.copy(inner), expected.copy(inner));
    }
    const QString snapshot = QDir::temp().filePath(QStringLiteral("orva-wall-tile-%1.bmp").arg(getpid()));
    EXPECT_EQ(grid.SaveSlotPicture(0, snapshot), 0);
    const QImage saved(snapshot, "png");
    QFile::remove(snapshot);
    EXPECT_EQ(saved.convertToFormat(QImage::Format_RGB32), whole[2]);
  }
}

// The grid waits for a painter inside OnTileVideoPacket before it frees the
// tiles, and turns packets away once it is going.
TEST_F(WallPackets, DestructionWaitsForPaintersAndRefusesNewOnes) {
  std::mutex m;
  std::condition_variable cv;
  bool painting = false, release = false;
  auto grid2 = std::make_unique<CChannelManager>();
  ASSERT_TRUE(grid2->Create(&fake, nullptr));
  grid2->SetSplit(4);
  ASSERT_TRUE(grid2->CreateTile(0));
  fake.onLock = [&] {
    std::unique_lock<std::mutex> l(m);
    painting = true;
    cv.notify_all();
    cv.wait(l, [&] { return release; });
  };
  const auto frames = test::WallFrames(352, 288, 1, 1);
  std::thread painter([&] {
    SamplePtr s = WallSample(WallVideoPacket(frames[0], kKeyCif, 5));
    OnTileVideoPacket(grid2.get(), 0, s, MEDIA_VIDEO_FRAME, 0);
  });
  {
    std::unique_lock<std::mutex> l(m);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return painting; }));
  }
  std::atomic<bool> destroyed{false};
  CChannelManager* raw = grid2.get();
  std::thread closer([&] {
    grid2.reset();
    destroyed = true;
  });
  // Once the grid is closing, a new packet is consumed without a paint.
  while (raw->EnterPainter()) {
    raw->LeavePainter();
    std::this_thread::yield();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(destroyed) << "tiles freed under a painter";
  {
    std::lock_guard<std::mutex> l(m);
    release = true;
  }
  cv.notify_all();
  painter.join();
  closer.join();
  EXPECT_TRUE(destroyed);
}

TEST_F(WallPackets, DecoderSizeFromResolutionCode) {
  Build(&surface, 1, 4);
  const Bytes junk{0, 0, 0, 1, 9, 0x10};
  const struct { uint8_t flags; int ext, w, h, expectW, expectH; } rows[] = {
      {3, 0, 0, 0, 1920, 1080},   {5, 0, 0, 0, 720, 576},      {8, 0, 0, 0, 720, 576},
      {9, 0, 0, 0, 352, 288},     {10, 0, 0, 0, 352, 288},     {0x80, 0, 0, 0, 960, 480},
      {0x80, 4, 1280, 720, 1280, 720}, {0x80, 2, 640, 0, 640, 480}, {0x80, 4, 0, 0, 960, 480},
      {13, 6, 800, 600, 800, 600}, {0x80, 4, 65535, 65535, kMaxTilePicture, kMaxTilePicture},
      {0x80, 4, 1, 1, 16, 16},
  };
  TileDecoder& dec = grid.GetTile(0)->Decoder();
  for (const auto& r : rows) {
    EXPECT_TRUE(Feed(grid, 0, WallVideoPacket(junk, r.flags, 1, 0, r.ext, r.w, r.h)));
    EXPECT_EQ(dec.GetWidth(), r.expectW) << int(r.flags) << " ext " << r.ext << " " << r.w;
    EXPECT_EQ(dec.GetHeight(), r.expectH) << int(r.flags) << " ext " << r.ext << " " << r.h;
  }
}

TEST_F(WallPackets, TexturePathPaintsWithinTheTexture) {
  Build(&fake, 2, 4);
  ASSERT_EQ(fake.textures.count(0), 1u);
  EXPECT_EQ(fake.Texel(0, 0, 0), kEmptyTileTexel);  // created blue

  const auto frames = test::WallFrames(352, 288, 5, 1);
  ASSERT_TRUE(Feed(grid, 0, WallVideoPacket(frames[0], kKeyCif, 77)));
  const auto& tex = fake.textures[0];
  EXPECT_EQ(tex.width, 352);
  EXPECT_EQ(tex.height, 288);
  EXPECT_LE(test::ColourDistance(fake.Texel(0, 4, 4), ChannelRgb(5)), 12);
  EXPECT_EQ(tex.bits[352 * 4], 0xEE) << "pitch padding written";

  grid.ClearTiles(1);
  EXPECT_EQ(fake.Texel(0, 4, 4), kEmptyTileTexel);
  EXPECT_EQ(grid.GetTile(0)->GetFrameTime(), 0u);

  // A picture larger than a texture that does not follow: cut, not overrun.
  fake.followSize = false;
  const auto hd = h264gen::SplitAccessUnits(test::ReadFixture("hd1080_ch2.h264").data(),
                                            test::ReadFixture("hd1080_ch2.h264").size());
  ASSERT_FALSE(hd.empty());
  ASSERT_TRUE(Feed(grid, 1, WallVideoPacket(hd[0], 0x80 | 3, 88)));
  EXPECT_EQ(fake.textures[1].unlocks, 2);  // the blue fill and the picture
  EXPECT_LE(test::ColourDistance(fake.Texel(1, 4, 4), ChannelRgb(2)), 12);
}

// Painted into its texture, a tile keeps no picture in its layer; once the
// surface falls back to GDI its next picture is painted into a new one.
// A message in a texture tile reads as the painter draws it: the texture,
// read from its top row, is the painter's picture, not its mirror.
TEST_F(WallPackets, TextureTileMessageIsThePaintersPictureUpright) {
  Build(&fake, 1, 4);
  const auto frames = test::WallFrames(352, 288, 5, 1);
  ASSERT_TRUE(Feed(grid, 0, WallVideoPacket(frames[0], kKeyCif, 1)));
  for (const QString& text : {QStringLiteral("No permission"), QStringLiteral("Disconnected")}) {
    grid.ShowTileMessage(text, 0);
    const auto& tex = fake.textures[0];
    QImage painted(tex.width, tex.height, QImage::Format_RGB32);
    ComposeTileMessage(painted, text, kTileMessageColour, 0xFFFFFF);
    int differ = 0;
    for (int y = 0; y < tex.height; ++y)
      for (int x = 0; x < tex.width; ++x) differ += (fake.Texel(0, x, y) & 0xFFFFFF) != (painted.pixel(x, y) & 0xFFFFFF);
    EXPECT_EQ(differ, 0) << text.toStdString();
  }
}

TEST_F(WallPackets, TextureTileKeepsNoPictureUntilTheSurfaceFallsBack) {
  Build(&fake, 1, 4);
  const auto frames = test::WallFrames(352, 288, 6, 2);
  ASSERT_TRUE(Feed(grid, 0, WallVideoPacket(frames[0], kKeyCif, 1)));
  CGDIEngine* layer = grid.GetTile(0)->Layer();
  EXPECT_EQ(layer->GetWidth(), 352);
  EXPECT_EQ(layer->GetHeight(), 288);
  EXPECT_EQ(layer->GetImage(), nullptr);

  fake.d3d = false;
  ASSERT_TRUE(Feed(grid, 0, WallVideoPacket(frames[1], 9, 2)));
  EXPECT_EQ(grid.GetTile(0)->PaintedFrames(), 2u);
  const QImage* img = layer->GetImage();
  ASSERT_NE(img, nullptr);
  ASSERT_EQ(img->size(), QSize(352, 288));
  EXPECT_LE(test::ColourDistance(img->pixel(4, 4) & 0xFFFFFF, ChannelRgb(6)), 12);
}

TEST_F(WallPackets, RefusedLayersStayWithTheGrid) {
  ASSERT_TRUE(grid.Create(&fake, nullptr));
  grid.SetSplit(64);
  fake.refuse = true;
  EXPECT_FALSE(grid.CreateTile(0));
  EXPECT_EQ(grid.GetTile(0), nullptr);
  EXPECT_EQ(grid.GetTileCount(), 0);
  fake.refuse = false;
  EXPECT_TRUE(grid.CreateTile(0));
  EXPECT_EQ(grid.GetTileCount(), 1);

  CChannelManager other;
  fake.refuse = true;
  EXPECT_FALSE(other.Create(&fake, nullptr));
}

TEST_F(WallPackets, ClearTilesUsesAllSixtyFourBits) {
  Build(&surface, 34, 64);
  for (int t : {0, 32, 33}) {
    grid.GetTile(t)->FillColour(0x0000FF);
    grid.GetTile(t)->SetFrameTime(7);
    grid.SetTileText(t, "X");
  }
  grid.ClearTiles(1);
  EXPECT_EQ(grid.GetTile(0)->GetFrameTime(), 0u);
  EXPECT_EQ(PixelAt(*grid.GetTile(0)->Layer(), 3, 3), kEmptyTileColour);
  EXPECT_TRUE(grid.GetText(0)->GetText().isEmpty());
  EXPECT_EQ(grid.GetTile(32)->GetFrameTime(), 7u) << "another DVR's tile blanked";
  EXPECT_EQ(PixelAt(*grid.GetTile(32)->Layer(), 3, 3), 0x0000FFu);
  grid.ClearTiles(uint64_t{1} << 32);
  EXPECT_EQ(grid.GetTile(32)->GetFrameTime(), 0u);
  EXPECT_EQ(grid.GetTile(33)->GetFrameTime(), 7u);
}

TEST_F(WallPackets, PlayTimeOfRecentlyFedTiles) {
  Build(&surface, 3, 4);
  EXPECT_EQ(grid.GetPlayTime(true), 0u);
  grid.GetTile(0)->SetFrameTime(100);
  grid.GetTile(1)->SetFrameTime(90);
  grid.GetTile(2)->SetFrameTime(50);
  EXPECT_EQ(grid.GetPlayTime(true), 50u);
  EXPECT_EQ(grid.GetPlayTime(false), 100u);
  grid.ClearTiles(0b100);  // a blanked tile counts as fed with time 0
  EXPECT_EQ(grid.GetPlayTime(true), 0u);
  EXPECT_EQ(grid.GetPlayTime(false), 100u);
}

TEST_F(WallPackets, ChannelNameRefreshesTheCaption) {
  Build(&surface, 1, 4);
  const Bytes p = WallVideoPacket(Bytes{0, 0, 1, 9}, 0, 1);
  CMemDCLayer* layer = grid.GetText(0)->Layer();
  ASSERT_TRUE(Feed(grid, 0, p, "Fifteen chars.."));
  EXPECT_EQ(grid.GetText(0)->GetText(), "Fifteen chars..");
  layer->SetChanged(false);
  ASSERT_TRUE(Feed(grid, 0, p, "Fifteen chars.."));
  EXPECT_FALSE(layer->IsChanged()) << "same name redrawn";
  ASSERT_TRUE(Feed(grid, 0, p, "Sixteen chars..."));
  EXPECT_EQ(grid.GetText(0)->GetText(), "Sixteen chars..");
  layer->SetChanged(false);
  ASSERT_TRUE(Feed(grid, 0, p, "Sixteen chars..."));
  EXPECT_TRUE(layer->IsChanged()) << "16 characters never equal the 15 kept";
}

TEST_F(WallPackets, LiveSinkRoutesByKeyAndKeepsSlotTimes) {
  Build(&surface, 3, 4);
  test::FakeAudioBackend audio;
  CLiveWallSink sink(&grid, &audio);
  sink.SetTileKey(2, CLiveWallSink::MakeKey(1, 5));
  sink.SetTileKey(0, CLiveWallSink::MakeKey(0, 5));
  EXPECT_EQ(sink.TilesOfOwner(1), 0b100u);
  EXPECT_EQ(sink.TileOfKey(0x20005), 2);

  const auto frames = test::WallFrames(352, 288, 6, 1);
  SamplePtr s = WallSample(WallVideoPacket(frames[0], kKeyCif, 4242, 5));
  EXPECT_TRUE(CLiveWallSink::FrameSink(&sink, 1, s, MEDIA_VIDEO_FRAME, 5));
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(grid.GetTile(2)->GetFrameTime(), 4242u);
  EXPECT_EQ(grid.GetTile(0)->GetFrameTime(), 0u);
  EXPECT_EQ(sink.LatestSeconds(1), 4242u);
  EXPECT_EQ(sink.LatestStamp(1), 4242000u);

  s = WallSample(WallVideoPacket(frames[0], kKeyCif, 4243, 7));
  EXPECT_FALSE(sink.Deliver(1, s, MEDIA_VIDEO_FRAME, 7));  // no tile has the key
  EXPECT_NE(s, nullptr);
  EXPECT_EQ(sink.LatestSeconds(1), 4243u);
  s = WallSample(Bytes(10, 0xFF));
  EXPECT_TRUE(sink.Deliver(1, s, MEDIA_VIDEO_FRAME, 5));  // consumed, too short for times
  EXPECT_EQ(sink.LatestSeconds(1), 4243u);

  Bytes block(24 + 240, 0);
  SamplePtr a = WallSample(block);
  EXPECT_FALSE(sink.Deliver(1, a, MEDIA_AUDIO_FRAME, 0));  // live audio off
  EXPECT_EQ(sink.AudioChain(), nullptr);
  sink.SetLiveAudio(true, 0, 0);
  EXPECT_FALSE(sink.Deliver(1, a, MEDIA_AUDIO_FRAME, 0));  // not the listening slot
  EXPECT_NE(a, nullptr);
  sink.SetLiveAudio(true, 1, 0);
  EXPECT_TRUE(sink.Deliver(1, a, MEDIA_AUDIO_FRAME, 0));
  EXPECT_NE(sink.AudioChain(), nullptr);
}

}  // namespace
}  // namespace orva
