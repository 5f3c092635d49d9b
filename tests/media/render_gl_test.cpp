// The OpenGL path under a private Xvfb (Mesa llvmpipe). The parent test
// starts Xvfb and runs the RenderGlChild tests in a child process on it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QWindow>

#include "media/render/layer_draw_dx.h"
#include "media/render/render_worker.h"
#include "tests/media/support/render_fixtures.h"
#include "tests/media/support/render_xvfb.h"

namespace orva {
namespace {

constexpr int kW = 320;
constexpr int kH = 240;

bool InChild() { return std::getenv("ORVA_GL_CHILD") != nullptr; }

// A render thread drops the OpenGL context it made before it ends, as the
// programs' render threads do.
struct ContextReleasedAtEnd {
  CLayerDrawDx& surface;
  ~ContextReleasedAtEnd() { surface.Renderer().ReleaseContext(); }
};

TEST(RenderGl, OpenGlPathUnderXvfb) {
  if (InChild()) GTEST_SKIP() << "child run";
  XvfbServer xvfb;
  std::string why;
  if (!FindInPath("Xvfb")) GTEST_SKIP() << "OpenGL path not tested: Xvfb is not installed";
  ASSERT_TRUE(xvfb.Start(&why)) << why;
  std::string out;
  const int status = RunSelf("RenderGlChild.*",
                             {"DISPLAY=" + xvfb.Display(), "QT_QPA_PLATFORM=xcb",
                              "ORVA_GL_CHILD=1", "ORVA_FORCE_GDI=", "LIBGL_ALWAYS_SOFTWARE=1",
                              "ORVA_SOFTWARE_GL=1"},
                             &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
  EXPECT_NE(out.find("[  PASSED  ]"), std::string::npos) << out;
}

// Top-down colour of the video picture at (x, y) of a w x h picture.
QRgb Pattern(int x, int y, int w, int h) {
  if (y < h / 4) return 0xFF2060E0;
  return x < w / 2 ? 0xFFE02020 : 0xFF20C040;
}

// The same scene on either path; a video picture goes into the texture on
// OpenGL and into the layer's own picture on GDI.
void BuildScene(CLayerDrawDx& s) {
  struct Video { int w, h, level; RECT dest; };
  for (const Video& v : {Video{64, 48, 1, {20, 30, 84, 78}}, Video{32, 24, 2, {150, 100, 214, 148}}}) {
    CMemDCLayer* layer = s.CreateLayer(0, 0, v.w, v.h, v.level);
    ASSERT_NE(layer, nullptr);
    layer->SetDestRect(v.dest, true);
    int tw = 0, th = 0, pitch = 0;
    if (uint8_t* bits = s.LockLayerTexture(layer->GetTextureKey(), &tw, &th, &pitch)) {
      for (int row = 0; row < th; ++row) {  // bottom row first
        auto* px = reinterpret_cast<uint32_t*>(bits + row * pitch);
        for (int x = 0; x < tw; ++x) px[x] = Pattern(x, th - 1 - row, tw, th);
      }
      s.UnlockLayerTexture(layer->GetTextureKey());
      layer->ResizeWithoutPicture(0, 0, v.w, v.h);  // as the wall's painter leaves it
    } else {
      AutoLock g(layer->GetLock());
      QImage* img = layer->GetImage();
      for (int y = 0; y < v.h; ++y)
        for (int x = 0; x < v.w; ++x) img->setPixel(x, y, Pattern(x, y, v.w, v.h));
    }
    layer->SetVisible(true);
    layer->SetChanged(true);
  }
  CMemDCLayer* grid = s.CreateLayer(0, 0, kW, kH, 3);
  grid->FillRect({0, 120, kW, 122}, 0xFFFFFF);
  grid->FillRect({160, 0, 162, kH}, 0xFFFFFF);
  grid->SetColorKey(0, true);
  grid->SetVisible(true);
  CMemDCLayer* caption = s.CreateLayer(10, 200, 60, 20, 4);
  caption->FillRect(caption->GetRect(), 0x00FFFF);
  caption->FillRect({20, 5, 40, 15}, 0);
  caption->SetColorKey(0, true);
  caption->SetVisible(true);
  CMemDCLayer* shade = s.CreateLayer(240, 20, 40, 40, 4);
  shade->FillRect(shade->GetRect(), 0xFFFFFF);
  shade->SetAlpha(128, true);
  shade->SetVisible(true);
}

// Pixels of two pictures that differ by more than `tolerance` in a channel.
int CountDiffering(const QImage& a, const QImage& b, int tolerance) {
  int n = 0;
  for (int y = 0; y < a.height(); ++y)
    for (int x = 0; x < a.width(); ++x) {
      const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
      for (int s : {0, 8, 16})
        if (std::abs(int((p >> s) & 0xFF) - int((q >> s) & 0xFF)) > tolerance) {
          ++n;
          break;
        }
    }
  return n;
}

// The OpenGL surface on a shown window of kW x kH.
::testing::AssertionResult ShowOpenGl(QWindow& window, CLayerDrawDx& gl) {
  EnsureGuiApp();
  window.resize(kW, kH);
  gl.Create(&window, kW, kH);
  if (!gl.IsDirect3D()) return ::testing::AssertionFailure() << gl.FallbackReason();
  window.show();
  QElapsedTimer t;
  t.start();
  while (!window.isExposed() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
  if (!window.isExposed()) return ::testing::AssertionFailure() << "the window was not exposed";
  return ::testing::AssertionSuccess();
}

TEST(RenderGlChild, ComposesLikeGdiAndSurvivesContextLoss) {
  if (!InChild()) GTEST_SKIP() << "runs inside RenderGl.OpenGlPathUnderXvfb on its own Xvfb";
  QWindow window;
  CLayerDrawDx gl;
  ASSERT_TRUE(ShowOpenGl(window, gl));
  BuildScene(gl);

  QImage shown;
  gl.Renderer().SetPresentHook([&] {
    QImage rgba(kW, kH, QImage::Format_RGBA8888);
    QOpenGLContext::currentContext()->functions()->glReadPixels(0, 0, kW, kH, GL_RGBA,
                                                                 GL_UNSIGNED_BYTE, rgba.bits());
    shown = rgba.mirrored().convertToFormat(QImage::Format_RGB32);
  });
  // The render worker owns the context and drops it as it ends.
  CRenderWorker render(std::chrono::hours(1));
  render.Start([] {}, [&] { gl.Renderer().ReleaseContext(); });
  auto pass = [&] { render.Call([&] { gl.Render({0, 0, kW, kH}); }); };
  pass();
  KeepGlDriverLoaded();
  ASSERT_TRUE(gl.IsDirect3D()) << gl.FallbackReason();
  ASSERT_FALSE(shown.isNull());

  CLayerDrawDx gdi(true);
  gdi.Create(nullptr, kW, kH);
  QImage composed;
  gdi.SetFrameSink([&](const QImage& f) { composed = f.copy(); });
  BuildScene(gdi);
  gdi.Render({0, 0, kW, kH});
  ASSERT_FALSE(composed.isNull());

  // Exact where pictures are copied 1:1; scaled video and blending edges
  // may round differently.
  EXPECT_EQ(Colour(shown, 30, 40), Colour(composed, 30, 40));
  EXPECT_EQ(Colour(shown, 80, 70), Colour(composed, 80, 70));
  EXPECT_EQ(Colour(shown, 5, 5), 0xC00000u);
  EXPECT_EQ(Colour(shown, 100, 121), 0xFFFFFFu);
  EXPECT_EQ(Colour(shown, 35, 210), 0xC00000u);  // hole of the keyed caption
  EXPECT_EQ(Colour(shown, 15, 205), 0x00FFFFu);
  EXPECT_LE(MaxChannelDiff(shown.copy(240, 20, 40, 40), composed.copy(240, 20, 40, 40)), 2);
  EXPECT_LT(CountDiffering(shown, composed, 24), kW * kH / 200) << "more than 0.5% of pixels differ";

  // A lost context is made again; textures come back from memory.
  const int generation = gl.Renderer().ContextGeneration();
  gl.Renderer().ForceContextLoss();
  shown = QImage();
  pass();
  EXPECT_EQ(gl.Renderer().ContextGeneration(), generation + 1);
  ASSERT_FALSE(shown.isNull());
  EXPECT_LT(CountDiffering(shown, composed, 24), kW * kH / 200);

  // The snapshot composition reads the video textures back into the layers,
  // also those that kept no picture.
  QImage snapshot;
  ASSERT_TRUE(gl.RenderToLayer({}, &snapshot));
  EXPECT_EQ(Colour(snapshot, 30, 40), Colour(composed, 30, 40));
  EXPECT_EQ(Colour(snapshot, 25, 32), Colour(composed, 25, 32));
  const CMemDCLayer* video = nullptr;
  gl.Layers().Rewind();
  for (int i = 0, n = gl.Layers().Count(); i < n && !video; ++i)
    if (CMemDCLayer* l = gl.Layers().Next(); l && l->GetLevel() == 1) video = l;
  ASSERT_NE(video, nullptr);
  ASSERT_NE(video->GetImage(), nullptr);
  EXPECT_EQ(video->GetImage()->pixel(0, 0) & 0xFFFFFF, Pattern(0, 0, 64, 48) & 0xFFFFFF);
}

// A video picture drawn smaller than it is goes to the driver at the size it
// is drawn; the window shows what the driver's own scaling of the whole
// picture shows (the second tile samples the picture through a source
// rectangle of all of it, which the driver scales itself). A paused tile
// moved to another size is scaled again from its picture.
TEST(RenderGlChild, PictureDrawnSmallerShowsWhatTheDriverScalingShows) {
  if (!InChild()) GTEST_SKIP() << "runs inside RenderGl.OpenGlPathUnderXvfb on its own Xvfb";
  QWindow window;
  CLayerDrawDx gl;
  ASSERT_TRUE(ShowOpenGl(window, gl));
  KeepGlDriverLoaded();
  // Fine detail in every channel, so any other sampling shows.
  auto texel = [](int x, int y) {
    return 0xFF000000u | (uint32_t((x * 37 + y * 91) & 0xFF) << 16) | (uint32_t(((x * 13) ^ (y * 7)) & 0xFF) << 8) |
           uint32_t((x * y + 3 * x) & 0xFF);
  };
  constexpr int kPw = 100, kPh = 80;
  CMemDCLayer* tiles[2] = {};
  for (int i = 0; i < 2; ++i) {
    tiles[i] = gl.CreateLayer(0, 0, kPw, kPh, 1);
    ASSERT_NE(tiles[i], nullptr);
    int tw = 0, th = 0, pitch = 0;
    uint8_t* bits = gl.LockLayerTexture(tiles[i]->GetTextureKey(), &tw, &th, &pitch);
    ASSERT_NE(bits, nullptr);
    ASSERT_EQ(tw, kPw);
    for (int row = 0; row < th; ++row) {
      auto* px = reinterpret_cast<uint32_t*>(bits + row * pitch);
      for (int x = 0; x < tw; ++x) px[x] = texel(x, row);
    }
    gl.UnlockLayerTexture(tiles[i]->GetTextureKey());
    tiles[i]->ResizeWithoutPicture(0, 0, kPw, kPh);
    tiles[i]->SetVisible(true);
  }
  // The whole picture as the source rectangle, in surface units.
  tiles[1]->SetSourceRect({0, 0, kW, kH}, true);

  QImage shown;
  gl.Renderer().SetPresentHook([&] {
    QImage rgba(kW, kH, QImage::Format_RGBA8888);
    QOpenGLContext::currentContext()->functions()->glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.bits());
    shown = rgba.mirrored().convertToFormat(QImage::Format_RGB32);
  });
  // Every pass on one render thread, which owns the context.
  std::thread([&] {
  const ContextReleasedAtEnd release{gl};
  struct Size { int w, h; };
  for (const Size size : {Size{60, 36}, Size{43, 71}, Size{100, 80}}) {
    for (int i = 0; i < 2; ++i) {
      AutoLock g(tiles[i]->GetLock());
      tiles[i]->SetDestRect({10 + 150 * i, 20, 10 + 150 * i + size.w, 20 + size.h}, true);
      tiles[i]->SetChanged(true);
    }
    shown = QImage();
    gl.Render({0, 0, kW, kH});
    ASSERT_FALSE(shown.isNull());
    const QImage ours = shown.copy(10, 20, size.w, size.h);
    const QImage driver = shown.copy(160, 20, size.w, size.h);
    EXPECT_LE(MaxChannelDiff(ours, driver), 1) << size.w << " x " << size.h;
    EXPECT_NE(Colour(ours, 5, 5), 0xC00000u) << "the tile is drawn";
  }
  }).join();
}

// Without a depth buffer the nearer video level still covers the farther,
// whichever was made first; the overlay lies over both.
TEST(RenderGlChild, NearerVideoLevelCoversWhicheverWasMadeFirst) {
  if (!InChild()) GTEST_SKIP() << "runs inside RenderGl.OpenGlPathUnderXvfb on its own Xvfb";
  QWindow window;
  CLayerDrawDx gl;
  ASSERT_TRUE(ShowOpenGl(window, gl));
  KeepGlDriverLoaded();
  struct Video { int level; uint32_t colour; RECT dest; };
  // Level 2 first, so its texture comes first among the video textures.
  for (const Video& v : {Video{2, 0xFFE02020u, {40, 40, 120, 100}}, Video{1, 0xFF20C040u, {20, 20, 200, 160}}}) {
    CMemDCLayer* layer = gl.CreateLayer(0, 0, 16, 16, v.level);
    ASSERT_NE(layer, nullptr);
    layer->SetDestRect(v.dest, true);
    int tw = 0, th = 0, pitch = 0;
    uint8_t* bits = gl.LockLayerTexture(layer->GetTextureKey(), &tw, &th, &pitch);
    ASSERT_NE(bits, nullptr);
    for (int row = 0; row < th; ++row)
      std::fill_n(reinterpret_cast<uint32_t*>(bits + row * pitch), tw, v.colour);
    gl.UnlockLayerTexture(layer->GetTextureKey());
    layer->ResizeWithoutPicture(0, 0, 16, 16);
    layer->SetVisible(true);
    layer->SetChanged(true);
  }
  CMemDCLayer* caption = gl.CreateLayer(60, 60, 20, 10, 4);
  caption->FillRect(caption->GetRect(), 0x00FFFF);
  caption->SetColorKey(0, true);
  caption->SetVisible(true);
  QImage shown;
  gl.Renderer().SetPresentHook([&] {
    QImage rgba(kW, kH, QImage::Format_RGBA8888);
    QOpenGLContext::currentContext()->functions()->glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.bits());
    shown = rgba.mirrored().convertToFormat(QImage::Format_RGB32);
  });
  std::thread([&] {
    const ContextReleasedAtEnd release{gl};
    gl.Render({0, 0, kW, kH});
  }).join();
  ASSERT_FALSE(shown.isNull());
  EXPECT_EQ(Colour(shown, 100, 90), 0x2020E0u);   // level 2 over level 1 (COLORREF: blue byte high)
  EXPECT_EQ(Colour(shown, 180, 140), 0x40C020u);  // level 1 alone
  EXPECT_EQ(Colour(shown, 65, 65), 0x00FFFFu);    // the overlay over both
  EXPECT_EQ(Colour(shown, 5, 5), 0xC00000u);      // the background
}

// A dialog's close destroys the native surfaces of its windows on the GUI
// thread while its render thread may be presenting on one of them: the
// destruction waits for a present under way and no present draws on a
// surface that is gone; shown again, the window shows the scene.
TEST(RenderGlChild, ASurfaceDestroyedUnderTheRenderThreadIsLeftAlone) {
  if (!InChild()) GTEST_SKIP() << "runs inside RenderGl.OpenGlPathUnderXvfb on its own Xvfb";
  EnsureGuiApp();
  QWindow top;
  top.resize(kW, kH);
  QWindow video(&top);  // as a dialog's video window
  video.resize(kW, kH);
  CLayerDrawDx gl;
  gl.Create(&video, kW, kH);
  ASSERT_TRUE(gl.IsDirect3D()) << gl.FallbackReason();
  auto showAndWait = [&] {
    top.show();
    video.show();
    QElapsedTimer t;
    t.start();
    while (!video.isExposed() && t.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return video.isExposed();
  };
  ASSERT_TRUE(showAndWait());
  KeepGlDriverLoaded();
  BuildScene(gl);
  // One render thread presents all along; it owns the context. A present
  // asked to hold stays in the middle (the hook runs before the swap) for a
  // while.
  std::atomic<bool> stop{false}, capture{false}, holdNext{false}, holding{false};
  std::mutex m;
  QImage shown;
  gl.Renderer().SetPresentHook([&] {
    if (holdNext.exchange(false)) {
      holding = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      holding = false;
    }
    if (!capture) return;
    QImage rgba(kW, kH, QImage::Format_RGBA8888);
    QOpenGLContext::currentContext()->functions()->glReadPixels(0, 0, kW, kH, GL_RGBA, GL_UNSIGNED_BYTE, rgba.bits());
    std::lock_guard<std::mutex> g(m);
    shown = rgba.mirrored().convertToFormat(QImage::Format_RGB32);
  });
  std::thread render([&] {
    const ContextReleasedAtEnd release{gl};
    while (!stop) {
      gl.Render({0, 0, kW, kH});
      gl.PresentNow();  // a present every pass, changed or not
    }
  });
  for (int i = 0; i < 8; ++i) {
    holdNext = true;
    QElapsedTimer t;
    t.start();
    while (!holding && t.elapsed() < 5000) std::this_thread::yield();
    ASSERT_TRUE(holding) << "no present, pass " << i;
    top.destroy();  // the child's surface goes with it
    EXPECT_FALSE(holding) << "the surface went while a present drew on it, pass " << i;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(showAndWait()) << "shown again, pass " << i;
  }
  capture = true;
  QElapsedTimer t;
  t.start();
  for (;;) {
    {
      std::lock_guard<std::mutex> g(m);
      if (!shown.isNull() || t.elapsed() > 5000) break;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  stop = true;
  render.join();
  ASSERT_FALSE(shown.isNull()) << "nothing presented after the window was shown again";
  EXPECT_EQ(Colour(shown, 5, 5), 0xC00000u);    // the background
  EXPECT_EQ(Colour(shown, 30, 40), 0xE06020u);  // the first video's top band (COLORREF: blue byte high)
}

}  // namespace
}  // namespace orva
