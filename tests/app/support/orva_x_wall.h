// Where the real orva's 4 x 4 wall shows its channels on the test screen.
#pragma once

#include <QImage>
#include <QPoint>
#include <QRect>
#include <cstdlib>
#include <string>

#include "tests/app/support/x_session.h"
#include "tests/standins/h264gen/h264gen.h"

namespace orva::testing {

constexpr int W = 1920, H = 1080;  // no window manager: the window is the screen

// A point of position p of a layout with `side` cells a row in the frame
// (10, 10)-(W-166, H-96), away from the caption, the clock and the moving bar.
inline QPoint CellPoint(int p, int side = 4) {
  const double fw = (W - 166 - 10) / static_cast<double>(side), fh = (H - 96 - 10) / static_cast<double>(side);
  return QPoint(10 + static_cast<int>((p % side) * fw + fw * 0.92), 10 + static_cast<int>((p / side) * fh + fh * 0.45));
}
// Cell t of a square wall of n x n cells in the frame (any place and size),
// away from the caption and the clock.
inline QPoint WallPoint(const QRect& frame, int t, int n) {
  const double fw = frame.width() / double(n), fh = frame.height() / double(n);
  return QPoint(frame.left() + static_cast<int>((t % n) * fw + fw * 0.92),
                frame.top() + static_cast<int>((t / n) * fh + fh * 0.45));
}
inline QPoint TilePoint(int t) { return CellPoint(t, 4); }

// The centre of tool-row button k (46 x 46, from the client's right and bottom).
inline QPoint ToolButton(int k) { return QPoint(W - 636 + 46 * k + 23, H - 76 + 23); }

inline bool Near(QRgb p, h264gen::Rgb c) {
  return std::abs(qRed(p) - c.r) < 40 && std::abs(qGreen(p) - c.g) < 40 && std::abs(qBlue(p) - c.b) < 40;
}

inline int TilesShowingTheirChannel(const QImage& screen) {
  if (screen.size() != QSize(W, H)) return -1;
  int n = 0;
  for (int t = 0; t < 16; ++t) n += Near(screen.pixel(TilePoint(t)), h264gen::ChannelColour(t + 1)) ? 1 : 0;
  return n;
}

// Waits (20 s at most, stretched by kWaitScale) until the shown window whose title holds `title`
// holds the focus, then types the text and Enter. False when no such window takes the focus.
bool FocusAndType(XSession& x, const std::string& title, const std::string& text);

}  // namespace orva::testing
