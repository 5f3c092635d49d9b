// The player's drawing engine: one layer of the surface with a font, a pen
// and the drawing operations of the panel, the widgets and the channel view.
#pragma once

#include <memory>

#include <QPen>
#include <QString>

#include "media/render/mem_dc_layer.h"
#include "media/render/text_painter.h"

namespace orva::player {

// Text mode bits: fill the text rectangle with black first; draw with GDI.
constexpr int kTextFillBlack = 1;
constexpr int kTextGdi = 2;

// DrawText formats.
constexpr int kTextLeft = 0;
constexpr int kTextCentre = 1;
constexpr int kTextRight = 2;

// Pen styles.
constexpr int kPenSolid = 0;
constexpr int kPenDot = 2;

class CGDIEngine : public CMemDCLayer {
 public:
  CGDIEngine(int x, int y, int width, int height, int level);
  ~CGDIEngine() override;

  // False when the engine already has a font (delete it first to change it).
  bool CreateFont(int height);
  void DeleteFont();
  // 0 without a font.
  int FontHeight() const;
  void SetTextMode(int mode) { textMode_ = mode; }
  int TextMode() const { return textMode_; }

  // White text with a dark shadow in (left, top, right, bottom), the right
  // and bottom edges cut to the layer; marks the layer changed. 0 without a
  // font and after GDI text.
  int DrawText(const QString& text, int format, int left, int top, int right, int bottom);
  SIZE MeasureText(const QString& text, int length = -1);

  // A styled pen wider than one pixel draws solid, as GDI's do.
  void SetPen(int style, int width, COLORREF colour);
  bool DrawLine(int x0, int y0, int x1, int y1);
  int FillRectXYWH(int x, int y, int width, int height, COLORREF colour);
  // The time-pane box: RGB(148,156,173) with a dotted border of blue 192.
  bool DrawBox(int width, int height);
  // Grey background, a purple gradient over percent of the width, "N%".
  bool DrawProgress(int width, int height, int percent);
  // The selection frame: red 192, width 4, along the layer's four edges.
  void DrawFrame();
  // A bottom-up picture of packed blue, green, red pixels into
  // (0, 0, destWidth, destHeight), stretched when the sizes differ.
  bool DrawRgb24(int width, int height, const uint8_t* bits, int destWidth, int destHeight);
  // A bottom-up picture of 4-byte pixels (blue, green, red, 255), rows
  // width x 4 bytes apart, copied row by row to (0, 0) when it fits the layer.
  bool DrawRgb32(int width, int height, const uint8_t* bits);

 private:
  std::unique_ptr<CTextPainter> font_;
  QPen pen_{Qt::black};
  int textMode_ = kTextFillBlack | kTextGdi;
};

}  // namespace orva::player
