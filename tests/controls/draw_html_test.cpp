#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "controls/draw_html.h"
#include "support/qt_app.h"

namespace orva {
namespace {

using test::FixedMeasurer;

struct RunExpect {
  QString text;
  int x, y, style;
};

// An ASSERT here returns only from this helper, not from the test that called it. The size check
// must come first, because the loop indexes both lists with one counter.
void ExpectRuns(const HtmlLayout& l, const std::vector<RunExpect>& want) {
  ASSERT_EQ(l.runs.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(want[i].text.toStdString());
    EXPECT_EQ(l.runs[i].text, want[i].text);
    EXPECT_EQ(l.runs[i].x, want[i].x);
    EXPECT_EQ(l.runs[i].y, want[i].y);
    EXPECT_EQ(l.runs[i].style, want[i].style);
  }
}

TEST(DrawHtmlLayout, WordsTagsAndBreaks) {
  FixedMeasurer m;
  struct Case {
    const char* name;
    QString text;
    int width;
    std::vector<RunExpect> runs;
    int lastLineY;
  };
  // In the bold case, 20 for aa and a bold space of 12 reach 32; 24 for bb and a plain space of 10
  // reach 66. In the wrapping case aaa and bbb need 70 of 75 pixels, and ccc would end at 110, so
  // it moves down 16. The long word takes 100 pixels in an area of 50 and gets its own line; c
  // would end at 120 and follows on the next.
  const std::vector<Case> cases = {
      // The bold word and the one after it each start one space (of their own font) after
      // the previous word.
      {"bold middle", "aa <b>bb</b> cc", 500, {{"aa", 0, 0, 0}, {"bb", 32, 0, 1}, {"cc", 66, 0, 0}}, 0},
      {"capitals", "<B>x</B>y", 500, {{"x", 0, 0, 1}, {"y", 12, 0, 0}}, 0},
      {"strong and em", "<strong>a</strong><em>b</em>", 500, {{"a", 0, 0, 1}, {"b", 12, 0, 2}}, 0},
      {"line break", "a<br>b", 500, {{"a", 0, 0, 0}, {"b", 0, 16, 0}}, 16},
      {"space after br is swallowed", "a<br> b", 500, {{"a", 0, 0, 0}, {"b", 0, 16, 0}}, 16},
      {"leading paragraph adds nothing", "<p>a", 500, {{"a", 0, 0, 0}}, 0},
      {"later paragraph adds one and a half", "a<p>b", 500, {{"a", 0, 0, 0}, {"b", 0, 24, 0}}, 24},
      {"attribute on bold is text", "<b x>y", 500, {{"<b x>", 0, 0, 0}, {"y", 50, 0, 0}}, 0},
      {"unknown end tag dropped", "a</zz>b", 500, {{"a", 0, 0, 0}, {"b", 10, 0, 0}}, 0},
      {"unknown start tag is a word", "<zz>", 500, {{"<zz>", 0, 0, 0}}, 0},
      {"wrap at the edge", "aaa bbb ccc", 75, {{"aaa", 0, 0, 0}, {"bbb", 40, 0, 0}, {"ccc", 0, 16, 0}}, 16},
      {"no wrap without space", "aaaa<b>bbbb</b>", 50, {{"aaaa", 0, 0, 0}, {"bbbb", 40, 0, 1}}, 0},
      {"long word widens the area", "a bbbbbbbbbb c", 50,
       {{"a", 0, 0, 0}, {"bbbbbbbbbb", 0, 16, 0}, {"c", 0, 32, 0}}, 32},
      {"sub and sup", "H<sub>2</sub>O<sup>x</sup>", 500,
       {{"H", 0, 0, 0}, {"2", 10, 0, kHtmlSubscript}, {"O", 20, 0, 0}, {"x", 30, 0, kHtmlSuperscript}}, 0},
      // An escaped text shows as it was before escaping, measured as shown.
      {"escaped quotes", "Cam &quot;front&quot; / back\\door", 500,
       {{"Cam", 0, 0, 0}, {"\"front\"", 40, 0, 0}, {"/", 120, 0, 0}, {"back\\door", 140, 0, 0}}, 0},
      {"an escaped tag is text", "&lt;b&gt;x&lt;/b&gt; y", 500, {{"<b>x</b>", 0, 0, 0}, {"y", 90, 0, 0}}, 0},
      {"an escaped escape", "&amp;quot;", 500, {{"&quot;", 0, 0, 0}}, 0},
      // A no-break space (kept blanks of a name) is part of its word; other entities stay as written.
      {"no-break space, other entities as written", "&nbsp;&#34;&", 500,
       {{QString(QChar(0x00A0)) + "&#34;&", 0, 0, 0}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HtmlLayout l = LayoutHtml(c.text, c.width, DT_WORDBREAK, m, 0);
    ExpectRuns(l, c.runs);
    EXPECT_EQ(l.lastLineY, c.lastLineY);
  }
}

TEST(DrawHtmlLayout, OneLineCutsAtACharacterBoundaryWithAnEllipsis) {
  FixedMeasurer m;  // 10 pixels a UTF-16 unit, 12 in bold; the ellipsis is one unit
  const QString e(QChar(0x2026));
  const QString smile = QString::fromUtf8("\xF0\x9F\x98\x80");  // two units, one character
  struct Case {
    const char* name;
    QString text;
    int width;
    std::vector<RunExpect> runs;
  };
  // The ellipsis needs room too. At 55, four letters and the ellipsis take 50, and a fifth letter
  // would make 60. At 52, the second word starts at 40, where one letter and the ellipsis would
  // end at 60, so the ellipsis joins aaa instead. In bold, three letters and the ellipsis take 4 *
  // 12 = 48 of 50.
  const std::vector<Case> cases = {
      {"fits as it is", "abc def", 100, {{"abc", 0, 0, 0}, {"def", 40, 0, 0}}},
      {"one long word", "abcdefghij", 55, {{"abcd" + e, 0, 0, 0}}},
      {"cut in the second word", "aaa bbbbbb", 75, {{"aaa", 0, 0, 0}, {"bb" + e, 40, 0, 0}}},
      {"nothing of the next word fits", "aaa bbbbbb", 52, {{"aaa" + e, 0, 0, 0}}},
      {"breaks are spaces", "a<br>b<p>c", 500, {{"a", 0, 0, 0}, {"b", 20, 0, 0}, {"c", 40, 0, 0}}},
      {"a character of two units stays whole", "a" + smile + smile + smile, 50, {{"a" + smile + e, 0, 0, 0}}},
      {"the ellipsis takes the style it follows", "<b>abcdef</b>", 50, {{"abc" + e, 0, 0, kHtmlBold}}},
      {"an escape is cut as its character", "&quot;abcdef&quot;", 55, {{"\"abc" + e, 0, 0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HtmlLayout l = LayoutHtml(c.text, c.width, DT_SINGLELINE | DT_END_ELLIPSIS, m, 0);
    ExpectRuns(l, c.runs);
    EXPECT_EQ(l.lastLineY, 0);
    EXPECT_LE(l.widest, c.width);
  }
  // Without the ellipsis flag a long line stays whole; measured, it is one line high.
  EXPECT_EQ(LayoutHtml("aaa bbbbbb", 52, DT_SINGLELINE, m, 0).runs.size(), 2u);
  // DT_CALCRECT writes the measured size into r and paints nothing, so a null painter will do. The
  // length -1 takes the whole string.
  QRect r(0, 0, 52, 100);
  DrawHTML(nullptr, "aaa bbb ccc ddd", -1, &r, DT_CALCRECT | DT_SINGLELINE, QFont(), m);
  EXPECT_EQ(r.height(), 16);
}

// The gap is stored on the run after the space, and only if the underline covers both sides. So b
// carries a 10 pixel gap, while the space before c lies outside the underlined part.
TEST(DrawHtmlLayout, UnderlineRunsOnBetweenWords) {
  FixedMeasurer m;
  HtmlLayout l = LayoutHtml("<u>a b</u> c", 500, DT_WORDBREAK, m, 0);
  ASSERT_EQ(l.runs.size(), 3u);
  EXPECT_FALSE(l.runs[0].underlineGap);
  EXPECT_TRUE(l.runs[1].underlineGap);
  EXPECT_EQ(l.runs[1].gapWidth, 10);
  EXPECT_FALSE(l.runs[2].underlineGap);
}

TEST(DrawHtmlLayout, FontColoursNestAndUnderflowKeepsColour) {
  FixedMeasurer m;
  const uint32_t base = 0x123456;
  HtmlLayout l = LayoutHtml(
      "a <font color=#FF0000>r <font color='00ff00'>g</font> r2</font> b </font> c <font size=2>d</font> e", 500,
      DT_WORDBREAK, m, base);
  // Colours hold red in the low byte, so #FF0000 becomes 0x0000FF. The surplus closing tag after b
  // finds nothing to restore and keeps the base colour, and a font tag without a colour changes
  // nothing.
  std::vector<uint32_t> want = {base, 0x0000FF, 0x00FF00, 0x0000FF, base, base, base, base};
  ASSERT_EQ(l.runs.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(l.runs[i].color, want[i]) << l.runs[i].text.toStdString();
  // Nine nested colours: only eight are saved.
  QString deep;
  // Each opening tag saves the colour before it: tags 1 to 8 save the base and colours 1 to 7, and
  // the ninth finds no room. The closing tags restore 7 down to 1, then the base at run 16, and
  // the last one has nothing to restore. The number sits in the blue byte, so colour 9 reads
  // 0x090000.
  for (int i = 1; i <= 9; ++i) deep += QString("<font color=#0000%1>x").arg(i, 2, 10, QChar('0'));
  for (int i = 0; i < 9; ++i) deep += "</font>y";
  HtmlLayout d = LayoutHtml(deep, 5000, 0, m, base);
  ASSERT_EQ(d.runs.size(), 18u);
  EXPECT_EQ(d.runs[8].color, 0x090000u);
  EXPECT_EQ(d.runs[9].color, 0x070000u);  // colour 8 was never saved
  EXPECT_EQ(d.runs[16].color, base);
  EXPECT_EQ(d.runs[17].color, base);
}

// The bytes FF, 80, 00 give 0x0080FF, with red lowest. A leading quote is skipped, and hex digits
// may be in either case.
TEST(DrawHtmlLayout, ColourValueParsing) {
  EXPECT_EQ(ParseHtmlColor("#FF8000", 0), 0x0080FFu);
  EXPECT_EQ(ParseHtmlColor("\"#0a0B0c", 0), 0x0C0B0Au);
  EXPECT_EQ(ParseHtmlColor("zz", 0), 0u);
}

TEST(DrawHtml, CalcRectMeasuresAndDrawsNothing) {
  test::EnsureApp();
  FixedMeasurer m;
  QImage img(200, 100, QImage::Format_RGB32);
  img.fill(Qt::white);
  QPainter p(&img);
  QRect r(10, 20, 75, 100);
  // The words aaa bbb fill 70 of 75 pixels and ccc takes a second line, so the rectangle shrinks
  // to 70 by 32. The result is the top of the last line counted from the rectangle's own top: 16,
  // not 36.
  const int last = DrawHTML(&p, "aaa bbb ccc", -1, &r, DT_CALCRECT | DT_WORDBREAK, QFont(), m);
  p.end();
  EXPECT_EQ(last, 16);
  EXPECT_EQ(r.left(), 10);
  EXPECT_EQ(r.width(), 70);
  EXPECT_EQ(r.height(), 32);
  QImage white(200, 100, QImage::Format_RGB32);
  white.fill(Qt::white);
  EXPECT_EQ(img, white);
  // An empty text returns 0. The painter was already ended above, so this call has no active
  // painter to draw with.
  QRect none(0, 0, 10, 10);
  EXPECT_EQ(DrawHTML(&p, QString(), -1, &none, 0), 0);
}

}  // namespace
}  // namespace orva
