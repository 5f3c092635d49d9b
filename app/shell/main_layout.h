// The main window's geometry: its bitmap buttons (ids, pictures, tooltip texts,
// creation places and where every layout pass puts them), the device list and
// live-view frame rectangles of a client size, and the mapping of a client
// point onto the wall's canvas.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <vector>

namespace orva {

// Control ids of the main window.
enum MainControlId : int {
  IDC_LIVE_FRAME = 1010,
  IDC_EMAP_VIEW = 1011,
  IDC_DEVICE_LIST = 1033,
  IDC_LAYOUT_4 = 1003,
  IDC_LAYOUT_64 = 1008,
  IDC_EMAP_DEFAULT = 1009,
  IDC_TOOL_ACCOUNTS = 1200,
  IDC_TOOL_DVRS = 1201,
  IDC_TOOL_GROUPS = 1202,
  IDC_TOOL_RECORDS = 1203,
  IDC_TOOL_SNAPSHOTS = 1204,
  IDC_TOOL_EMAP_EDITOR = 1205,
  IDC_TOOL_PLAY_TIME = 1206,
  IDC_TOOL_PLAY_EVENT = 1207,
  IDC_TOOL_PLAYER = 1208,
  IDC_TOOL_SMART_SEARCH = 1209,
  IDC_CONNECT_SELECTED = 1220,
  IDC_DISCONNECT_ALL = 1221,
  IDC_RECORD_ALL = 1222,
  IDC_SNAPSHOT_ALL = 1223,
  IDC_PAGE_FIRST = 1250,
  IDC_PAGE_LAST = 1265,
};

// Row images of the device list (off line, on line, talking); group rows show
// the next one.
constexpr int kDeviceListImages = 3;

// One bitmap button of the main window.
struct MainButton {
  int id;
  int normal, pressed, focus, disabled;  // bitmap resources
  int tooltipText;                       // language text; 0 for the page buttons
  QPoint created;                        // where the initialisation puts it
};

// All 37 buttons in creation order: layout row, tool row, large buttons, page
// buttons in pairs (1250 and 1258, 1251 and 1259, ...).
const std::vector<MainButton>& MainButtons();
const MainButton* FindMainButton(int id);

// Where a layout pass puts a button in a client area of that size.
QPoint ButtonPlace(int id, QSize client);

// Ids of the tool row in the order of the rights bits (index 0 to 9).
extern const int kToolRowIds[10];

// Live-view frame: (10, 10) to (W - 166, H - 96).
QRect LiveFrameRect(QSize client);
// The name strip (a picture of that size) in the bottom bar: between the
// layout row and the tool row, at its own size or scaled down to fit, never
// under a button; empty when less than half its width is left.
QRect NameStripRect(QSize client, QSize picture);
// Device list: x W - 155, width 140, from 20 below button 1220 to 30 above button 1250.
QRect DeviceListRect(QSize client);

// The smallest client size at which every control is whole and none covers
// another: the layout row, the name strip (a picture of that size) at half its
// size or more and the tool row side by side; the device list at least
// kMinDeviceListHeight high above the page buttons.
constexpr int kMinDeviceListHeight = 150;
QSize MainMinimumSize(QSize picture);
// The least size at which every control is whole and none covers another: no
// name strip, the device list kLeastDeviceListHeight high (four rows).
constexpr int kLeastDeviceListHeight = 88;
QSize MainLeastSize();
// The minimum size on a screen whose available area is `room`: the size above
// where it fits, else the room (the name strip shrinks or gives way), never
// below MainLeastSize.
QSize MainMinimumSizeFor(QSize picture, QSize room);

// A point strictly inside the frame, mapped onto the canvas (integer division);
// false off the wall.
bool MapToCanvas(const QRect& frame, QSize canvas, QPoint p, QPoint* out);
// The double-click mapping: inside the frame shrunk by 10 at its right and
// bottom, scaled by (frame size - 10).
bool MapDoubleClick(const QRect& frame, QSize canvas, QPoint p, QPoint* out);

}  // namespace orva
