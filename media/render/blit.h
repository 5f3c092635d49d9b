// Pixel transfers between 32-bit pictures: the GDI blits and the scaled
// draws that the surfaces compose with. Pictures are QImage::Format_RGB32;
// pure black is the transparent colour wherever a colour key asks for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <QImage>
#include <QRect>
#include <QRegion>

#include "media/render/gdi_types.h"

namespace orva::blit {

// Copies a w x h block (clipped to both pictures).
void BitBlt(QImage& dst, int x, int y, int w, int h, const QImage& src, int sx, int sy);

// Copies the source block into the destination block, stretching with the
// nearest pixel, and skips pixels whose colour equals the key.
void TransparentBlt(QImage& dst, int x, int y, int w, int h, const QImage& src, int sx, int sy,
                    int sw, int sh, COLORREF key);

// The pixels of a picture whose colour is not the key, as runs [left, right)
// of one row each: an unscaled keyed copy then touches only those. When
// `pixels` is given, the runs' pixels (opaque) are packed into it one run
// after another, run r's from pixels[r.at]: a copy through them reads memory
// in order instead of a row of the picture for each run (a grid's vertical
// lines cost a cache miss a row otherwise).
struct KeyRun {
  int row, left, right;
  int at = 0;
};
void FindKeyRuns(const QImage& src, COLORREF key, std::vector<KeyRun>* runs,
                 std::vector<uint32_t>* pixels = nullptr);
// TransparentBlt of src's top-left w x h block at (x, y), unscaled, through
// runs that FindKeyRuns made of src: the same pixels, untouched key pixels.
// With `pixels` (FindKeyRuns' packed pixels of these runs) src is not read.
void TransparentBltRuns(QImage& dst, int x, int y, int w, int h, const QImage& src,
                        const std::vector<KeyRun>& runs, const uint32_t* pixels = nullptr);
// The same, touching only the destination pixels inside the clip; each run
// is looked at once per band of the clip's rectangles.
void TransparentBltRuns(QImage& dst, int x, int y, int w, int h, const QImage& src,
                        const std::vector<KeyRun>& runs, const QRegion& clip,
                        const uint32_t* pixels = nullptr);

// Source over destination with a constant alpha (0..255); a source with an
// alpha channel adds its per-pixel alpha.
void AlphaBlend(QImage& dst, int x, int y, int w, int h, const QImage& src, int constAlpha);

// Stretches a block with the nearest pixel (COLORONCOLOR).
void StretchCopy(QImage& dst, int x, int y, int w, int h, const QImage& src, int sx, int sy,
                 int sw, int sh);

struct DrawOptions {
  bool colorKeyOn = false;
  COLORREF colorKey = 0;
  int alpha = 255;  // colour-matrix alpha scale x 255
};

// Draws the source rectangle of src into the destination rectangle of dst,
// smoothly scaled; a colour key becomes a mask, alpha scales the opacity.
void DrawScaled(QImage& dst, const QRect& dstRect, const QImage& src, const QRect& srcRect,
                const DrawOptions& options = {});

// Draws the source rectangle of src into the destination rectangle of dst,
// opaque, with bilinear filtering (pixel centres aligned, 7-bit weights):
// what DrawScaled gives without key or alpha, at a fraction of its cost.
void ScaleSmooth(QImage& dst, const QRect& dstRect, const QImage& src, const QRect& srcRect);

// ScaleSmooth of a whole sw x sh source whose rows come from row(context, r),
// a pointer to row r's sw pixels; rows are asked for in rising order, and a
// row's pixels are read only until a row two apart is asked for.
using RowSource = const uint32_t* (*)(void* context, int r);
void ScaleSmoothRows(QImage& dst, const QRect& dstRect, int sw, int sh, RowSource row, void* context);

// The source place and 7-bit weight of destination indexes [first, last)
// when srcCount pixels are scaled to dstCount, as ScaleSmooth takes them:
// out = in[at] + (in[at + 1] - in[at]) * weight / 128 (arithmetic shift),
// with in[at + 1] inside the source whenever the weight is not 0.
struct ScaleTap {
  int at;
  int weight;
};
void MakeScaleTaps(std::vector<ScaleTap>& taps, int dstCount, int srcCount, int first, int last);

// The kernels of ScaleSmooth, for tests and benchmarks; every one gives the
// same pixels. kAuto (the default) takes the widest the processor has.
enum class ScaleKernel { kAuto, kScalar, kSse2, kAvx2, kSsse3, kAvx512 };
// False (and nothing changed) when this processor or build lacks the kernel.
bool SetScaleKernel(ScaleKernel kernel);

// Asks the processor to bring the bytes [p, p + bytes) into the cache for
// writing: a cell drawn into a large picture (whose rows are not in the
// cache) then does not wait on each line of the next row it writes.
void PrefetchForWrite(const void* p, size_t bytes);

// The picture as Format_RGB32 (a shallow copy when it already is).
QImage AsRgb32(const QImage& src);

}  // namespace orva::blit
