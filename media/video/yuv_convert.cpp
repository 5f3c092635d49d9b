#include "media/video/yuv_convert.h"

#include <algorithm>
#include <cstddef>

namespace orva {

void BuildYuvTables(YuvToRgbTables* t) {
  for (int i = 0; i < 256; ++i) {
    t->redFromV[i] = (i - 128) * 104597;
    t->blueFromU[i] = (i - 128) * 132201;
    t->greenFromU[i] = (i - 128) * 25675;
    t->greenFromV[i] = (i - 128) * 53279;
    t->luma[i] = (i - 16) * 76309;
  }
  for (int i = 0; i < 1024; ++i) t->clip[i] = static_cast<uint8_t>(i < 384 ? 0 : (i < 640 ? i - 384 : 255));
}

namespace {

struct Chroma {
  int32_t bu, g, rv;
};

inline Chroma ChromaOf(const YuvToRgbTables& t, uint8_t u, uint8_t v) {
  return {t.blueFromU[u], t.greenFromU[u] + t.greenFromV[v], t.redFromV[v]};
}

template <int Bpp>
inline void Put(const YuvToRgbTables& t, uint8_t* o, uint8_t y, const Chroma& c) {
  const int32_t l = t.luma[y];
  o[0] = t.clip[((l + c.bu) >> 16) + 384];
  o[1] = t.clip[((l - c.g) >> 16) + 384];
  o[2] = t.clip[((l + c.rv) >> 16) + 384];
  if constexpr (Bpp == 4) o[3] = 255;
}

// Converts cols x rows pixels; picture row r goes to out + (outRows - 1 - r) * pitch.
template <int Bpp>
void Convert(const YuvToRgbTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
             int cols, int rows, int stride, ptrdiff_t pitch, int outRows) {
  if (!y || !u || !v || !out || cols <= 0 || rows <= 0) return;
  const ptrdiff_t cstride = (stride + 1) / 2;
  const int evenCols = cols & ~1;
  for (int r = 0; r < rows; r += 2) {
    const uint8_t* y0 = y + static_cast<ptrdiff_t>(r) * stride;
    const uint8_t* y1 = y0 + stride;
    const uint8_t* pu = u + (r / 2) * cstride;
    const uint8_t* pv = v + (r / 2) * cstride;
    uint8_t* o0 = out + static_cast<ptrdiff_t>(outRows - 1 - r) * pitch;
    uint8_t* o1 = o0 - pitch;
    const bool pair = r + 1 < rows;
    int c = 0;
    if (pair) {
      for (; c < evenCols; c += 2) {
        const Chroma ch = ChromaOf(t, pu[c / 2], pv[c / 2]);
        Put<Bpp>(t, o0 + c * Bpp, y0[c], ch);
        Put<Bpp>(t, o0 + (c + 1) * Bpp, y0[c + 1], ch);
        Put<Bpp>(t, o1 + c * Bpp, y1[c], ch);
        Put<Bpp>(t, o1 + (c + 1) * Bpp, y1[c + 1], ch);
      }
      if (c < cols) {
        const Chroma ch = ChromaOf(t, pu[c / 2], pv[c / 2]);
        Put<Bpp>(t, o0 + c * Bpp, y0[c], ch);
        Put<Bpp>(t, o1 + c * Bpp, y1[c], ch);
      }
    } else {
      for (; c < cols; ++c) Put<Bpp>(t, o0 + c * Bpp, y0[c], ChromaOf(t, pu[c / 2], pv[c / 2]));
    }
  }
}

}  // namespace

void ConvertYuvToRgb24(const YuvToRgbTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                       uint8_t* out, int width, int height, int stride) {
  if (stride <= 0) stride = width;
  Convert<3>(t, y, u, v, out, width, height, stride, static_cast<ptrdiff_t>(width) * 3, height);
}

void ConvertYuvToRgb32(const YuvToRgbTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                       uint8_t* out, int width, int height, int stride, int pitch) {
  ConvertYuvToRgb32(t, y, u, v, out, width, height, stride, pitch, width, height);
}

void ConvertYuvToRgb32(const YuvToRgbTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                       uint8_t* out, int width, int height, int stride, int pitch,
                       int targetWidth, int targetHeight) {
  if (stride <= 0) stride = width;
  if (pitch <= 0) return;
  const int cols = std::min({width, targetWidth, pitch / 4});
  const int rows = std::min(height, targetHeight);
  Convert<4>(t, y, u, v, out, cols, rows, stride, pitch, targetHeight);
}

void ConvertYuvToRgb32TopDown(const YuvToRgbTables& t, const uint8_t* y, const uint8_t* u,
                              const uint8_t* v, uint8_t* out, int width, int height, int stride,
                              int pitch) {
  if (stride <= 0) stride = width;
  if (pitch < width * 4 || !out || height <= 0) return;
  // Bottom-up from the last row with a negative pitch is top-down.
  Convert<4>(t, y, u, v, out + static_cast<ptrdiff_t>(height - 1) * pitch, width, height, stride,
             -static_cast<ptrdiff_t>(pitch), height);
}

}  // namespace orva
