// Plain GDI value types used by the drawing surfaces.
#pragma once

#include <cstdint>

#include <QRect>
#include <QRgb>

namespace orva {

// 0x00BBGGRR, as stored by every caller.
using COLORREF = uint32_t;

constexpr COLORREF MakeRgb(int r, int g, int b) {
  return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int RedOf(COLORREF c) { return c & 0xFF; }
constexpr int GreenOf(COLORREF c) { return (c >> 8) & 0xFF; }
constexpr int BlueOf(COLORREF c) { return (c >> 16) & 0xFF; }

// Opaque QRgb (0xFFRRGGBB) of a COLORREF.
constexpr QRgb ToQRgb(COLORREF c) {
  return 0xFF000000u | (static_cast<QRgb>(RedOf(c)) << 16) | (static_cast<QRgb>(GreenOf(c)) << 8) |
         static_cast<QRgb>(BlueOf(c));
}
constexpr COLORREF FromQRgb(QRgb p) { return MakeRgb((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF); }

struct RECT {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool operator==(const RECT&) const = default;
};

struct POINT {
  int x = 0;
  int y = 0;
};

struct SIZE {
  int cx = 0;
  int cy = 0;
};

inline QRect ToQRect(const RECT& r) { return QRect(r.left, r.top, r.Width(), r.Height()); }

}  // namespace orva
