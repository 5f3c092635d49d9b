// A memory layer with drawing operations and outlined text.
#pragma once

#include <memory>

#include <QPen>
#include <QString>

#include "media/render/mem_dc_layer.h"
#include "media/render/text_painter.h"

namespace orva {

// Pen styles (CreatePen).
constexpr int kPsSolid = 0;
constexpr int kPsDash = 1;
constexpr int kPsDot = 2;
// Stretch modes (SetStretchBltMode).
constexpr int kColorOnColor = 3;
constexpr int kHalftone = 4;
constexpr uint32_t kSrcCopy = 0x00CC0020;

// Text mode bits.
constexpr int kTextFillBlack = 1;
constexpr int kTextGdi = 2;

class CGDIEngine : public CMemDCLayer {
 public:
  CGDIEngine(int x, int y, int width, int height, int level);
  ~CGDIEngine() override;

  bool CreateFont(int height, const QString& face);
  void DeleteFont();
  int GetFontHeight() const;
  void SetTextMode(int flags) { textMode_ = flags; }
  int GetTextMode() const { return textMode_; }
  // Cuts rect to the layer, draws outlined text, marks the layer changed.
  // 0 without a font or after GDI text, 1 after smoothed text.
  int DrawText(const QString& text, RECT* rect, COLORREF colour, int align);
  bool MeasureText(const QString& text, int length, SIZE* size);

  bool SetPen(int style, int width, COLORREF colour);
  bool DrawLine(int x0, int y0, int x1, int y1);
  int FillRectXYWH(int x, int y, int width, int height, COLORREF colour);
  bool DrawFrameRect(int left, int top, int right, int bottom, COLORREF penColour,
                     COLORREF fillColour, int penWidth);
  void DrawBorder(COLORREF colour, int width);
  int SetStretchMode(int mode);
  bool StretchFrom(int x, int y, int width, int height, const QImage& source, int sx, int sy,
                   int swidth, int sheight, uint32_t rop = kSrcCopy);
  // The whole picture stretched into (x, y, width, height).
  bool DrawBitmap(const QImage& bitmap, int x, int y, int width, int height, int bitsPerPixel = 32);
  // A bottom-up picture of srcWidth x srcHeight packed 3-byte pixels (blue,
  // green, red) stretched to (0, 0, width, height).
  bool DrawRgb24(const uint8_t* bits, int width, int height, int srcWidth, int srcHeight);
  bool DrawProgress(int x, int y, int width, int height, int percent, int mode,
                    COLORREF background);

 private:
  std::unique_ptr<CTextPainter> painter_;
  QPen pen_{Qt::NoPen};
  bool hasPen_ = false;
  int textMode_ = kTextFillBlack | kTextGdi;
  int stretchMode_ = 1;  // BLACKONWHITE, the DC default
};

}  // namespace orva
