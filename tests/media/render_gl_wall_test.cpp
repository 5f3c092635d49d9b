// The wall on the OpenGL path while video plays: windows resized, layouts
// changed, the surface switched between OpenGL and GDI; and passes with
// nothing new. Run in RenderGl.OpenGlPathUnderXvfb's child on its own Xvfb
// (Mesa's llvmpipe); meant to run under AddressSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QWindow>

#include "media/render/layer_draw_dx.h"
#include "media/render/render_worker.h"
#include "media/wall/channel_manager.h"
#include "tests/media/support/render_fixtures.h"
#include "tests/media/support/render_xvfb.h"
#include "tests/media/support/wall_fixtures.h"
#include "tests/standins/h264gen/h264gen.h"

namespace orva {
namespace {

using test::Bytes;

bool InChild() { return std::getenv("ORVA_GL_CHILD") != nullptr; }

template <class Cond>
bool PumpUntil(Cond cond, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// The window's picture as the last present drew it.
struct Grab {
  std::mutex m;
  QImage shown;
  std::atomic<int> presents{0};
  void Attach(CLayerDrawDx& s, QWindow& w) {
    s.Renderer().SetPresentHook([this, &w] {
      const int gw = w.width(), gh = w.height();
      QImage rgba(gw, gh, QImage::Format_RGBA8888);
      QOpenGLContext::currentContext()->functions()->glReadPixels(0, 0, gw, gh, GL_RGBA,
                                                                  GL_UNSIGNED_BYTE, rgba.bits());
      std::lock_guard<std::mutex> g(m);
      shown = rgba.mirrored().convertToFormat(QImage::Format_RGB32);
      ++presents;
    });
  }
  QImage Shown() {
    std::lock_guard<std::mutex> g(m);
    return shown;
  }
};

// A 640x480 window drawing a 1440x960 surface through OpenGL, shown, its
// presents grabbed; GDI passes compose on the render thread only.
void OpenGlWall(QWindow& window, CLayerDrawDx& surface, Grab& grab) {
  window.resize(640, 480);
  surface.Create(&window, 1440, 960);
  ASSERT_TRUE(surface.IsDirect3D()) << surface.FallbackReason();
  window.show();
  ASSERT_TRUE(PumpUntil([&] { return window.isExposed(); }));
  KeepGlDriverLoaded();
  grab.Attach(surface, window);
  surface.SetFrameSink([](const QImage&) {});
}

// A grid of `tiles` CIF tiles on the surface, split to show them all.
void OpenGrid(CChannelManager& grid, CLayerDrawDx& surface, int tiles) {
  ASSERT_TRUE(grid.Create(&surface, nullptr));
  grid.SetSplit(tiles);
  ASSERT_TRUE(grid.SetVideoSize(352, 288));
  for (int i = 0; i < tiles; ++i) ASSERT_TRUE(grid.CreateTile(i));
  grid.SetSplit(tiles);
}

uint32_t ChannelRgb(int channel) {
  const h264gen::Rgb c = h264gen::ChannelColour(channel);
  return (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | c.b;
}

// One key frame of `channel` at w x h, its header's resolution code `code`.
SamplePtr KeyPacket(int w, int h, int channel, uint8_t code) {
  return test::WallSample(test::WallVideoPacket(test::WallFrames(w, h, channel, 1)[0],
                                                static_cast<uint8_t>(0x80 | code), 2000));
}

// Streams of several sizes, each starting on a key frame; one whose packets
// name a size (CIF) that its pictures do not have (D1).
struct Streams {
  std::vector<Bytes> packets;
  Streams() {
    auto add = [&](int w, int h, int channel, int count, uint8_t code, int ext) {
      const auto frames = test::WallFrames(w, h, channel, count);
      for (size_t i = 0; i < frames.size(); ++i)
        packets.push_back(test::WallVideoPacket(frames[i],
                                                static_cast<uint8_t>((i == 0 ? 0x80 : 0) | code),
                                                1000 + static_cast<uint32_t>(i), 0, ext, w, h));
    };
    add(352, 288, 3, 4, 9, 0);  // CIF
    add(720, 576, 5, 3, 5, 0);  // D1
    add(200, 120, 6, 3, 0, 4);  // a size from the extra header
    add(720, 576, 7, 3, 9, 0);  // says CIF, is D1
  }
};

TEST(RenderGlChild, VideoPlaysThroughResizesLayoutsAndPathSwitches) {
  if (!InChild()) GTEST_SKIP() << "runs inside RenderGl.OpenGlPathUnderXvfb on its own Xvfb";
  EnsureGuiApp();
  const Streams streams;
  ASSERT_EQ(streams.packets.size(), 13u);
  QWindow window;
  CLayerDrawDx surface;
  Grab grab;
  ASSERT_NO_FATAL_FAILURE(OpenGlWall(window, surface, grab));

  CChannelManager grid;
  ASSERT_NO_FATAL_FAILURE(OpenGrid(grid, surface, 16));

  std::atomic<int> clientW{640}, clientH{480};
  CRenderWorker render(std::chrono::milliseconds(5));
  render.Start([&] { surface.Render(RECT{0, 0, clientW, clientH}); }, [&] { surface.Renderer().ReleaseContext(); });

  // Two painters, eight tiles each, every tile walking through the streams.
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> fed{0};
  std::vector<std::thread> painters;
  for (int p = 0; p < 2; ++p)
    painters.emplace_back([&, p] {
      for (size_t n = 0; !stop; ++n)
        for (int t = p * 8; t < p * 8 + 8 && !stop; ++t) {
          SamplePtr s = test::WallSample(streams.packets[(n + t) % streams.packets.size()]);
          OnTileVideoPacket(&grid, 0, s, MEDIA_VIDEO_FRAME, t);
          ++fed;
        }
    });

  const QSize sizes[] = {{640, 480}, {333, 251}, {800, 300}, {97, 61}, {1024, 700}};
  const int layouts[] = {1, 4, 9, 16};
  for (int step = 0; step < 12; ++step) {
    const QSize sz = sizes[step % 5];
    window.resize(sz);
    clientW = sz.width();
    clientH = sz.height();
    if (layouts[step % 4] == 1) grid.ShowSingleTile(step % 16);
    else grid.SetSplit(layouts[step % 4]);
    if (step % 3 == 2) surface.EnableDirect3D(!surface.IsDirect3D());
    const uint64_t passes = render.Passes(), frames = fed;
    ASSERT_TRUE(PumpUntil([&] { return render.Passes() >= passes + 3 && fed >= frames + 16; }))
        << "step " << step;
  }
  stop = true;
  for (auto& t : painters) t.join();

  // Back on OpenGL at a known size: tile 0 shows its channel.
  if (!surface.IsDirect3D()) surface.EnableDirect3D(true);
  ASSERT_TRUE(surface.IsDirect3D()) << surface.FallbackReason();
  window.resize(640, 480);
  clientW = 640;
  clientH = 480;
  grid.SetSplit(4);
  const auto cif = test::WallFrames(352, 288, 3, 1);
  SamplePtr s = test::WallSample(test::WallVideoPacket(cif[0], 0x80 | 9, 2000));
  OnTileVideoPacket(&grid, 0, s, MEDIA_VIDEO_FRAME, 0);
  EXPECT_TRUE(PumpUntil([&] {
    const QImage shown = grab.Shown();
    return shown.size() == QSize(640, 480) &&
           test::ColourDistance(shown.pixel(290, 150) & 0xFFFFFF, ChannelRgb(3)) <= 16;
  })) << "tile 0 does not show channel 3: "
      << std::hex << (grab.Shown().isNull() ? 0u : grab.Shown().pixel(290, 150)) << " size "
      << std::dec << grab.Shown().width() << "x" << grab.Shown().height() << " presents "
      << grab.presents;
  render.Stop();
  EXPECT_TRUE(surface.IsDirect3D()) << surface.FallbackReason();
}

// A grid of four tiles on the OpenGL wall above; tile 0 is the window's
// top-left 320 x 240.
struct OpenGlGrid4 {
  QWindow window;
  CLayerDrawDx surface;
  Grab grab;
  CChannelManager grid;
  void Open() {
    EnsureGuiApp();
    ASSERT_NO_FATAL_FAILURE(OpenGlWall(window, surface, grab));
    ASSERT_NO_FATAL_FAILURE(OpenGrid(grid, surface, 4));
  }
};

// Tile 0 takes a D1 picture of channel 5 on GDI; then the surface goes back
// to OpenGL, whose texture takes that picture and its size.
void D1OnGdiThenOpenGl(CLayerDrawDx& surface, CChannelManager& grid) {
  surface.EnableDirect3D(false);
  SamplePtr d1 = KeyPacket(720, 576, 5, 5);
  OnTileVideoPacket(&grid, 0, d1, MEDIA_VIDEO_FRAME, 0);
  surface.EnableDirect3D(true);
  ASSERT_TRUE(surface.IsDirect3D()) << surface.FallbackReason();
}

// A painter that chose GDI before the switch: a CIF picture of channel 3
// into tile 0's layer.
void LateGdiCif(CChannelManager& grid) {
  CCameraSetting* tile = grid.GetTile(0);
  ASSERT_NE(tile, nullptr);
  const Bytes cif = test::WallFrames(352, 288, 3, 1)[0];
  tile->EnsureDecoderSize(352, 288);
  tile->PaintGdi(cif.data(), static_cast<uint32_t>(cif.size()));
}

// A painter that chose the GDI path just before the surface went back to
// OpenGL paints after the switch took the tile's picture into its texture:
// that last picture is shown (a paused channel shows nothing newer), and the
// texture takes its size, so the next frame of that size fills the tile.
TEST(RenderGlChild, AGdiPictureLandingAfterTheSwitchToOpenGlIsShown) {
  if (!InChild()) GTEST_SKIP() << "runs inside RenderGl.OpenGlPathUnderXvfb on its own Xvfb";
  OpenGlGrid4 wall;
  ASSERT_NO_FATAL_FAILURE(wall.Open());
  CLayerDrawDx& surface = wall.surface;
  CChannelManager& grid = wall.grid;
  Grab& grab = wall.grab;
  CRenderWorker render(std::chrono::milliseconds(5));
  render.Start([&] { surface.Render(RECT{0, 0, 640, 480}); }, [&] { surface.Renderer().ReleaseContext(); });
  auto shows = [&](int channel) {
    return PumpUntil([&] {
      const QImage shown = grab.Shown();
      return shown.size() == QSize(640, 480) &&
             test::ColourDistance(shown.pixel(290, 150) & 0xFFFFFF, ChannelRgb(channel)) <= 16;
    });
  };

  // On GDI the tile's layer takes a D1 picture; back on OpenGL the texture shows it.
  ASSERT_NO_FATAL_FAILURE(D1OnGdiThenOpenGl(surface, grid));
  ASSERT_TRUE(shows(5)) << "the picture painted on GDI is the texture's first";

  // The late GDI painter: a CIF picture into the layer, after the switch.
  ASSERT_NO_FATAL_FAILURE(LateGdiCif(grid));
  EXPECT_TRUE(shows(3)) << "the last picture is lost: " << std::hex << grab.Shown().pixel(290, 150);

  // The next CIF frame goes into the texture and fills the whole tile.
  SamplePtr next = KeyPacket(352, 288, 4, 9);
  OnTileVideoPacket(&grid, 0, next, MEDIA_VIDEO_FRAME, 0);
  EXPECT_TRUE(shows(4)) << "a texture of another size than its pictures: " << std::hex
                        << grab.Shown().pixel(290, 150);
  render.Stop();
}

// Tile 0 (the window's top-left 320 x 240) as the first pass after `paint`
// presents it, passes running only when asked; empty when no present came.
QImage TileZeroAfter(OpenGlGrid4& wall, const std::function<void()>& paint) {
  CRenderWorker render(std::chrono::hours(1));
  render.Start([] {}, [&] { wall.surface.Renderer().ReleaseContext(); });
  paint();
  QImage tile;
  PumpUntil([&] {
    render.Call([&] { wall.surface.Render(RECT{0, 0, 640, 480}); });
    const QImage shown = wall.grab.Shown();
    if (shown.size() == QSize(640, 480)) tile = shown.copy(0, 0, 320, 240);
    return !tile.isNull();
  });
  render.Stop();
  return tile;
}

// The same late GDI picture, now of another size than the texture, and the
// next frame painted before any pass took it in: the texture takes the
// frame's size, so the tile shows the frame as a plain OpenGL wall shows it,
// not in a corner.
TEST(RenderGlChild, AFramePaintedBeforeAnyPassTookTheLateGdiPictureFillsTheTile) {
  if (!InChild()) GTEST_SKIP() << "runs inside RenderGl.OpenGlPathUnderXvfb on its own Xvfb";
  // The reference: the CIF frame of channel 4 on a wall that only ever had OpenGL.
  QImage reference;
  {
    OpenGlGrid4 plain;
    ASSERT_NO_FATAL_FAILURE(plain.Open());
    reference = TileZeroAfter(plain, [&] {
      SamplePtr frame = KeyPacket(352, 288, 4, 9);
      OnTileVideoPacket(&plain.grid, 0, frame, MEDIA_VIDEO_FRAME, 0);
    });
  }
  ASSERT_FALSE(reference.isNull());
  for (const QPoint& p : {QPoint(4, 4), QPoint(160, 120), QPoint(290, 150), QPoint(316, 236)})
    ASSERT_LE(test::ColourDistance(reference.pixel(p) & 0xFFFFFF, ChannelRgb(4)), 16)
        << "the reference does not show channel 4 at " << p.x() << "," << p.y();

  // D1 on GDI, back on OpenGL; the late GDI painter makes the layer CIF; then
  // the same CIF frame, no pass between.
  OpenGlGrid4 wall;
  ASSERT_NO_FATAL_FAILURE(wall.Open());
  const QImage tile = TileZeroAfter(wall, [&] {
    ASSERT_NO_FATAL_FAILURE(D1OnGdiThenOpenGl(wall.surface, wall.grid));
    ASSERT_NO_FATAL_FAILURE(LateGdiCif(wall.grid));
    SamplePtr frame = KeyPacket(352, 288, 4, 9);
    OnTileVideoPacket(&wall.grid, 0, frame, MEDIA_VIDEO_FRAME, 0);
  });
  ASSERT_FALSE(tile.isNull()) << "no present";
  EXPECT_LE(MaxChannelDiff(tile, reference), 8)
      << "tile 0 is not the frame as OpenGL alone shows it: " << std::hex << tile.pixel(290, 150)
      << " at (290, 150)";
}

TEST(RenderGlChild, IdlePassPresentsNothingAndAnExposeRepaints) {
  if (!InChild()) GTEST_SKIP() << "runs inside RenderGl.OpenGlPathUnderXvfb on its own Xvfb";
  EnsureGuiApp();
  QWindow window;
  window.resize(320, 240);
  CLayerDrawDx surface;
  surface.Create(&window, 320, 240);
  ASSERT_TRUE(surface.IsDirect3D()) << surface.FallbackReason();
  surface.SetBackColor(0x0000FF);
  window.show();
  ASSERT_TRUE(PumpUntil([&] { return window.isExposed(); }));
  KeepGlDriverLoaded();
  Grab grab;
  grab.Attach(surface, window);
  CMemDCLayer* video = surface.CreateLayer(0, 0, 32, 24, 1);
  ASSERT_NE(video, nullptr);
  video->SetDestRect({0, 0, 160, 120}, true);
  video->SetVisible(true);
  auto paint = [&](uint32_t texel) {
    int w = 0, h = 0, pitch = 0;
    uint8_t* bits = surface.LockLayerTexture(video->GetTextureKey(), &w, &h, &pitch);
    ASSERT_NE(bits, nullptr);
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) reinterpret_cast<uint32_t*>(bits + r * pitch)[c] = texel;
    surface.UnlockLayerTexture(video->GetTextureKey());
  };
  // The context lives on the render worker's thread; passes run there on request.
  CRenderWorker render(std::chrono::hours(1));
  render.Start([] {}, [&] { surface.Renderer().ReleaseContext(); });
  auto pass = [&] { render.Call([&] { surface.Render({0, 0, 320, 240}); }); };

  pass();
  ASSERT_EQ(grab.presents, 1) << "the first pass shows the background";
  EXPECT_EQ(Colour(grab.Shown(), 300, 200), 0x0000FFu);
  pass();
  pass();
  EXPECT_EQ(grab.presents, 1) << "passes with nothing new present nothing";
  EXPECT_EQ(surface.IdlePasses(), 2u);

  paint(0xFF00FF00);
  pass();
  ASSERT_EQ(grab.presents, 2);
  EXPECT_EQ(Colour(grab.Shown(), 80, 60), 0x00FF00u);
  pass();
  EXPECT_EQ(grab.presents, 2);

  // Hidden and shown again, the window is exposed: the next pass repaints
  // though no frame arrived.
  window.hide();
  QCoreApplication::processEvents();
  window.show();
  ASSERT_TRUE(PumpUntil([&] { return window.isExposed(); }));
  pass();
  EXPECT_EQ(grab.presents, 3);
  EXPECT_EQ(Colour(grab.Shown(), 80, 60), 0x00FF00u);

  // A hidden tile shows at the next pass, and then all is idle again.
  {
    AutoLock g(video->GetLock());
    video->SetVisible(false);
    video->SetChanged(true);
  }
  pass();
  EXPECT_EQ(grab.presents, 4);
  EXPECT_EQ(Colour(grab.Shown(), 80, 60), 0x0000FFu);
  pass();
  EXPECT_EQ(grab.presents, 4);
  render.Stop();
}

// A software renderer cannot keep a wall at its pace: the surface composes
// with GDI and says why, unless its owner accepts it (the smart search's
// single picture does).
TEST(RenderGlChild, SoftwareOpenGlComposesWithGdiUnlessAccepted) {
  if (!InChild()) GTEST_SKIP() << "runs inside RenderGl.OpenGlPathUnderXvfb on its own Xvfb";
  EnsureGuiApp();
  const std::string saved = std::getenv("ORVA_SOFTWARE_GL") ? std::getenv("ORVA_SOFTWARE_GL") : "";
  unsetenv("ORVA_SOFTWARE_GL");
  QWindow wall, search;
  CLayerDrawDx wallSurface, searchSurface;
  wallSurface.Create(&wall, 64, 48);
  searchSurface.AcceptSoftwareOpenGl(true);
  searchSurface.Create(&search, 64, 48);
  if (!saved.empty()) setenv("ORVA_SOFTWARE_GL", saved.c_str(), 1);
  EXPECT_FALSE(wallSurface.IsDirect3D());
  EXPECT_NE(wallSurface.FallbackReason().find("llvmpipe"), std::string::npos)
      << wallSurface.FallbackReason();
  EXPECT_TRUE(searchSurface.IsDirect3D()) << searchSurface.FallbackReason();
  EXPECT_TRUE(CLayerDrawDx::OpenGlCanBeMade());
}

}  // namespace
}  // namespace orva
