// GDI passes: a pass with nothing new presents nothing; any change of what
// the wall shows, or an invalidation, presents; new pictures in some cells
// show exactly as a whole pass would show them, on a window too (on X, put
// from shared memory).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QScreen>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "media/render/blit.h"
#include "media/render/layer_draw_dx.h"
#include "tests/media/support/render_fixtures.h"
#include "tests/media/support/render_xvfb.h"

namespace orva {
namespace {

// A 160 x 120 surface without a window on a red background; every present
// is kept with its count.
struct Presents {
  CLayerDrawDx surface{true};
  QImage shown;
  int presents = 0;
  CMemDCLayer* video = nullptr;
  // On a window the presents go to it instead.
  explicit Presents(QWindow* window = nullptr) {
    EnsureGuiApp();
    surface.Create(window, 160, 120);
    surface.SetSurfaceColor(0xC00000);
    if (window) return;
    surface.SetFrameSink([this](const QImage& f) {
      shown = f.copy();
      ++presents;
    });
  }
};

struct Rig : Presents {
  CMemDCLayer* caption = nullptr;
  Rig() {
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

// A window of another size than the surface: the text canvas is scaled onto
// the composition. The scaled canvas is kept from pass to pass; what shows
// must be what scaling this pass's canvas gives.
struct ScaledRig : Presents {
  static constexpr int kCw = 251, kCh = 173;  // not a whole multiple of 160 x 120
  CMemDCLayer* captions[2] = {};
  int clientW = kCw, clientH = kCh;
  ScaledRig() {
    video = surface.CreateLayer(0, 0, 120, 90, 1);
    video->FillRect(video->GetRect(), 0x00FF00);
    video->SetVisible(true);
    for (int i = 0; i < 2; ++i) {
      CMemDCLayer* c = surface.CreateLayer(6 + 70 * i, 80 + 20 * i, 50, 12, 4);
      // Edges against the key inside the strip, where a smooth scale blends.
      c->FillRect(c->GetRect(), 0xFFFFFF);
      c->FillRect({4, 3, 20, 9}, 0x0000FF);
      c->FillRect({24, 2, 30, 10}, 0);
      c->SetColorKey(0, true);
      c->SetVisible(i == 0);
      captions[i] = c;
    }
  }
  void Pass() { surface.Render({0, 0, clientW, clientH}); }
  void NewVideoPicture(COLORREF c) {
    AutoLock g(video->GetLock());
    video->FillRect(video->GetRect(), c);
  }
  // The composition as a pass made before the scaled canvas was kept:
  // video on the background, then the whole keyed canvas smoothly scaled over it.
  QImage Expected() {
    QImage want = Solid(clientW, clientH, 0xC00000);
    if (video->IsVisible())
      blit::BitBlt(want, video->GetX(), video->GetY(), video->GetWidth(), video->GetHeight(),
                   *video->GetImage(), 0, 0);
    QImage canvas = Solid(160, 120, 0);
    for (CMemDCLayer* c : captions)
      if (c->IsVisible())
        blit::TransparentBlt(canvas, c->GetX(), c->GetY(), c->GetWidth(), c->GetHeight(), *c->GetImage(),
                             0, 0, c->GetWidth(), c->GetHeight(), 0);
    blit::DrawOptions o;
    o.colorKeyOn = true;
    blit::DrawScaled(want, want.rect(), canvas, canvas.rect(), o);
    return want;
  }
};

TEST(RenderIdleScaledText, NewPicturesUnderUnchangedTextsShowAsAWholeScaledPass) {
  const QSize clients[] = {{ScaledRig::kCw, ScaledRig::kCh}, {213, 157}, {480, 360}, {150, 97}};
  const COLORREF pictures[] = {0x00FF00, 0x808080, 0xFFFFFF, 0x000000, 0x3070A0};
  for (const QSize& client : clients) {
    ScaledRig r;
    r.clientW = client.width();
    r.clientH = client.height();
    r.captions[1]->SetVisible(true);
    for (COLORREF c : pictures) {
      SCOPED_TRACE(testing::Message() << client.width() << "x" << client.height() << " picture " << c);
      r.NewVideoPicture(c);
      r.Pass();
      ASSERT_EQ(r.shown.size(), client);
      EXPECT_EQ(MaxChannelDiff(r.shown, r.Expected()), 0);
    }
  }
}

TEST(RenderIdleScaledText, EveryChangeOfATextShowsAtOnce) {
  const struct {
    const char* what;
    std::function<void(ScaledRig&)> change;
  } rows[] = {
      // A painter writing the strip without marking the layer.
      {"text rewritten", [](ScaledRig& r) {
         AutoLock g(r.captions[0]->GetLock());
         r.captions[0]->GetImage()->fill(0xFF00FFFFu);
       }},
      {"text moved", [](ScaledRig& r) { r.captions[0]->Resize(30, 20, 50, 12); }},
      {"text hidden", [](ScaledRig& r) { r.captions[0]->SetVisible(false); }},
      {"another text shown", [](ScaledRig& r) { r.captions[1]->SetVisible(true); }},
      {"texts swap places", [](ScaledRig& r) {
         r.captions[1]->SetVisible(true);
         r.Pass();
         r.captions[0]->SetVisible(false);
         r.captions[1]->SetVisible(false);
         r.Pass();
         r.captions[0]->SetVisible(true);
       }},
      {"window resized", [](ScaledRig& r) {
         r.clientW = 200;
         r.clientH = 300;
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    ScaledRig r;
    r.Pass();
    r.NewVideoPicture(0x404040);  // a pass that keeps the scaled canvas
    r.Pass();
    ASSERT_EQ(r.presents, 2);
    row.change(r);
    r.NewVideoPicture(0x00FF00);
    r.Pass();
    EXPECT_EQ(MaxChannelDiff(r.shown, r.Expected()), 0);
    r.NewVideoPicture(0x0000FF);
    r.Pass();
    EXPECT_EQ(MaxChannelDiff(r.shown, r.Expected()), 0) << "and stays";
  }
}

TEST(RenderIdleScaledText, BlinkingTextComesAndGoesWhenScaled) {
  ScaledRig r;
  r.captions[0]->SetBlink(true, 1);
  // The strip's white left end over the background, scaled: (6..10, 80..83) of the surface.
  const int x = 8 * ScaledRig::kCw / 160, y = 81 * ScaledRig::kCh / 120;
  std::vector<COLORREF> seen;
  for (int i = 0; i < 4; ++i) {
    r.Pass();
    seen.push_back(Colour(r.shown, x, y));
  }
  EXPECT_EQ(seen, (std::vector<COLORREF>{0xFFFFFF, 0xC00000, 0xFFFFFF, 0xC00000}));
}

// A 2 x 2 wall of scaled video cells (80 x 60 each) under a dotted grid that crosses every
// cell (level 3, keyed) and captions that straddle cells (level 4, keyed).
// `whole` invalidates before every pass, so each of its passes composes the
// whole picture: the reference for a surface that composes only the cells
// that got a new picture.
struct CellWall : Presents {
  CMemDCLayer* cells[4] = {};
  CMemDCLayer* grid = nullptr;
  CMemDCLayer* captions[2] = {};
  bool whole = false;
  int clientW = 160, clientH = 120;
  explicit CellWall(bool wholePasses, QWindow* window = nullptr) : Presents(window), whole(wholePasses) {
    for (int i = 0; i < 4; ++i) {
      // Cells 0 to 2 enlarge their pictures, cell 3 reduces its picture.
      CMemDCLayer* c = i < 3 ? surface.CreateLayer(0, 0, 44, 36, 1) : surface.CreateLayer(0, 0, 100, 70, 1);
      c->SetDestRect({80 * (i % 2), 60 * (i / 2), 80 * (i % 2) + 80, 60 * (i / 2) + 60}, true);
      c->SetVisible(true);
      cells[i] = c;
      NewPicture(i, 1);
    }
    grid = surface.CreateLayer(0, 0, 160, 120, 3);
    for (int x = 3; x < 160; x += 7) grid->FillRect({x, 0, x + 1, 120}, 0xE0E0E0);
    grid->FillRect({0, 58, 160, 62}, 0x00FFFF);
    grid->SetColorKey(0, true);
    grid->SetVisible(true);
    for (int i = 0; i < 2; ++i) {
      CMemDCLayer* t = surface.CreateLayer(60 - 40 * i, 52 + 10 * i, 50, 12, 4);
      t->FillRect(t->GetRect(), 0xFFFFFF);
      t->FillRect({5, 3, 20, 9}, 0xFF0000);
      t->FillRect({24, 2, 30, 10}, 0);
      t->SetColorKey(0, true);
      t->SetVisible(true);
      captions[i] = t;
    }
  }
  // A gradient of its own per cell and step, so scaling and places show.
  void NewPicture(int cell, int step) {
    CMemDCLayer* c = cells[cell];
    AutoLock g(c->GetLock());
    QImage* img = c->GetImage();
    for (int y = 0; y < img->height(); ++y)
      for (int x = 0; x < img->width(); ++x)
        img->setPixel(x, y, qRgb((x * 5 + step * 40) & 255, (y * 7 + cell * 60) & 255, (x * y + step * 13) & 255));
    c->SetChanged(true);
  }
  void Pass() {
    if (whole) surface.Invalidate();
    surface.Render({0, 0, clientW, clientH});
  }
};

TEST(RenderCells, NewPicturesInSomeCellsShowExactlyAsAWholePass) {
  // Cells with a new picture per step; an empty step changes nothing.
  const std::vector<std::vector<int>> steps = {{0}, {1, 2}, {}, {3}, {3}, {0, 1, 2, 3}, {2}};
  // The window's size, then one where the text canvas is scaled onto it.
  const QSize clients[] = {{160, 120}, {251, 173}};
  for (const QSize& client : clients) {
    CellWall cellsOnly(false), reference(true);
    for (CellWall* w : {&cellsOnly, &reference}) {
      w->clientW = client.width();
      w->clientH = client.height();
      w->Pass();
    }
    ASSERT_EQ(MaxChannelDiff(cellsOnly.shown, reference.shown), 0);
    for (size_t s = 0; s < steps.size(); ++s) {
      SCOPED_TRACE(testing::Message() << client.width() << "x" << client.height() << " step " << s);
      for (int cell : steps[s]) {
        cellsOnly.NewPicture(cell, static_cast<int>(s) + 2);
        reference.NewPicture(cell, static_cast<int>(s) + 2);
      }
      const int before = cellsOnly.presents;
      cellsOnly.Pass();
      reference.Pass();
      EXPECT_EQ(cellsOnly.presents, before + (steps[s].empty() ? 0 : 1));
      ASSERT_EQ(cellsOnly.shown.size(), client);
      EXPECT_EQ(MaxChannelDiff(cellsOnly.shown, reference.shown), 0);
    }
    // A caption changed between cell passes: shown at once, cells exact.
    for (CellWall* w : {&cellsOnly, &reference}) {
      w->captions[0]->FillRect({0, 0, 4, 12}, 0x0000FF);
      w->captions[0]->SetChanged(true);
      w->NewPicture(1, 20);
      w->Pass();
      w->NewPicture(2, 21);
      w->Pass();
    }
    EXPECT_EQ(MaxChannelDiff(cellsOnly.shown, reference.shown), 0);
  }
}

// The window's picture as the display shows it, in the surface's format.
QImage GrabWindow(QWindow& window) {
  return window.screen()->grabWindow(window.winId()).toImage().convertToFormat(QImage::Format_RGB32);
}

// Pumps events and calls `pass` until the window shows `reference`, for up to 20 s.
bool ShowsReference(QWindow& window, const QImage& reference, const std::function<void()>& pass) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    if (MaxChannelDiff(GrabWindow(window), reference) == 0) return true;
    if (pass) pass();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

// The GUI thread's copy of the frames: the window's store, made at the first frame it paints.
bool WindowStoreMade(QWindow& window) {
  return window.findChild<QObject*>(QStringLiteral("orva-gdi-presenter"), Qt::FindDirectChildrenOnly) != nullptr;
}

// On a window only the changed part is shown again (by the GUI thread into
// the window's store, or put from shared memory by the X server): what the
// window shows must stay exact as some cells change, and after the window
// was hidden and shown again.
// storeMade: whether the GUI thread made the window's store.
void WindowShowsExactlyWhatAWholePassComposes(bool* storeMade = nullptr) {
  EnsureGuiApp();
  CellWall reference(true);
  reference.Pass();
  QWindow window;
  window.resize(160, 120);
  CellWall onWindow(false, &window);
  window.show();
  // As the render worker goes on: an expose makes a whole pass.
  auto showsReference = [&] { return ShowsReference(window, reference.shown, [&] { onWindow.Pass(); }); };
  onWindow.Pass();
  ASSERT_TRUE(showsReference());
  const std::vector<std::vector<int>> steps = {{0}, {1, 2}, {3}, {1}};
  for (size_t s = 0; s < steps.size(); ++s) {
    SCOPED_TRACE(testing::Message() << "step " << s);
    for (int cell : steps[s]) {
      onWindow.NewPicture(cell, static_cast<int>(s) + 2);
      reference.NewPicture(cell, static_cast<int>(s) + 2);
    }
    onWindow.Pass();
    reference.Pass();
    EXPECT_TRUE(showsReference());
  }
  window.hide();
  QCoreApplication::processEvents();
  onWindow.NewPicture(2, 30);
  reference.NewPicture(2, 30);
  onWindow.Pass();
  reference.Pass();
  window.show();
  QCoreApplication::processEvents();
  onWindow.NewPicture(0, 31);
  reference.NewPicture(0, 31);
  onWindow.Pass();
  reference.Pass();
  EXPECT_TRUE(showsReference()) << "after the window was shown again";
  if (storeMade) *storeMade = WindowStoreMade(window);
}

TEST(RenderCells, TheWindowShowsExactlyWhatAWholePassComposes) { WindowShowsExactlyWhatAWholePassComposes(); }

// The same on an X display, where the frames go to the window from shared
// memory; and a window resized, uncovered, or whose native surface a close
// destroys and a show makes again while a render thread puts frames on it,
// shows the whole wall again. Run in a child on its own Xvfb.
bool InShmChild() { return std::getenv("ORVA_SHM_CHILD") != nullptr; }

TEST(RenderCellsOnX, SharedMemoryWindowUnderXvfb) {
  if (InShmChild()) GTEST_SKIP() << "child run";
  if (!FindInPath("Xvfb")) GTEST_SKIP() << "not tested: Xvfb is not installed";
  XvfbServer xvfb;
  std::string why;
  ASSERT_TRUE(xvfb.Start(&why)) << why;
  std::string out;
  const int status =
      RunSelf("RenderCellsOnXChild.*", {"DISPLAY=" + xvfb.Display(), "QT_QPA_PLATFORM=xcb", "ORVA_SHM_CHILD=1"}, &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out.find("SKIPPED"), std::string::npos) << out;
  EXPECT_NE(out.find("[  PASSED  ]"), std::string::npos) << out;
}

TEST(RenderCellsOnXChild, TheWindowShowsExactlyWhatAWholePassComposes) {
  if (!InShmChild()) GTEST_SKIP() << "runs inside RenderCellsOnX.SharedMemoryWindowUnderXvfb on its own Xvfb";
  bool storeMade = true;
  WindowShowsExactlyWhatAWholePassComposes(&storeMade);
  // Every frame went from shared memory: the GUI thread never made the window's store.
  EXPECT_FALSE(storeMade);
}

// Paints itself in one colour, over whatever lies below.
class Cover : public QRasterWindow {
 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(QRect(QPoint(), size()), QColor(255, 0, 255)); }
};

TEST(RenderCellsOnXChild, ResizedUncoveredOrMadeAgainTheWindowShowsTheWholeWall) {
  if (!InShmChild()) GTEST_SKIP() << "runs inside RenderCellsOnX.SharedMemoryWindowUnderXvfb on its own Xvfb";
  EnsureGuiApp();
  QWindow top;  // as a dialog holding the video window
  top.setGeometry(0, 0, 300, 220);
  QWindow window(&top);
  window.setGeometry(0, 0, 160, 120);
  CellWall onWindow(false, &window);
  // The render thread composes at the client size the GUI thread last gave it, as the wall's worker does.
  std::atomic<int> clientW{160}, clientH{120};
  std::atomic<bool> stop{false};
  std::thread render([&] {
    while (!stop) {
      onWindow.surface.Render({0, 0, clientW, clientH});
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  auto referenceAt = [](int w, int h) {
    CellWall reference(true);
    reference.clientW = w;
    reference.clientH = h;
    reference.Pass();
    return reference.shown;
  };
  const QImage small = referenceAt(160, 120), large = referenceAt(251, 173);
  auto showAndWait = [&] {
    top.show();
    window.show();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!window.isExposed() && std::chrono::steady_clock::now() < until)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return window.isExposed();
  };
  ASSERT_TRUE(showAndWait());
  EXPECT_TRUE(ShowsReference(window, small, nullptr));
  // Larger, then back.
  window.resize(251, 173);
  clientW = 251;
  clientH = 173;
  EXPECT_TRUE(ShowsReference(window, large, nullptr)) << "larger";
  window.resize(160, 120);
  clientW = 160;
  clientH = 120;
  EXPECT_TRUE(ShowsReference(window, small, nullptr)) << "smaller again";
  // Covered by a window that paints over it, then uncovered: the X server
  // leaves the cover's pixels until the window shows its picture again.
  {
    Cover cover;
    cover.setFlags(Qt::Window | Qt::BypassWindowManagerHint);
    cover.setGeometry(top.geometry());
    cover.show();
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until &&
           Colour(GrabWindow(window), 80, 60) != 0xFF00FFu)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(Colour(GrabWindow(window), 80, 60), 0xFF00FFu) << "the cover was not seen";
  }
  EXPECT_TRUE(ShowsReference(window, small, nullptr)) << "uncovered";
  // A dialog's close destroys the window's native surface on the GUI thread
  // while the render thread puts frames; shown again, the window is a new X window.
  for (int i = 0; i < 6; ++i) {
    SCOPED_TRACE(testing::Message() << "made again, time " << i);
    onWindow.surface.Invalidate();  // a whole put under way as the surface goes
    top.destroy();
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    ASSERT_TRUE(showAndWait());
    EXPECT_TRUE(ShowsReference(window, small, nullptr));
  }
  stop = true;
  render.join();
  // No put met a window that was gone (that would have turned the frames to the window's store).
  EXPECT_FALSE(WindowStoreMade(window));
}

}  // namespace
}  // namespace orva
