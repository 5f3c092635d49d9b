/*
 * Holds the table of the main window's bitmap buttons and computes from a client size where each
 * control goes. ButtonPlace is the base: the name strip, the device list and the minimum sizes are
 * derived from its results, so moving a button there moves their limits too. The two mapping
 * functions turn a client point into a canvas point. Apart from the button table, built once and
 * then constant, the results depend on the arguments alone.
 */
#include "app/shell/main_layout.h"

#include <algorithm>

namespace orva {

// The index is also the column ButtonPlace uses. 1205 stands last, so a column is not id - 1200:
// 1206 has index 5 and 1205 index 9.
const int kToolRowIds[10] = {1200, 1201, 1202, 1203, 1204, 1206, 1207, 1208, 1209, 1205};

namespace {

std::vector<MainButton> BuildButtons() {
  std::vector<MainButton> b;
  // Layout row, 46 x 40.
  b.push_back({1003, 154, 152, 153, 154, 7, {20, 618}});
  b.push_back({1004, 157, 155, 156, 157, 8, {66, 618}});
  b.push_back({1005, 163, 161, 162, 163, 9, {112, 618}});
  b.push_back({1006, 369, 371, 370, 369, 148, {158, 618}});
  b.push_back({1007, 202, 200, 201, 202, 10, {204, 618}});
  b.push_back({1008, 205, 203, 204, 205, 11, {250, 618}});
  b.push_back({1009, 388, 390, 389, 205, 182, {296, 618}});
  // Tool row, 46 x 46, in row order.
  b.push_back({1200, 288, 290, 289, 288, 12, {328, 614}});
  b.push_back({1201, 213, 211, 212, 213, 13, {374, 614}});
  b.push_back({1202, 216, 214, 215, 216, 14, {420, 614}});
  b.push_back({1203, 210, 208, 209, 210, 15, {466, 614}});
  b.push_back({1204, 219, 217, 218, 219, 16, {512, 614}});
  b.push_back({1206, 228, 226, 227, 228, 17, {512, 614}});
  b.push_back({1207, 222, 220, 221, 222, 18, {512, 614}});
  b.push_back({1208, 225, 223, 224, 225, 19, {512, 614}});
  b.push_back({1209, 356, 358, 357, 356, 99, {512, 614}});
  b.push_back({1205, 234, 232, 233, 234, 181, {512, 614}});
  // Large buttons, 54 x 32.
  b.push_back({1220, 240, 238, 239, 241, 2, {838, 20}});
  b.push_back({1221, 244, 242, 243, 245, 6, {838, 621}});
  b.push_back({1222, 248, 246, 247, 249, 4, {838, 561}});
  b.push_back({1223, 252, 250, 251, 253, 3, {838, 516}});
  // Page buttons, 22 x 22, in pairs.
  for (int k = 0; k < 8; ++k) {
    for (int page : {k, k + 8}) {
      // Page 3 gets pressed 170, normal 171 and focus 267; page 10 takes 1 where the formula would
      // give 184. The pressed picture also serves as the disabled one.
      const int pressed = page == 10 ? 1 : 164 + 2 * page;
      b.push_back({1250 + page, 165 + 2 * page, pressed, 264 + page, pressed, 0,
                   {page < 8 ? 828 : 888, 310 + 24 * (page % 8)}});
    }
  }
  return b;
}

}  // namespace

const std::vector<MainButton>& MainButtons() {
  // Built on the first call and never changed, so pointers from FindMainButton stay valid.
  static const std::vector<MainButton> buttons = BuildButtons();
  return buttons;
}

const MainButton* FindMainButton(int id) {
  for (const MainButton& b : MainButtons())
    if (b.id == id) return &b;
  return nullptr;
}

QPoint ButtonPlace(int id, QSize client) {
  const int W = client.width(), H = client.height();
  if (id >= 1003 && id <= 1009) {
    // Not checked for null: the table has an entry for each id from 1003 to 1009.
    const MainButton* b = FindMainButton(id);
    return {b->created.x(), H - 72};
  }
  for (int i = 0; i < 10; ++i)
    if (kToolRowIds[i] == id) return {W - 636 + 46 * i, H - 76};
  switch (id) {
    case 1220: return {W - 115, 20};
    case 1221: return {W - 115, H - 66};
    case 1222: return {W - 115, H - 116};
    case 1223: return {W - 115, H - 158};
    default: break;
  }
  if (id >= 1250 && id <= 1265) {
    const int k = id - 1250;
    return {k < 8 ? W - 130 : W - 70, H - 380 + 24 * (k % 8)};
  }
  // An unknown id yields (0, 0), not an error.
  return {};
}

QRect LiveFrameRect(QSize client) {
  // QRect takes both corners as inclusive, hence the -1: the frame is W - 176 wide and H - 106
  // high.
  return QRect(QPoint(10, 10), QPoint(client.width() - 166 - 1, client.height() - 96 - 1));
}

QRect NameStripRect(QSize client, QSize picture) {
  if (picture.isEmpty()) return {};
  const QPoint lastLayout = ButtonPlace(1009, client), firstTool = ButtonPlace(1200, client);
  const int left = lastLayout.x() + 46 + 10, right = firstTool.x() - 10;
  // Below half its size it gives way rather than show a sliver.
  if (right - left < std::max(16, picture.width() / 2)) return {};
  // With a client 1200 wide the gap runs from 352 to 554, so a 300 x 60 picture becomes 202 x 40,
  // centred in a band 64 high.
  const int width = std::min(picture.width(), right - left);
  const int height = picture.height() * width / picture.width();
  return QRect(left, client.height() - 64 - 20 + (64 - height) / 2, width, height);
}

QRect DeviceListRect(QSize client) {
  const int top = ButtonPlace(1220, client).y() + 32 + 20;
  const int bottom = ButtonPlace(1250, client).y() - 30;
  return QRect(client.width() - 155, top, 140, bottom - top);
}

namespace {

// Measured at a client of zero size: every place is an offset from an edge.
// `strip` is the room between the layout row and the tool row.
QSize MinimumWith(int strip, int listHeight) {
  // At zero size the right and bottom anchored places come out negative, so negating them gives
  // the room they need: 636 for the tool row, 410 below the list.
  const QSize zero(0, 0);
  const int layoutRight = ButtonPlace(1009, zero).x() + 46;
  const int toolRow = -ButtonPlace(1200, zero).x();
  const int width = layoutRight + strip + toolRow;
  const int listTop = ButtonPlace(1220, zero).y() + 32 + 20;
  const int belowList = 30 - ButtonPlace(1250, zero).y();
  const int height = listTop + listHeight + belowList;
  return {width, height};
}

}  // namespace

QSize MainMinimumSize(QSize picture) {
  // The tens and the 16 repeat NameStripRect's gaps and threshold; change them together, or the
  // strip may vanish at the minimum size.
  return MinimumWith(10 + std::max(picture.width() / 2, 16) + 10, kMinDeviceListHeight);
}

QSize MainLeastSize() { return MinimumWith(10, kLeastDeviceListHeight); }

QSize MainMinimumSizeFor(QSize picture, QSize room) {
  const QSize wanted = MainMinimumSize(picture);
  if (room.isEmpty()) return wanted;
  // The order matters: the least size is applied last and wins, so a room of 1024 x 560 still
  // gives a height of 570.
  return wanted.boundedTo(room).expandedTo(MainLeastSize());
}

bool MapToCanvas(const QRect& frame, QSize canvas, QPoint p, QPoint* out) {
  const int left = frame.left(), top = frame.top();
  // Left plus width, as QRect::right() is one less. The strict tests also reject an empty frame
  // before the divisions.
  const int right = frame.left() + frame.width(), bottom = frame.top() + frame.height();
  if (!(left < p.x() && p.x() < right && top < p.y() && p.y() < bottom)) return false;
  *out = QPoint((p.x() - left) * canvas.width() / frame.width(),
                (p.y() - top) * canvas.height() / frame.height());
  return true;
}

bool MapDoubleClick(const QRect& frame, QSize canvas, QPoint p, QPoint* out) {
  const int left = frame.left(), top = frame.top();
  // The smaller divisor shifts the result: 400 into a frame 810 wide, on a canvas of 1600, gives
  // 800 here and 790 in MapToCanvas.
  const int w = frame.width() - 10, h = frame.height() - 10;
  if (w <= 0 || h <= 0) return false;
  if (!(left < p.x() && p.x() < left + w && top < p.y() && p.y() < top + h)) return false;
  *out = QPoint((p.x() - left) * canvas.width() / w, (p.y() - top) * canvas.height() / h);
  return true;
}

}  // namespace orva
