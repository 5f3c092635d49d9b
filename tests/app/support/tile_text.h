// What the real orva's wall cells show on the test screen, compared with what
// the tile's own painter draws alone: a text across a tile, an empty tile.
#pragma once

#include <QImage>
#include <QRect>
#include <QString>
#include <string>

namespace orva::testing {

// The cell of position p in a layout with `side` cells a row, on the screen.
QRect Cell(int p, int side);

// The cell shows the text as the tile's own painter draws it: wholly inside
// the cell, centred across and down it, and its ink matching the painter's
// rendering of the same text (brought to the same box) upright, far better
// than the same rendering mirrored top to bottom or left to right. Empty when
// it does; else what is wrong.
std::string CellText(const QImage& screen, const QRect& cell, const QString& text);

// The first of `tiles` cells of a wall of side x side cells that does not show
// the text as the tile's painter draws it: "tile N: why"; empty when all do.
std::string WallText(const QImage& screen, int side, int tiles, const QString& text);

// The first of `tiles` cells that does not show the empty tile (no picture,
// no text) as the tile's painter fills it: "tile N: why"; empty when all do.
std::string WallEmpty(const QImage& screen, int side, int tiles);

}  // namespace orva::testing
