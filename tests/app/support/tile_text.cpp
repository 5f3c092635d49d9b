/*
 * Judges a screen grab of a wall by pixels. Cell computes where a tile lies, CellText checks one
 * tile's message in steps from cheap geometry to a comparison with a fresh rendering, and WallText
 * and WallEmpty walk the tiles and stop at the first that fails. Results are strings in which
 * empty means a match, so a failure carries its reason. Both wall checks first require a grab of W
 * x H, which the cell coordinates depend on.
 */
#include "tests/app/support/tile_text.h"

#include <QColor>
#include <algorithm>
#include <cstdlib>

#include "media/wall/camera_tile.h"
#include "media/wall/channel_manager.h"
#include "tests/app/support/orva_x_wall.h"

namespace orva::testing {

namespace {

bool Blue204(QRgb c) { return qRed(c) < 40 && qGreen(c) < 40 && std::abs(qBlue(c) - 204) <= 8; }
// Ink of a white text on the blue: a bright red channel.
bool Ink(QRgb c) { return qRed(c) > 128; }

// The box starts inverted, so the first ink pixel sets all four sides; if right is still -1 there
// was no ink and the result is a null rectangle. The area must lie inside the image.
QRect InkBox(const QImage& image, const QRect& area) {
  int left = image.width(), right = -1, top = image.height(), bottom = -1;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (!Ink(image.pixel(x, y))) continue;
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  return right < 0 ? QRect() : QRect(QPoint(left, top), QPoint(right, bottom));
}

// Shared ink over all ink of two pictures of one size.
double Overlap(const QImage& a, const QImage& b) {
  // With 30 pixels inked in both and 50 in at least one, the result is 0.6. Two pictures without
  // ink give 0, so blank never counts as a match.
  int both = 0, either = 0;
  for (int y = 0; y < a.height(); ++y) {
    for (int x = 0; x < a.width(); ++x) {
      const bool ia = Ink(a.pixel(x, y)), ib = Ink(b.pixel(x, y));
      both += ia && ib;
      either += ia || ib;
    }
  }
  return either ? static_cast<double>(both) / either : 0;
}


}  // namespace

// Positions run row by row: with side 4, p 5 is column 1 of row 1. Each edge is rounded from the
// exact fraction, so rounding errors don't add up, and a cell ends one pixel before its neighbour
// starts.
QRect Cell(int p, int side) {
  const double fw = (W - 166 - 10) / static_cast<double>(side), fh = (H - 96 - 10) / static_cast<double>(side);
  const int x0 = 10 + static_cast<int>((p % side) * fw), y0 = 10 + static_cast<int>((p / side) * fh);
  const int x1 = 10 + static_cast<int>((p % side + 1) * fw), y1 = 10 + static_cast<int>((p / side + 1) * fh);
  return QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
}

std::string CellText(const QImage& screen, const QRect& cell, const QString& text) {
  const QRect inner = cell.adjusted(3, 3, -3, -3);
  int blue = 0;
  for (int y = inner.top(); y <= inner.bottom(); ++y)
    for (int x = inner.left(); x <= inner.right(); ++x) blue += Blue204(screen.pixel(x, y));
  // This comes before the ink search, because a bright picture without a message would pass as
  // ink.
  if (blue < inner.width() * inner.height() / 2) return "no message background";
  const QRect box = InkBox(screen, inner);
  if (box.isNull()) return "no text";
  const int margin = 2;
  if (box.left() - inner.left() < margin || inner.right() - box.right() < margin ||
      box.top() - inner.top() < margin || inner.bottom() - box.bottom() < margin)
    return "text cut at the cell's edge";
  const int l = box.left() - cell.left(), r = cell.right() - box.right();
  const int t = box.top() - cell.top(), b = cell.bottom() - box.bottom();
  // The slack is a tenth of the cell plus 2 pixels: in a cell 300 wide the left and right gaps may
  // differ by 32.
  if (std::abs(l - r) > cell.width() / 10 + 2 || std::abs(t - b) > cell.height() / 10 + 2) return "text not centred";
  if (box.width() < cell.width() / 3) return "text too small";

  // Drawn at the cell's size in white, so that the same ink test and the same box search apply to
  // both pictures.
  QImage reference(cell.size(), QImage::Format_RGB32);
  ComposeTileMessage(reference, text, kTileMessageColour, 0xFFFFFF);
  const QRect refBox = InkBox(reference, reference.rect());
  if (refBox.isNull()) return "the painter drew no ink";
  // The same words fill about the same share of the cell.
  const double wide = static_cast<double>(box.width()) / refBox.width();
  if (wide < 0.75 || wide > 1.33) return "text " + std::to_string(box.width()) + " wide, painter's " + std::to_string(refBox.width());
  const QImage seen = screen.copy(box);
  // Scaling to the seen box removes small differences in size and gives Overlap the equal
  // dimensions it needs.
  const QImage drawn = reference.copy(refBox).scaled(box.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  const double upright = Overlap(seen, drawn);
  const double flipped = std::max(Overlap(seen, drawn.mirrored(false, true)), Overlap(seen, drawn.mirrored(true, false)));
  // Upright must win clearly: 0.6 against a mirrored 0.5 fails, since 0.65 is needed. Text that is
  // nearly symmetric could otherwise pass while upside down.
  if (upright < 0.55 || upright < flipped + 0.15)
    return "text unlike the painter's (overlap " + std::to_string(upright) + ", mirrored " + std::to_string(flipped) + ")";
  return "";
}

std::string WallText(const QImage& screen, int side, int tiles, const QString& text) {
  if (screen.size() != QSize(W, H)) return "no grab";
  for (int t = 0; t < tiles; ++t)
    if (std::string why = CellText(screen, Cell(t, side), text); !why.empty())
      return "tile " + std::to_string(t) + ": " + why;
  return "";
}

// The empty tile: the painter's fill of a tile that has no picture, over the
// whole cell but for a border of 3 pixels (the grid's lines).
std::string WallEmpty(const QImage& screen, int side, int tiles) {
  if (screen.size() != QSize(W, H)) return "no grab";
  for (int t = 0; t < tiles; ++t) {
    const QRect inner = Cell(t, side).adjusted(3, 3, -3, -3);
    QImage drawn(inner.size(), QImage::Format_RGB32);
    // The colour holds red in its lowest byte: 0x332211 gives red 0x11, green 0x22, blue 0x33.
    drawn.fill(QColor(kEmptyTileColour & 0xFF, (kEmptyTileColour >> 8) & 0xFF, (kEmptyTileColour >> 16) & 0xFF));
    int unlike = 0;
    for (int y = 0; y < inner.height(); ++y)
      for (int x = 0; x < inner.width(); ++x) {
        const QRgb a = screen.pixel(inner.left() + x, inner.top() + y), b = drawn.pixel(x, y);
        // The three channel differences are added up: 8 + 8 + 8 is still alike, 8 + 8 + 9 is not.
        unlike += std::abs(qRed(a) - qRed(b)) + std::abs(qGreen(a) - qGreen(b)) + std::abs(qBlue(a) - qBlue(b)) > 24;
      }
    // One pixel in a hundred may differ: 300 in an inner area of 200 x 150.
    if (unlike > inner.width() * inner.height() / 100)
      return "tile " + std::to_string(t) + ": " + std::to_string(unlike) + " pixels unlike the empty tile";
  }
  return "";
}

}  // namespace orva::testing
