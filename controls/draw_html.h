// Text with a few HTML-like tags (b, strong, i, em, u, sub, sup, font color, br, p),
// laid out with word wrapping and drawn into a painter. The escapes &lt; &gt; &quot;
// and &amp; in words stand for their characters, &nbsp; for a no-break space.
#pragma once

#include <QFont>
#include <QRect>
#include <QString>
#include <cstdint>
#include <vector>

class QPainter;

namespace orva {

// Text drawing format bits.
constexpr uint32_t DT_CENTER = 0x1;
constexpr uint32_t DT_RIGHT = 0x2;
constexpr uint32_t DT_VCENTER = 0x4;
constexpr uint32_t DT_BOTTOM = 0x8;
constexpr uint32_t DT_WORDBREAK = 0x10;
constexpr uint32_t DT_SINGLELINE = 0x20;
constexpr uint32_t DT_TABSTOP = 0x80;
constexpr uint32_t DT_EXTERNALLEADING = 0x200;
constexpr uint32_t DT_CALCRECT = 0x400;
constexpr uint32_t DT_NOPREFIX = 0x800;
constexpr uint32_t DT_END_ELLIPSIS = 0x8000;

// Style bits of a run.
constexpr int kHtmlBold = 1;
constexpr int kHtmlItalic = 2;
constexpr int kHtmlUnderline = 4;
constexpr int kHtmlSuperscript = 8;
constexpr int kHtmlSubscript = 16;

enum class HtmlTokenKind { Word, Bold, Italic, Underline, Subscript, Superscript, Color, LineBreak, Paragraph };

struct HtmlToken {
  HtmlTokenKind kind = HtmlTokenKind::Word;
  bool endTag = false;
  bool spaceBefore = false;  // white space preceded the token
  int start = 0;             // position of the token in the text
  QString text;              // the word, or the whole tag as written
};

// Splits the text into words and known tags; unknown start tags become words, unknown end
// tags are dropped.
std::vector<HtmlToken> TokenizeHtml(const QString& text);

// Plain text (a name as typed) escaped for DrawHTML so that it shows as written:
// blanks at its ends and every blank after another become no-break spaces, which
// the layout does not fold; single blanks between words stay as they are.
QString HtmlEscapeAsTyped(const QString& text);

// Reads a colour value (optional quote, optional '#', six hex digits) as 0x00BBGGRR.
uint32_t ParseHtmlColor(const QString& text, int pos);

// Widths and heights of text in the styled fonts.
class IHtmlMeasurer {
 public:
  virtual ~IHtmlMeasurer() = default;
  virtual int LineHeight() = 0;                           // in the base font
  virtual int TextWidth(int style, const QString& text) = 0;
  virtual int TextHeight(int style) { return LineHeight(); }
};

// Measures with the fonts derived from a base font.
class FontHtmlMeasurer : public IHtmlMeasurer {
 public:
  explicit FontHtmlMeasurer(const QFont& base) : base_(base) {}
  int LineHeight() override;
  int TextWidth(int style, const QString& text) override;
  int TextHeight(int style) override;
  QFont StyledFont(int style) const;

 private:
  QFont base_;
};

struct HtmlRun {
  int x = 0, y = 0;  // offsets in the area
  int width = 0;
  QString text;
  int style = 0;
  uint32_t color = 0;  // 0x00BBGGRR
  bool underlineGap = false;  // an underlined space is drawn just before the run
  int gapWidth = 0;
};

struct HtmlLayout {
  std::vector<HtmlRun> runs;
  int lastLineY = 0;  // top of the last line
  int widest = 0;
  int lineHeight = 0;
};

// Lays the text out in an area of the given width.
HtmlLayout LayoutHtml(const QString& text, int width, uint32_t format, IHtmlMeasurer& measurer,
                      uint32_t startColor);

// Draws (or with DT_CALCRECT only measures) the text into rect; returns the top of the last
// line relative to rect's top. A length of -1 takes the whole text. The painter's font and
// pen are the base font and colour and are left as they were.
int DrawHTML(QPainter* painter, const QString& text, int length, QRect* rect, uint32_t format);
// The same with the font and measurer given, for measuring without a painter.
int DrawHTML(QPainter* painter, const QString& text, int length, QRect* rect, uint32_t format,
             const QFont& font, IHtmlMeasurer& measurer);

}  // namespace orva
