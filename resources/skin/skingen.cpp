// Draws the skin pictures of ORVA and the player into PNG files and writes
// the Qt resource list for them.
//
// One look for everything: a dark flat panel, one blue accent, light line
// glyphs. States: normal (quiet face), hover (lighter face, accent rim),
// down (accent face), disabled (dim glyph), selected (accent face).
//
// Usage: skingen OUTDIR
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTextStream>

namespace {

// Palette.
const QColor kPanel(0x17, 0x1B, 0x21);
const QColor kFace(0x2A, 0x30, 0x38);
const QColor kFaceHover(0x37, 0x40, 0x4C);
const QColor kRim(0x3C, 0x45, 0x51);
const QColor kAccent(0x2F, 0x9B, 0xFF);
const QColor kAccentDark(0x1C, 0x6F, 0xC4);
const QColor kAccentLight(0x5C, 0xB4, 0xFF);
const QColor kGlyph(0xC8, 0xD1, 0xDB);
const QColor kGlyphHover(0xFF, 0xFF, 0xFF);
const QColor kGlyphDim(0x5E, 0x67, 0x72);
const QColor kRec(0xF0, 0x4A, 0x4A);
const QColor kGood(0x3C, 0xC8, 0x78);

// Selects both the face (DrawFace) and the glyph colour (GlyphColour), so a new state needs a case
// in each: GlyphColour would fall back to the normal colour, and DrawFace would keep the normal
// face and rim.
enum State { kNormal, kHover, kDown, kDisabled, kSelected, kSelectedHover };

QColor GlyphColour(State s) {
  switch (s) {
    case kHover: case kDown: case kSelected: case kSelectedHover: return kGlyphHover;
    case kDisabled: return kGlyphDim;
    default: return kGlyph;
  }
}

// A glyph draws into the unit box (0..1 on both axes) with the given colour.
using Glyph = std::function<void(QPainter&, const QColor&)>;

// The width is in the painter's current units. Inside a glyph that is a fraction of the unit box:
// 0.09 on a 46 x 40 button scaled by 0.78 gives 40 x 0.78 x 0.09, about 2.8 pixels. On an unscaled
// painter it is plain pixels, as in the tick of the backup-channel box.
QPen Line(const QColor& c, double w = 0.09) {
  QPen p(c, w);
  p.setCapStyle(Qt::RoundCap);
  p.setJoinStyle(Qt::RoundJoin);
  return p;
}

// Sets the painter up for solid shapes without an outline. A glyph must call this or Stroke before
// it draws, because the painter arrives with whatever pen and brush DrawFace left in it.
void Fill(QPainter& p, const QColor& c) {
  p.setPen(Qt::NoPen);
  p.setBrush(c);
}

// The counterpart of Fill: clearing the brush leaves closed shapes as bare outlines, so the face
// shows through them.
void Stroke(QPainter& p, const QColor& c, double w = 0.09) {
  p.setPen(Line(c, w));
  p.setBrush(Qt::NoBrush);
}

QPainterPath Poly(std::initializer_list<QPointF> pts) {
  QPainterPath path;
  bool first = true;
  for (const QPointF& q : pts) {
    if (first) path.moveTo(q); else path.lineTo(q);
    first = false;
  }
  path.closeSubpath();
  return path;
}

// Glyphs.
Glyph Play() {
  return [](QPainter& p, const QColor& c) { Fill(p, c); p.drawPath(Poly({{0.33, 0.22}, {0.33, 0.78}, {0.78, 0.5}})); };
}
Glyph Pause() {
  return [](QPainter& p, const QColor& c) {
    Fill(p, c);
    p.drawRoundedRect(QRectF(0.28, 0.24, 0.15, 0.52), 0.03, 0.03);
    p.drawRoundedRect(QRectF(0.57, 0.24, 0.15, 0.52), 0.03, 0.03);
  };
}
Glyph Step(bool forward) {
  // The direction is captured by value because the returned glyph runs long after Step has
  // returned, often several times for the states of one button.
  return [forward](QPainter& p, const QColor& c) {
    p.save();
    // Maps x to 1 - x, so the left-hand glyph is the mirror of the right-hand one: the triangle's
    // edge at 0.27 lands at 0.73. The save and restore around it keep the mirroring away from
    // whatever is drawn next.
    if (!forward) { p.translate(1, 0); p.scale(-1, 1); }
    Fill(p, c);
    p.drawPath(Poly({{0.27, 0.24}, {0.27, 0.76}, {0.62, 0.5}}));
    p.drawRect(QRectF(0.64, 0.24, 0.1, 0.52));
    p.restore();
  };
}
Glyph Fast(bool forward) {
  return [forward](QPainter& p, const QColor& c) {
    p.save();
    if (!forward) { p.translate(1, 0); p.scale(-1, 1); }
    Fill(p, c);
    p.drawPath(Poly({{0.2, 0.26}, {0.2, 0.74}, {0.5, 0.5}}));
    p.drawPath(Poly({{0.5, 0.26}, {0.5, 0.74}, {0.8, 0.5}}));
    p.restore();
  };
}
Glyph Camera() {
  return [](QPainter& p, const QColor& c) {
    Stroke(p, c, 0.075);
    QPainterPath body;
    body.addRoundedRect(QRectF(0.17, 0.32, 0.66, 0.44), 0.07, 0.07);
    p.drawPath(body);
    p.drawLine(QPointF(0.38, 0.32), QPointF(0.43, 0.24));
    p.drawLine(QPointF(0.43, 0.24), QPointF(0.57, 0.24));
    p.drawLine(QPointF(0.57, 0.24), QPointF(0.62, 0.32));
    p.drawEllipse(QPointF(0.5, 0.54), 0.12, 0.12);
  };
}
Glyph Grid(int n) {
  return [n](QPainter& p, const QColor& c) {
    Fill(p, c);
    // The gaps shrink as n grows so that the cells keep a visible size. For n = 4 a cell is (0.62
    // - 3 x 0.035) / 4 = 0.129 of the box; for n = 8 it is (0.62 - 7 x 0.025) / 8 = 0.056, about
    // 1.7 pixels on a 46 x 40 button.
    const double box = 0.62, x0 = 0.19, gap = n <= 3 ? 0.05 : (n <= 5 ? 0.035 : 0.025);
    const double cell = (box - gap * (n - 1)) / n;
    for (int r = 0; r < n; ++r)
      for (int k = 0; k < n; ++k)
        p.drawRect(QRectF(x0 + k * (cell + gap), x0 + r * (cell + gap), cell, cell));
  };
}
Glyph Pin() {
  return [](QPainter& p, const QColor& c) {
    Stroke(p, c, 0.07);
    p.drawPath(Poly({{0.16, 0.3}, {0.38, 0.22}, {0.62, 0.3}, {0.84, 0.22}, {0.84, 0.72}, {0.62, 0.8}, {0.38, 0.72}, {0.16, 0.8}}));
    Fill(p, c);
    QPainterPath pin;
    pin.addEllipse(QPointF(0.5, 0.42), 0.12, 0.12);
    pin.moveTo(0.4, 0.48);
    pin.lineTo(0.5, 0.66);
    pin.lineTo(0.6, 0.48);
    p.drawPath(pin.simplified());
  };
}
Glyph User() {
  return [](QPainter& p, const QColor& c) {
    Fill(p, c);
    p.drawEllipse(QPointF(0.42, 0.36), 0.13, 0.13);
    QPainterPath body;
    body.moveTo(0.18, 0.78);
    body.cubicTo(0.2, 0.52, 0.64, 0.52, 0.66, 0.78);
    body.closeSubpath();
    p.drawPath(body);
    Stroke(p, c, 0.06);
    p.drawEllipse(QPointF(0.72, 0.62), 0.08, 0.08);
    // Six short teeth, 60 degrees apart, run from radius 0.10 to 0.14 around the small circle and
    // turn it into a gear wheel. Moving the gear means changing its centre (0.72, 0.62) here and
    // in the ellipse above.
    for (int i = 0; i < 6; ++i) {
      const double a = i * M_PI / 3;
      p.drawLine(QPointF(0.72 + 0.1 * std::cos(a), 0.62 + 0.1 * std::sin(a)),
                 QPointF(0.72 + 0.14 * std::cos(a), 0.62 + 0.14 * std::sin(a)));
    }
  };
}
Glyph Recorder() {
  return [](QPainter& p, const QColor& c) {
    Stroke(p, c, 0.07);
    p.drawRoundedRect(QRectF(0.16, 0.34, 0.68, 0.34), 0.05, 0.05);
    Fill(p, c);
    p.drawEllipse(QPointF(0.28, 0.51), 0.04, 0.04);
    p.drawRect(QRectF(0.42, 0.48, 0.3, 0.06));
    Stroke(p, c, 0.06);
    p.drawLine(QPointF(0.24, 0.74), QPointF(0.24, 0.8));
    p.drawLine(QPointF(0.76, 0.74), QPointF(0.76, 0.8));
  };
}
Glyph Groups() {
  return [](QPainter& p, const QColor& c) {
    Stroke(p, c, 0.07);
    p.drawRoundedRect(QRectF(0.18, 0.18, 0.28, 0.28), 0.04, 0.04);
    p.drawRoundedRect(QRectF(0.54, 0.18, 0.28, 0.28), 0.04, 0.04);
    p.drawRoundedRect(QRectF(0.18, 0.54, 0.28, 0.28), 0.04, 0.04);
    Fill(p, c);
    p.drawRoundedRect(QRectF(0.54, 0.54, 0.28, 0.28), 0.04, 0.04);
  };
}
Glyph Folder(bool rec) {
  return [rec](QPainter& p, const QColor& c) {
    Stroke(p, c, 0.07);
    p.drawPath(Poly({{0.16, 0.28}, {0.4, 0.28}, {0.47, 0.36}, {0.84, 0.36}, {0.84, 0.76}, {0.16, 0.76}}));
    if (rec) {
      // The dot ignores c and stays red in every state, while the folder outline follows the
      // state's colour.
      Fill(p, kRec);
      p.drawEllipse(QPointF(0.5, 0.57), 0.1, 0.1);
    }
  };
}
Glyph Photos() {
  return [](QPainter& p, const QColor& c) {
    Stroke(p, c, 0.065);
    p.drawRoundedRect(QRectF(0.26, 0.2, 0.56, 0.44), 0.04, 0.04);
    p.drawPolyline(QPolygonF({{0.18, 0.34}, {0.18, 0.78}, {0.7, 0.78}}));
    Fill(p, c);
    p.drawPath(Poly({{0.32, 0.58}, {0.46, 0.42}, {0.56, 0.52}, {0.64, 0.46}, {0.76, 0.58}}));
    p.drawEllipse(QPointF(0.68, 0.31), 0.045, 0.045);
  };
}
Glyph ClockPlay() {
  return [](QPainter& p, const QColor& c) {
    Stroke(p, c, 0.07);
    p.drawEllipse(QPointF(0.44, 0.46), 0.27, 0.27);
    p.drawLine(QPointF(0.44, 0.46), QPointF(0.44, 0.3));
    p.drawLine(QPointF(0.44, 0.46), QPointF(0.56, 0.52));
    Fill(p, kAccentLight);
    p.drawPath(Poly({{0.62, 0.6}, {0.62, 0.86}, {0.84, 0.73}}));
  };
}
Glyph EventList() {
  return [](QPainter& p, const QColor& c) {
    Stroke(p, c, 0.065);
    for (int i = 0; i < 3; ++i) {
      const double y = 0.3 + i * 0.2;
      p.drawLine(QPointF(0.36, y), QPointF(0.62, y));
    }
    Fill(p, c);
    // Uses the same 0.3 + i x 0.2 as the lines above, so each dot sits level with its line; change
    // both together.
    for (int i = 0; i < 3; ++i) p.drawEllipse(QPointF(0.24, 0.3 + i * 0.2), 0.04, 0.04);
    Fill(p, QColor(0xFF, 0xC1, 0x3B));
    p.drawPath(Poly({{0.76, 0.4}, {0.66, 0.62}, {0.74, 0.62}, {0.7, 0.8}, {0.84, 0.54}, {0.76, 0.54}}));
  };
}
Glyph Reel() {
  return [](QPainter& p, const QColor& c) {
    Stroke(p, c, 0.065);
    p.drawEllipse(QPointF(0.5, 0.5), 0.3, 0.3);
    Fill(p, c);
    for (int i = 0; i < 4; ++i) {
      // The quarter-circle steps start at 45 degrees, which puts the four dots on the diagonals,
      // about 0.113 from the centre on both axes, and leaves the middle free for the play mark.
      const double a = i * M_PI / 2 + M_PI / 4;
      p.drawEllipse(QPointF(0.5 + 0.16 * std::cos(a), 0.5 + 0.16 * std::sin(a)), 0.06, 0.06);
    }
    Fill(p, kAccentLight);
    p.drawPath(Poly({{0.46, 0.43}, {0.46, 0.57}, {0.57, 0.5}}));
  };
}
Glyph Magnifier(int sign) {  // sign: 0 motion waves, 1 plus, -1 minus
  return [sign](QPainter& p, const QColor& c) {
    Stroke(p, c, 0.08);
    p.drawEllipse(QPointF(0.43, 0.43), 0.2, 0.2);
    p.drawLine(QPointF(0.58, 0.58), QPointF(0.8, 0.8));
    Stroke(p, c, 0.06);
    // The horizontal bar serves both signs: minus is this bar alone, and plus adds the vertical
    // one on the next line.
    if (sign != 0) p.drawLine(QPointF(0.34, 0.43), QPointF(0.52, 0.43));
    if (sign > 0) p.drawLine(QPointF(0.43, 0.34), QPointF(0.43, 0.52));
    if (sign == 0) {
      Stroke(p, kAccentLight, 0.05);
      p.drawLine(QPointF(0.32, 0.38), QPointF(0.5, 0.38));
      p.drawLine(QPointF(0.36, 0.46), QPointF(0.54, 0.46));
    }
  };
}
Glyph Plug(bool broken) {
  return [broken](QPainter& p, const QColor& c) {
    Stroke(p, c, 0.075);
    p.drawLine(QPointF(0.16, 0.5), QPointF(0.32, 0.5));
    p.drawRoundedRect(QRectF(0.32, 0.36, 0.14, 0.28), 0.03, 0.03);
    p.drawLine(QPointF(0.46, 0.42), QPointF(0.52, 0.42));
    p.drawLine(QPointF(0.46, 0.58), QPointF(0.52, 0.58));
    // Shifts the body of the right half by 0.08 and leaves the prongs and the outer wire end at
    // 0.84 where they are. The wire shortens from 0.16 to 0.08, so the broken plug keeps the same
    // overall width and gains a gap for the red stroke.
    const double dx = broken ? 0.08 : 0.0;
    p.drawRoundedRect(QRectF(0.54 + dx, 0.36, 0.14, 0.28), 0.03, 0.03);
    p.drawLine(QPointF(0.68 + dx, 0.5), QPointF(0.84, 0.5));
    if (broken) {
      Stroke(p, kRec, 0.06);
      p.drawLine(QPointF(0.52, 0.24), QPointF(0.6, 0.76));
    }
  };
}
Glyph Rec() {
  return [](QPainter& p, const QColor& c) {
    Fill(p, kRec);
    p.drawEllipse(QPointF(0.24, 0.5), 0.1, 0.1);
    QFont f("Liberation Sans");
    f.setBold(true);
    f.setPixelSize(64);
    p.save();
    // setPixelSize takes whole pixels, so a font cannot be sized in the unit box directly. The
    // text is laid out at 64 pixels and shrunk by 0.0032, which makes it about 0.2 of the box
    // high. The rectangle is divided by the same factor to end up at x = 0.38 with a width of 0.6.
    p.scale(0.0032, 0.0032);
    p.setPen(c);
    p.setFont(f);
    p.drawText(QRectF(0.38 / 0.0032, 0, 0.6 / 0.0032, 1 / 0.0032), Qt::AlignVCenter | Qt::AlignLeft, "REC");
    p.restore();
  };
}
Glyph Speaker(bool on) {
  return [on](QPainter& p, const QColor& c) {
    Fill(p, c);
    p.drawPath(Poly({{0.18, 0.4}, {0.32, 0.4}, {0.5, 0.24}, {0.5, 0.76}, {0.32, 0.6}, {0.18, 0.6}}));
    if (on) {
      Stroke(p, c, 0.07);
      p.drawArc(QRectF(0.42, 0.34, 0.22, 0.32), -50 * 16, 100 * 16);
      p.drawArc(QRectF(0.4, 0.22, 0.4, 0.56), -50 * 16, 100 * 16);
    } else {
      Stroke(p, c, 0.07);
      p.drawLine(QPointF(0.6, 0.4), QPointF(0.8, 0.6));
      p.drawLine(QPointF(0.8, 0.4), QPointF(0.6, 0.6));
    }
  };
}
Glyph Text(const QString& text, double size = 0.62) {
  return [text, size](QPainter& p, const QColor& c) {
    QFont f("Liberation Sans");
    f.setBold(true);
    f.setPixelSize(100);
    p.save();
    // size is the font's pixel size as a fraction of the box. The font is set at 100 pixels and
    // scaled down, so 0.62 gives k = 0.0062. The rectangle is centred on the origin, which the
    // translate has moved to the middle of the box, so the text is centred whatever its length.
    const double k = size / 100.0;
    p.translate(0.5, 0.5);
    p.scale(k, k);
    p.setPen(c);
    p.setFont(f);
    p.drawText(QRectF(-200, -60, 400, 120), Qt::AlignCenter, text);
    p.restore();
  };
}
// The angle turns clockwise, because y grows downwards: 0 points right, 90 down, 180 left and -90
// up. The outline is given around the origin, so the painter has to be moved to the box centre
// before it is rotated.
Glyph Arrow(double angleDeg) {
  return [angleDeg](QPainter& p, const QColor& c) {
    p.save();
    p.translate(0.5, 0.5);
    p.rotate(angleDeg);
    Fill(p, c);
    p.drawPath(Poly({{0.3, 0.0}, {0.02, -0.24}, {0.02, -0.1}, {-0.26, -0.1}, {-0.26, 0.1}, {0.02, 0.1}, {0.02, 0.24}}));
    p.restore();
  };
}
Glyph Aperture(bool open) {
  return [open](QPainter& p, const QColor& c) {
    Stroke(p, c, 0.065);
    p.drawEllipse(QPointF(0.5, 0.5), 0.3, 0.3);
    // The radius of the hole cut out of the 0.3 disc. Subtracting the hole, instead of painting
    // over it, lets the face's own gradient show through in every state.
    const double r = open ? 0.16 : 0.06;
    Fill(p, c);
    QPainterPath blades;
    blades.addEllipse(QPointF(0.5, 0.5), 0.3, 0.3);
    QPainterPath hole;
    hole.addEllipse(QPointF(0.5, 0.5), r, r);
    p.drawPath(blades.subtracted(hole));
  };
}
Glyph Focus(bool near) {
  return [near](QPainter& p, const QColor& c) {
    Stroke(p, c, 0.06);
    p.drawLine(QPointF(0.2, 0.3), QPointF(0.2, 0.2));
    p.drawLine(QPointF(0.2, 0.2), QPointF(0.3, 0.2));
    p.drawLine(QPointF(0.8, 0.3), QPointF(0.8, 0.2));
    p.drawLine(QPointF(0.8, 0.2), QPointF(0.7, 0.2));
    p.drawLine(QPointF(0.2, 0.7), QPointF(0.2, 0.8));
    p.drawLine(QPointF(0.2, 0.8), QPointF(0.3, 0.8));
    p.drawLine(QPointF(0.8, 0.7), QPointF(0.8, 0.8));
    p.drawLine(QPointF(0.8, 0.8), QPointF(0.7, 0.8));
    Fill(p, c);
    if (near) {
      p.drawEllipse(QPointF(0.5, 0.5), 0.14, 0.14);
    } else {
      p.drawPath(Poly({{0.3, 0.66}, {0.44, 0.4}, {0.52, 0.52}, {0.58, 0.44}, {0.7, 0.66}}));
    }
  };
}
Glyph AutoScan() {
  return [](QPainter& p, const QColor& c) {
    Stroke(p, c, 0.07);
    // Qt's arc angles are in sixteenths of a degree, counted counter-clockwise from three o'clock.
    // The two arcs cover 30 to 170 and 210 to 350 degrees, leaving two gaps of 40 degrees; the
    // arrow heads below are placed by hand at the ends of the arcs.
    p.drawArc(QRectF(0.2, 0.2, 0.6, 0.6), 30 * 16, 140 * 16);
    p.drawArc(QRectF(0.2, 0.2, 0.6, 0.6), 210 * 16, 140 * 16);
    Fill(p, c);
    p.drawPath(Poly({{0.7, 0.16}, {0.78, 0.34}, {0.6, 0.32}}));
    p.drawPath(Poly({{0.3, 0.84}, {0.22, 0.66}, {0.4, 0.68}}));
    // Builds a text glyph and runs it at once on the same painter. Text restores the painter's pen
    // and transform afterwards, so it can be nested inside other glyphs like this.
    Text("A", 0.36)(p, c);
  };
}
Glyph Preset(int kind) {  // 0 set, 1 go, 2 clear
  return [kind](QPainter& p, const QColor& c) {
    Stroke(p, c, 0.065);
    p.drawPath(Poly({{0.28, 0.18}, {0.62, 0.18}, {0.62, 0.82}, {0.45, 0.68}, {0.28, 0.82}}));
    // The mark keeps its own colour in all states: red for the clearing cross, light blue for the
    // plus and the arrow. The bookmark outline alone follows c.
    QColor mark = kind == 2 ? kRec : kAccentLight;
    Stroke(p, mark, 0.07);
    if (kind == 0) {
      p.drawLine(QPointF(0.7, 0.38), QPointF(0.86, 0.38));
      p.drawLine(QPointF(0.78, 0.3), QPointF(0.78, 0.46));
    } else if (kind == 1) {
      p.drawLine(QPointF(0.68, 0.5), QPointF(0.86, 0.5));
      p.drawLine(QPointF(0.8, 0.43), QPointF(0.86, 0.5));
      p.drawLine(QPointF(0.8, 0.57), QPointF(0.86, 0.5));
    } else {
      p.drawLine(QPointF(0.7, 0.32), QPointF(0.86, 0.48));
      p.drawLine(QPointF(0.86, 0.32), QPointF(0.7, 0.48));
    }
  };
}
Glyph Sign(bool plus) {
  return [plus](QPainter& p, const QColor& c) {
    Stroke(p, c, 0.12);
    p.drawLine(QPointF(0.26, 0.5), QPointF(0.74, 0.5));
    if (plus) p.drawLine(QPointF(0.5, 0.26), QPointF(0.5, 0.74));
  };
}
Glyph Reverse() {
  // The points are those of Play with x replaced by 1 - x, written out by hand, so a change to one
  // triangle has to be repeated in the other.
  return [](QPainter& p, const QColor& c) { Fill(p, c); p.drawPath(Poly({{0.67, 0.22}, {0.67, 0.78}, {0.22, 0.5}})); };
}
Glyph Square() {
  return [](QPainter& p, const QColor& c) { Fill(p, c); p.drawRoundedRect(QRectF(0.27, 0.27, 0.46, 0.46), 0.04, 0.04); };
}
Glyph PlayPause() {
  return [](QPainter& p, const QColor& c) {
    Fill(p, c);
    p.drawPath(Poly({{0.2, 0.26}, {0.2, 0.74}, {0.52, 0.5}}));
    p.drawRect(QRectF(0.58, 0.26, 0.08, 0.48));
    p.drawRect(QRectF(0.72, 0.26, 0.08, 0.48));
  };
}
// For faces without a glyph. MakeButton calls its glyph unconditionally, and calling an empty
// std::function throws, so a function that does nothing is passed instead.
Glyph Nothing() {
  return [](QPainter&, const QColor&) {};
}

// Faces.
struct FaceStyle {
  bool transparentNormal = false;  // normal state shows only the glyph
  double radius = 0.18;            // fraction of the shorter side
  // Fills the whole picture before the face is drawn, so it shows in the corners outside the
  // rounded rectangle.
  QColor background = Qt::transparent;
};

void DrawFace(QPainter& p, const QRectF& r, State s, const FaceStyle& st) {
  const double rad = std::min(r.width(), r.height()) * st.radius;
  // Half a pixel of inset puts the centre of the 1-pixel rim on pixel centres: on a 46 x 40
  // picture the box runs from 0.5 to 45.5 and from 0.5 to 39.5. Without it the straight edges
  // would be smeared over two pixels and cut at the border.
  const QRectF box = r.adjusted(0.5, 0.5, -0.5, -0.5);
  QColor face = kFace, rim = kRim;
  switch (s) {
    // Returning here leaves the background untouched, so the picture holds the glyph alone.
    case kNormal: if (st.transparentNormal) return; break;
    case kHover: face = kFaceHover; rim = kAccent; break;
    case kDown: face = kAccentDark; rim = kAccent; break;
    case kDisabled: face = QColor(0x22, 0x27, 0x2E); rim = QColor(0x2C, 0x32, 0x3A); break;
    case kSelected: face = kAccent; rim = kAccentLight; break;
    case kSelectedHover: face = kAccentLight; rim = QColor(0xBF, 0xE2, 0xFF); break;
  }
  // The gradient runs from a face about 12% brighter at the top to the plain face colour at the
  // bottom, whatever the state.
  QLinearGradient g(box.topLeft(), box.bottomLeft());
  g.setColorAt(0, face.lighter(112));
  g.setColorAt(1, face);
  p.setPen(QPen(rim, 1));
  p.setBrush(g);
  p.drawRoundedRect(box, rad, rad);
}

// Paints in a fixed order: background, face in pixel coordinates, then the glyph in a unit box
// centred on the picture. The face has to come before the transform, since DrawFace works with a
// rim and a rectangle measured in pixels.
QImage MakeButton(int w, int h, State s, const Glyph& glyph, const FaceStyle& st = {},
                  double glyphScale = 0.82) {
  QImage img(w, h, QImage::Format_ARGB32_Premultiplied);
  img.fill(st.background.isValid() ? st.background : QColor(Qt::transparent));
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, true);
  p.setRenderHint(QPainter::TextAntialiasing, true);
  DrawFace(p, QRectF(0, 0, w, h), s, st);
  // The unit box is a square on the shorter side, so glyphs are not distorted on wide buttons. For
  // 46 x 40 at 0.78 the side is 31.2 and the box starts at (7.4, 4.4). The pressed state moves the
  // glyph down by a further 0.6 pixels.
  const double side = std::min(w, h) * glyphScale;
  p.translate((w - side) / 2.0, (h - side) / 2.0 + (s == kDown ? 0.6 : 0.0));
  p.scale(side, side);
  glyph(p, GlyphColour(s));
  return img;
}

// Output.
struct Writer {
  QString root;
  QStringList files;
  int failures = 0;

  // Builds a path such as orva/BITMAP/199.png, saves the picture there and records the path for
  // WriteQrc. Problems are counted in failures instead of ending the run, so one run reports all
  // of them and main fails at the end.
  void Put(const QString& module, const QString& type, int id, const QImage& img) {
    const QString rel = QStringLiteral("%1/%2/%3.png").arg(module, type).arg(id);
    // Every number may be drawn once per module and type. On a repeat the first picture stays on
    // disk and the second is dropped, so a mistyped number in the tables below shows up as an
    // error instead of replacing another button.
    if (files.contains(rel)) {
      std::fprintf(stderr, "skingen: %s drawn twice\n", qPrintable(rel));
      ++failures;
      return;
    }
    QDir().mkpath(QFileInfo(root + "/" + rel).path());
    if (!img.save(root + "/" + rel, "PNG")) {
      std::fprintf(stderr, "skingen: cannot write %s\n", qPrintable(rel));
      ++failures;
    }
    files << rel;
  }
  // ORVA's pictures are bitmaps: opaque, drawn on the given background.
  void Bitmap(int id, const QImage& img, const QColor& background = kPanel) {
    // RGB32 has no alpha, so the clear corners and soft edges of the picture are blended into the
    // background here for good. The background therefore has to be the colour the button will
    // stand on.
    QImage out(img.size(), QImage::Format_RGB32);
    out.fill(background);
    QPainter p(&out);
    p.drawImage(0, 0, img);
    p.end();
    Put("orva", "BITMAP", id, out);
  }
  // Unlike Bitmap, saves the picture with its alpha, so it can be laid over differing backgrounds.
  void Png(int id, const QImage& img) { Put("reelview", "PNG", id, img); }
  // A picture served as a file (not a resource).
  void File(const QString& rel, const QImage& img) {
    QDir().mkpath(QFileInfo(root + "/" + rel).path());
    if (!img.save(root + "/" + rel, "PNG")) {
      std::fprintf(stderr, "skingen: cannot write %s\n", qPrintable(rel));
      ++failures;
    }
  }

  // Has to run after all drawing, as it lists what Put has collected so far, in drawing order. The
  // paths are relative to the .qrc, which stands in root itself; with the prefix a picture is
  // reached as :/skin/orva/BITMAP/199.png.
  bool WriteQrc() {
    QFile f(root + "/orva_skin.qrc");
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    QTextStream out(&f);
    out << "<RCC>\n  <qresource prefix=\"/skin\">\n";
    for (const QString& rel : files) out << "    <file>" << rel << "</file>\n";
    out << "  </qresource>\n</RCC>\n";
    return true;
  }
};

// ORVA: bitmap buttons as (normal, pressed, focus[, disabled]).
void OrvaButton(Writer& w, int width, int height, int normal, int pressed, int focus, int disabled,
                const Glyph& g) {
  FaceStyle st;
  st.radius = 0.16;
  w.Bitmap(normal, MakeButton(width, height, kNormal, g, st, 0.78));
  w.Bitmap(pressed, MakeButton(width, height, kDown, g, st, 0.78));
  w.Bitmap(focus, MakeButton(width, height, kHover, g, st, 0.78));
  // A disabled number of 0, or one equal to the normal number, means there is no separate picture.
  // Without the second test the same number would reach Put twice and count as a failure.
  if (disabled > 0 && disabled != normal)
    w.Bitmap(disabled, MakeButton(width, height, kDisabled, g, st, 0.78));
}

void DrawOrva(Writer& w) {
  // Layout row, 46 x 40: normal, pressed, focus (disabled = normal).
  struct L { int n, p, f; int grid; };
  // The last value is the number of cells per side, so 8 draws 64 cells. The numbers follow no
  // single pattern: the 2 x 2 button has its normal picture two above the pressed one, the 5 x 5
  // button two below, so give all three for a new entry.
  for (const L& l : {L{199, 197, 198, 1}, L{154, 152, 153, 2}, L{157, 155, 156, 3}, L{163, 161, 162, 4},
                     L{369, 371, 370, 5}, L{202, 200, 201, 6}, L{205, 203, 204, 8}})
    OrvaButton(w, 46, 40, l.n, l.p, l.f, 0, Grid(l.grid));
  OrvaButton(w, 46, 40, 388, 390, 389, 0, Pin());

  // Tool row, 46 x 46.
  struct T { int n, p, f; Glyph g; };
  const T tools[] = {{288, 290, 289, User()},        {213, 211, 212, Recorder()},
                     {216, 214, 215, Groups()},      {210, 208, 209, Folder(true)},
                     {219, 217, 218, Photos()},      {228, 226, 227, ClockPlay()},
                     {222, 220, 221, EventList()},   {225, 223, 224, Reel()},
                     {356, 358, 357, Magnifier(0)},  {234, 232, 233, Pin()}};
  for (const T& t : tools) OrvaButton(w, 46, 46, t.n, t.p, t.f, 0, t.g);

  // Large buttons, 54 x 32, with a disabled picture.
  struct B { int n, p, f, d; Glyph g; };
  const B large[] = {{240, 238, 239, 241, Plug(false)}, {244, 242, 243, 245, Plug(true)},
                     {248, 246, 247, 249, Rec()},        {252, 250, 251, 253, Camera()}};
  for (const B& b : large) OrvaButton(w, 54, 32, b.n, b.p, b.f, b.d, b.g);

  // Page buttons, 22 x 22: normal 165 + 2k, pressed and current page 164 + 2k
  // (bitmap 1 for page 11), focus 264 + k.
  FaceStyle page;
  page.radius = 0.22;
  for (int k = 0; k < 16; ++k) {
    // Two digits need a smaller font to fit the face: 0.5 of 22 pixels is 11 pixels, against about
    // 12.8 for one digit.
    const Glyph g = Text(QString::number(k + 1), k + 1 >= 10 ? 0.5 : 0.58);
    w.Bitmap(165 + 2 * k, MakeButton(22, 22, kNormal, g, page, 1.0));
    // The two series interleave: normal pictures take the odd numbers 165 to 195, current ones the
    // even numbers 164 to 194. For k = 10 the formula would give 184, but that picture is stored
    // under 1.
    w.Bitmap(k == 10 ? 1 : 164 + 2 * k, MakeButton(22, 22, kSelected, g, page, 1.0));
    w.Bitmap(264 + k, MakeButton(22, 22, kHover, g, page, 1.0));
  }

  // Background of the main window, 1024 x 768.
  {
    QImage bg(1024, 768, QImage::Format_RGB32);
    QPainter p(&bg);
    p.fillRect(bg.rect(), kPanel);
    // A 2-pixel accent line along the top edge is the background's one decoration; the rest is the
    // panel colour that Bitmap also puts behind the buttons by default.
    p.fillRect(QRect(0, 0, 1024, 2), kAccentDark);
    p.end();
    w.Bitmap(206, bg);
  }
  // Name strip, 450 x 64, white is transparent.
  {
    QImage strip(450, 64, QImage::Format_RGB32);
    strip.fill(Qt::white);
    QPainter p(&strip);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(kAccent);
    p.drawRoundedRect(QRectF(6, 14, 36, 36), 8, 8);
    p.setBrush(kPanel);
    // Coordinates are pixels here, not the unit box. The tile covers 6 to 42 across and 14 to 50
    // down, so the triangle from 22 to 42 is centred vertically at 32.
    p.drawPath(Poly({{18, 22}, {18, 42}, {34, 32}}));
    QFont f("Liberation Sans");
    f.setBold(true);
    f.setPixelSize(30);
    p.setFont(f);
    p.setPen(QColor(0xDD, 0xE4, 0xEC));
    p.drawText(QRect(54, 8, 160, 48), Qt::AlignVCenter | Qt::AlignLeft, "ORVA");
    f.setBold(false);
    f.setPixelSize(14);
    p.setFont(f);
    p.setPen(QColor(0x8C, 0x97, 0xA3));
    p.drawText(QRect(150, 8, 300, 48), Qt::AlignVCenter | Qt::AlignLeft, "Central Management");
    p.end();
    // Goes straight to Put because the strip is already opaque and brings its own white key
    // colour.
    w.Put("orva", "BITMAP", 207, strip);
  }
  // Device list images, 20 x 22, light grey is the mask colour.
  const QColor mask(0xC0, 0xC0, 0xC0);
  auto device = [&](int id, const QColor& dot) {
    QImage img(20, 22, QImage::Format_RGB32);
    // The whole picture starts in the mask colour, so what the body leaves uncovered stays exactly
    // that colour. The three pictures made from this lambda differ in the colour of the dot and in
    // nothing else.
    img.fill(mask);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(QColor(0x2A, 0x30, 0x38), 1));
    p.setBrush(QColor(0x4A, 0x53, 0x5F));
    p.drawRoundedRect(QRectF(1.5, 6.5, 17, 9), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(dot);
    p.drawEllipse(QPointF(5.5, 11), 2.2, 2.2);
    p.setBrush(QColor(0x8C, 0x97, 0xA3));
    p.drawRect(QRectF(9, 10, 7, 2));
    p.end();
    w.Put("orva", "BITMAP", id, img);
  };
  device(367, QColor(0x70, 0x78, 0x84));
  device(365, kGood);
  device(366, kAccentLight);

  // Sound toggles over the video, 20 x 22: 293 on, 294 off. Black is transparent.
  FaceStyle toggle;
  toggle.radius = 0.5;
  // Put instead of Bitmap keeps the area around the round face clear; Bitmap would fill it with
  // the panel colour. A radius of 0.5 of the shorter side gives 10 pixels on a width of 20, so the
  // ends are fully round.
  w.Put("orva", "BITMAP", 293, MakeButton(20, 22, kSelected, Speaker(true), toggle, 0.95));
  w.Put("orva", "BITMAP", 294, MakeButton(20, 22, kNormal, Speaker(false), toggle, 0.95));

  // PTZ dialog buttons, 28 x 28: normal, pressed, hover.
  struct P { int n, p, h; Glyph g; };
  // The first ten entries number their pictures n, n + 2, n + 1, the arrows n, n + 1, n + 2, so
  // the order within an entry matters: a swap would show the hover face on a press. The arrows run
  // row by row: up-left, up, up-right, left, right, down-left, down, down-right.
  const P ptz[] = {{344, 346, 345, Preset(0)},     {335, 337, 336, Preset(1)},
                   {326, 328, 327, Preset(2)},     {323, 325, 324, AutoScan()},
                   {347, 349, 348, Magnifier(1)},  {350, 352, 351, Magnifier(-1)},
                   {341, 343, 342, Aperture(true)}, {338, 340, 339, Aperture(false)},
                   {329, 331, 330, Focus(true)},   {332, 334, 333, Focus(false)},
                   {299, 300, 301, Arrow(-135)},   {302, 303, 304, Arrow(-90)},
                   {305, 306, 307, Arrow(-45)},    {308, 309, 310, Arrow(180)},
                   {311, 312, 313, Arrow(0)},      {314, 315, 316, Arrow(135)},
                   {317, 318, 319, Arrow(90)},     {320, 321, 322, Arrow(45)}};
  // Replaces the default panel colour behind the rounded corners, since these buttons stand on the
  // dialogs' light grey.
  const QColor dialog(220, 220, 220);
  FaceStyle pst;
  pst.radius = 0.2;
  for (const P& b : ptz) {
    w.Bitmap(b.n, MakeButton(28, 28, kNormal, b.g, pst, 0.86), dialog);
    w.Bitmap(b.p, MakeButton(28, 28, kDown, b.g, pst, 0.86), dialog);
    w.Bitmap(b.h, MakeButton(28, 28, kHover, b.g, pst, 0.86), dialog);
  }

  // Relay outputs, 30 x 33: 361 off, 362 on.
  w.Bitmap(361, MakeButton(30, 33, kNormal, Plug(true), pst, 0.8), dialog);
  w.Bitmap(362, MakeButton(30, 33, kSelected, Plug(false), pst, 0.8), dialog);
}

// E-map: the empty map (720 x 480) and the marks (43 x 43, white is transparent):
// grey in the editor's palette, red off line and green on line in the map view.
void DrawEMap(Writer& w) {
  {
    QImage map(720, 480, QImage::Format_RGB32);
    map.fill(QColor(0xE6, 0xE9, 0xED));
    QPainter p(&map);
    p.setPen(QPen(QColor(0xCF, 0xD4, 0xDA), 1));
    // Lines start at 0 and come every 40 pixels: 18 upright ones up to x = 680 and 12 level ones
    // up to y = 440. The right and bottom edges get no line of their own.
    for (int x = 0; x < 720; x += 40) p.drawLine(x, 0, x, 479);
    for (int y = 0; y < 480; y += 40) p.drawLine(0, y, 719, y);
    p.end();
    w.Put("orva", "BITMAP", 379, map);
  }
  // Draws one mark, either a camera or a recorder box. The outline is derived from the body
  // colour, so a new state needs just one colour; signal has an effect on the recorder alone.
  auto mark = [&](int id, bool camera, const QColor& body, bool signal) {
    QImage img(43, 43, QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(body.darker(150), 1.5));
    p.setBrush(body);
    if (camera) {
      p.drawRect(QRectF(8.5, 12.5, 26, 5));
      // The chord runs counter-clockwise from 180 to 360 degrees, which is the lower half of the
      // ellipse. The ellipse's centre is at y = 17.5, exactly the lower edge of the bar, so the
      // dome hangs from the bar without a gap.
      p.drawChord(QRectF(11.5, 4.5, 20, 26), 180 * 16, 180 * 16);
      p.setBrush(QColor(0x20, 0x24, 0x2A));
      p.drawEllipse(QPointF(21.5, 23), 3.5, 3.5);
    } else {
      p.drawRoundedRect(QRectF(4.5, 20.5, 34, 14), 3, 3);
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(0x20, 0x24, 0x2A));
      p.drawRect(QRectF(18, 26, 16, 3));
      p.setBrush(Qt::black);
      p.drawEllipse(QPointF(10.5, 27.5), 2.2, 2.2);
      if (signal) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(body.darker(130), 2));
        // Three arcs with radii 5, 9 and 13 around (21.5, 17), each from 50 to 130 degrees, which
        // opens them upwards above the box.
        for (int r : {5, 9, 13}) p.drawArc(QRectF(21.5 - r, 17 - r, 2 * r, 2 * r), 50 * 16, 80 * 16);
      }
    }
    p.end();
    w.Put("orva", "BITMAP", id, img);
  };
  const QColor grey(0x9A, 0xA2, 0xAC), red(0xE0, 0x3C, 0x3C), green(0x2E, 0xB8, 0x62);
  mark(381, true, grey, false);
  mark(385, false, grey, false);
  mark(383, true, red, false);
  mark(382, true, green, false);
  mark(392, false, red, false);
  mark(394, false, green, true);

  // The online map's markers (32 x 32, the tip at 16, 24): normal and alarm.
  auto pin = [&](const QString& name, const QColor& body, bool alarm) {
    QImage img(32, 32, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 60));
    p.drawEllipse(QPointF(16, 25), 5, 2);
    QPainterPath head;
    head.moveTo(16, 24);
    head.cubicTo(12, 18, 7, 15, 7, 10);
    // Continues from (7, 10) over the top to (25, 10): a negative sweep is clockwise in Qt, and
    // the square gives a circle of radius 9 around (16, 10). The curves on either side meet these
    // two points and the tip, so move all of them together.
    head.arcTo(QRectF(7, 1, 18, 18), 180, -180);
    head.cubicTo(25, 15, 20, 18, 16, 24);
    p.setPen(QPen(body.darker(160), 1.2));
    p.setBrush(body);
    p.drawPath(head);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    if (alarm) {
      p.drawRoundedRect(QRectF(14.6, 4.5, 2.8, 7.5), 1.2, 1.2);
      p.drawEllipse(QPointF(16, 14.6), 1.6, 1.6);
    } else {
      p.drawEllipse(QPointF(16, 10), 3.6, 3.6);
    }
    p.end();
    // Stored through File, so it is written to disk but stays out of the resource list.
    w.File("webfiles/" + name, img);
  };
  pin("icon_safe.png", green, false);
  pin("icon_alarm.png", red, true);
}

// Dialog buttons on the dialogs' grey: account add and delete (32 x 28, with a disabled
// picture), the polling row and the playback bar (32 x 32).
void DrawDialogButtons(Writer& w) {
  const QColor dialog(220, 220, 220);
  FaceStyle st;
  st.radius = 0.2;
  struct D { int w, h, n, p, f, d; Glyph g; };
  // The columns are size, then normal, pressed, focus and disabled number; 0 in the last column
  // means no disabled picture, which the loop below checks. These numbers share the orva BITMAP
  // range with DrawOrva and DrawEMap, where a repeat counts as an error.
  const D buttons[] = {{32, 28, 283, 281, 282, 280, Sign(true)},
                       {32, 28, 287, 285, 286, 284, Sign(false)},
                       {32, 32, 139, 137, 138, 0, PlayPause()},
                       {32, 32, 149, 148, 258, 0, Step(false)},
                       {32, 32, 143, 142, 255, 0, Step(true)},
                       {32, 32, 145, 144, 256, 0, Fast(false)},
                       {32, 32, 147, 146, 257, 0, Reverse()},
                       {32, 32, 151, 150, 259, 0, Square()},
                       {32, 32, 141, 140, 254, 0, Fast(true)}};
  for (const D& b : buttons) {
    w.Bitmap(b.n, MakeButton(b.w, b.h, kNormal, b.g, st, 0.8), dialog);
    w.Bitmap(b.p, MakeButton(b.w, b.h, kDown, b.g, st, 0.8), dialog);
    w.Bitmap(b.f, MakeButton(b.w, b.h, kHover, b.g, st, 0.8), dialog);
    if (b.d) w.Bitmap(b.d, MakeButton(b.w, b.h, kDisabled, b.g, st, 0.8), dialog);
  }
}

// The program's icon: a film reel with a play mark on a rounded tile.
QImage ReelIcon(int size) {
  QImage img(size, size, QImage::Format_ARGB32_Premultiplied);
  img.fill(Qt::transparent);
  QPainter p(&img);
  p.setRenderHint(QPainter::Antialiasing, true);
  // From here on the icon is drawn in a unit square, so the same coordinates serve every size.
  p.scale(size, size);
  QLinearGradient g(0, 0, 0, 1);
  g.setColorAt(0, kAccentLight);
  g.setColorAt(1, kAccentDark);
  p.setPen(Qt::NoPen);
  p.setBrush(g);
  p.drawRoundedRect(QRectF(0.03, 0.03, 0.94, 0.94), 0.2, 0.2);
  QPainterPath reel;
  reel.addEllipse(QPointF(0.5, 0.5), 0.36, 0.36);
  // The holes are skipped on small icons, where they would blur: at 16 pixels a radius of 0.065 is
  // about one pixel, at 48 about three.
  if (size >= 24) {
    for (int i = 0; i < 5; ++i) {
      // Five holes, 72 degrees apart; subtracting a quarter turn puts the first one at the top.
      const double a = i * 2 * M_PI / 5 - M_PI / 2;
      reel.addEllipse(QPointF(0.5 + 0.22 * std::cos(a), 0.5 + 0.22 * std::sin(a)), 0.065, 0.065);
    }
  }
  // With the odd-even rule a point in a small circle lies inside two outlines and is left
  // unpainted, so the holes show the tile's gradient. A winding rule could fill them.
  reel.setFillRule(Qt::OddEvenFill);
  p.setBrush(QColor(0xF4, 0xF7, 0xFA));
  p.drawPath(reel);
  p.setBrush(kRec);
  p.drawPath(Poly({{0.43, 0.38}, {0.43, 0.62}, {0.63, 0.5}}));
  p.end();
  return img;
}

void DrawReelview(Writer& w) {
  // 107, 108: the program's icon, large and small.
  w.Put("reelview", "ICON", 107, ReelIcon(48));
  w.Put("reelview", "ICON", 108, ReelIcon(16));
  // 129: strip background, 37 x 36, widened by its middle column.
  {
    QImage img(37, 36, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kRim, 1));
    QLinearGradient g(0, 0, 0, 36);
    g.setColorAt(0, QColor(0x2E, 0x35, 0x3E));
    g.setColorAt(1, QColor(0x22, 0x27, 0x2E));
    p.setBrush(g);
    // The rectangle is 66 pixels wide on a picture of 37, so its right end falls outside and the
    // visible part has a round cap on the left and straight edges up to the border.
    p.drawRoundedRect(QRectF(0.5, 0.5, 36 + 30, 35), 10, 10);  // left cap
    p.end();
    // Mirror the left half onto the right so both caps are round.
    QImage full = img;
    // Column x takes column 36 - x: 19 copies 17 and 36 copies 0. Column 18 is the axis and keeps
    // its own pixels; it is the middle column that gets repeated when the strip is widened.
    for (int y = 0; y < 36; ++y)
      for (int x = 19; x < 37; ++x) full.setPixel(x, y, img.pixel(36 - x, y));
    w.Png(129, full);
  }
  // 130 to 150: strip buttons (normal, hover, pressed).
  FaceStyle strip;
  // Normal pictures hold just the glyph and let the strip show through; the face appears on hover
  // and press.
  strip.transparentNormal = true;
  strip.radius = 0.25;
  // The position in this array fixes the numbers: entry i owns 130 + 3i to 132 + 3i, so Pause at 3
  // has 139 to 141 and the last entry ends at 150. Reordering the array gives the buttons each
  // other's pictures.
  const Glyph transport[] = {Camera(), Fast(false), Step(false), Pause(), Play(), Step(true), Fast(true)};
  for (int i = 0; i < 7; ++i) {
    w.Png(130 + 3 * i, MakeButton(32, 32, kNormal, transport[i], strip, 0.8));
    w.Png(131 + 3 * i, MakeButton(32, 32, kHover, transport[i], strip, 0.8));
    w.Png(132 + 3 * i, MakeButton(32, 32, kDown, transport[i], strip, 0.8));
  }
  // 151 to 198: channel buttons 1..16 (selected, hover while selected, not selected).
  FaceStyle chip;
  chip.radius = 0.24;
  // Entry i owns three numbers from 151 + 3i, so channel 16 ends at 198, just before the layout
  // buttons.
  for (int i = 0; i < 16; ++i) {
    const Glyph g = Text(QString::number(i + 1), i + 1 >= 10 ? 0.55 : 0.64);
    w.Png(151 + 3 * i, MakeButton(19, 19, kSelected, g, chip, 1.0));
    w.Png(152 + 3 * i, MakeButton(19, 19, kSelectedHover, g, chip, 1.0));
    w.Png(153 + 3 * i, MakeButton(19, 19, kNormal, g, chip, 1.0));
  }
  // 199 to 207: layout buttons 4, 9, 16.
  FaceStyle lay;
  lay.radius = 0.18;
  for (int k = 0; k < 3; ++k) {
    // k + 2 cells per side: k = 0 gives 2 x 2 for four channels, k = 2 gives 4 x 4 for sixteen.
    const Glyph g = Grid(k + 2);
    w.Png(199 + 3 * k, MakeButton(45, 45, kSelected, g, lay, 0.8));
    w.Png(200 + 3 * k, MakeButton(45, 45, kSelectedHover, g, lay, 0.8));
    w.Png(201 + 3 * k, MakeButton(45, 45, kNormal, g, lay, 0.8));
  }
  // 208 to 210: text buttons (normal, hover, pressed), stretched by the middle column.
  FaceStyle textButton;
  textButton.radius = 0.22;
  // No glyph here, because stretching the picture would distort it.
  w.Png(208, MakeButton(23, 24, kNormal, Nothing(), textButton));
  w.Png(209, MakeButton(23, 24, kHover, Nothing(), textButton));
  w.Png(210, MakeButton(23, 24, kDown, Nothing(), textButton));
  // 211, 212: audio on (selected), off.
  FaceStyle round;
  round.radius = 0.5;
  w.Png(211, MakeButton(20, 22, kSelected, Speaker(true), round, 0.95));
  w.Png(212, MakeButton(20, 22, kNormal, Speaker(false), round, 0.95));

  // 213 to 249: calendar. Background 240 x 210 with the weekday header.
  {
    QImage img(240, 210, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(kRim, 1));
    p.setBrush(QColor(0x20, 0x25, 0x2C));
    p.drawRoundedRect(QRectF(0.5, 0.5, 239, 209), 8, 8);
    p.fillRect(QRectF(1, 1, 238, 2), kAccent);
    QFont f("Liberation Sans");
    f.setBold(true);
    f.setPixelSize(11);
    p.setFont(f);
    const char* days[] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
    for (int d = 0; d < 7; ++d) {
      p.setPen(d == 0 ? QColor(0xFF, 0x7A, 0x7A) : (d == 6 ? kAccentLight : kGlyph));
      // Columns are 31 pixels apart and 30 wide, the width of the day pictures below, so the last
      // one runs from 198 to 228 in the 240-pixel background. The day cells have to be placed with
      // the same step to stand under their headings.
      p.drawText(QRectF(12 + d * 31, 44, 30, 16), Qt::AlignCenter, days[d]);
    }
    p.end();
    w.Png(213, img);
  }
  // Draws the coloured face of a day without a number. It has the same 30 x 22 size as the numbers
  // 219 to 249, which are separate pictures on a clear ground, so three faces serve all 31 days.
  auto cell = [&](int id, const QColor& face) {
    QImage img(30, 22, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(Qt::NoPen);
    p.setBrush(face);
    p.drawRoundedRect(QRectF(0.5, 0.5, 29, 21), 4, 4);
    p.end();
    w.Png(id, img);
  };
  cell(214, QColor(0xC0, 0x3A, 0x3A));  // Sunday
  cell(215, kAccentDark);               // other days
  cell(216, QColor(0x2E, 0x7D, 0x9A));  // Saturday
  // Takes an empty button face and adds an arrow at each end in the state's glyph colour. The tips
  // at x = 8 and 72 are mirror images in the width of 80, and y = 12 is the middle of the height.
  auto field = [&](int id, State s) {
    FaceStyle fs;
    fs.radius = 0.25;
    QImage img = MakeButton(80, 24, s, Nothing(), fs);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    // The step arrows at the two ends.
    p.setPen(Qt::NoPen);
    p.setBrush(GlyphColour(s));
    p.drawPath(Poly({{8, 12}, {12, 8}, {12, 16}}));
    p.drawPath(Poly({{72, 12}, {68, 8}, {68, 16}}));
    p.end();
    w.Png(id, img);
  };
  field(217, kHover);
  field(218, kNormal);
  // Starts at 1 because 218 + 0 is the normal field drawn just above; the days fill 219 to 249.
  for (int d = 1; d <= 31; ++d) {
    QImage img(30, 22, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    QFont f("Liberation Sans");
    f.setBold(true);
    f.setPixelSize(12);
    p.setFont(f);
    p.setPen(kGlyph);
    p.drawText(QRect(0, 0, 30, 22), Qt::AlignCenter, QString::number(d));
    p.end();
    w.Png(218 + d, img);
  }
  // 250, 251: spin box field (focused, normal).
  field(250, kHover);
  field(251, kNormal);
  // 252, 253: time buttons 2 x 24 (normal and pressed; hover), also the
  // caption background of the backup-channel boxes.
  auto strip2 = [&](int id, const QColor& face, const QColor& line) {
    QImage img(2, 24, QImage::Format_ARGB32_Premultiplied);
    img.fill(face);
    for (int x = 0; x < 2; ++x) {
      img.setPixel(x, 0, line.rgba());
      img.setPixel(x, 23, line.rgba());
    }
    w.Png(id, img);
  };
  strip2(252, kFace, kRim);
  strip2(253, kFaceHover, kAccent);
  // 254, 255: backup-channel boxes, checked and unchecked.
  auto box = [&](int id, bool checked) {
    QImage img(24, 24, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(checked ? kAccentLight : kRim, 1.5));
    p.setBrush(checked ? kAccent : kFace);
    p.drawRoundedRect(QRectF(3, 3, 18, 18), 4, 4);
    if (checked) {
      // The painter is not scaled here, so 2.4 is a width in pixels; Line supplies the round caps
      // and joins of the tick.
      p.setPen(Line(Qt::white, 2.4));
      p.drawPolyline(QPolygonF({{7.5, 12.5}, {10.5, 15.5}, {16.5, 8.5}}));
    }
    p.end();
    w.Png(id, img);
  };
  box(254, true);
  box(255, false);
}

}  // namespace

int main(int argc, char** argv) {
  // Tested before QGuiApplication can take its own options out of argv, so a Qt option such as
  // -platform counts as an extra argument and ends in the usage message.
  if (argc != 2) {
    std::fprintf(stderr, "usage: skingen OUTDIR\n");
    return 2;
  }
  // Has to exist before the drawing starts, since the glyphs and captions use fonts.
  QGuiApplication app(argc, argv);
  Writer w;
  w.root = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(w.root);
  DrawOrva(w);
  DrawDialogButtons(w);
  DrawEMap(w);
  DrawReelview(w);
  // WriteQrc is called first, so the list is written even when pictures have failed; the exit code
  // still reports the failure.
  if (!w.WriteQrc() || w.failures) {
    std::fprintf(stderr, "skingen: writing failed\n");
    return 1;
  }
  return 0;
}
