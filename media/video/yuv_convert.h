// YUV 4:2:0 to bottom-up BGR(A) with the BT.601 coefficients in 16.16 fixed point.
#pragma once

#include <cstdint>

namespace orva {

struct YuvToRgbTables {
  int32_t redFromV[256];
  int32_t blueFromU[256];
  int32_t greenFromU[256];
  int32_t greenFromV[256];
  int32_t luma[256];
  uint8_t clip[1024];  // indexed by (value >> 16) + 384
};

void BuildYuvTables(YuvToRgbTables* tables);
// One set built by BuildYuvTables, for whoever converts a picture it keeps.
const YuvToRgbTables& StandardYuvTables();

// The 32-bit conversions run on the widest kernel the processor has (chosen
// once at run time); each gives exactly the table method's bytes: the same
// 16.16 products, signed shift and clamp.
enum class YuvKernel { kTable, kSse2, kAvx2 };
YuvKernel GetYuvKernel();
bool YuvKernelSupported(YuvKernel kernel);
// For tests and benchmarks; false (and no change) when the processor lacks it.
bool SetYuvKernel(YuvKernel kernel);

// Rows of the luma plane lie stride bytes apart (0 = width); chroma rows
// (stride + 1) / 2 bytes apart, one chroma sample per 2 x 2 block. Output rows
// are bottom-up: picture row r lands in output row height - 1 - r.
// Odd widths and heights are converted whole.

// 3 bytes per pixel (blue, green, red), rows of width x 3 bytes.
void ConvertYuvToRgb24(const YuvToRgbTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                       uint8_t* out, int width, int height, int stride);

// 4 bytes per pixel (blue, green, red, 255), rows pitch bytes apart; the bytes
// between width x 4 and the pitch are left alone.
void ConvertYuvToRgb32(const YuvToRgbTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                       uint8_t* out, int width, int height, int stride, int pitch);

// As above with top-down rows (a QImage's order): picture row r lands in
// output row r, rows pitch bytes apart. The same pixels, in the other order.
void ConvertYuvToRgb32TopDown(const YuvToRgbTables& t, const uint8_t* y, const uint8_t* u,
                              const uint8_t* v, uint8_t* out, int width, int height, int stride,
                              int pitch);

// As above into a target of targetWidth x targetHeight pixels (a locked texture):
// converts the smaller of picture and target in each direction, the picture's
// top-left corner at the target's top-left corner, and never writes past a row's
// pitch or below the target's last row.
void ConvertYuvToRgb32(const YuvToRgbTables& t, const uint8_t* y, const uint8_t* u, const uint8_t* v,
                       uint8_t* out, int width, int height, int stride, int pitch,
                       int targetWidth, int targetHeight);

// The picture scaled to targetWidth x targetHeight and converted in one pass,
// top-down rows pitch bytes apart (4 bytes a pixel, blue, green, red, 255):
// the luma and chroma samples are blended as ScaleSmooth blends pixels (the
// same places and weights, each chroma sample standing for its 2 x 2 block)
// and then converted, which gives within a few levels what converting the
// whole picture and smoothing it down gives, reading each sample once.
void ConvertYuvToRgb32Scaled(const YuvToRgbTables& t, const uint8_t* y, const uint8_t* u,
                             const uint8_t* v, int width, int height, int stride, uint8_t* out,
                             int pitch, int targetWidth, int targetHeight);

}  // namespace orva
