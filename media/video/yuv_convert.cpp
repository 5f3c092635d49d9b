#include "media/video/yuv_convert.h"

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

inline ChromaSse2 ChromaOfSse2(const uint8_t* pu, const uint8_t* pv) {
  const __m128i zero = _mm_setzero_si128();
  // Four samples, each for two neighbouring pixels.
  __m128i u = Load4(pu);
  __m128i v = Load4(pv);
  u = _mm_unpacklo_epi8(u, u);  // u0 u0 u1 u1 u2 u2 u3 u3
  v = _mm_unpacklo_epi8(v, v);
  u = _mm_unpacklo_epi8(u, zero);
  v = _mm_unpacklo_epi8(v, zero);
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

__attribute__((target("avx2"))) inline void Put8Avx2(const uint8_t* py, __m256i bu, __m256i g, __m256i rv,
                                                     uint8_t* out) {
  const __m256i y = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(py)));
  const __m256i l = _mm256_sub_epi32(_mm256_mullo_epi32(y, _mm256_set1_epi32(kLumaMul)), _mm256_set1_epi32(kLumaOff));
  const __m256i lo = _mm256_setzero_si256(), hi = _mm256_set1_epi32(255);
  // Clamped to 0..255 as the clip table does.
  const __m256i b = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(_mm256_add_epi32(l, bu), 16), lo), hi);
  const __m256i gg = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(_mm256_sub_epi32(l, g), 16), lo), hi);
  const __m256i r = _mm256_min_epi32(_mm256_max_epi32(_mm256_srai_epi32(_mm256_add_epi32(l, rv), 16), lo), hi);
  const __m256i px = _mm256_or_si256(_mm256_or_si256(b, _mm256_slli_epi32(gg, 8)),
                                     _mm256_or_si256(_mm256_slli_epi32(r, 16), _mm256_set1_epi32(static_cast<int>(0xFF000000u))));
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), px);
}

__attribute__((target("avx2"))) void RowsAvx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* pu,
                                              const uint8_t* pv, uint8_t* o0, uint8_t* o1, int blocks) {
  const __m256i dup = _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3);
  for (int i = 0; i < blocks; ++i) {
    const __m128i u4 = _mm_cvtepu8_epi32(Load4(pu + i * 4));
    const __m128i v4 = _mm_cvtepu8_epi32(Load4(pv + i * 4));
    const __m256i u = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(u4), dup);
    const __m256i v = _mm256_permutevar8x32_epi32(_mm256_castsi128_si256(v4), dup);
    const __m256i bu = _mm256_sub_epi32(_mm256_mullo_epi32(u, _mm256_set1_epi32(kBuMul)), _mm256_set1_epi32(128 * kBuMul));
    const __m256i g = _mm256_sub_epi32(
        _mm256_add_epi32(_mm256_mullo_epi32(u, _mm256_set1_epi32(kGuMul)), _mm256_mullo_epi32(v, _mm256_set1_epi32(kGvMul))),
        _mm256_set1_epi32(128 * (kGuMul + kGvMul)));
    const __m256i rv = _mm256_sub_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(kRvMul)), _mm256_set1_epi32(128 * kRvMul));
    Put8Avx2(y0 + i * 8, bu, g, rv, o0 + i * 32);
    if (y1) Put8Avx2(y1 + i * 8, bu, g, rv, o1 + i * 32);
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
