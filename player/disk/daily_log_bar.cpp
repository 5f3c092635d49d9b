/*
 * Turns a day file into 560 columns of recorded or empty time and draws them with a cursor the
 * user can drag. SetDayLog spreads the records over half-minute cells, gathers these into columns
 * and notes the first recorded second; Redraw paints the columns and finds the first marked one,
 * where Show puts the cursor. While a drag lasts, the bar keeps the shared focus manager locked
 * and reports through the position callback, whose receiver can read the column from
 * GetCursorColumn.
 */
#include "player/disk/daily_log_bar.h"

#include <algorithm>
#include <bit>
#include <vector>

namespace orva::player {

namespace {

constexpr float kCellsPerColumn = 5.142857f;

uint32_t ReadU32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

int ClampColumn(int column) { return std::clamp(column, 0, kDayBarColumns - 1); }

}  // namespace

const std::array<int, kDayBarColumns + 1>& DayBarColumnStarts() {
  static const std::array<int, kDayBarColumns + 1> starts = [] {
    std::array<int, kDayBarColumns + 1> a{};
    float sum = 0.0f;
    for (int k = 1; k <= kDayBarColumns; ++k) {
      // The sum is built in float, step by step, because its rounding decides where truncation
      // falls; a product or a double could move boundaries. It begins 0, 5, 10, 15, 20, so a
      // column holds five or six cells.
      sum += kCellsPerColumn;
      a[k] = static_cast<int>(sum);
    }
    return a;
  }();
  return starts;
}

int DayBarColumnToSeconds(int column) { return static_cast<int>(column * 5.142857 * 30); }

int DayBarTimeToColumn(int hour, int minute, int second) {
  // 12:30:45 is cell 1 + 1440 + 60 = 1501, and 1501 / 5.142857 = 291.8 gives column 291.
  const int cell = second / 30 + 120 * hour + 2 * minute;
  return ClampColumn(static_cast<int>(cell / 5.142857));
}

CTavUIDailyLogSlideBar::~CTavUIDailyLogSlideBar() {
  // A bar destroyed in mid-drag must give back the lock, or the manager would stay locked.
  if (dragging_ && manager_) manager_->locked = false;
  DestroyLayer(cursor_);
}

int CTavUIDailyLogSlideBar::Create(const RECT& rect, ILayerControl* surface, int level, int id) {
  surface_ = surface;
  id_ = id;
  rect_ = RECT{rect.left, rect.top - 8, rect.right, rect.bottom + 8};
  if (surface_ && !layer_) {
    layer_ = surface_->CreateLayer(rect.left, rect.top, rect.Width(), rect.Height(), level);
    // One pixel left of the bar is column 0 for GetCursorColumn. The height of 46 suits a bar 30
    // high with 8 pixels over at each end.
    cursor_ = surface_->CreateLayer(rect.left - 1, rect.top - 8, 4, 46, level + 1);
    if (cursor_) {
      cursor_->FillRect(RECT{0, 0, 4, 46}, kCursor);
      MarkChanged(cursor_);
    }
    Redraw(false);
  }
  return NextWidgetId(id);
}

void CTavUIDailyLogSlideBar::SetPositionCallback(ClickFunction function, void* context) {
  positionFunction_ = function;
  positionContext_ = context;
}

void CTavUIDailyLogSlideBar::FirePosition() {
  if (positionFunction_) positionFunction_(positionContext_, id_);
}

void CTavUIDailyLogSlideBar::SetDayLog(const uint8_t* buffer, size_t size, uint32_t earliest) {
  std::vector<uint32_t> cells(kDayCells, 0);
  for (size_t offset = 0; buffer && offset + kDayFileRecordSize <= size;
       offset += kDayFileRecordSize) {
    const uint8_t* r = buffer + offset;
    // The first record without these marks ends the scan; records before it still count.
    if (r[0] != 'T' || r[1] != 'A' || r[19] != 'V') break;
    // The record's minute begins 59 seconds before its time.
    const int64_t start = int64_t(ReadU32(r + 4)) - 59;
    if (start < 0 || start < int64_t(earliest)) continue;
    const int64_t c = (start % 86400) / 30;
    // A record fills two cells, so one that begins in the day's last half-minute has no room and
    // ends the scan.
    if (c + 1 >= kDayCells) break;
    cells[c] = ReadU32(r + 8);
    cells[c + 1] = ReadU32(r + 12);
  }

  columns_.fill(0);
  const auto& starts = DayBarColumnStarts();
  bool found = false;
  for (int k = 0; k < kDayBarColumns; ++k) {
    for (int i = starts[k]; i < starts[k + 1]; ++i) {
      if (!cells[i]) continue;
      columns_[k] = 1;
      if (!found) {
        found = true;
        // The two words of a minute hold one bit per second, the second word starting at second
        // 32. Cell 121 with lowest set bit 4 gives 3600 + 32 + 4 = 3636. With nothing recorded,
        // firstSecond_ keeps its former value.
        firstSecond_ = (i / 2) * 60 + (i % 2 ? 32 : 0) + std::countr_zero(cells[i]);
      }
    }
  }
  Redraw(false);
}

void CTavUIDailyLogSlideBar::Redraw(bool focused) {
  // Found before the layer check, so the value is right even when there is nothing to draw on.
  firstMarkedColumn_ = -1;
  for (int k = 0; k < kDayBarColumns; ++k) {
    if (columns_[k]) {
      firstMarkedColumn_ = k;
      break;
    }
  }
  if (!layer_) return;
  AutoLock g(layer_->GetLock());
  const int w = layer_->GetWidth(), h = layer_->GetHeight();
  layer_->FillRect(RECT{0, 0, w, h}, kBackground);
  layer_->FillRect(RECT{0, 12, w, 18}, kBand);
  const COLORREF line = focused ? kRecordedFocused : kRecorded;
  for (int k = 0; k < kDayBarColumns; ++k) {
    if (columns_[k]) layer_->FillRect(RECT{k, 0, k + 1, h}, line);
  }
  layer_->SetChanged(true);
}

int CTavUIDailyLogSlideBar::GetCursorColumn() const {
  if (!cursor_ || !layer_) return 0;
  return cursor_->GetX() - layer_->GetX() + 1;
}

void CTavUIDailyLogSlideBar::SetCursorColumn(int column) {
  if (!cursor_ || !layer_) return;
  cursor_->SetPosition(layer_->GetX() + column - 1, cursor_->GetY());
  MarkChanged(cursor_);
}

void CTavUIDailyLogSlideBar::Show(bool visible) {
  if (layer_) layer_->SetVisible(visible);
  if (cursor_) cursor_->SetVisible(visible);
  MarkChanged(cursor_);
  if (visible) {
    Redraw(false);
    // Redraw has just set firstMarkedColumn_; for an empty day it is -1, which the clamp turns
    // into column 0.
    SetCursorColumn(ClampColumn(firstMarkedColumn_));
  } else {
    MarkChanged(layer_);
  }
}

void CTavUIDailyLogSlideBar::OnFocusChange(bool gained) {
  if (IsVisible()) Redraw(gained);
}

void CTavUIDailyLogSlideBar::Drag(int x) {
  // Clamping keeps the cursor on the bar when the mouse is dragged past either end.
  if (layer_) SetCursorColumn(ClampColumn(x - layer_->GetX()));
  FirePosition();
}

void CTavUIDailyLogSlideBar::OnMouseMove(int x, int y) {
  if (!IsVisible()) return;
  if (HitTest(x, y) && !IsFocusLocked()) SetFocus();
  if (dragging_) Drag(x);
}

void CTavUIDailyLogSlideBar::OnLButtonDown(int x, int y) {
  if (!IsVisible() || !HitTest(x, y)) return;
  dragging_ = true;
  // Nobody else takes the focus until the drag ends.
  if (manager_) manager_->locked = true;
  Drag(x);
}

void CTavUIDailyLogSlideBar::OnLButtonUp(int x, int y) {
  if (!IsVisible() || !dragging_) return;
  if (manager_ && !manager_->locked) return;
  dragging_ = false;
  if (manager_) manager_->locked = false;
  FirePosition();
}

void CTavUIDailyLogSlideBar::OnMouseLeave() {
  // Leaving ends the drag like a button release; OnLButtonUp does not use the coordinates, so the
  // cursor stays where it was.
  if (dragging_) OnLButtonUp(rect_.right + 1, rect_.top);
}

}  // namespace orva::player
