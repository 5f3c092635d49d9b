/*
 * Lays out and paints text with a small set of HTML tags. TokenizeHtml splits the text into words
 * and tags, LayoutHtml turns them into positioned runs with a style and a colour, and DrawHTML
 * paints the runs or only reports their size. Widths come through IHtmlMeasurer, so layout needs
 * no painter. Escapes are decoded per word after the split, which keeps an escaped '<' from
 * opening a tag.
 */
#include "controls/draw_html.h"

#include <QColor>
#include <QFontMetrics>
#include <QPainter>
#include <QTextBoundaryFinder>
#include <algorithm>
#include <cwctype>
#include <utility>

#include "controls/color_ref.h"

namespace orva {

namespace {

// attributes lets text stand between the name and '>' of a start tag; lineBreak makes the
// tokenizer drop the white space on both sides of the tag.
struct TagEntry {
  const char* name;
  HtmlTokenKind kind;
  bool attributes;
  bool lineBreak;
};

// Searched from the last entry to the first.
const TagEntry kTags[] = {
    {"b", HtmlTokenKind::Bold, false, false},
    {"br", HtmlTokenKind::LineBreak, false, true},
    {"em", HtmlTokenKind::Italic, false, false},
    {"font", HtmlTokenKind::Color, true, false},
    {"i", HtmlTokenKind::Italic, false, false},
    {"p", HtmlTokenKind::Paragraph, false, true},
    {"strong", HtmlTokenKind::Bold, false, false},
    {"sub", HtmlTokenKind::Subscript, false, false},
    {"sup", HtmlTokenKind::Superscript, false, false},
    {"u", HtmlTokenKind::Underline, false, false},
};

bool IsSpace(QChar c) { return std::iswspace(static_cast<wint_t>(c.unicode())) != 0; }

const TagEntry* FindTag(const QString& name) {
  // The table entry need only be a prefix of the name, so "br/" from "<br/>" still matches "br".
  // Going backwards tries "br" before "b"; the other way round a break would turn into bold.
  for (int i = static_cast<int>(std::size(kTags)) - 1; i >= 0; --i)
    if (name.startsWith(QLatin1String(kTags[i].name), Qt::CaseInsensitive)) return &kTags[i];
  return nullptr;
}

int HexDigit(QChar c) {
  const ushort u = c.unicode();
  if (u >= '0' && u <= '9') return u - '0';
  if (u >= 'a' && u <= 'f') return u - 'a' + 10;
  if (u >= 'A' && u <= 'F') return u - 'A' + 10;
  return 0;
}

// The texts are escaped where they are made ("&lt;b&gt;" is a name, not a
// bold tag): a word shows the characters its escapes stand for.
QString UnescapeWord(const QString& word) {
  if (!word.contains(QLatin1Char('&'))) return word;
  static const std::pair<QLatin1String, QChar> kEscapes[] = {{QLatin1String("&lt;"), QLatin1Char('<')},
                                                              {QLatin1String("&gt;"), QLatin1Char('>')},
                                                              {QLatin1String("&quot;"), QLatin1Char('"')},
                                                              {QLatin1String("&amp;"), QLatin1Char('&')},
                                                              {QLatin1String("&nbsp;"), QChar(0x00A0)}};
  QString out;
  // One pass without rescanning: "&amp;lt;" becomes "&lt;", because after "&amp;" the scan goes on
  // at "lt;".
  for (int i = 0; i < word.size();) {
    const QStringView rest = QStringView(word).mid(i);
    const auto* e = std::find_if(std::begin(kEscapes), std::end(kEscapes),
                                 [&](const auto& escape) { return rest.startsWith(escape.first); });
    out += e == std::end(kEscapes) ? word[i] : e->second;
    i += e == std::end(kEscapes) ? 1 : e->first.size();
  }
  return out;
}

}  // namespace

// Keeps the spaces that the tokenizer would fold or drop. Leading and trailing spaces and each one
// after another space become "&nbsp;", so " a  b " gives "&nbsp;a &nbsp;b&nbsp;"; a single space
// between words stays plain and can still wrap.
QString HtmlEscapeAsTyped(const QString& text) {
  int last = static_cast<int>(text.size()) - 1;
  while (last >= 0 && text[last] == QLatin1Char(' ')) --last;
  QString out;
  for (int i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    if (c != QLatin1Char(' ')) {
      out += QString(c).toHtmlEscaped();
      continue;
    }
    const bool folded = i == 0 || i > last || text[i - 1] == QLatin1Char(' ');
    out += folded ? QStringLiteral("&nbsp;") : QStringLiteral(" ");
  }
  return out;
}

// Skips one optional quote and '#', then reads six digits, with missing ones as 0. Red lands in
// the low byte: "#FF8000" gives 255, 128, 0 and so 0x000080FF.
uint32_t ParseHtmlColor(const QString& text, int pos) {
  auto at = [&](int i) { return i < text.size() ? text[i] : QChar(); };
  if (at(pos) == '"' || at(pos) == '\'') ++pos;
  if (at(pos) == '#') ++pos;
  int v[6];
  for (int i = 0; i < 6; ++i) v[i] = HexDigit(at(pos + i));
  const uint32_t r = v[0] * 16 + v[1], g = v[2] * 16 + v[3], b = v[4] * 16 + v[5];
  return r | (g << 8) | (b << 16);
}

// spaceBefore tells whether white space preceded a token, so "a<b>b</b>" stays joined when laid
// out. Each round moves pos on by at least one character, even for a lone '<', so the loop ends.
std::vector<HtmlToken> TokenizeHtml(const QString& text) {
  std::vector<HtmlToken> out;
  const int n = text.size();
  int pos = 0;
  bool carriedSpace = false;  // white space swallowed into the previous tag
  while (pos < n) {
    bool space = carriedSpace;
    carriedSpace = false;
    while (pos < n && IsSpace(text[pos])) {
      ++pos;
      space = true;
    }
    if (pos >= n) break;
    HtmlToken tok;
    tok.start = pos;
    tok.spaceBefore = space;
    if (text[pos] != '<') {
      int end = pos;
      while (end < n && !IsSpace(text[end]) && text[end] != '<') ++end;
      tok.text = text.mid(pos, end - pos);
      pos = end;
      out.push_back(tok);
      continue;
    }
    int p = pos + 1;
    bool endTag = false;
    if (p < n && text[p] == '/') {
      endTag = true;
      ++p;
    }
    const int nameStart = p;
    while (p < n && !IsSpace(text[p]) && text[p] != '<' && text[p] != '>') ++p;
    const TagEntry* tag = FindTag(text.mid(nameStart, p - nameStart));
    bool known = tag != nullptr;
    // An end tag, or a tag without attributes, must close right after its name; otherwise, as with
    // "<b x>", it falls to the unknown case below.
    if (known && (!tag->attributes || endTag) && !(p < n && text[p] == '>')) known = false;
    if (!known) {
      // The whole tag as written, up to its '>'.
      int end = p;
      while (end < n && text[end] != '>' && text[end] != '<') ++end;
      if (end < n && text[end] == '>') ++end;
      if (!endTag) {
        tok.text = text.mid(pos, end - pos);
        out.push_back(tok);
      } else {
        carriedSpace = space;  // a dropped end tag leaves the space before it in place
      }
      pos = end;
      continue;
    }
    if (tag->attributes && !endTag) {
      while (p < n && text[p] != '>' && text[p] != '<') ++p;
    }
    if (p < n && text[p] == '>') ++p;
    tok.kind = tag->kind;
    tok.endTag = endTag;
    tok.text = text.mid(pos, p - pos);
    if (tag->lineBreak) tok.spaceBefore = false;
    // With white space on both sides of a tag, as in "a <b> c", the part after it is swallowed
    // here and carriedSpace hands a single space to "c".
    if (tag->lineBreak || space)
      while (p < n && IsSpace(text[p])) ++p;
    if (!tag->lineBreak && space) carriedSpace = true;
    pos = p;
    out.push_back(tok);
  }
  return out;
}

int FontHtmlMeasurer::LineHeight() { return QFontMetrics(base_).height(); }
int FontHtmlMeasurer::TextWidth(int style, const QString& text) {
  return QFontMetrics(StyledFont(style)).horizontalAdvance(text);
}
int FontHtmlMeasurer::TextHeight(int style) { return QFontMetrics(StyledFont(style)).height(); }

QFont FontHtmlMeasurer::StyledFont(int style) const {
  if (style == 0) return base_;
  QFont f(base_);
  f.setWeight((style & kHtmlBold) ? QFont::Bold : QFont::Normal);
  f.setItalic(style & kHtmlItalic);
  f.setUnderline(style & kHtmlUnderline);
  if (style & (kHtmlSubscript | kHtmlSuperscript)) {
    // pixelSize() is -1 for a font sized in points, so the size is scaled in whichever unit is
    // set: 20 pixels become 14. The floor of 1 keeps a tiny font valid.
    if (f.pixelSize() > 0) f.setPixelSize(std::max(1, f.pixelSize() * 7 / 10));
    else f.setPointSizeF(f.pointSizeF() * 7 / 10);
  }
  return f;
}

namespace {

// Cuts a one-line layout that is wider than `width` at a character boundary
// and ends it with an ellipsis in the style of the text it follows.
void ElideLine(HtmlLayout& out, int width, IHtmlMeasurer& m) {
  const QString dots(QChar(0x2026));
  for (size_t i = 0; i < out.runs.size(); ++i) {
    HtmlRun& run = out.runs[i];
    // Each run is tested as if the ellipsis followed it. With width 100, dots 10 wide and a run at
    // x 50, 40 remain for its text.
    const int room = width - run.x - m.TextWidth(run.style, dots);
    // The longest prefix of the run that leaves room for the ellipsis.
    int keep = 0;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, run.text);
    for (int pos = graphemes.toNextBoundary(); pos > 0; pos = graphemes.toNextBoundary()) {
      if (m.TextWidth(run.style, run.text.left(pos)) > room) break;
      keep = pos;
    }
    if (keep == run.text.size() && i + 1 < out.runs.size()) continue;
    if (keep == 0 && i > 0) {
      // Nothing of this run fits: the ellipsis follows the run before,
      // which left room for it.
      HtmlRun& before = out.runs[i - 1];
      before.text += dots;
      before.width = m.TextWidth(before.style, before.text);
      out.runs.resize(i);
    } else {
      run.text = run.text.left(keep) + dots;
      run.width = m.TextWidth(run.style, run.text);
      out.runs.resize(i + 1);
    }
    break;
  }
  out.widest = 0;
  for (const HtmlRun& r : out.runs) out.widest = std::max(out.widest, r.x + r.width);
}

}  // namespace

// Tags only change the running style, colour or position; words alone add runs. lastLineY plus one
// line height is the full height.
HtmlLayout LayoutHtml(const QString& text, int width, uint32_t format, IHtmlMeasurer& m,
                      uint32_t startColor) {
  HtmlLayout out;
  out.lineHeight = m.LineHeight();
  const bool single = format & DT_SINGLELINE;
  const bool wrap = (format & DT_WORDBREAK) && !single;
  int areaWidth = width;
  int x = 0, y = 0, style = 0, fontStyle = -1, spaceWidth = 0;
  bool spaceBefore = false;
  uint32_t color = startColor;
  std::vector<uint32_t> colors;  // this call's own colour stack, 8 deep
  for (const HtmlToken& t : TokenizeHtml(text)) {
    if (t.spaceBefore) spaceBefore = true;
    auto setBit = [&](int bit) { style = t.endTag ? (style & ~bit) : (style | bit); };
    switch (t.kind) {
      case HtmlTokenKind::Bold: setBit(kHtmlBold); continue;
      case HtmlTokenKind::Italic: setBit(kHtmlItalic); continue;
      case HtmlTokenKind::Underline: setBit(kHtmlUnderline); continue;
      case HtmlTokenKind::Subscript: setBit(kHtmlSubscript); continue;
      case HtmlTokenKind::Superscript: setBit(kHtmlSuperscript); continue;
      case HtmlTokenKind::LineBreak:
        spaceBefore = single && !t.endTag;  // one line: a break is a space
        if (!t.endTag && !single) {
          y += out.lineHeight;
          x = 0;
        }
        continue;
      case HtmlTokenKind::Paragraph:
        spaceBefore = single && !t.endTag && t.start != 0;
        if (!t.endTag && !single) {
          x = 0;
          // A paragraph adds one and a half lines, 30 for a line height of 20, but nothing at the
          // very start of the text.
          if (t.start != 0) y += out.lineHeight * 3 / 2;
        }
        continue;
      case HtmlTokenKind::Color:
        if (!t.endTag) {
          // "<font " takes six characters, so color= is seen only as the first attribute after one
          // space, and its value starts at 12.
          if (t.text.mid(6, 6).compare(QLatin1String("color="), Qt::CaseInsensitive) == 0) {
            if (colors.size() < 8) colors.push_back(color);
            color = ParseHtmlColor(t.text, 12);
          }
        } else if (!colors.empty()) {
          color = colors.back();
          colors.pop_back();
        }
        continue;
      case HtmlTokenKind::Word: break;
    }
    const QString word = UnescapeWord(t.text);
    if (style != fontStyle) {
      fontStyle = style;
      spaceWidth = m.TextWidth(style, QStringLiteral(" "));
    }
    const int w = m.TextWidth(style, word);
    if (spaceBefore) x += spaceWidth;
    // A word wider than the area widens it for the words that follow. A wrap needs a space before
    // the word, so pieces joined without one stay together. With width 100, a word of 60, a space
    // of 5 and a word of 50 reach 115, and the second word starts the next line at x 0.
    if (w > areaWidth) areaWidth = w;
    if (wrap && x + w > areaWidth && spaceBefore) {
      y += out.lineHeight;
      x = 0;
    }
    HtmlRun run;
    run.x = x;
    run.y = y;
    run.width = w;
    run.text = word;
    run.style = style;
    run.color = color;
    // After a wrap x is 0, so no underlined gap is drawn left of the line.
    if (spaceBefore && (style & kHtmlUnderline) && x >= spaceWidth) {
      run.underlineGap = true;
      run.gapWidth = spaceWidth;
    }
    out.runs.push_back(run);
    x += w;
    spaceBefore = false;
    if (x > out.widest) out.widest = x;
  }
  out.lastLineY = y;
  if (single && (format & DT_END_ELLIPSIS) && width > 0 && out.widest > width) ElideLine(out, width, m);
  return out;
}

// Returns the top of the last line relative to the rectangle, not the full height. Layout uses
// measurer but painting uses font, so the two must describe the same font or words drift apart or
// overlap.
int DrawHTML(QPainter* painter, const QString& text, int length, QRect* rect, uint32_t format,
             const QFont& font, IHtmlMeasurer& measurer) {
  if (text.isNull() || !rect) return 0;
  const QString body = length < 0 ? text : text.left(length);
  const uint32_t startColor = painter ? ToColorRef(painter->pen().color()) : 0;
  const HtmlLayout layout = LayoutHtml(body, rect->width(), format, measurer, startColor);
  if (format & DT_CALCRECT) {
    // QRect edges are inclusive: left 10 and widest 80 give right 89.
    rect->setRight(rect->left() + layout.widest - 1);
    rect->setBottom(rect->top() + layout.lastLineY + layout.lineHeight - 1);
    return layout.lastLineY;
  }
  if (!painter) return layout.lastLineY;
  painter->save();
  FontHtmlMeasurer styled(font);
  // drawText clips to its box, so the area grows to the widest line for overlong words to show
  // whole.
  const int areaWidth = std::max(rect->width(), layout.widest);
  for (const HtmlRun& r : layout.runs) {
    const QFont f = styled.StyledFont(r.style);
    painter->setFont(f);
    painter->setPen(FromColorRef(r.color));
    const int left = rect->left() + r.x;
    const int top = rect->top() + r.y;
    const QRect box(left, top, rect->left() + areaWidth - left, layout.lineHeight);
    // The smaller script fonts share the full line box; aligning them to its top or bottom is what
    // raises or lowers them.
    const int align = Qt::AlignLeft | ((r.style & kHtmlSubscript) ? Qt::AlignBottom : Qt::AlignTop);
    painter->drawText(box, align | Qt::TextSingleLine, r.text);
    // Painting a space in the run's font carries the underline over the gap between words.
    if (r.underlineGap) {
      const QRect gap(left - r.gapWidth, top, r.gapWidth, layout.lineHeight);
      painter->drawText(gap, align | Qt::TextSingleLine, QStringLiteral(" "));
    }
  }
  painter->restore();
  return layout.lastLineY;
}

int DrawHTML(QPainter* painter, const QString& text, int length, QRect* rect, uint32_t format) {
  const QFont font = painter ? painter->font() : QFont();
  FontHtmlMeasurer measurer(font);
  return DrawHTML(painter, text, length, rect, format, font, measurer);
}

}  // namespace orva
