// One-day time bar of the disk panes: which parts of a day hold recordings,
// column by column, with a red cursor the user drags to pick a time of day.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "media/widgets/graphic_component.h"

namespace orva::player {

// The day in half-minute cells and the bar's columns.
constexpr int kDayCells = 2880;
constexpr int kDayBarColumns = 560;
constexpr int kDayFileRecordSize = 20;

// Column k covers cells [start[k], start[k + 1]); the boundaries are the
// truncated single-precision running sums of 5.142857 (start[560] = 2879).
const std::array<int, kDayBarColumns + 1>& DayBarColumnStarts();
// The time of day (seconds) that column k stands for: k x 5.142857 x 30, truncated.
int DayBarColumnToSeconds(int column);
// The column of h:m:s: (s / 30 + 120 h + 2 m) / 5.142857, truncated, 0 to 559.
int DayBarTimeToColumn(int hour, int minute, int second);

class CTavUIDailyLogSlideBar : public CGraphicComponent, public IFocusObject {
 public:
  static constexpr COLORREF kBackground = MakeRgb(148, 156, 173);
  static constexpr COLORREF kBand = MakeRgb(80, 80, 80);
  static constexpr COLORREF kRecorded = MakeRgb(255, 255, 255);
  static constexpr COLORREF kRecordedFocused = MakeRgb(255, 255, 0);
  static constexpr COLORREF kCursor = MakeRgb(255, 0, 0);

  CTavUIDailyLogSlideBar() = default;
  ~CTavUIDailyLogSlideBar() override;

  void OnMouseMove(int x, int y) override;
  void OnLButtonDown(int x, int y) override;
  void OnLButtonUp(int x, int y) override;
  void OnMouseLeave() override;
  void Show(bool visible) override;
  // The hit area reaches 8 pixels above and below the bar (the cursor's overhang).
  int Create(const RECT& rect, ILayerControl* surface, int level, int id) override;
  virtual void SetPositionCallback(ClickFunction function, void* context);
  void OnFocusChange(bool gained) override;

  // Rebuilds the columns from a day file (20-byte records; whole records
  // only) and redraws without the focus colour. Records of minutes that
  // begin before `earliest` (disk time) are skipped.
  void SetDayLog(const uint8_t* buffer, size_t size, uint32_t earliest);

  // Cursor column = cursor x - bar x + 1.
  int GetCursorColumn() const;
  void SetCursorColumn(int column);
  int GetFirstSecond() const { return firstSecond_; }
  void SetFirstSecond(int seconds) { firstSecond_ = seconds; }
  int GetFirstMarkedColumn() const { return firstMarkedColumn_; }
  bool IsColumnRecorded(int column) const {
    return column >= 0 && column < kDayBarColumns && columns_[column] != 0;
  }
  bool IsDragging() const { return dragging_; }
  CMemDCLayer* GetCursorLayer() const { return cursor_; }

 private:
  void Redraw(bool focused);
  void Drag(int x);
  void FirePosition();

  std::array<int32_t, kDayBarColumns> columns_{};
  CMemDCLayer* cursor_ = nullptr;  // in the surface's list while the bar lives
  int firstSecond_ = 0;
  int firstMarkedColumn_ = -1;
  bool dragging_ = false;
  ClickFunction positionFunction_ = nullptr;
  void* positionContext_ = nullptr;
};

}  // namespace orva::player
