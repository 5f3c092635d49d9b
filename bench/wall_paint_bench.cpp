// The wall's steps without the network: painting a decoded CIF picture into a
// tile (the direct conversion against the 24-bit buffer and DrawRgb24 it
// replaced) and one GDI render pass of a 64-tile wall with captions.
#include <benchmark/benchmark.h>

#include <vector>

#include <QApplication>

#include "media/render/blit.h"
#include "media/render/gdi_engine.h"
#include "media/render/layer_draw_dx.h"
#include "media/video/yuv_convert.h"
#include "media/wall/channel_manager.h"
#include "tests/standins/h264gen/h264gen.h"

namespace {

using namespace orva;

QApplication* App() {
  static int argc = 1;
  static char name[] = "bench_wall_paint";
  static char* argv[] = {name, nullptr};
  qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication* app = new QApplication(argc, argv);
  return app;
}

// A decoded CIF picture and the tables that convert it, in a running QApplication.
struct Picture {
  QApplication* app = App();
  int w = 352, h = 288;
  std::vector<uint8_t> y, u, v;
  YuvToRgbTables t;
  Picture() : y(w * h), u(w * h / 4), v(w * h / 4) {
    h264gen::DrawCctvPicture(y.data(), u.data(), v.data(), w, w / 2, w, h, 25, 3, 10);
    BuildYuvTables(&t);
  }
};

// The GDI paint as it was: a 24-bit bottom-up buffer, then DrawRgb24's
// picture and per-pixel stretch into the layer.
void BM_PaintGdiBuffer(benchmark::State& st) {
  Picture p;
  CGDIEngine layer(0, 0, p.w, p.h, 1);
  for (auto _ : st) {
    std::vector<uint8_t> rgb(static_cast<size_t>(p.w) * p.h * 3);
    ConvertYuvToRgb24(p.t, p.y.data(), p.u.data(), p.v.data(), rgb.data(), p.w, p.h, 0);
    AutoLock g(layer.GetLock());
    layer.DrawRgb24(rgb.data(), p.w, p.h, p.w, p.h);
    benchmark::DoNotOptimize(layer.GetImage()->constBits());
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_PaintGdiBuffer);

// The GDI paint now: one pass straight into the layer's picture.
void BM_PaintGdiDirect(benchmark::State& st) {
  Picture p;
  CGDIEngine layer(0, 0, p.w, p.h, 1);
  for (auto _ : st) {
    AutoLock g(layer.GetLock());
    QImage* img = layer.GetImage();
    ConvertYuvToRgb32TopDown(p.t, p.y.data(), p.u.data(), p.v.data(), img->bits(), p.w, p.h, 0,
                             static_cast<int>(img->bytesPerLine()));
    benchmark::DoNotOptimize(img->constBits());
  }
  st.SetItemsProcessed(st.iterations());
}
BENCHMARK(BM_PaintGdiDirect);

// Scaling one CIF picture into a cell of the 64-tile wall (180 x 120): the
// bilinear scale of the GDI pass against the QPainter draw it replaced, with
// the picture in the cache (as right after its conversion).
void BM_ScaleTileSmooth(benchmark::State& st) {
  Picture p;
  QImage pic(p.w, p.h, QImage::Format_RGB32);
  ConvertYuvToRgb32TopDown(p.t, p.y.data(), p.u.data(), p.v.data(), pic.bits(), p.w, p.h, 0,
                           static_cast<int>(pic.bytesPerLine()));
  // cell 0: a cell of the 64-tile wall; 1: a quarter of a 1920 x 1080
  // screen (the 4-tile wall); 2: a sixteenth of it (the 16-tile wall).
  const QSize sizes[] = {{180, 120}, {960, 540}, {480, 270}};
  QImage cell(sizes[st.range(1)], QImage::Format_RGB32);
  const auto kernel = static_cast<blit::ScaleKernel>(st.range(0) - 1);
  if (st.range(0) && !blit::SetScaleKernel(kernel)) {
    st.SkipWithError("kernel not available here");
    return;
  }
  for (auto _ : st) {
    if (st.range(0)) blit::ScaleSmooth(cell, cell.rect(), pic, pic.rect());
    else blit::DrawScaled(cell, cell.rect(), pic, pic.rect());
    benchmark::DoNotOptimize(cell.constBits());
  }
  blit::SetScaleKernel(blit::ScaleKernel::kAuto);
}
// bilinear: 0 the QPainter draw, 2 scalar, 3 SSE2, 4 AVX2, 5 SSSE3, 6 AVX-512 kernels of the bilinear scale.
BENCHMARK(BM_ScaleTileSmooth)->ArgNames({"bilinear", "cell"})->ArgsProduct({{0, 2, 3, 4, 5, 6}, {0, 1, 2}});

// One GDI pass over 64 painted CIF tiles with captions, grid and selection;
// every tile changed since the pass before, as at 25 fps.
void BM_RenderPassGdi64(benchmark::State& st) {
  Picture p;
  CLayerDrawDx surface(true);
  surface.Create(nullptr, 1440, 960);
  surface.SetFrameSink([](const QImage&) {});
  CChannelManager grid;
  grid.Create(&surface, nullptr);
  grid.SetSplit(64);
  for (int i = 0; i < 64; ++i) {
    grid.CreateTile(i);
    grid.SetTileText(i, QString("CH%1").arg(i + 1));
    grid.ShowTileText(i, true, true);
    CMemDCLayer* l = grid.GetTile(i)->Layer();
    AutoLock g(l->GetLock());
    l->Resize(0, 0, p.w, p.h);
    ConvertYuvToRgb32TopDown(p.t, p.y.data(), p.u.data(), p.v.data(), l->GetImage()->bits(), p.w, p.h, 0,
                             static_cast<int>(l->GetImage()->bytesPerLine()));
  }
  surface.Render(RECT{0, 0, 1440, 960});  // the pass names each tile's scaled size
  const bool painterScales = st.range(0) != 0;
  for (auto _ : st) {
    if (painterScales) st.PauseTiming();
    for (int i = 0; i < 64; ++i) {
      CMemDCLayer* l = grid.GetTile(i)->Layer();
      AutoLock g(l->GetLock());
      l->GetImage()->bits();  // as a painter writes a new picture
      if (painterScales) l->RefreshScaled();
      l->SetChanged(true);
    }
    if (painterScales) st.ResumeTiming();
    surface.Render(RECT{0, 0, 1440, 960});
  }
  st.SetItemsProcessed(st.iterations());
}
// painter_scales:0 the pass scales every new picture itself; 1 the painters
// left scaled copies (the pass's own cost only).
BENCHMARK(BM_RenderPassGdi64)->ArgName("painter_scales")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
