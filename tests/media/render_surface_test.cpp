/*
 * Exercises the two layer compositors and the texture store by painting layers of known colours,
 * running a pass and comparing single pixels of the result. The RenderDib fixture composes
 * straight into a QImage, while RenderDxGdi forces the non-OpenGL path and picks each composed
 * frame up through a sink. Layers are handed over by unique_ptr and then changed through the raw
 * pointer, so geometry, keys and alpha have to be set before the Render call that should show
 * them. The window test runs its passes on a second thread while the main thread pumps events, and
 * the texture tests use CDx9Render directly, without a window.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QWindow>
#include <atomic>
#include <functional>
#include <chrono>
#include <thread>

#include "media/render/dx9_render.h"
#include "media/render/gdi_engine.h"
#include "media/render/layer_draw_dib.h"
#include "media/render/layer_draw_dx.h"
#include "tests/media/support/render_fixtures.h"

namespace orva {
namespace {

// COLORREF keeps red in the low byte and blue in the third, so 0xC00000 is blue 192 and 0x0000FF
// is pure red. QImage pixels and texture words have these two channels the other way round, which
// matters when values are copied between the tests. The tests expect this blue wherever no layer
// was drawn and no other background was set.
constexpr COLORREF kBlue192 = 0xC00000;
constexpr COLORREF kRed = 0x0000FF;
constexpr COLORREF kGreen = 0x00FF00;
constexpr COLORREF kWhite = 0xFFFFFF;

std::unique_ptr<CMemDCLayer> FilledLayer(int x, int y, int w, int h, int level, COLORREF c) {
  auto l = std::make_unique<CMemDCLayer>(x, y, w, h, level);
  l->FillRect(l->GetRect(), c);
  l->SetVisible(true);
  return l;
}

// Looks at the content and ignores the suffix, since the snapshots are PNG data under a .bmp name.
// A file that cannot be opened, or that holds fewer than four bytes, gives false.
bool IsPng(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) && f.read(4) == QByteArray("\x89PNG", 4);
}

class RenderDib : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApp();
    // The fill differs from the layer colours and from the background, so a pixel that still reads
    // 0x123456 was not written by the pass.
    target = Solid(720, 480, 0x123456);
    surface.Create(&target);
  }
  // AddLayer takes the unique_ptr by reference and empties it on success, so the raw pointer has
  // to be read first. It stays usable only while the surface keeps the layer.
  CMemDCLayer* Add(std::unique_ptr<CMemDCLayer> l) {
    CMemDCLayer* raw = l.get();
    EXPECT_TRUE(surface.AddLayer(l));
    EXPECT_EQ(l, nullptr);
    return raw;
  }
  QImage target;
  CLayerDrawDib surface;
};

TEST_F(RenderDib, ComposesKnownSceneExactly) {
  Add(FilledLayer(10, 10, 20, 10, 1, kRed));  // plain copy
  CMemDCLayer* keyed = Add(FilledLayer(15, 12, 4, 4, 2, kGreen));
  keyed->FillRect({0, 0, 2, 4}, kWhite);  // white is the key: left half clear
  keyed->SetColorKey(kWhite, true);
  // White at alpha 64 over the red base keeps red at 255 and lifts green and blue from 0 to 255 *
  // 64 / 255 = 64, hence the expected (255, 64, 64). The layer covers 40 to 41 in both directions,
  // so (42, 42) is plain base again.
  CMemDCLayer* alpha = Add(FilledLayer(40, 40, 2, 2, 1, kWhite));
  alpha->SetAlpha(64, true);
  CMemDCLayer* hidden = Add(FilledLayer(0, 0, 5, 5, 9, kRed));
  hidden->SetVisible(false);
  // Level 0 is composed before levels 1 and 2, so this layer becomes the base for the others. Its
  // 4 x 4 source rectangle is stretched to 720 x 480, which is why (719, 479) is red although the
  // layer itself is only 8 x 8.
  CMemDCLayer* part = Add(FilledLayer(0, 0, 8, 8, 0, kGreen));
  part->FillRect({0, 0, 4, 8}, kRed);
  part->SetSourceRect({0, 0, 4, 4}, true);  // only its red quarter, over everything

  ASSERT_TRUE(surface.Render({0, 0, 720, 480}));
  const struct { int x, y; COLORREF c; } expect[] = {
      {0, 0, kRed},  {719, 479, kRed},  // source-rect layer first, over all
      {10, 10, kRed}, {15, 12, kRed}, {16, 15, kRed}, {17, 12, kGreen}, {18, 15, kGreen},
      {29, 19, kRed}, {40, 40, MakeRgb(255, 64, 64)}, {41, 41, MakeRgb(255, 64, 64)},
      {42, 42, kRed},
  };
  for (const auto& e : expect)
    EXPECT_EQ(Colour(target, e.x, e.y), e.c) << e.x << "," << e.y;
}

TEST_F(RenderDib, BackgroundBlinkingAndScaledOutput) {
  surface.SetBackgroundColor(0x808080);
  CMemDCLayer* blink = Add(FilledLayer(0, 0, 10, 10, 1, kRed));
  // With a period of 1 the layer changes state on each pass: shown on the first and third, left
  // out on the second and fourth. The phase advances with Render calls, so an extra pass here
  // would shift the expected sequence.
  blink->SetBlink(true, 1);
  std::vector<COLORREF> seen;
  for (int i = 0; i < 4; ++i) {
    surface.Render({0, 0, 720, 480});
    seen.push_back(Colour(target, 5, 5));
  }
  EXPECT_EQ(seen, (std::vector<COLORREF>{kRed, 0x808080, kRed, 0x808080}));
  EXPECT_EQ(Colour(target, 100, 100), 0x808080u);

  // A different target size is scaled: the composition fills 360 x 240.
  target = Solid(720, 480, 0x123456);
  blink->SetBlink(false, 1);
  // The 10 x 10 layer shrinks to 5 x 5, so (2, 2) is still inside it. Pixel (400, 300) lies
  // outside the 360 x 240 output and must keep the target's own colour.
  surface.Render({0, 0, 360, 240});
  EXPECT_EQ(Colour(target, 2, 2), kRed);
  EXPECT_EQ(Colour(target, 200, 200), 0x808080u);
  EXPECT_EQ(Colour(target, 400, 300), 0x123456u);
}

TEST_F(RenderDib, TransparentRectangleKeepsTargetAndIsClipped) {
  // Right and bottom are exclusive: (299, 149) is the last pixel kept, and (300, 150) gets the
  // background again.
  surface.SetTransparentRect({100, 50, 300, 150});
  surface.EnableTransparentRect(true);
  surface.Render({0, 0, 720, 480});
  EXPECT_EQ(Colour(target, 100, 50), 0x123456u);
  EXPECT_EQ(Colour(target, 299, 149), 0x123456u);
  EXPECT_EQ(Colour(target, 300, 150), kBlue192);
  EXPECT_EQ(Colour(target, 99, 50), kBlue192);
  // Reaching outside the composition: clipped, no fault.
  target = Solid(720, 480, 0x123456);
  surface.SetTransparentRect({600, -40, 5000, 100});
  surface.Render({0, 0, 720, 480});
  EXPECT_EQ(Colour(target, 719, 0), 0x123456u);
  EXPECT_EQ(Colour(target, 599, 0), kBlue192);
}

TEST_F(RenderDib, SaveToFileWritesPngUnderBmpName) {
  QTemporaryDir dir;
  Add(FilledLayer(0, 0, 4, 4, 1, kRed));
  ASSERT_TRUE(surface.Render({0, 0, 720, 480}));
  const QString path = dir.filePath("snapshot.bmp");
  ASSERT_TRUE(surface.SaveToFile(path));
  EXPECT_TRUE(IsPng(path));
  // The format is named explicitly because the suffix says bmp while the bytes are PNG.
  QImage saved(path, "png");
  EXPECT_EQ(Colour(saved, 1, 1), kRed);
  EXPECT_EQ(Colour(saved, 10, 10), kBlue192);
}

TEST_F(RenderDib, NoTexturesOnGdiSurface) {
  EXPECT_FALSE(surface.IsDirect3D());
  int w = 0, h = 0, pitch = 0;
  EXPECT_EQ(surface.LockLayerTexture(0, &w, &h, &pitch), nullptr);
  CMemDCLayer* made = surface.CreateLayer(0, 0, 4, 4, 1);
  EXPECT_EQ(made->GetTextureKey(), -1);
  // Ownership moves into back, which keeps the layer alive. The second RemoveLayer call therefore
  // passes a valid pointer to a layer the surface has already given up, and must return null.
  auto back = surface.RemoveLayer(made, false);
  EXPECT_EQ(back.get(), made);
  EXPECT_EQ(surface.RemoveLayer(made, true), nullptr);
}

// ---------------------------------------------------------------- CLayerDrawDx, GDI path

class RenderDxGdi : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApp();
    surface = std::make_unique<CLayerDrawDx>(true);
    surface->Create(nullptr, 720, 480);
    // The copy detaches the kept frame from the surface's own buffer, so a later pass cannot
    // change what a test is looking at. The tests read frame straight after Render, which relies
    // on the sink having run by then.
    surface->SetFrameSink([this](const QImage& f) { frame = f.copy(); ++frames; });
  }
  CMemDCLayer* Add(std::unique_ptr<CMemDCLayer> l) {
    CMemDCLayer* raw = l.get();
    EXPECT_TRUE(surface->AddLayer(l));
    return raw;
  }
  std::unique_ptr<CLayerDrawDx> surface;
  QImage frame;
  int frames = 0;
};

TEST_F(RenderDxGdi, ForcedFailureFallsBackAndSaysSo) {
  EXPECT_FALSE(surface->IsDirect3D());
  EXPECT_NE(surface->FallbackReason().find("OpenGL switched off"), std::string::npos);
  int w, h, pitch;
  EXPECT_EQ(surface->LockLayerTexture(0, &w, &h, &pitch), nullptr);
  CMemDCLayer* video = surface->CreateLayer(0, 0, 8, 8, 1);
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->GetTextureKey(), -1);
  // Moving the layer from level 1 to 3 and back must not give it a texture key, because this path
  // has no textures to hand out.
  surface->SetLayerLevel(video, 3);
  surface->SetLayerLevel(video, 1);
  EXPECT_EQ(video->GetTextureKey(), -1);
}

TEST_F(RenderDxGdi, ComposesKnownSceneExactly) {
  // Video layer: its own 100 x 50 picture shown at its destination rectangle.
  CMemDCLayer* video = Add(FilledLayer(0, 0, 100, 50, 1, kRed));
  video->SetDestRect({10, 20, 110, 70}, true);
  // Level 3, colour keyed: black is transparent whatever its own key.
  CMemDCLayer* grid = Add(FilledLayer(0, 0, 720, 480, 3, 0));
  grid->FillRect({0, 100, 720, 102}, kWhite);
  grid->SetColorKey(0, true);
  // Level 4, colour keyed onto the canvas.
  CMemDCLayer* text = Add(FilledLayer(200, 200, 10, 4, 4, kGreen));
  text->FillRect({0, 0, 5, 4}, 0);
  text->SetColorKey(0, true);
  // Level 4, alpha 64 over the background.
  CMemDCLayer* alpha = Add(FilledLayer(300, 300, 4, 4, 4, kWhite));
  alpha->SetAlpha(64, true);

  surface->Render({0, 0, 720, 480});
  ASSERT_EQ(frames, 1);
  ASSERT_EQ(frame.size(), QSize(720, 480));
  // Alpha 64 of white gives 64 in red and green over 0. Blue goes from 192 to 192 + 63 * 64 / 255
  // = 207 in integer arithmetic. The scene table allows a difference of 1 here, so that another
  // way of rounding the blend still passes.
  const COLORREF mixed = MakeRgb(64, 64, 192 + (255 - 192) * 64 / 255);
  const struct { int x, y; COLORREF c; int tol; } expect[] = {
      {0, 0, kBlue192, 0},   {9, 20, kBlue192, 0}, {10, 20, kRed, 0}, {109, 69, kRed, 0},
      {110, 69, kBlue192, 0}, {50, 100, kWhite, 0}, {50, 101, kWhite, 0}, {50, 102, kBlue192, 0},
      {204, 201, kBlue192, 0}, {205, 201, kGreen, 0}, {209, 203, kGreen, 0},
      {301, 301, mixed, 1},
  };
  for (const auto& e : expect) {
    const COLORREF got = Colour(frame, e.x, e.y);
    // Channels are compared one by one, because a tolerance on the packed value would let a
    // difference of 1 count only in the low byte, which is red.
    for (int shift : {0, 8, 16})
      EXPECT_NEAR(int((got >> shift) & 0xFF), int((e.c >> shift) & 0xFF), e.tol)
          << e.x << "," << e.y << " got " << std::hex << got;
  }
}

TEST_F(RenderDxGdi, WhereVideoLeavesThePictureTheBackgroundComesBack) {
  // The background is filled only where no video layer covers it: what a
  // layer covered on one pass must not stay on the next once it has gone.
  CMemDCLayer* video = Add(FilledLayer(0, 0, 100, 50, 1, kRed));
  CMemDCLayer* second = Add(FilledLayer(0, 0, 20, 20, 2, kGreen));
  video->SetDestRect({10, 20, 110, 70}, true);
  // The two rectangles share 100 to 109 across and 60 to 69 down. Pixel (105, 65) lies in that
  // overlap and shows green, since level 2 is drawn over level 1.
  second->SetDestRect({100, 60, 120, 80}, true);  // overlaps the first
  surface->Render({0, 0, 720, 480});
  ASSERT_EQ(Colour(frame, 50, 50), kRed);
  ASSERT_EQ(Colour(frame, 105, 65), kGreen);

  // After the move only the second layer covers (105, 65), so hiding it next must bring back the
  // background there and neither the green nor the red of earlier passes.
  video->SetDestRect({300, 300, 400, 350}, true);  // moved
  surface->Render({0, 0, 720, 480});
  EXPECT_EQ(Colour(frame, 50, 50), kBlue192);
  EXPECT_EQ(Colour(frame, 350, 320), kRed);
  EXPECT_EQ(Colour(frame, 105, 65), kGreen);

  second->SetVisible(false);
  surface->Render({0, 0, 720, 480});
  EXPECT_EQ(Colour(frame, 105, 65), kBlue192);
  EXPECT_EQ(Colour(frame, 0, 0), kBlue192);
}

TEST_F(RenderDxGdi, OverlayWithoutKeyCoversWholeComposition) {
  Add(FilledLayer(0, 0, 720, 480, 1, kRed));
  CMemDCLayer* cover = Add(FilledLayer(50, 50, 720, 480, 3, kGreen));
  cover->FillRect({0, 0, 10, 10}, kWhite);
  surface->Render({0, 0, 720, 480});
  // Drawn from its top-left corner at (0, 0), not at its position.
  EXPECT_EQ(Colour(frame, 5, 5), kWhite);
  EXPECT_EQ(Colour(frame, 60, 60), kGreen);
}

TEST_F(RenderDxGdi, RenderToLayerSavesPngAndKeepsBlueBase) {
  QTemporaryDir dir;
  CMemDCLayer* video = Add(FilledLayer(0, 0, 10, 10, 1, kRed));
  video->SetDestRect({0, 0, 20, 20}, true);
  QImage picture;
  const QString path = dir.filePath("wall.bmp");
  // The composition goes to the file and to the picture without passing through the sink, so the
  // frame count stays 0.
  ASSERT_TRUE(surface->RenderToLayer(path, &picture));
  EXPECT_TRUE(IsPng(path));
  EXPECT_EQ(Colour(picture, 5, 5), kRed);
  EXPECT_EQ(Colour(picture, 100, 100), kBlue192);
  EXPECT_EQ(frames, 0);  // nothing shown
}

// The GDI path on a window: passes on a thread of their own reach the
// window's pixels, and the window may go while passes keep composing.
TEST(RenderDxGdiWindow, PassesReachTheWindowAndOutliveIt) {
  EnsureGuiApp();
  auto* window = new QWindow;
  window->resize(160, 120);
  CLayerDrawDx surface{true};
  surface.Create(window, 160, 120);
  window->show();
  CMemDCLayer* video = surface.CreateLayer(0, 0, 160, 120, 1);
  ASSERT_NE(video, nullptr);
  video->SetVisible(true);
  std::atomic<bool> stop{false};
  std::atomic<COLORREF> colour{kGreen};
  // From here until the join the checks are EXPECT and not ASSERT: a fatal failure would return
  // from the test with the thread still joinable, and destroying such a std::thread ends the
  // process.
  std::thread passes([&] {
    while (!stop) {
      {
        // The layer's lock covers both the fill and the changed flag, and its scope closes before
        // Render is called.
        AutoLock g(video->GetLock());
        video->FillRect(video->GetRect(), colour);
        video->SetChanged(true);
      }
      surface.Render({0, 0, 160, 120});
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  });
  // Pumps events on the main thread while it waits, as the window needs them to be shown and
  // repainted. The condition is tested once more after the deadline, so one that came true at the
  // last moment still counts.
  auto waitFor = [](const std::function<bool()>& done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
  };
  auto shown = [&] { return Colour(window->screen()->grabWindow(window->winId()).toImage().convertToFormat(QImage::Format_RGB32), 80, 60); };
  EXPECT_TRUE(waitFor([&] { return shown() == kGreen; })) << "the window shows the composed wall";
  colour = kRed;
  EXPECT_TRUE(waitFor([&] { return shown() == kRed; })) << "and follows it";
  delete window;
  // The count is read after the window is gone, so the 20 further passes must have been completed
  // without it.
  const uint64_t before = surface.PresentedPasses();
  EXPECT_TRUE(waitFor([&] { return surface.PresentedPasses() >= before + 20; }))
      << "passes go on composing after the window went";
  stop = true;
  passes.join();
}

TEST(RenderDx, ScaleHelpers) {
  int x = 100, y = 60;
  // The destination rectangle comes before the source: (100, 60) in 720 x 480 becomes (50, 30) in
  // 360 x 240.
  CLayerDrawDx::ScalePoint(&x, &y, {0, 0, 360, 240}, {0, 0, 720, 480});
  EXPECT_EQ(x, 50);
  EXPECT_EQ(y, 30);
  CLayerDrawDx::ScalePoint(&x, &y, {0, 0, 0, 240}, {0, 0, 720, 480});  // no division by zero
  EXPECT_EQ(x, 50);
  EXPECT_EQ(CLayerDrawDx::ScaleRect({10, 10, 20, 20}, {0, 0, 1440, 960}, {0, 0, 720, 480}),
            (RECT{20, 20, 40, 40}));
  // One empty side is enough to leave the whole rectangle as it was: the width of 10 is not
  // applied either, because the height is 0.
  EXPECT_EQ(CLayerDrawDx::ScaleRect({10, 10, 20, 20}, {0, 0, 10, 0}, {0, 0, 720, 480}),
            (RECT{10, 10, 20, 20}));
}

TEST(RenderDx, FailedAddLayerHandsTheLayerBack) {
  // Direct3D chosen but no device: no texture can be made.
  CLayerDrawDx surface;
  surface.EnableDirect3D(true);
  auto engine = std::make_unique<CGDIEngine>(0, 0, 8, 8, 1);
  CGDIEngine* raw = engine.get();
  // Level 1 needs a texture and fails here, while the level 4 overlay below is accepted without
  // one. On failure the unique_ptr is left filled, so the caller still has to free the layer.
  EXPECT_FALSE(surface.AddLayer(engine));
  EXPECT_EQ(engine.get(), raw);  // still the caller's
  EXPECT_EQ(surface.Layers().Count(), 0);
  auto overlay = std::make_unique<CMemDCLayer>(0, 0, 8, 8, 4);
  EXPECT_TRUE(surface.AddLayer(overlay));
  EXPECT_EQ(overlay, nullptr);
  // CreateLayer without a texture: null, the layer stays listed and hidden.
  EXPECT_EQ(surface.CreateLayer(0, 0, 8, 8, 2), nullptr);
  EXPECT_EQ(surface.Layers().Count(), 2);
}

// ---------------------------------------------------------------- textures in memory

TEST(RenderTextures, KeysLockFlipAndReadBack) {
  CDx9Render r;
  EXPECT_EQ(r.AddTexture(false), -1);  // no device
  r.CreateDevice(nullptr, 1.0);
  EXPECT_EQ(r.AddTexture(true), 0);
  EXPECT_EQ(r.AddTexture(true), 1);
  const int key = r.AddTexture(false);
  EXPECT_EQ(key, 2);
  r.RemoveTexture(1);
  // FirstFreeKey reports the gap left by key 1, but AddTexture goes on counting and returns 3. A
  // stale key held by someone therefore cannot come to mean a newer texture.
  EXPECT_EQ(r.FirstFreeKey(), 1);
  EXPECT_EQ(r.AddTexture(false), 3);  // keys are not reused
  r.ResizeTexture(key, 3, 2);

  int w = 0, h = 0, pitch = 0;
  uint8_t* bits = r.LockTexture(key, &w, &h, &pitch);
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  // Rows are packed at four bytes a pixel, 3 * 4 = 12, so the six pixels can be written below as
  // one run.
  EXPECT_EQ(pitch, 12);
  // Bottom row first: row 0 in memory is the picture's bottom row.
  auto* px = reinterpret_cast<uint32_t*>(bits);
  for (int i = 0; i < 3; ++i) px[i] = 0xFF0000FFu;      // bottom: blue
  for (int i = 3; i < 6; ++i) px[i] = 0xFFFF0000u;      // top: red
  r.UnlockTexture(key);
  QImage back = Solid(3, 2, 0);
  r.ReadBackTexture(key, back);
  EXPECT_EQ(Colour(back, 0, 0), 0u);  // not flipped yet
  // Painting goes to the back picture and reading back takes the front one, so the colours appear
  // only after the flip. ReadBackTexture also turns the rows over: memory row 0, painted blue,
  // arrives as picture row 1.
  r.FlipTexture(key);
  r.ReadBackTexture(key, back);
  EXPECT_EQ(Colour(back, 0, 0), kRed);
  EXPECT_EQ(Colour(back, 2, 1), MakeRgb(0, 0, 255));
  EXPECT_EQ(r.LockTexture(99, &w, &h, &pitch), nullptr);
  r.UnlockTexture(99);  // nothing locked: nothing happens
}

TEST(RenderTextures, OverlayUploadsMakeBlackTransparent) {
  CDx9Render r;
  r.CreateDevice(nullptr, 1.0);
  ASSERT_EQ(r.AddTexture(true), 0);
  ASSERT_EQ(r.AddTexture(true), 1);
  r.ResizeTexture(0, 2, 1);
  r.ResizeTexture(1, 2, 1);
  QImage pic = Solid(2, 1, 0);
  pic.setPixel(1, 0, 0xFF102030);
  // No key is passed: the overlay picture lands in texture 0, while the translucent upload names
  // its texture. Both are visible in Front() without a flip.
  r.UploadOverlay(pic);
  r.UploadTranslucent(1, pic, 200);
  const uint32_t* ov = reinterpret_cast<const uint32_t*>(r.FindTexture(0)->Front().data());
  const uint32_t* tr = reinterpret_cast<const uint32_t*>(r.FindTexture(1)->Front().data());
  EXPECT_EQ(ov[0], 0u);
  EXPECT_EQ(ov[1], 0xFF102030u);
  EXPECT_EQ(tr[0], 0u);
  // The alpha of 200 becomes the top byte 0xC8, and the colour bytes stay unscaled. Black turns
  // into 0, fully transparent, whatever alpha was asked for.
  EXPECT_EQ(tr[1], 0xC8102030u);
}

TEST(RenderTextures, PainterHoldsTextureWhileSurfaceDropsIt) {
  // A texture removed while a painter writes it stays valid until unlocked.
  CDx9Render r;
  r.CreateDevice(nullptr, 1.0);
  const int key = r.AddTexture(false);
  r.ResizeTexture(key, 4, 4);
  int w, h, pitch;
  uint8_t* bits = r.LockTexture(key, &w, &h, &pitch);
  ASSERT_NE(bits, nullptr);
  std::thread remover([&] { r.RemoveTexture(key); });
  // Gives the remover time to reach RemoveTexture while the lock is held, so that the write below
  // overlaps the removal.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  std::fill(bits, bits + pitch * h, 0x7F);  // still ours
  // Unlocking has to come before the join: should RemoveTexture wait for the painter, joining
  // first would never return.
  r.UnlockTexture(key);
  remover.join();
  EXPECT_EQ(r.FindTexture(key), nullptr);
}

}  // namespace
}  // namespace orva
