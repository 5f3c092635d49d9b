// Month calendar of the disk panes: one month as a grid of day cells (Sunday
// to Saturday), year and month spin boxes above it, recorded days framed in
// red, the day under the mouse highlighted, a click selecting a day.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "media/widgets/graphic_component.h"
#include "media/widgets/skin_image.h"
#include "player/disk/spin_box.h"

namespace orva::player {

// The calendar's 37 pictures: background; highlight for Sunday, for the
// other days, for Saturday; the spin box (focused, normal); days 1 to 31.
// `bitmaps` with fromBitmaps, otherwise resource numbers `ids` of `module`.
struct CalendarSkin {
  static constexpr int kCount = 37;
  const ResourceModule* module = nullptr;
  ResourceType type = kRtPng;
  const Bitmap* bitmaps = nullptr;
  const int* ids = nullptr;
};

class CTavUICalendar : public CGraphicComponent, public IFocusObject {
 public:
  // fn(context, id, month, year)
  using MonthFunction = void (*)(void* context, int id, int month, int year);

  CTavUICalendar() = default;
  ~CTavUICalendar() override;

  void OnMouseMove(int x, int y) override;
  void OnLButtonDown(int x, int y) override;
  void OnLButtonUp(int x, int y) override;
  void OnRButtonUp(int x, int y) override;
  void Show(bool visible) override;
  // Needs the shared skin; without it nothing is made and id comes back.
  int Create(const RECT& rect, ILayerControl* surface, int level, int id) override;
  virtual void SetMonthCallback(MonthFunction function, void* context);
  void OnFocusChange(bool gained) override;

  // The program-wide skin that Create uses (the caller keeps it alive).
  static void SetSharedSkin(const CalendarSkin* skin, bool fromBitmaps);

  // 0 (Sunday) to 6 by mktime at 00:00:00 local time; -1 when that fails.
  static int GetWeekday(int year, int month, int day);
  static int GetDaysInMonth(int year, int month);

  // Lays the month out; the spin boxes show it without calling back.
  void SetMonth(int month, int year);
  // Bit i frames day i + 1.
  void SetMarkedDays(uint32_t mask);

  int GetYear() const { return year_; }
  int GetMonth() const { return month_; }
  int GetSelectedDay() const { return selectedDay_; }
  int GetPressedDay() const { return pressedDay_; }
  RECT GetGrid() const { return grid_; }
  RECT GetDayRect(int day) const { return dayRects_[day - 1]; }
  CMemDCLayer* GetDayLayer(int day) const { return dayLayers_[day - 1]; }
  CMemDCLayer* GetHighlightLayer() const { return highlight_; }
  CMemDCLayer* GetMarkLayer() const { return marks_; }
  CTavUISpinBox* GetYearBox() const { return yearBox_.get(); }
  CTavUISpinBox* GetMonthBox() const { return monthBox_.get(); }
  CFocusManager& GetOwnFocusManager() { return ownFocus_; }

 private:
  static void OnSpinChange(void* context, int id);
  void Layout();
  int DayAt(int x, int y) const;  // index 0..30, -1 for none
  bool InGrid(int x, int y) const;
  // The spin box holding the calendar's own focus loses it.
  void DropSpinFocus(bool evenWhenLocked);
  void HideHighlight();

  CFocusManager ownFocus_;
  std::unique_ptr<CTavUISpinBox> yearBox_;
  std::unique_ptr<CTavUISpinBox> monthBox_;
  int year_ = 2011;
  int month_ = 2;
  int selectedDay_ = 1;
  int pressedDay_ = -1;
  int daysInMonth_ = 0;
  Bitmap background_;
  CMemDCLayer* highlight_ = nullptr;
  Bitmap highlightImages_[3];  // Sunday, other days, Saturday
  std::array<CMemDCLayer*, 31> dayLayers_{};
  std::array<Bitmap, 31> dayImages_{};
  std::array<RECT, 31> dayRects_{};
  std::array<int, 31> dayWeekdays_{};
  CMemDCLayer* marks_ = nullptr;
  MonthFunction monthFunction_ = nullptr;
  void* monthContext_ = nullptr;
  RECT grid_{};
  // Layout in pixels.
  int marginLeft_ = 12, marginRight_ = 12, marginBottom_ = 12, marginTop_ = 62;
  int cellWidth_ = 30, cellHeight_ = 22;
  int gapX_ = 1, gapY_ = 1;
};

}  // namespace orva::player
