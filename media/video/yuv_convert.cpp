#include "media/video/yuv_convert.h"

#include <utility>
#include <vector>

#include "media/render/blit.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVA_YUV_X86 1
#endif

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

// The products of the tables, formed directly: luma[y] = y * 76309 - 1220944,
// blue-from-U[u] = u * 132201 - 16921728, green = (u - 128) * 25675 + (v - 128)
// * 53279, red-from-V[v] = v * 104597 - 13388416; all within 32 bits.
constexpr int32_t kLumaMul = 76309, kLumaOff = 16 * 76309;
constexpr int32_t kBuMul = 132201, kGuMul = 25675, kGvMul = 53279, kRvMul = 104597;

#ifdef ORVA_YUV_X86

inline __m128i Load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return _mm_cvtsi32_si128(v);
}

// SSE2: eight pixels of one row from eight luma and four chroma samples.
inline __m128i Mul32Sse2(__m128i a, __m128i b) {
  const __m128i even = _mm_mul_epu32(a, b);
  const __m128i odd = _mm_mul_epu32(_mm_srli_epi64(a, 32), _mm_srli_epi64(b, 32));
  return _mm_unpacklo_epi32(_mm_shuffle_epi32(even, _MM_SHUFFLE(0, 0, 2, 0)),
                            _mm_shuffle_epi32(odd, _MM_SHUFFLE(0, 0, 2, 0)));
}

struct ChromaSse2 {
  __m128i bu[2], g[2], rv[2];  // pixels 0-3 and 4-7
};

// The chroma terms of eight pixels from their samples as 16-bit lanes.
inline ChromaSse2 ChromaOf16Sse2(__m128i u, __m128i v) {
  const __m128i zero = _mm_setzero_si128();
  ChromaSse2 c;
  const __m128i half[2][2] = {{_mm_unpacklo_epi16(u, zero), _mm_unpackhi_epi16(u, zero)},
                              {_mm_unpacklo_epi16(v, zero), _mm_unpackhi_epi16(v, zero)}};
  for (int k = 0; k < 2; ++k) {
    const __m128i uu = half[0][k], vv = half[1][k];
    c.bu[k] = _mm_sub_epi32(Mul32Sse2(uu, _mm_set1_epi32(kBuMul)), _mm_set1_epi32(128 * kBuMul));
    c.g[k] = _mm_sub_epi32(_mm_add_epi32(Mul32Sse2(uu, _mm_set1_epi32(kGuMul)), Mul32Sse2(vv, _mm_set1_epi32(kGvMul))),
                           _mm_set1_epi32(128 * (kGuMul + kGvMul)));
    c.rv[k] = _mm_sub_epi32(Mul32Sse2(vv, _mm_set1_epi32(kRvMul)), _mm_set1_epi32(128 * kRvMul));
  }
  return c;
}

inline ChromaSse2 ChromaOfSse2(const uint8_t* pu, const uint8_t* pv) {
  const __m128i zero = _mm_setzero_si128();
  // Four samples, each for two neighbouring pixels.
  __m128i u = Load4(pu);
  __m128i v = Load4(pv);
  u = _mm_unpacklo_epi8(u, u);  // u0 u0 u1 u1 u2 u2 u3 u3
  v = _mm_unpacklo_epi8(v, v);
  return ChromaOf16Sse2(_mm_unpacklo_epi8(u, zero), _mm_unpacklo_epi8(v, zero));
}

// Eight samples, one a pixel.
inline ChromaSse2 ChromaOf8Sse2(const uint8_t* pu, const uint8_t* pv) {
  const __m128i zero = _mm_setzero_si128();
  return ChromaOf16Sse2(_mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pu)), zero),
                        _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pv)), zero));
}

inline void Put8Sse2(const uint8_t* py, const ChromaSse2& c, uint8_t* out) {
  const __m128i zero = _mm_setzero_si128();
  __m128i y = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(py));
  y = _mm_unpacklo_epi8(y, zero);
  const __m128i yy[2] = {_mm_unpacklo_epi16(y, zero), _mm_unpackhi_epi16(y, zero)};
  __m128i b[2], g[2], r[2];
  for (int k = 0; k < 2; ++k) {
    const __m128i l = _mm_sub_epi32(Mul32Sse2(yy[k], _mm_set1_epi32(kLumaMul)), _mm_set1_epi32(kLumaOff));
    b[k] = _mm_srai_epi32(_mm_add_epi32(l, c.bu[k]), 16);
    g[k] = _mm_srai_epi32(_mm_sub_epi32(l, c.g[k]), 16);
    r[k] = _mm_srai_epi32(_mm_add_epi32(l, c.rv[k]), 16);
  }
  // Saturating packs clamp to 0..255 exactly as the clip table does.
  const __m128i b8 = _mm_packus_epi16(_mm_packs_epi32(b[0], b[1]), zero);
  const __m128i g8 = _mm_packus_epi16(_mm_packs_epi32(g[0], g[1]), zero);
  const __m128i r8 = _mm_packus_epi16(_mm_packs_epi32(r[0], r[1]), zero);
  const __m128i bg = _mm_unpacklo_epi8(b8, g8);
  const __m128i ra = _mm_unpacklo_epi8(r8, _mm_set1_epi8(static_cast<char>(0xFF)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi16(bg, ra));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), _mm_unpackhi_epi16(bg, ra));
}

// Columns [0, blocks * 8) of a pair of rows (or of one row when y1 is null).
void RowsSse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* pu, const uint8_t* pv, uint8_t* o0,
              uint8_t* o1, int blocks) {
  for (int i = 0; i < blocks; ++i) {
    const ChromaSse2 c = ChromaOfSse2(pu + i * 4, pv + i * 4);
    Put8Sse2(y0 + i * 8, c, o0 + i * 32);
    if (y1) Put8Sse2(y1 + i * 8, c, o1 + i * 32);
  }
}

// AVX2: sixteen pixels a step in 16-bit lanes. With luma[y] = 65536 y + 10773 y
// - 1220944 and a chroma term C, (luma[y] + C) >> 16 = y + (10773 y + D) >> 16
// where D = C - 1220944. Split D - 1 = 65536 H + X (0 <= X < 65536) and
// 10773 y = 65536 hy + ly: the sum is y + hy + H + carry, the carry being
// bit 16 of ly + X + 1, which is bit 15 of the unsigned average of ly and X.
// The two 128-bit lanes hold pixels 0-3 and 8-11, then 4-7 and 12-15 of a
// step, so that the byte interleave at the end yields pixels 0-7 and 8-15
// without a lane crossing.
constexpr int16_t kLumaLow = kLumaMul - 65536;  // 10773

struct ChromaAvx2 {
  // H and X of each channel for 8 chroma samples, each twice (for both its pixels).
  __m256i bh, bx, gh, gx, rh, rx;
};

__attribute__((target("avx2"))) inline __m256i PairMul(int32_t forU, int32_t forV) {
  return _mm256_set1_epi32(static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(forV)) << 16) |
                                                static_cast<uint16_t>(forU)));
}

// The high and the low halves of eight 32-bit values, each twice.
__attribute__((target("avx2"))) inline void SplitAvx2(__m256i d, __m256i* h, __m256i* x) {
  const __m256i high = _mm256_setr_epi8(2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15,
                                        2, 3, 2, 3, 6, 7, 6, 7, 10, 11, 10, 11, 14, 15, 14, 15);
  const __m256i low = _mm256_setr_epi8(0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13,
                                       0, 1, 0, 1, 4, 5, 4, 5, 8, 9, 8, 9, 12, 13, 12, 13);
  *h = _mm256_shuffle_epi8(d, high);
  *x = _mm256_shuffle_epi8(d, low);
}

__attribute__((target("avx2"))) inline ChromaAvx2 ChromaOfAvx2(const uint8_t* pu, const uint8_t* pv) {
  const __m128i u8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pu));
  const __m128i v8 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pv));
  // 32-bit lanes holding u + 65536 v for samples 0, 1, 4, 5, 2, 3, 6, 7.
  const __m256i uv =
      _mm256_cvtepu8_epi16(_mm_shuffle_epi32(_mm_unpacklo_epi8(u8, v8), _MM_SHUFFLE(3, 1, 2, 0)));
  // D - 1 per channel: 132201 u = 131072 u + 1129 u (the shift drops v),
  // -53279 v = 12257 v + u - (u + 65536 v), 104597 v = 2 (u + 65536 v) - 2 u - 26475 v.
  constexpr int32_t kOff = kLumaOff + 1;
  const __m256i db = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(uv, PairMul(kBuMul - 131072, 0)),
                                                       _mm256_slli_epi32(uv, 17)),
                                      _mm256_set1_epi32(-128 * kBuMul - kOff));
  const __m256i dg = _mm256_add_epi32(_mm256_sub_epi32(_mm256_madd_epi16(uv, PairMul(1 - kGuMul, 65536 - kGvMul)), uv),
                                      _mm256_set1_epi32(128 * (kGuMul + kGvMul) - kOff));
  const __m256i dr = _mm256_add_epi32(_mm256_add_epi32(_mm256_madd_epi16(uv, PairMul(-2, kRvMul - 131072)),
                                                       _mm256_add_epi32(uv, uv)),
                                      _mm256_set1_epi32(-128 * kRvMul - kOff));
  ChromaAvx2 c;
  SplitAvx2(db, &c.bh, &c.bx);
  SplitAvx2(dg, &c.gh, &c.gx);
  SplitAvx2(dr, &c.rh, &c.rx);
  return c;
}

// y + hy + H + carry for one channel.
__attribute__((target("avx2"))) inline __m256i ChannelAvx2(__m256i base, __m256i ly, __m256i h, __m256i x) {
  const __m256i carry = _mm256_srai_epi16(_mm256_avg_epu16(ly, x), 15);  // 0 or -1
  return _mm256_sub_epi16(_mm256_add_epi16(base, h), carry);
}

__attribute__((target("avx2"))) inline void Put16Avx2(const uint8_t* py, const ChromaAvx2& c, uint8_t* out) {
  const __m256i order = _mm256_setr_epi8(0, -1, 1, -1, 2, -1, 3, -1, 8, -1, 9, -1, 10, -1, 11, -1,
                                         4, -1, 5, -1, 6, -1, 7, -1, 12, -1, 13, -1, 14, -1, 15, -1);
  const __m256i y = _mm256_shuffle_epi8(
      _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(py))), order);
  const __m256i k = _mm256_set1_epi16(kLumaLow);
  const __m256i ly = _mm256_mullo_epi16(y, k);
  const __m256i base = _mm256_add_epi16(y, _mm256_mulhi_epu16(y, k));
  const __m256i b = ChannelAvx2(base, ly, c.bh, c.bx);
  const __m256i g = ChannelAvx2(base, ly, c.gh, c.gx);
  const __m256i r = ChannelAvx2(base, ly, c.rh, c.rx);
  // Saturating packs clamp to 0..255 exactly as the clip table does.
  const __m256i br = _mm256_packus_epi16(b, r);
  const __m256i ga = _mm256_packus_epi16(g, _mm256_set1_epi16(255));
  const __m256i bg = _mm256_unpacklo_epi8(br, ga);
  const __m256i ra = _mm256_unpackhi_epi8(br, ga);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), _mm256_unpacklo_epi16(bg, ra));  // pixels 0-7
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 32), _mm256_unpackhi_epi16(bg, ra));  // 8-15
}

// Columns [0, blocks * 8): sixteen at a time; an odd last block by a step that
// overlaps the one before (writing the same bytes again), or by SSE2 when it is
// the only block.
__attribute__((target("avx2"))) void RowsAvx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* pu,
                                              const uint8_t* pv, uint8_t* o0, uint8_t* o1, int blocks) {
  if (blocks == 1) {
    RowsSse2(y0, y1, pu, pv, o0, o1, 1);
    return;
  }
  const int cols = blocks * 8;
  for (int c = 0; c < cols; c += 16) {
    const int at = std::min(c, cols - 16);
    const ChromaAvx2 ch = ChromaOfAvx2(pu + at / 2, pv + at / 2);
    Put16Avx2(y0 + at, ch, o0 + static_cast<ptrdiff_t>(at) * 4);
    if (y1) Put16Avx2(y1 + at, ch, o1 + static_cast<ptrdiff_t>(at) * 4);
  }
}

#endif

using RowsFn = void (*)(const uint8_t*, const uint8_t*, const uint8_t*, const uint8_t*, uint8_t*, uint8_t*, int);

YuvKernel BestKernel() {
#ifdef ORVA_YUV_X86
  __builtin_cpu_init();
  if (__builtin_cpu_supports("avx2")) return YuvKernel::kAvx2;
  return YuvKernel::kSse2;
#else
  return YuvKernel::kTable;
#endif
}

std::atomic<YuvKernel>& Kernel() {
  static std::atomic<YuvKernel> kernel{BestKernel()};
  return kernel;
}

RowsFn RowsOf(YuvKernel k) {
#ifdef ORVA_YUV_X86
  if (k == YuvKernel::kAvx2) return RowsAvx2;
  if (k == YuvKernel::kSse2) return RowsSse2;
#endif
  return nullptr;
}

// The 32-bit conversion with the chosen kernel for whole blocks of eight
// columns whose chroma reads stay inside the row, the tables for the rest.
void Convert32(const YuvToRgbTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v, uint8_t* out,
               int cols, int rows, int stride, ptrdiff_t pitch, int outRows) {
  const RowsFn rowsFn = RowsOf(Kernel().load(std::memory_order_relaxed));
  if (!rowsFn || !y || !u || !v || !out || cols <= 0 || rows <= 0) {
    Convert<4>(t, y, u, v, out, cols, rows, stride, pitch, outRows);
    return;
  }
  const ptrdiff_t cstride = (stride + 1) / 2;
  // A block: eight luma and four chroma samples of each row.
  const int blocks = cols / 8;
  const int done = blocks * 8;
  for (int r = 0; r < rows; r += 2) {
    const uint8_t* y0 = y + static_cast<ptrdiff_t>(r) * stride;
    const bool pair = r + 1 < rows;
    const uint8_t* pu = u + (r / 2) * cstride;
    const uint8_t* pv = v + (r / 2) * cstride;
    uint8_t* o0 = out + static_cast<ptrdiff_t>(outRows - 1 - r) * pitch;
    rowsFn(y0, pair ? y0 + stride : nullptr, pu, pv, o0, o0 - pitch, blocks);
    if (done < cols) {
      // The remaining columns of these rows, by the tables.
      uint8_t* last = (pair ? o0 - pitch : o0) + static_cast<ptrdiff_t>(done) * 4;
      Convert<4>(t, y0 + done, pu + done / 2, pv + done / 2, last, cols - done, pair ? 2 : 1, stride,
                 pitch, pair ? 2 : 1);
    }
  }
}

// out[x] = r0[x] + ((r1[x] - r0[x]) * w + half) / 128 (arithmetic shift) over
// [x, x1). Luma blends drop the remainder (half 0) as the blends of RGB
// pixels do, chroma blends round it (half 64): the colours then stay within
// a level of blending converted pixels. Rows that are the same are copied.
void BlendBytes(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int x, int x1, int w, int half) {
  if (r0 == r1 || w == 0) {
    if (x1 > x) std::memcpy(out + x, r0 + x, static_cast<size_t>(x1 - x));
    return;
  }
#ifdef ORVA_YUV_X86
  const __m128i zero = _mm_setzero_si128(), wv = _mm_set1_epi16(static_cast<short>(w));
  const __m128i hv = _mm_set1_epi16(static_cast<short>(half));
  auto mix = [&](__m128i a, __m128i b) {
    return _mm_add_epi16(a, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(b, a), wv), hv), 7));
  };
  for (; x + 16 <= x1; x += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r0 + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(r1 + x));
    const __m128i lo = mix(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero));
    const __m128i hi = mix(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), _mm_packus_epi16(lo, hi));
  }
#endif
  for (; x < x1; ++x) out[x] = static_cast<uint8_t>(r0[x] + (((r1[x] - r0[x]) * w + half) >> 7));
}

#ifdef ORVA_YUV_X86
// The same bytes, 32 at a time, through pmaddubsw: r0 * (128 - w) + r1 * w
// + half, shifted down by 7, is the sum above to the bit (r0 * 128 is a whole
// multiple of 128) and stays below 32768. A weight of 128 gives r1.
__attribute__((target("avx2"))) void BlendBytesAvx2(uint8_t* out, const uint8_t* r0, const uint8_t* r1, int x,
                                                    int x1, int w, int half) {
  if (w >= 128 && r0 != r1) {
    if (x1 > x) std::memcpy(out + x, r1 + x, static_cast<size_t>(x1 - x));
    return;
  }
  if (r0 != r1 && w != 0) {
    const __m256i wv = _mm256_set1_epi16(static_cast<short>(w << 8 | (128 - w)));
    const __m256i hv = _mm256_set1_epi16(static_cast<short>(half));
    for (; x + 32 <= x1; x += 32) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r0 + x));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(r1 + x));
      // Unpacks and the pack work within each 128-bit lane: the order is kept.
      const __m256i lo = _mm256_srli_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpacklo_epi8(a, b), wv), hv), 7);
      const __m256i hi = _mm256_srli_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(_mm256_unpackhi_epi8(a, b), wv), hv), 7);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), _mm256_packus_epi16(lo, hi));
    }
  }
  BlendBytes(out, r0, r1, x, x1, w, half);
}
#endif

inline uint8_t Mix(const uint8_t* row, int a, int b, int w, int half) {
  return static_cast<uint8_t>(row[a] + (((row[b] - row[a]) * w + half) >> 7));
}

// One pixel of a scaled row from its tap, by the tables.
inline void ScaledPixel(const YuvToRgbTables& t, const uint8_t* yr, const uint8_t* ur, const uint8_t* vr,
                        blit::ScaleTap tx, int next, uint8_t* o) {
  const int a = tx.at, b = a + next;
  Put<4>(t, o, Mix(yr, a, b, tx.weight, 0),
         ChromaOf(t, Mix(ur, a >> 1, b >> 1, tx.weight, 64), Mix(vr, a >> 1, b >> 1, tx.weight, 64)));
}

// Eight pixels of a scaled row, in two halves of four, each half read from
// one 16-byte window of each blended row: shuffle masks that put a pixel's
// left and right sample into its 16-bit lane (0x80: zero), and the weights.
struct alignas(16) ScaledGroup {
  uint8_t lumaLeft[2][16], lumaRight[2][16], chromaLeft[2][16], chromaRight[2][16];
  int16_t weight[8];
  int lumaBase[2], chromaBase[2];
  bool fits;  // every sample of the eight lies in its window
};

// The last group's pixels past the row repeat its last pixel (drawn into a
// spare block, not the row).
void PrepareScaledGroups(std::vector<ScaledGroup>& groups, std::vector<blit::ScaleTap> cols, int next) {
  groups.resize((cols.size() + 7) / 8);
  cols.resize(groups.size() * 8, cols.back());
  for (size_t g = 0; g < groups.size(); ++g) {
    ScaledGroup& q = groups[g];
    std::memset(&q, 0x80, sizeof q);
    q.fits = true;
    for (int half = 0; half < 2; ++half) {
      const blit::ScaleTap* t = cols.data() + g * 8 + half * 4;
      q.lumaBase[half] = t[0].at;
      q.chromaBase[half] = t[0].at >> 1;
      for (int k = 0; k < 4; ++k) {
        const int lane = half * 4 + k;
        const int a = t[k].at, b = a + next;
        const int la = a - q.lumaBase[half], lb = b - q.lumaBase[half];
        const int ca = (a >> 1) - q.chromaBase[half], cb = (b >> 1) - q.chromaBase[half];
        if (lb > 15 || cb > 15) q.fits = false;
        q.lumaLeft[half][2 * lane] = static_cast<uint8_t>(la & 15);
        q.lumaRight[half][2 * lane] = static_cast<uint8_t>(lb & 15);
        q.chromaLeft[half][2 * lane] = static_cast<uint8_t>(ca & 15);
        q.chromaRight[half][2 * lane] = static_cast<uint8_t>(cb & 15);
        q.weight[lane] = static_cast<int16_t>(t[k].weight);
      }
    }
  }
}

#ifdef ORVA_YUV_X86
// The samples of a group's eight pixels from a blended row, as 16-bit lanes.
__attribute__((target("ssse3"))) inline __m128i GroupSamples(const uint8_t* row, const int base[2],
                                                             const uint8_t (*left)[16], const uint8_t (*right)[16],
                                                             __m128i w, __m128i half) {
  const __m128i w0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[0]));
  const __m128i w1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[1]));
  const __m128i l = _mm_or_si128(_mm_shuffle_epi8(w0, _mm_load_si128(reinterpret_cast<const __m128i*>(left[0]))),
                                 _mm_shuffle_epi8(w1, _mm_load_si128(reinterpret_cast<const __m128i*>(left[1]))));
  const __m128i r = _mm_or_si128(_mm_shuffle_epi8(w0, _mm_load_si128(reinterpret_cast<const __m128i*>(right[0]))),
                                 _mm_shuffle_epi8(w1, _mm_load_si128(reinterpret_cast<const __m128i*>(right[1]))));
  return _mm_add_epi16(l, _mm_srai_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_sub_epi16(r, l), w), half), 7));
}

// BT.601 in 13-bit fixed point through pmaddwd: the tables' 16.16 products
// divided by 8, so each value lies within a level of the tables' own.
constexpr int16_t kY13 = 9539, kBu13 = 16525, kRv13 = 13075, kGu13 = 3209, kGv13 = 6660;

// The constants of the conversion below, as 16-bit pairs for pmaddwd.
struct ScaledConstants {
  int32_t yb, yr, yg, vg;
};
constexpr ScaledConstants kScaled{
    static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(kBu13)) << 16) | static_cast<uint16_t>(kY13)),
    static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(kRv13)) << 16) | static_cast<uint16_t>(kY13)),
    static_cast<int32_t>((static_cast<uint32_t>(static_cast<uint16_t>(-kGu13)) << 16) | static_cast<uint16_t>(kY13)),
    static_cast<int32_t>(static_cast<uint16_t>(-kGv13))};

// Eight pixels from their samples (luma less 16, chroma less 128, as 16-bit
// lanes) into 32 bytes.
__attribute__((target("ssse3"))) inline void PutScaled8(__m128i yy, __m128i uu, __m128i vv, uint8_t* o) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i yb = _mm_set1_epi32(kScaled.yb), yr13 = _mm_set1_epi32(kScaled.yr);
  const __m128i yg = _mm_set1_epi32(kScaled.yg), vg = _mm_set1_epi32(kScaled.vg);
  __m128i ch[3];  // blue, green, red as 16-bit lanes
  const __m128i yuLo = _mm_unpacklo_epi16(yy, uu), yuHi = _mm_unpackhi_epi16(yy, uu);
  const __m128i yvLo = _mm_unpacklo_epi16(yy, vv), yvHi = _mm_unpackhi_epi16(yy, vv);
  const __m128i vLo = _mm_unpacklo_epi16(vv, zero), vHi = _mm_unpackhi_epi16(vv, zero);
  ch[0] = _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(yuLo, yb), 13), _mm_srai_epi32(_mm_madd_epi16(yuHi, yb), 13));
  ch[1] = _mm_packs_epi32(_mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yuLo, yg), _mm_madd_epi16(vLo, vg)), 13),
                          _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(yuHi, yg), _mm_madd_epi16(vHi, vg)), 13));
  ch[2] = _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(yvLo, yr13), 13), _mm_srai_epi32(_mm_madd_epi16(yvHi, yr13), 13));
  // Saturating packs clamp to 0..255.
  const __m128i b8 = _mm_packus_epi16(ch[0], zero), g8 = _mm_packus_epi16(ch[1], zero);
  const __m128i r8 = _mm_packus_epi16(ch[2], zero);
  const __m128i bg = _mm_unpacklo_epi8(b8, g8);
  const __m128i ra = _mm_unpacklo_epi8(r8, _mm_set1_epi8(static_cast<char>(0xFF)));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm_unpacklo_epi16(bg, ra));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm_unpackhi_epi16(bg, ra));
}

// Group g of a row of `width` pixels.
__attribute__((target("ssse3"))) inline void ScaledGroupSsse3(const uint8_t* yr, const uint8_t* ur,
                                                              const uint8_t* vr, const ScaledGroup* groups, size_t g,
                                                              int width, uint8_t* out, const YuvToRgbTables& t,
                                                              const blit::ScaleTap* cols, int next) {
  const ScaledGroup& q = groups[g];
  const int n = std::min(8, width - static_cast<int>(g) * 8);
  if (!q.fits) {
    for (int k = 0; k < n; ++k) ScaledPixel(t, yr, ur, vr, cols[g * 8 + k], next, out + g * 32 + k * 4);
    return;
  }
  const __m128i zero = _mm_setzero_si128();
  const __m128i y16 = _mm_set1_epi16(16), c128 = _mm_set1_epi16(128), h64 = _mm_set1_epi16(64);
  const __m128i w = _mm_load_si128(reinterpret_cast<const __m128i*>(q.weight));
  const __m128i yy = _mm_sub_epi16(GroupSamples(yr, q.lumaBase, q.lumaLeft, q.lumaRight, w, zero), y16);
  const __m128i uu = _mm_sub_epi16(GroupSamples(ur, q.chromaBase, q.chromaLeft, q.chromaRight, w, h64), c128);
  const __m128i vv = _mm_sub_epi16(GroupSamples(vr, q.chromaBase, q.chromaLeft, q.chromaRight, w, h64), c128);
  if (n == 8) {
    PutScaled8(yy, uu, vv, out + g * 32);
    return;
  }
  alignas(16) uint8_t spare[32];
  PutScaled8(yy, uu, vv, spare);
  std::memcpy(out + g * 32, spare, static_cast<size_t>(n) * 4);
}

// `width` pixels of a row.
__attribute__((target("ssse3"))) void ScaledRowSsse3(const uint8_t* yr, const uint8_t* ur, const uint8_t* vr,
                                                     const ScaledGroup* groups, size_t count, int width, uint8_t* out,
                                                     const YuvToRgbTables& t, const blit::ScaleTap* cols,
                                                     int next) {
  for (size_t g = 0; g < count; ++g) ScaledGroupSsse3(yr, ur, vr, groups, g, width, out, t, cols, next);
}

// Sixteen pixels of a scaled row: each 128-bit lane holds eight of them, read
// from one 16-byte window of each blended row (which holds every sample of
// the eight when the picture is reduced by less than about 15 / 8). A
// pixel's left and right samples are shuffled next to each other and summed
// by pmaddubsw with the weights 128 - w and w: left * 128 + (right - left) * w,
// so that adding the half and shifting down by 7 gives GroupSamples' value
// to the bit. Weights 0 and 128 (which a signed byte cannot hold) read one
// sample twice at 64 each.
struct alignas(32) WideGroup {
  uint8_t luma[32], chroma[32];
  int8_t weight[32];
  int lumaBase[2], chromaBase[2];
  bool fits;
};

// For the sixteen-pixel blocks of the row, from its taps; the last block's
// pixels past the row repeat its last pixel (drawn into a spare block).
void PrepareWideGroups(std::vector<WideGroup>& wide, const std::vector<blit::ScaleTap>& cols, int width, int next) {
  wide.resize(static_cast<size_t>((width + 15) / 16));
  for (size_t g = 0; g < wide.size(); ++g) {
    WideGroup& q = wide[g];
    std::memset(&q, 0x80, sizeof q);
    q.fits = true;
    for (int lane = 0; lane < 2; ++lane) {
      const auto tap = [&](int k) { return cols[std::min(g * 16 + lane * 8 + k, static_cast<size_t>(width - 1))]; };
      q.lumaBase[lane] = tap(0).at;
      q.chromaBase[lane] = tap(0).at >> 1;
      for (int k = 0; k < 8; ++k) {
        const blit::ScaleTap t = tap(k);
        int a = t.at, b = a + next, wl = 128 - t.weight, wr = t.weight;
        if (wr == 0 || wl == 0) {
          a = b = wr == 0 ? a : b;
          wl = wr = 64;
        }
        const int la = a - q.lumaBase[lane], lb = b - q.lumaBase[lane];
        const int ca = (a >> 1) - q.chromaBase[lane], cb = (b >> 1) - q.chromaBase[lane];
        if (lb > 15 || cb > 15) q.fits = false;
        const int at = lane * 16 + 2 * k;
        q.luma[at] = static_cast<uint8_t>(la & 15);
        q.luma[at + 1] = static_cast<uint8_t>(lb & 15);
        q.chroma[at] = static_cast<uint8_t>(ca & 15);
        q.chroma[at + 1] = static_cast<uint8_t>(cb & 15);
        q.weight[at] = static_cast<int8_t>(wl);
        q.weight[at + 1] = static_cast<int8_t>(wr);
      }
    }
  }
}

// The samples of a wide group's sixteen pixels from a blended row, as 16-bit lanes.
__attribute__((target("avx2"))) inline __m256i WideSamples(const uint8_t* row, const int base[2], const uint8_t* pairs,
                                                          __m256i w, __m256i half) {
  const __m256i win = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[0]))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + base[1])), 1);
  const __m256i both = _mm256_shuffle_epi8(win, _mm256_load_si256(reinterpret_cast<const __m256i*>(pairs)));
  return _mm256_srli_epi16(_mm256_add_epi16(_mm256_maddubs_epi16(both, w), half), 7);
}

// `width` pixels of a row, sixteen a step where their samples fit, the
// groups of eight otherwise: the same pixels as ScaledRowSsse3.
__attribute__((target("avx2"))) void ScaledRowAvx2(const uint8_t* yr, const uint8_t* ur, const uint8_t* vr,
                                                   const WideGroup* wide, size_t wideCount, const ScaledGroup* groups,
                                                   size_t count, int width, uint8_t* out, const YuvToRgbTables& t,
                                                   const blit::ScaleTap* cols, int next) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i yb = _mm256_set1_epi32(kScaled.yb), yr13 = _mm256_set1_epi32(kScaled.yr);
  const __m256i yg = _mm256_set1_epi32(kScaled.yg), vg = _mm256_set1_epi32(kScaled.vg);
  const __m256i y16 = _mm256_set1_epi16(16), c128 = _mm256_set1_epi16(128), h64 = _mm256_set1_epi16(64);
  const __m256i alpha = _mm256_set1_epi16(255);
  for (size_t g = 0; g < wideCount; ++g) {
    const WideGroup& q = wide[g];
    const int n = std::min(16, width - static_cast<int>(g) * 16);
    if (!q.fits) {
      for (size_t h = 2 * g; h < std::min(2 * g + 2, count); ++h)
        ScaledGroupSsse3(yr, ur, vr, groups, h, width, out, t, cols, next);
      continue;
    }
    const __m256i w = _mm256_load_si256(reinterpret_cast<const __m256i*>(q.weight));
    const __m256i yy = _mm256_sub_epi16(WideSamples(yr, q.lumaBase, q.luma, w, zero), y16);
    const __m256i uu = _mm256_sub_epi16(WideSamples(ur, q.chromaBase, q.chroma, w, h64), c128);
    const __m256i vv = _mm256_sub_epi16(WideSamples(vr, q.chromaBase, q.chroma, w, h64), c128);
    const __m256i yuLo = _mm256_unpacklo_epi16(yy, uu), yuHi = _mm256_unpackhi_epi16(yy, uu);
    const __m256i yvLo = _mm256_unpacklo_epi16(yy, vv), yvHi = _mm256_unpackhi_epi16(yy, vv);
    const __m256i vLo = _mm256_unpacklo_epi16(vv, zero), vHi = _mm256_unpackhi_epi16(vv, zero);
    const __m256i b = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(yuLo, yb), 13),
                                         _mm256_srai_epi32(_mm256_madd_epi16(yuHi, yb), 13));
    const __m256i gr = _mm256_packs_epi32(
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yuLo, yg), _mm256_madd_epi16(vLo, vg)), 13),
        _mm256_srai_epi32(_mm256_add_epi32(_mm256_madd_epi16(yuHi, yg), _mm256_madd_epi16(vHi, vg)), 13));
    const __m256i r = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(yvLo, yr13), 13),
                                         _mm256_srai_epi32(_mm256_madd_epi16(yvHi, yr13), 13));
    // Within each lane: blue and red bytes, green and 255 bytes, then pixels.
    const __m256i br = _mm256_packus_epi16(b, r), ga = _mm256_packus_epi16(gr, alpha);
    const __m256i bg = _mm256_unpacklo_epi8(br, ga), ra = _mm256_unpackhi_epi8(br, ga);
    // Pixels 0-3 and 8-11, then 4-7 and 12-15: stored a lane at a time.
    const __m256i lo = _mm256_unpacklo_epi16(bg, ra), hi = _mm256_unpackhi_epi16(bg, ra);
    alignas(16) uint8_t spare[64];
    uint8_t* o = n == 16 ? out + g * 64 : spare;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o), _mm256_castsi256_si128(lo));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 16), _mm256_castsi256_si128(hi));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 32), _mm256_extracti128_si256(lo, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(o + 48), _mm256_extracti128_si256(hi, 1));
    if (n < 16) std::memcpy(out + g * 64, spare, static_cast<size_t>(n) * 4);
  }
}
#endif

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
  Convert32(t, y, u, v, out, cols, rows, stride, pitch, targetHeight);
}

void ConvertYuvToRgb32TopDown(const YuvToRgbTables& t, const uint8_t* y, const uint8_t* u,
                              const uint8_t* v, uint8_t* out, int width, int height, int stride,
                              int pitch) {
  if (stride <= 0) stride = width;
  if (pitch < width * 4 || !out || height <= 0) return;
  // Bottom-up from the last row with a negative pitch is top-down.
  Convert32(t, y, u, v, out + static_cast<ptrdiff_t>(height - 1) * pitch, width, height, stride,
            -static_cast<ptrdiff_t>(pitch), height);
}

void ConvertYuvToRgb32Scaled(const YuvToRgbTables& t, const uint8_t* y, const uint8_t* u,
                             const uint8_t* v, int width, int height, int stride, uint8_t* out,
                             int pitch, int targetWidth, int targetHeight) {
  if (stride <= 0) stride = width;
  if (!y || !u || !v || !out || width <= 0 || height <= 0 || targetWidth <= 0 || targetHeight <= 0 ||
      pitch < targetWidth * 4)
    return;
  const ptrdiff_t cstride = (stride + 1) / 2;
  const int cw = (width + 1) / 2;
  const int next = width > 1 ? 1 : 0;
  thread_local std::vector<blit::ScaleTap> cols, rows;
  thread_local std::vector<ScaledGroup> groups;
#ifdef ORVA_YUV_X86
  thread_local std::vector<WideGroup> wide;
#endif
  thread_local std::pair<int, int> colsFor{0, 0};
  if (colsFor != std::pair{width, targetWidth}) {
    blit::MakeScaleTaps(cols, targetWidth, width, 0, targetWidth);
    PrepareScaledGroups(groups, cols, next);
#ifdef ORVA_YUV_X86
    PrepareWideGroups(wide, cols, targetWidth, next);
#endif
    colsFor = {width, targetWidth};
  }
  thread_local std::pair<int, int> rowsFor{0, 0};
  if (rowsFor != std::pair{height, targetHeight}) {
    blit::MakeScaleTaps(rows, targetHeight, height, 0, targetHeight);
    rowsFor = {height, targetHeight};
  }
  bool simd = false, avx2 = false;
#ifdef ORVA_YUV_X86
  const YuvKernel kernel = Kernel().load(std::memory_order_relaxed);
  simd = kernel != YuvKernel::kTable && __builtin_cpu_supports("ssse3");
  avx2 = simd && kernel == YuvKernel::kAvx2;
#endif
  auto blend = BlendBytes;
#ifdef ORVA_YUV_X86
  if (avx2) blend = BlendBytesAvx2;
#endif
  // The columns the taps read: rows are blended (or copied) over those only,
  // into rows with room for a 16-byte window past any sample.
  const int x0 = cols.front().at, x1 = std::min(cols.back().at + 2, width);
  const int cx0 = x0 / 2, cx1 = std::min((x1 - 1) / 2 + 1, cw);
  thread_local std::vector<uint8_t> buffer;
  buffer.resize(static_cast<size_t>(width) + 2 * static_cast<size_t>(cw) + 48);
  uint8_t* const yRow = buffer.data();
  uint8_t* const uRow = yRow + width + 16;
  uint8_t* const vRow = uRow + cw + 16;
  for (int j = 0; j < targetHeight; ++j) {
    // Down the picture: the two rows of the tap, and the chroma rows that
    // those two rows take their colour from, with the same weight.
    const blit::ScaleTap ty = rows[static_cast<size_t>(j)];
    const uint8_t* yr = y + static_cast<ptrdiff_t>(ty.at) * stride;
    const int c0 = ty.at / 2, c1 = ty.weight != 0 ? (ty.at + 1) / 2 : c0;
    const uint8_t* ur = u + c0 * cstride;
    const uint8_t* vr = v + c0 * cstride;
    blend(yRow, yr, ty.weight != 0 ? yr + stride : yr, x0, x1, ty.weight, 0);
    blend(uRow, ur, c1 != c0 ? ur + cstride : ur, cx0, cx1, ty.weight, 64);
    blend(vRow, vr, c1 != c0 ? vr + cstride : vr, cx0, cx1, ty.weight, 64);
    // Across: each pixel from its two columns and their chroma samples.
    uint8_t* o = out + static_cast<ptrdiff_t>(j) * pitch;
    if (j + 1 < targetHeight) blit::PrefetchForWrite(o + pitch, static_cast<size_t>(targetWidth) * 4);
#ifdef ORVA_YUV_X86
    if (avx2)
      ScaledRowAvx2(yRow, uRow, vRow, wide.data(), wide.size(), groups.data(), groups.size(), targetWidth, o, t,
                    cols.data(), next);
    else if (simd)
      ScaledRowSsse3(yRow, uRow, vRow, groups.data(), groups.size(), targetWidth, o, t, cols.data(), next);
#endif
    if (!simd)
      for (int i = 0; i < targetWidth; ++i)
        ScaledPixel(t, yRow, uRow, vRow, cols[static_cast<size_t>(i)], next, o + static_cast<ptrdiff_t>(i) * 4);
  }
}

const YuvToRgbTables& StandardYuvTables() {
  static const YuvToRgbTables tables = [] {
    YuvToRgbTables t;
    BuildYuvTables(&t);
    return t;
  }();
  return tables;
}

YuvKernel GetYuvKernel() { return Kernel().load(); }

bool YuvKernelSupported(YuvKernel kernel) {
  if (kernel == YuvKernel::kTable) return true;
#ifdef ORVA_YUV_X86
  if (kernel == YuvKernel::kSse2) return true;
  if (kernel == YuvKernel::kAvx2) return __builtin_cpu_supports("avx2");
#endif
  return false;
}

bool SetYuvKernel(YuvKernel kernel) {
  if (!YuvKernelSupported(kernel)) return false;
  Kernel() = kernel;
  return true;
}

}  // namespace orva
