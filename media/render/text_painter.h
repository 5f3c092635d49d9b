// The font of a drawing engine and its outlined (shadowed) text.
#pragma once

#include <QFont>
#include <QImage>
#include <QString>

#include "media/render/gdi_types.h"

namespace orva {

// DrawTextW format flags understood by DrawOutlinedGdi.
constexpr unsigned kDtLeft = 0x0;
constexpr unsigned kDtCenter = 0x1;
constexpr unsigned kDtRight = 0x2;
constexpr unsigned kDtVCenter = 0x4;
constexpr unsigned kDtBottom = 0x8;
constexpr unsigned kDtWordBreak = 0x10;
constexpr unsigned kDtSingleLine = 0x20;
constexpr unsigned kDtNoClip = 0x100;
constexpr unsigned kDtNoPrefix = 0x800;

// Alignment of DrawOutlinedGdiPlus.
constexpr int kAlignNear = 0;
constexpr int kAlignCenter = 1;
constexpr int kAlignFar = 2;

constexpr COLORREF kTextShadow = 0x080808;

class CTextPainter {
 public:
  CTextPainter();

  bool CreateFont(int height, const QString& face);
  int GetFontHeight() const { return height_; }
  const QFont& GetFont() const { return font_; }

  bool Measure(const QString& text, int length, SIZE* size) const;
  // Four shadow copies at offsets 0 and 2, the text at offset 1. Returns 0.
  int DrawOutlinedGdi(QImage& dc, const QString& text, const RECT& rect, COLORREF colour,
                      unsigned format);
  // The same, anti-aliased, shadow at half alpha. Returns 1.
  int DrawOutlinedGdiPlus(QImage& dc, const QString& text, const RECT& rect, COLORREF colour,
                          int align);

  static bool IsComplexScriptChar(char16_t c);
  // Right-to-left when the text holds a complex-script character; then a
  // trailing ':' moves to the front.
  static QString PrepareText(const QString& text, bool* rightToLeft);
  // GDI+ alignment after the right-to-left mirroring.
  static int MirroredAlign(int align, bool rightToLeft);

 private:
  int height_ = 22;
  QFont font_;
};

}  // namespace orva
