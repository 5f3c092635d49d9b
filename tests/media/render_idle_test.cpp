// GDI passes: a pass with nothing new presents nothing; any change of what
// the wall shows, or an invalidation, presents the whole picture.
#include <gtest/gtest.h>

#include <functional>

#include "media/render/layer_draw_dx.h"
#include "tests/media/support/render_fixtures.h"

namespace orva {
namespace {

struct Rig {
  CLayerDrawDx surface{true};
  QImage shown;
  int presents = 0;
  CMemDCLayer* video = nullptr;
  CMemDCLayer* caption = nullptr;
  Rig() {
    EnsureGuiApp();
    surface.Create(nullptr, 160, 120);
    surface.SetSurfaceColor(0xC00000);
    surface.SetFrameSink([this](const QImage& f) {
      shown = f.copy();
      ++presents;
    });
    video = surface.CreateLayer(0, 0, 80, 60, 1);
    video->FillRect(video->GetRect(), 0x00FF00);
    video->SetVisible(true);
    caption = surface.CreateLayer(10, 100, 40, 10, 4);
    caption->FillRect(caption->GetRect(), 0xFFFFFF);
    caption->SetColorKey(0, true);
    caption->SetVisible(true);
  }
  void Pass() { surface.Render({0, 0, 160, 120}); }
};

TEST(RenderIdle, FirstPassPaintsTheBackgroundThenIdlePassesPresentNothing) {
  CLayerDrawDx empty{true};
  EnsureGuiApp();
  empty.Create(nullptr, 160, 120);
  empty.SetSurfaceColor(0x0000FF);
  QImage shown;
  int presents = 0;
  empty.SetFrameSink([&](const QImage& f) {
    shown = f.copy();
    ++presents;
  });
  empty.Render({0, 0, 160, 120});
  ASSERT_EQ(presents, 1) << "a surface with nothing to show paints its background at once";
  EXPECT_EQ(Colour(shown, 80, 60), 0x0000FFu);
  for (int i = 0; i < 3; ++i) empty.Render({0, 0, 160, 120});
  EXPECT_EQ(presents, 1);
  EXPECT_EQ(empty.IdlePasses(), 3u);
}

TEST(RenderIdle, EveryChangeOfTheWallPresentsAndNothingElseDoes) {
  const struct {
    const char* what;
    std::function<void(Rig&)> change;
    COLORREF atVideo;  // (40, 30) after the change
  } rows[] = {
      // A painter writing into the picture without marking the layer.
      {"picture written", [](Rig& r) {
         AutoLock g(r.video->GetLock());
         r.video->GetImage()->fill(0xFFFF0000u);
       }, 0x0000FF},
      {"layer marked changed", [](Rig& r) { r.video->SetChanged(true); }, 0x00FF00},
      {"layer hidden", [](Rig& r) { r.video->SetVisible(false); }, 0xC00000},
      {"layer moved", [](Rig& r) { r.video->SetDestRect({80, 60, 160, 120}, true); }, 0xC00000},
      {"layer removed", [](Rig& r) { r.surface.RemoveLayer(r.video, true); }, 0xC00000},
      {"background", [](Rig& r) { r.surface.SetSurfaceColor(0x00FFFF); }, 0x00FF00},
      // An expose: the window's picture is gone though nothing changed.
      {"invalidated", [](Rig& r) { r.surface.Invalidate(); }, 0x00FF00},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    Rig r;
    r.Pass();
    ASSERT_EQ(r.presents, 1);
    EXPECT_EQ(Colour(r.shown, 40, 30), 0x00FF00u);
    r.Pass();
    EXPECT_EQ(r.presents, 1) << "nothing changed";
    row.change(r);
    r.Pass();
    ASSERT_EQ(r.presents, 2);
    EXPECT_EQ(Colour(r.shown, 40, 30), row.atVideo);
    EXPECT_EQ(Colour(r.shown, 20, 105), 0xFFFFFFu) << "the caption stays";
    r.Pass();
    EXPECT_EQ(r.presents, 2) << "and idle again";
  }
}

TEST(RenderIdle, BlinkingLayerPresentsEveryPass) {
  Rig r;
  r.caption->SetBlink(true, 2);
  for (int i = 0; i < 4; ++i) r.Pass();
  EXPECT_EQ(r.presents, 4);
}

}  // namespace
}  // namespace orva
