#include "media/render/blit.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <vector>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include <QPainter>

namespace orva::blit {

namespace {

inline uint32_t* Row(QImage& img, int y) { return reinterpret_cast<uint32_t*>(img.scanLine(y)); }
inline const uint32_t* Row(const QImage& img, int y) {
  return reinterpret_cast<const uint32_t*>(img.constScanLine(y));
}

inline uint32_t Mix(uint32_t s, uint32_t d, int a) {
  auto ch = [&](int shift) {
    int sc = (s >> shift) & 0xFF;
    int dc = (d >> shift) & 0xFF;
    return static_cast<uint32_t>((sc * a + dc * (255 - a) + 127) / 255) << shift;
  };
  return 0xFF000000u | ch(16) | ch(8) | ch(0);
}

// Nearest-neighbour walk of src (sx, sy, sw, sh) over dst (x, y, w, h), clipped to both;
// put(source pixel, destination pixel) writes each one. Destination column i
// reads source column sx + i * sw / w and row j source row sy + j * sh / h.
// Sizes are read and the columns clipped once; a 1:1 copy needs no map.
template <typename Put>
void Stretch(QImage& dst, int x, int y, int w, int h, const QImage& src, int sx, int sy, int sw, int sh,
             Put put) {
  const int dw = dst.width(), dh = dst.height(), srcW = src.width(), srcH = src.height();
  uchar* dstBits = dst.bits();
  const uchar* srcBits = src.constBits();
  const qsizetype dstLine = dst.bytesPerLine(), srcLine = src.bytesPerLine();
  auto dstRow = [&](int r) { return reinterpret_cast<uint32_t*>(dstBits + r * dstLine); };
  auto srcRow = [&](int r) { return reinterpret_cast<const uint32_t*>(srcBits + r * srcLine); };
  if (w == sw && h == sh) {
    const int i0 = std::max({0, -x, -sx}), i1 = std::min({w, dw - x, srcW - sx});
    const int j0 = std::max({0, -y, -sy}), j1 = std::min({h, dh - y, srcH - sy});
    for (int j = j0; j < j1; ++j) {
      const uint32_t* s = srcRow(sy + j) + sx;
      uint32_t* d = dstRow(y + j) + x;
      for (int i = i0; i < i1; ++i) put(s[i], d[i]);
    }
    return;
  }
  // Source columns of the destination columns that land inside both pictures
  // (both grow with i, so they form one run).
  thread_local std::vector<int> columns;
  columns.resize(static_cast<size_t>(w));
  int i0 = w, i1 = 0;
  for (int i = 0; i < w; ++i) {
    const int dx = x + i;
    const int sxp = sx + static_cast<int>(static_cast<int64_t>(i) * sw / w);
    columns[i] = sxp;
    if (dx < 0 || dx >= dw || sxp < 0 || sxp >= srcW) continue;
    i0 = std::min(i0, i);
    i1 = i + 1;
  }
  if (i0 >= i1) return;
  const int* map = columns.data();
  for (int j = 0; j < h; ++j) {
    const int dy = y + j;
    const int syp = sy + static_cast<int>(static_cast<int64_t>(j) * sh / h);
    if (dy < 0 || dy >= dh || syp < 0 || syp >= srcH) continue;
    const uint32_t* s = srcRow(syp);
    uint32_t* d = dstRow(dy) + x;
    for (int i = i0; i < i1; ++i) put(s[map[i]], d[i]);
  }
}

// Copies the pixels whose colour is not the key, opaque.
void KeyedRow(uint32_t* d, const uint32_t* s, int n, uint32_t key) {
  int i = 0;
#ifdef __SSE2__
  const __m128i rgb = _mm_set1_epi32(0xFFFFFF), k = _mm_set1_epi32(static_cast<int>(key)),
                opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (; i + 4 <= n; i += 4) {
    const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
    const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i));
    const __m128i isKey = _mm_cmpeq_epi32(_mm_and_si128(p, rgb), k);
    const __m128i put = _mm_or_si128(p, opaque);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
                     _mm_or_si128(_mm_and_si128(isKey, old), _mm_andnot_si128(isKey, put)));
  }
#endif
  for (; i < n; ++i)
    if ((s[i] & 0xFFFFFF) != key) d[i] = s[i] | 0xFF000000u;
}

}  // namespace

QImage AsRgb32(const QImage& src) {
  if (src.format() == QImage::Format_RGB32) return src;
  return src.convertToFormat(QImage::Format_RGB32);
}

void BitBlt(QImage& dst, int x, int y, int w, int h, const QImage& source, int sx, int sy) {
  if (dst.isNull() || source.isNull() || w <= 0 || h <= 0) return;
  const QImage src = AsRgb32(source);
  // Clip against the source, then against the destination.
  if (sx < 0) { x -= sx; w += sx; sx = 0; }
  if (sy < 0) { y -= sy; h += sy; sy = 0; }
  if (x < 0) { sx -= x; w += x; x = 0; }
  if (y < 0) { sy -= y; h += y; y = 0; }
  w = std::min({w, src.width() - sx, dst.width() - x});
  h = std::min({h, src.height() - sy, dst.height() - y});
  if (w <= 0 || h <= 0) return;
  for (int j = 0; j < h; ++j)
    std::copy_n(Row(src, sy + j) + sx, w, Row(dst, y + j) + x);
}

void TransparentBlt(QImage& dst, int x, int y, int w, int h, const QImage& source, int sx, int sy,
                    int sw, int sh, COLORREF key) {
  if (dst.isNull() || source.isNull() || w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return;
  const QImage src = AsRgb32(source);
  const uint32_t k = ToQRgb(key) & 0xFFFFFF;
  if (w == sw && h == sh) {
    // Unscaled: whole rows, four pixels at a time.
    const int i0 = std::max({0, -x, -sx}), i1 = std::min({w, dst.width() - x, src.width() - sx});
    const int j0 = std::max({0, -y, -sy}), j1 = std::min({h, dst.height() - y, src.height() - sy});
    for (int j = j0; j < j1; ++j)
      KeyedRow(Row(dst, y + j) + x + i0, Row(src, sy + j) + sx + i0, i1 - i0, k);
    return;
  }
  Stretch(dst, x, y, w, h, src, sx, sy, sw, sh, [k](uint32_t p, uint32_t& d) {
    if ((p & 0xFFFFFF) != k) d = p | 0xFF000000u;
  });
}

void FindKeyRuns(const QImage& source, COLORREF key, std::vector<KeyRun>* runs, std::vector<uint32_t>* pixels) {
  runs->clear();
  if (pixels) pixels->clear();
  if (source.isNull()) return;
  const QImage src = AsRgb32(source);
  const uint32_t k = ToQRgb(key) & 0xFFFFFF;
  const int w = src.width();
  for (int j = 0; j < src.height(); ++j) {
    const uint32_t* s = Row(src, j);
    int i = 0;
    while (i < w) {
      while (i < w && (s[i] & 0xFFFFFF) == k) ++i;
      if (i == w) break;
      const int left = i;
      while (i < w && (s[i] & 0xFFFFFF) != k) ++i;
      runs->push_back(KeyRun{j, left, i, pixels ? static_cast<int>(pixels->size()) : 0});
      if (pixels)
        for (int p = left; p < i; ++p) pixels->push_back(s[p] | 0xFF000000u);
    }
  }
}

void TransparentBltRuns(QImage& dst, int x, int y, int w, int h, const QImage& source,
                        const std::vector<KeyRun>& runs, const uint32_t* pixels) {
  TransparentBltRuns(dst, x, y, w, h, source, runs, QRegion(dst.rect()), pixels);
}

void TransparentBltRuns(QImage& dst, int x, int y, int w, int h, const QImage& source,
                        const std::vector<KeyRun>& runs, const QRegion& clip, const uint32_t* pixels) {
  if (dst.isNull() || source.isNull() || w <= 0 || h <= 0) return;
  const QImage src = AsRgb32(source);
  // What of the clip the block covers, in the block's own places.
  const QRegion area = clip.intersected(QRect(x, y, std::min(w, src.width()), std::min(h, src.height())))
                           .intersected(dst.rect())
                           .translated(-x, -y);
  // The runs come in row order; a band of rectangles shares its rows.
  for (auto band = area.begin(); band != area.end();) {
    auto end = band;
    while (end != area.end() && end->top() == band->top() && end->bottom() == band->bottom()) ++end;
    auto run = std::lower_bound(runs.begin(), runs.end(), band->top(),
                                [](const KeyRun& r, int row) { return r.row < row; });
    for (; run != runs.end() && run->row <= band->bottom(); ++run) {
      uint32_t* d = Row(dst, y + run->row) + x;
      for (auto part = band; part != end; ++part) {
        const int a = std::max(run->left, part->left()), b = std::min(run->right, part->right() + 1);
        if (a >= b) continue;
        if (pixels) {
          std::memcpy(d + a, pixels + run->at + (a - run->left), static_cast<size_t>(b - a) * 4);
        } else {
          const uint32_t* s = Row(src, run->row);
          for (int i = a; i < b; ++i) d[i] = s[i] | 0xFF000000u;
        }
      }
    }
    band = end;
  }
}

void AlphaBlend(QImage& dst, int x, int y, int w, int h, const QImage& source, int constAlpha) {
  if (dst.isNull() || source.isNull() || w <= 0 || h <= 0) return;
  constAlpha = std::clamp(constAlpha, 0, 255);
  const bool perPixel = source.hasAlphaChannel();
  const QImage src = perPixel ? source.convertToFormat(QImage::Format_ARGB32) : AsRgb32(source);
  w = std::min(w, src.width());
  h = std::min(h, src.height());
  for (int j = 0; j < h; ++j) {
    const int dy = y + j;
    if (dy < 0 || dy >= dst.height()) continue;
    const uint32_t* s = Row(src, j);
    uint32_t* d = Row(dst, dy);
    for (int i = 0; i < w; ++i) {
      const int dx = x + i;
      if (dx < 0 || dx >= dst.width()) continue;
      int a = constAlpha;
      if (perPixel) a = (a * static_cast<int>(s[i] >> 24) + 127) / 255;
      d[dx] = Mix(s[i], d[dx], a);
    }
  }
}

void StretchCopy(QImage& dst, int x, int y, int w, int h, const QImage& source, int sx, int sy,
                 int sw, int sh) {
  if (dst.isNull() || source.isNull() || w <= 0 || h <= 0 || sw <= 0 || sh <= 0) return;
  const QImage src = AsRgb32(source);
  Stretch(dst, x, y, w, h, src, sx, sy, sw, sh, [](uint32_t p, uint32_t& d) { d = p; });
}

namespace {

using Tap = ScaleTap;

}  // namespace

void MakeScaleTaps(std::vector<ScaleTap>& taps, int dstCount, int srcCount, int first, int last) {
  taps.resize(static_cast<size_t>(last - first));
  // 16.16 position of the destination pixel's centre in source pixels.
  const int64_t step = (static_cast<int64_t>(srcCount) << 16) / dstCount;
  const int64_t maxPos = static_cast<int64_t>(srcCount - 1) << 16;
  for (int i = first; i < last; ++i) {
    int64_t pos = ((2 * static_cast<int64_t>(i) + 1) * step >> 1) - (1 << 15);
    pos = std::clamp<int64_t>(pos, 0, maxPos);
    Tap t{static_cast<int>(pos >> 16), static_cast<int>((pos >> 9) & 127)};
    if (srcCount == 1) {
      t = {0, 0};
    } else if (t.at >= srcCount - 1) {
      t = {srcCount - 2, 128};
    }
    taps[static_cast<size_t>(i - first)] = t;
  }
}

namespace {

// The two passes of the bilinear scale over one row, per channel:
// vertical out = top + (bottom - top) * wy / 128 over [x0, x1);
// horizontal out = left + (right - left) * wx / 128, opaque, for n pixels.
// Shifts are arithmetic, as the scalar forms below.
void BlendRowsScalar(uint32_t* out, const uint32_t* r0, const uint32_t* r1, int x, int x1, int wy) {
  for (; x < x1; ++x) {
    uint32_t p = 0;
    for (int shift = 0; shift < 32; shift += 8) {
      const int t = static_cast<int>((r0[x] >> shift) & 0xFF), u = static_cast<int>((r1[x] >> shift) & 0xFF);
      p |= static_cast<uint32_t>(t + (((u - t) * wy) >> 7)) << shift;
    }
    out[x] = p;
  }
}

void BlendAcrossScalar(uint32_t* d, const uint32_t* v, const Tap* cols, int i, int n, bool pairs) {
  for (; i < n; ++i) {
    const Tap tx = cols[i];
    const int x1 = pairs ? tx.at + 1 : tx.at;
    uint32_t out = 0xFF000000u;
    for (int shift = 0; shift < 24; shift += 8) {
      const int t = static_cast<int>((v[tx.at] >> shift) & 0xFF), u = static_cast<int>((v[x1] >> shift) & 0xFF);
      out |= static_cast<uint32_t>(t + (((u - t) * tx.weight) >> 7)) << shift;
    }
    d[i] = out;
  }
}

#ifdef __SSE2__
void BlendRowsSse2(uint32_t* out, const uint32_t* r0, const uint32_t* r1, int x, int x1, int wy) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i w = _mm_set1_epi16(static_cast<short>(wy));
  auto mix = [&](__m128i t, __m128i u) {
    return _mm_add_epi16(t, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(u, t), w), 7));
  };
  for (; x + 4 <= x1; x += 4) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x));
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x));
    const __m128i lo = mix(_mm_unpacklo_epi8(t, zero), _mm_unpacklo_epi8(u, zero));
    const __m128i hi = mix(_mm_unpackhi_epi8(t, zero), _mm_unpackhi_epi8(u, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
  }
  BlendRowsScalar(out, r0, r1, x, x1, wy);
}

void BlendAcrossSse2(uint32_t* d, const uint32_t* v, const Tap* cols, int n) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  int i = 0;
  for (; i + 2 <= n; i += 2) {
    const Tap a = cols[i], b = cols[i + 1];
    // Each half: the left and right neighbours of one destination pixel.
    const __m128i pa = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + a.at)), zero);
    const __m128i pb = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(v + b.at)), zero);
    const __m128i left = _mm_unpacklo_epi64(pa, pb), right = _mm_unpackhi_epi64(pa, pb);
    const __m128i wx = _mm_unpacklo_epi64(_mm_set1_epi16(static_cast<short>(a.weight)),
                                          _mm_set1_epi16(static_cast<short>(b.weight)));
    const __m128i mixed = _mm_add_epi16(left, _mm_srai_epi16(_mm_mullo_epi16(_mm_sub_epi16(right, left), wx), 7));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(d + i), _mm_or_si128(_mm_packus_epi16(mixed, zero), opaque));
  }
  BlendAcrossScalar(d, v, cols, i, n, true);
}

// The same sums through pmaddubsw: top * (128 - w) + bottom * w, shifted down
// by 7, equals top + (bottom - top) * w >> 7 to the bit (top * 128 is a whole
// multiple of 128). A weight of 128 (only where a scale ends on the last
// pixel) does not fit a signed byte: such a tap reads its right neighbour
// twice, as a tap of weight 0 reads its left one, each at 64.
struct PairWeights {
  int left, right, wl, wr;
};
PairWeights WeightsOf(const Tap& t) {
  if (t.weight == 0) return {t.at, t.at, 64, 64};
  if (t.weight >= 128) return {t.at + 1, t.at + 1, 64, 64};
  return {t.at, t.at + 1, 128 - t.weight, t.weight};
}

// Two destination pixels of a row, the same for every row: the source
// pixels they blend as a shuffle of the four source pixels from `base`, and
// the byte weights of each pair of channels. `near` when all four lie there.
struct PairGroup {
  alignas(16) uint8_t mask[16];
  alignas(16) int8_t weight[16];
  int base;
  bool near;
};

void PreparePairs(std::vector<PairGroup>& pairs, const Tap* cols, int n, int sw) {
  pairs.resize(static_cast<size_t>(n / 2));
  for (size_t g = 0; g < pairs.size(); ++g) {
    PairGroup& q = pairs[g];
    const PairWeights a = WeightsOf(cols[2 * g]), b = WeightsOf(cols[2 * g + 1]);
    q.base = std::min(a.left, sw - 4);
    q.near = sw >= 4 && q.base >= 0 && std::max(a.right, b.right) < q.base + 4;
    for (int k = 0; k < 2; ++k) {
      const PairWeights& p = k == 0 ? a : b;
      for (int c = 0; c < 4; ++c) {
        q.mask[8 * k + 2 * c] = static_cast<uint8_t>(q.near ? 4 * (p.left - q.base) + c : 0);
        q.mask[8 * k + 2 * c + 1] = static_cast<uint8_t>(q.near ? 4 * (p.right - q.base) + c : 0);
        q.weight[8 * k + 2 * c] = static_cast<int8_t>(p.wl);
        q.weight[8 * k + 2 * c + 1] = static_cast<int8_t>(p.wr);
      }
    }
  }
}

// Eight destination pixels for the 256-bit form: pairs 0 and 2 in the lanes
// of one register, 1 and 3 in the other, so that packing the two puts the
// pixels in order.
struct QuadGroup {
  alignas(32) uint8_t mask[2][32];
  alignas(32) int8_t weight[2][32];
  int base[4];
  bool near;
};

void PrepareQuads(std::vector<QuadGroup>& quads, const std::vector<PairGroup>& pairs) {
  quads.resize(pairs.size() / 4);
  for (size_t g = 0; g < quads.size(); ++g) {
    QuadGroup& q = quads[g];
    q.near = true;
    for (int k = 0; k < 4; ++k) {
      const PairGroup& p = pairs[4 * g + k];
      q.near = q.near && p.near;
      q.base[k] = p.base;
      const int reg = k % 2, lane = k / 2;
      std::copy_n(p.mask, 16, q.mask[reg] + 16 * lane);
      std::copy_n(p.weight, 16, q.weight[reg] + 16 * lane);
    }
  }
}

__attribute__((target("ssse3"))) void BlendRowsSsse3(uint32_t* out, const uint32_t* r0, const uint32_t* r1,
                                                     int x, int x1, int wy) {
  if (wy >= 128) {
    std::copy(r1 + x, r1 + x1, out + x);
    return;
  }
  const __m128i w = _mm_set1_epi16(static_cast<short>(wy << 8 | (128 - wy)));
  for (; x + 4 <= x1; x += 4) {
    const __m128i t = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x));
    const __m128i u = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x));
    const __m128i lo = _mm_srli_epi16(_mm_maddubs_epi16(_mm_unpacklo_epi8(t, u), w), 7);
    const __m128i hi = _mm_srli_epi16(_mm_maddubs_epi16(_mm_unpackhi_epi8(t, u), w), 7);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
  }
  BlendRowsScalar(out, r0, r1, x, x1, wy);
}

// Two destination pixels as 16-bit channels.
__attribute__((target("ssse3"))) inline __m128i PairSsse3(const uint32_t* v, const PairGroup& g) {
  const __m128i src = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + g.base));
  const __m128i both = _mm_shuffle_epi8(src, _mm_load_si128(reinterpret_cast<const __m128i*>(g.mask)));
  return _mm_srli_epi16(_mm_maddubs_epi16(both, _mm_load_si128(reinterpret_cast<const __m128i*>(g.weight))), 7);
}

// The pairs cover the last partial block of four too (see ScaleRows): its
// pixels are drawn into a spare block and the row's share copied.
__attribute__((target("ssse3"))) void BlendAcrossSsse3(uint32_t* d, const uint32_t* v, const Tap* cols,
                                                       const void* groups, int n) {
  const auto* pairs = static_cast<const PairGroup*>(groups);
  const __m128i opaque = _mm_set1_epi32(static_cast<int>(0xFF000000u));
  for (int i = 0; i < n; i += 4) {
    const PairGroup& a = pairs[i / 2];
    const PairGroup& b = pairs[i / 2 + 1];
    const int count = std::min(4, n - i);
    if (!a.near || !b.near) {
      BlendAcrossScalar(d, v, cols, i, i + count, true);
      continue;
    }
    const __m128i four = _mm_or_si128(_mm_packus_epi16(PairSsse3(v, a), PairSsse3(v, b)), opaque);
    if (count == 4) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i), four);
    } else {
      alignas(16) uint32_t spare[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(spare), four);
      std::memcpy(d + i, spare, static_cast<size_t>(count) * 4);
    }
  }
}

__attribute__((target("avx2"))) void BlendRowsAvx2(uint32_t* out, const uint32_t* r0, const uint32_t* r1,
                                                   int x, int x1, int wy) {
  if (wy >= 128) {
    std::copy(r1 + x, r1 + x1, out + x);
    return;
  }
  const __m256i w = _mm256_set1_epi16(static_cast<short>(wy << 8 | (128 - wy)));
  for (; x + 8 <= x1; x += 8) {
    const __m256i t = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + x));
    const __m256i u = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + x));
    const __m256i lo = _mm256_srli_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(t, u), w), 7);
    const __m256i hi = _mm256_srli_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(t, u), w), 7);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(lo, hi));
  }
  BlendRowsSsse3(out, r0, r1, x, x1, wy);
}

// Four destination pixels (pairs k and k + 2) as 16-bit channels.
__attribute__((target("avx2"))) inline __m256i QuadAvx2(const uint32_t* v, const QuadGroup& g, int k) {
  const __m256i src = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(v + g.base[k]))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + g.base[k + 2])), 1);
  const __m256i both = _mm256_shuffle_epi8(src, _mm256_load_si256(reinterpret_cast<const __m256i*>(g.mask[k])));
  return _mm256_srli_epi16(
      _mm256_maddubs_epi16(both, _mm256_load_si256(reinterpret_cast<const __m256i*>(g.weight[k]))), 7);
}

__attribute__((target("avx2"))) void BlendAcrossAvx2(uint32_t* d, const uint32_t* v, const Tap* cols,
                                                     const void* groups, int n) {
  const auto* quads = static_cast<const QuadGroup*>(groups);
  const __m256i opaque = _mm256_set1_epi32(static_cast<int>(0xFF000000u));
  for (int i = 0; i < n; i += 8) {
    const QuadGroup& g = quads[i / 8];
    const int count = std::min(8, n - i);
    if (!g.near) {
      BlendAcrossScalar(d, v, cols, i, i + count, true);
      continue;
    }
    const __m256i eight = _mm256_or_si256(_mm256_packus_epi16(QuadAvx2(v, g, 0), QuadAvx2(v, g, 1)), opaque);
    if (count == 8) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + i), eight);
    } else {
      alignas(32) uint32_t spare[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(spare), eight);
      std::memcpy(d + i, spare, static_cast<size_t>(count) * 4);
    }
  }
}

// Sixteen destination pixels for the 512-bit form, read from one window of
// sixteen source pixels from `base` (`near` when all their sources lie
// there, as when enlarging): a byte permute puts each pixel's left and right
// channel bytes side by side, pixels 0-1 of each 128-bit lane in the first
// register and 2-3 in the second, so that packing the two puts them in order.
struct HexGroup {
  alignas(64) uint8_t index[2][64];
  alignas(64) int8_t weight[2][64];
  int base;
  bool near;
};

void PrepareHexes(std::vector<HexGroup>& hexes, const Tap* cols, int n, int sw) {
  hexes.resize(static_cast<size_t>(n / 16));
  for (size_t g = 0; g < hexes.size(); ++g) {
    HexGroup& q = hexes[g];
    PairWeights p[16];
    int left = sw, right = 0;
    for (int k = 0; k < 16; ++k) {
      p[k] = WeightsOf(cols[g * 16 + k]);
      left = std::min(left, p[k].left);
      right = std::max(right, p[k].right);
    }
    q.base = std::min(left, sw - 16);
    q.near = sw >= 16 && q.base >= 0 && right < q.base + 16;
    for (int k = 0; k < 16; ++k) {
      const int lane = k / 4, slot = k % 4, reg = slot / 2, at = 16 * lane + 8 * (slot % 2);
      for (int c = 0; c < 4; ++c) {
        q.index[reg][at + 2 * c] = static_cast<uint8_t>(q.near ? 4 * (p[k].left - q.base) + c : 0);
        q.index[reg][at + 2 * c + 1] = static_cast<uint8_t>(q.near ? 4 * (p[k].right - q.base) + c : 0);
        q.weight[reg][at + 2 * c] = static_cast<int8_t>(p[k].wl);
        q.weight[reg][at + 2 * c + 1] = static_cast<int8_t>(p[k].wr);
      }
    }
  }
}

struct WideGroups {
  const QuadGroup* quads;
  const HexGroup* hexes;
};

// Groups that are not near go through the 256-bit form.
__attribute__((target("avx2,avx512f,avx512bw,avx512vbmi"))) void BlendAcrossAvx512(uint32_t* d, const uint32_t* v,
                                                                                const Tap* cols, const void* groups,
                                                                                int n) {
  const auto* wide = static_cast<const WideGroups*>(groups);
  const __m512i opaque = _mm512_set1_epi32(static_cast<int>(0xFF000000u));
  for (int i = 0; i < n; i += 16) {
    const HexGroup& g = wide->hexes[i / 16];
    const int count = std::min(16, n - i);
    if (!g.near) {
      BlendAcrossAvx2(d + i, v, cols + i, wide->quads + i / 8, count);
      continue;
    }
    // The zero-masked permute (all lanes kept): the plain one trips GCC 12's
    // maybe-uninitialized warning.
    const __m512i src = _mm512_loadu_si512(v + g.base);
    const __mmask64 all = ~static_cast<__mmask64>(0);
    const __m512i lo = _mm512_srli_epi16(
        _mm512_maddubs_epi16(_mm512_maskz_permutexvar_epi8(all, _mm512_load_si512(g.index[0]), src), _mm512_load_si512(g.weight[0])),
        7);
    const __m512i hi = _mm512_srli_epi16(
        _mm512_maddubs_epi16(_mm512_maskz_permutexvar_epi8(all, _mm512_load_si512(g.index[1]), src), _mm512_load_si512(g.weight[1])),
        7);
    const __m512i sixteen = _mm512_or_si512(_mm512_packus_epi16(lo, hi), opaque);
    if (count == 16) _mm512_storeu_si512(d + i, sixteen);
    else _mm512_mask_storeu_epi32(d + i, static_cast<__mmask16>((1u << count) - 1), sixteen);
  }
}
#endif

// What the horizontal kernel reads besides the columns.
enum class Groups { kNone, kPairs, kQuads, kHexes };

struct ScaleKernels {
  void (*rows)(uint32_t*, const uint32_t*, const uint32_t*, int, int, int);
  void (*across)(uint32_t*, const uint32_t*, const Tap*, const void*, int);
  Groups groups;
};

void BlendAcrossScalarPairs(uint32_t* d, const uint32_t* v, const Tap* cols, const void*, int n) {
  BlendAcrossScalar(d, v, cols, 0, n, true);
}

#ifdef __SSE2__
void BlendAcrossSse2Kernel(uint32_t* d, const uint32_t* v, const Tap* cols, const void*, int n) {
  BlendAcrossSse2(d, v, cols, n);
}
#endif

constexpr ScaleKernels kScalarKernels{BlendRowsScalar, BlendAcrossScalarPairs, Groups::kNone};
#ifdef __SSE2__
constexpr ScaleKernels kSse2Kernels{BlendRowsSse2, BlendAcrossSse2Kernel, Groups::kNone};
constexpr ScaleKernels kSsse3Kernels{BlendRowsSsse3, BlendAcrossSsse3, Groups::kPairs};
constexpr ScaleKernels kAvx2Kernels{BlendRowsAvx2, BlendAcrossAvx2, Groups::kQuads};
constexpr ScaleKernels kAvx512Kernels{BlendRowsAvx2, BlendAcrossAvx512, Groups::kHexes};
#endif

const ScaleKernels* KernelsOf(ScaleKernel kernel) {
#ifdef __SSE2__
  const bool avx2 = __builtin_cpu_supports("avx2"), ssse3 = __builtin_cpu_supports("ssse3");
  const bool avx512 = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vbmi");
  switch (kernel) {
    case ScaleKernel::kAuto:
      return avx512 ? &kAvx512Kernels : avx2 ? &kAvx2Kernels : ssse3 ? &kSsse3Kernels : &kSse2Kernels;
    case ScaleKernel::kAvx512: return avx512 ? &kAvx512Kernels : nullptr;
    case ScaleKernel::kScalar: return &kScalarKernels;
    case ScaleKernel::kSse2: return &kSse2Kernels;
    case ScaleKernel::kAvx2: return avx2 ? &kAvx2Kernels : nullptr;
    case ScaleKernel::kSsse3: return ssse3 ? &kSsse3Kernels : nullptr;
  }
  return nullptr;
#else
  return kernel == ScaleKernel::kAuto || kernel == ScaleKernel::kScalar ? &kScalarKernels : nullptr;
#endif
}

std::atomic<const ScaleKernels*> g_kernels{nullptr};

const ScaleKernels& Kernels() {
  const ScaleKernels* k = g_kernels.load(std::memory_order_relaxed);
  if (!k) {
    k = KernelsOf(ScaleKernel::kAuto);
    g_kernels.store(k, std::memory_order_relaxed);
  }
  return *k;
}

}  // namespace

#ifdef __SSE2__
__attribute__((target("prfchw"))) void PrefetchForWrite(const void* p, size_t bytes) {
  if (bytes == 0) return;
  const auto* at = static_cast<const char*>(p);
  for (size_t o = 0; o < bytes; o += 64) __builtin_prefetch(at + o, 1, 3);
  __builtin_prefetch(at + bytes - 1, 1, 3);
}
#else
void PrefetchForWrite(const void*, size_t) {}
#endif

bool SetScaleKernel(ScaleKernel kernel) {
  const ScaleKernels* k = KernelsOf(kernel);
  if (!k) return false;
  g_kernels.store(k, std::memory_order_relaxed);
  return true;
}

namespace {

// The bilinear scale of an sw x sh source into dstRect of dst, the source's
// row r given by rowAt(r) (its first pixel); rows are asked for in rising order.
template <typename RowAt>
void ScaleRows(QImage& dst, const QRect& dstRect, int sw, int sh, RowAt&& rowAt) {
  const QRect to = dstRect.intersected(dst.rect());
  if (to.isEmpty()) return;
  const int dw = dstRect.width(), dh = dstRect.height();
  thread_local std::vector<Tap> cols, rows;
  // The columns (and their groups) of the last scale on this thread are
  // taken again when the widths and the visible part are the same.
  thread_local std::array<int, 5> colsMadeFor{};
  const std::array<int, 5> colsFor{dw, sw, to.left() - dstRect.left(), to.right() + 1 - dstRect.left(), 0};
  const ScaleKernels& k = Kernels();
  std::array<int, 5> colsKey = colsFor;
  colsKey[4] = static_cast<int>(k.groups) + 1;
  const void* groups = nullptr;
#ifdef __SSE2__
  thread_local std::vector<PairGroup> pairs;
  thread_local std::vector<QuadGroup> quads;
  thread_local std::vector<HexGroup> hexes;
  thread_local std::vector<Tap> padded;
  if (colsKey != colsMadeFor) {
    MakeScaleTaps(cols, dw, sw, colsFor[2], colsFor[3]);
    if (k.groups != Groups::kNone) {
      // Groups for the last partial block as well, its taps past the row
      // repeating the last one (they read inside the source all the same).
      const size_t block = k.groups == Groups::kHexes ? 16 : k.groups == Groups::kQuads ? 8 : 4;
      padded.assign(cols.begin(), cols.end());
      padded.resize((cols.size() + block - 1) / block * block, cols.back());
      PreparePairs(pairs, padded.data(), static_cast<int>(padded.size()), sw);
    }
    if (k.groups == Groups::kQuads || k.groups == Groups::kHexes) PrepareQuads(quads, pairs);
    if (k.groups == Groups::kHexes) PrepareHexes(hexes, padded.data(), static_cast<int>(padded.size()), sw);
    colsMadeFor = colsKey;
  }
  thread_local WideGroups wide;
  wide = {quads.data(), hexes.data()};
  groups = k.groups == Groups::kHexes  ? static_cast<const void*>(&wide)
           : k.groups == Groups::kQuads ? static_cast<const void*>(quads.data())
                                        : pairs.data();
#else
  if (colsKey != colsMadeFor) {
    MakeScaleTaps(cols, dw, sw, colsFor[2], colsFor[3]);
    colsMadeFor = colsKey;
  }
#endif
  MakeScaleTaps(rows, dh, sh, to.top() - dstRect.top(), to.bottom() + 1 - dstRect.top());
  const int n = to.width();
  // Source columns the visible part reads: the rows are blended over those only.
  const int c0 = cols.front().at, c1 = std::min(cols.back().at + 2, sw);
  thread_local std::vector<uint32_t> blended;
  blended.resize(static_cast<size_t>(sw) + 1);
  int blendedRow = -1, blendedWeight = -1;
  uchar* const bits = dst.bits();
  const qsizetype bytesPerLine = dst.bytesPerLine();
  for (int j = 0; j < to.height(); ++j) {
    const Tap ty = rows[static_cast<size_t>(j)];
    const uint32_t* v = nullptr;
    if (ty.weight != 0 && sh > 1) {
      // Vertical first, over whole rows.
      if (ty.at != blendedRow || ty.weight != blendedWeight) {
        const uint32_t* r0 = rowAt(ty.at);
        const uint32_t* r1 = rowAt(ty.at + 1);
        k.rows(blended.data(), r0, r1, c0, c1, ty.weight);
        blendedRow = ty.at;
        blendedWeight = ty.weight;
      }
      v = blended.data();
    } else {
      v = rowAt(ty.at);
    }
    // Then across.
    auto* d = reinterpret_cast<uint32_t*>(bits + (to.top() + j) * bytesPerLine) + to.left();
    if (j + 1 < to.height()) PrefetchForWrite(d + bytesPerLine / 4, static_cast<size_t>(n) * 4);
    if (sw > 1) k.across(d, v, cols.data(), groups, n);
    else BlendAcrossScalar(d, v, cols.data(), 0, n, false);
  }
}

}  // namespace

void ScaleSmooth(QImage& dst, const QRect& dstRect, const QImage& source, const QRect& srcRect) {
  if (dst.isNull() || source.isNull() || dstRect.isEmpty()) return;
  const QImage src = AsRgb32(source);
  const QRect from = srcRect.intersected(src.rect());
  if (from.isEmpty()) return;
  if (from.size() == dstRect.size() && from == srcRect) {
    BitBlt(dst, dstRect.x(), dstRect.y(), dstRect.width(), dstRect.height(), src, from.x(), from.y());
    return;
  }
  const uchar* srcBits = src.constBits() + from.y() * src.bytesPerLine() + from.x() * 4;
  const qsizetype srcLine = src.bytesPerLine();
  ScaleRows(dst, dstRect, from.width(), from.height(),
            [&](int r) { return reinterpret_cast<const uint32_t*>(srcBits + r * srcLine); });
}

void ScaleSmoothRows(QImage& dst, const QRect& dstRect, int sw, int sh, RowSource row, void* context) {
  if (dst.isNull() || dstRect.isEmpty() || sw <= 0 || sh <= 0 || !row) return;
  ScaleRows(dst, dstRect, sw, sh, [row, context](int r) { return row(context, r); });
}

void DrawScaled(QImage& dst, const QRect& dstRect, const QImage& source, const QRect& srcRect,
                const DrawOptions& options) {
  if (dst.isNull() || source.isNull() || dstRect.isEmpty() || srcRect.isEmpty()) return;
  const int alpha = std::clamp(options.alpha, 0, 255);
  if (alpha == 0) return;
  if (!options.colorKeyOn && alpha == 255 && dstRect.size() == srcRect.size()) {
    BitBlt(dst, dstRect.x(), dstRect.y(), dstRect.width(), dstRect.height(), source, srcRect.x(),
           srcRect.y());
    return;
  }
  QImage src = AsRgb32(source);
  if (options.colorKeyOn) {
    // The colour key becomes a mask: key pixels get alpha 0. The mask picture
    // is kept per thread, so a pass allocates nothing.
    const QRect part = srcRect.intersected(src.rect());
    thread_local QImage masked;
    if (masked.size() != src.size()) masked = QImage(src.size(), QImage::Format_ARGB32);
    if (part != masked.rect()) masked.fill(0);
    const uint32_t k = ToQRgb(options.colorKey) & 0xFFFFFF;
    const QImage& from = src;  // read without detaching a shared picture
    for (int j = part.top(); j <= part.bottom(); ++j) {
      const uint32_t* s = Row(from, j);
      uint32_t* m = Row(masked, j);
      for (int i = part.left(); i <= part.right(); ++i)
        m[i] = (s[i] & 0xFFFFFF) == k ? 0u : (s[i] | 0xFF000000u);
    }
    QPainter p(&dst);
    p.setRenderHint(QPainter::SmoothPixmapTransform, true);
    p.setOpacity(alpha / 255.0);
    p.drawImage(QRectF(dstRect), masked, QRectF(srcRect));
    return;
  }
  QPainter p(&dst);
  p.setRenderHint(QPainter::SmoothPixmapTransform, true);
  p.setOpacity(alpha / 255.0);
  p.drawImage(QRectF(dstRect), src, QRectF(srcRect));
}

}  // namespace orva::blit
