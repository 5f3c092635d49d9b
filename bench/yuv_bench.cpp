// The project's BT.601 conversion against libswscale's on the same planes.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

extern "C" {
#include <libswscale/swscale.h>
#include <libavutil/pixfmt.h>
}

#include <QImage>

#include "media/render/blit.h"
#include "media/render/mem_dc_layer.h"
#include "media/video/tile_decoder.h"
#include "media/video/yuv_convert.h"

namespace {

struct Planes {
  int w, h;
  std::vector<uint8_t> y, u, v, out;
  Planes(int width, int height) : w(width), h(height), y(width * height), u(width * height / 4), v(width * height / 4), out(width * height * 4) {
    for (size_t i = 0; i < y.size(); ++i) y[i] = static_cast<uint8_t>(16 + (i * 7) % 220);
    for (size_t i = 0; i < u.size(); ++i) {
      u[i] = static_cast<uint8_t>(16 + (i * 3) % 224);
      v[i] = static_cast<uint8_t>(16 + (i * 5) % 224);
    }
  }
};

// range(2): 0 the table method, 1 SSE2, 2 AVX2 (the run-time choice is the widest).
void BM_OrvaRgb32(benchmark::State& st) {
  Planes p(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
  orva::YuvToRgbTables t;
  orva::BuildYuvTables(&t);
  const orva::YuvKernel before = orva::GetYuvKernel();
  if (!orva::SetYuvKernel(static_cast<orva::YuvKernel>(st.range(2)))) {
    st.SkipWithError("kernel not on this processor");
    return;
  }
  for (auto _ : st) {
    orva::ConvertYuvToRgb32(t, p.y.data(), p.u.data(), p.v.data(), p.out.data(), p.w, p.h, 0, p.w * 4);
    benchmark::DoNotOptimize(p.out.data());
  }
  orva::SetYuvKernel(before);
  st.SetItemsProcessed(st.iterations());
}

void BM_OrvaRgb24(benchmark::State& st) {
  Planes p(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
  orva::YuvToRgbTables t;
  orva::BuildYuvTables(&t);
  for (auto _ : st) {
    orva::ConvertYuvToRgb24(t, p.y.data(), p.u.data(), p.v.data(), p.out.data(), p.w, p.h, 0);
    benchmark::DoNotOptimize(p.out.data());
  }
  st.SetItemsProcessed(st.iterations());
}

// libswscale, BT.601 limited range to BGRA, bottom-up through a negative stride.
void BM_SwscaleBgra(benchmark::State& st) {
  Planes p(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
  SwsContext* sws = sws_getContext(p.w, p.h, AV_PIX_FMT_YUV420P, p.w, p.h, AV_PIX_FMT_BGRA, SWS_POINT, nullptr,
                                   nullptr, nullptr);
  const int* coef = sws_getCoefficients(SWS_CS_ITU601);
  sws_setColorspaceDetails(sws, coef, 0, coef, 1, 0, 1 << 16, 1 << 16);
  const uint8_t* src[3] = {p.y.data(), p.u.data(), p.v.data()};
  const int srcStride[3] = {p.w, p.w / 2, p.w / 2};
  uint8_t* dst[1] = {p.out.data() + static_cast<size_t>(p.h - 1) * p.w * 4};
  const int dstStride[1] = {-p.w * 4};
  for (auto _ : st) {
    sws_scale(sws, src, srcStride, 0, p.h, dst, dstStride);
    benchmark::DoNotOptimize(p.out.data());
  }
  sws_freeContext(sws);
  st.SetItemsProcessed(st.iterations());
}

// A picture shown in a cell of range(2) x range(3): converted at the cell's
// size in one pass (range(4) 1), converted whole and smoothed down (0), or
// drawn by the wall's render pass from the kept picture (2: the one pass when
// smaller, a pair of rows converted as the smoothing reads them otherwise).
void BM_ToCell(benchmark::State& st) {
  Planes p(static_cast<int>(st.range(0)), static_cast<int>(st.range(1)));
  const int cw = static_cast<int>(st.range(2)), ch = static_cast<int>(st.range(3));
  const orva::YuvToRgbTables& t = orva::StandardYuvTables();
  QImage whole(p.w, p.h, QImage::Format_RGB32), cell(cw, ch, QImage::Format_RGB32);
  orva::TileDecoder keeper;
  const auto kept = keeper.Keep(orva::TilePicture{p.y.data(), p.u.data(), p.v.data(), p.w, p.h, p.w});
  // 3: as 2, into the cells of a 1920 x 1080 wall in turn (the cell's rows
  // not in the cache, as in the render pass).
  QImage wall(st.range(4) == 3 ? 1920 : 1, st.range(4) == 3 ? 1080 : 1, QImage::Format_RGB32);
  const int across = std::max(1, 1920 / cw), down = std::max(1, 1080 / ch);
  int at = 0;
  for (auto _ : st) {
    if (st.range(4) == 3) {
      const QRect to((at % across) * cw, (at / across % down) * ch, cw, ch);
      ++at;
      if (!kept || !orva::CMemDCLayer::DrawPictureInto(*kept, wall, to)) {
        st.SkipWithError("nothing drawn");
        return;
      }
    } else if (st.range(4) == 2) {
      if (!kept || !orva::CMemDCLayer::DrawPictureInto(*kept, cell, cell.rect())) {
        st.SkipWithError("nothing drawn");
        return;
      }
    } else if (st.range(4)) {
      orva::ConvertYuvToRgb32Scaled(t, p.y.data(), p.u.data(), p.v.data(), p.w, p.h, 0, cell.bits(),
                                    static_cast<int>(cell.bytesPerLine()), cw, ch);
    } else {
      orva::ConvertYuvToRgb32TopDown(t, p.y.data(), p.u.data(), p.v.data(), whole.bits(), p.w, p.h, 0,
                                     static_cast<int>(whole.bytesPerLine()));
      orva::blit::ScaleSmooth(cell, cell.rect(), whole, whole.rect());
    }
    benchmark::DoNotOptimize(cell.bits());
  }
  st.SetItemsProcessed(st.iterations());
}

// As BM_ToCell modes 1 (range(4) 0) and 3 (range(4) 1), drawing one of
// range(5) pictures in turn: each source is cold, as the decoded pictures the
// wall's render pass draws are (decoded earlier on another core). 64 CIF
// pictures are more than the core's own cache holds, 512 more than all of it.
void BM_ToCellCold(benchmark::State& st) {
  const int w = static_cast<int>(st.range(0)), h = static_cast<int>(st.range(1));
  const int cw = static_cast<int>(st.range(2)), ch = static_cast<int>(st.range(3));
  const bool onWall = st.range(4) != 0;
  orva::TileDecoder keeper;
  std::vector<std::shared_ptr<const orva::KeptPicture>> kept;
  for (int k = 0; k < st.range(5); ++k) {
    Planes p(w, h);
    for (auto* plane : {&p.y, &p.u, &p.v})
      for (uint8_t& b : *plane) b = static_cast<uint8_t>(16 + (b - 16 + k) % 220);
    kept.push_back(keeper.Keep(orva::TilePicture{p.y.data(), p.u.data(), p.v.data(), w, h, w}));
    if (!kept.back()) {
      st.SkipWithError("nothing kept");
      return;
    }
  }
  const orva::YuvToRgbTables& t = orva::StandardYuvTables();
  QImage cell(cw, ch, QImage::Format_RGB32), wall(onWall ? 1920 : 1, onWall ? 1080 : 1, QImage::Format_RGB32);
  const int across = std::max(1, 1920 / cw), down = std::max(1, 1080 / ch);
  size_t at = 0;
  for (auto _ : st) {
    const orva::KeptPicture& picture = *kept[at % kept.size()];
    if (onWall) {
      const QRect to(static_cast<int>(at % across) * cw, static_cast<int>(at / across % down) * ch, cw, ch);
      if (!orva::CMemDCLayer::DrawPictureInto(picture, wall, to)) {
        st.SkipWithError("nothing drawn");
        return;
      }
    } else {
      const orva::TilePicture& p = picture.Picture();
      orva::ConvertYuvToRgb32Scaled(t, p.y, p.u, p.v, p.width, p.height, p.stride, cell.bits(),
                                    static_cast<int>(cell.bytesPerLine()), cw, ch);
    }
    ++at;
    benchmark::DoNotOptimize(cell.bits());
    benchmark::DoNotOptimize(wall.bits());
  }
  st.SetItemsProcessed(st.iterations());
}

}  // namespace

BENCHMARK(BM_ToCellCold)->ArgsProduct({{352}, {288}, {240}, {135}, {0, 1}, {64, 512}});
BENCHMARK(BM_ToCell)->ArgsProduct({{352}, {288}, {180}, {120}, {0, 1}})->ArgsProduct({{352}, {288}, {360}, {240}, {0, 1}})
    ->ArgsProduct({{352}, {288}, {240}, {135}, {1, 2, 3}})->ArgsProduct({{352}, {288}, {478}, {268}, {2, 3}})
    ->ArgsProduct({{352}, {288}, {480}, {270}, {0, 1, 2}})->ArgsProduct({{352}, {288}, {960}, {540}, {0, 1}})
    ->ArgsProduct({{720}, {576}, {180}, {120}, {0, 1}});
BENCHMARK(BM_OrvaRgb32)->ArgsProduct({{352}, {288}, {0, 1, 2}})->ArgsProduct({{704}, {576}, {0, 1, 2}})
    ->ArgsProduct({{1920}, {1080}, {0, 1, 2}});
BENCHMARK(BM_OrvaRgb24)->Args({704, 576});
BENCHMARK(BM_SwscaleBgra)->Args({352, 288})->Args({704, 576})->Args({1920, 1080});
