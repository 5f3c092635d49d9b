/*
 * Draws a month as separate layers for the background, 31 day pictures, one movable highlight and
 * the red frames, and turns mouse input into a selected day. SetSharedSkin has to come before
 * Create, which builds the layers and both spin boxes. A month change, from outside or from a spin
 * box, goes through SetMonth to Layout, which fills the day rectangles that hit testing,
 * highlighting and marking then read. The spin boxes share a focus manager of the calendar's own,
 * so that focus is dropped separately from the calendar's.
 */
#include "player/disk/calendar.h"

#include <ctime>

namespace orva::player {

namespace {

const CalendarSkin* g_sharedSkin = nullptr;
bool g_sharedFromBitmaps = false;

constexpr COLORREF kMarkFrame = MakeRgb(255, 0, 0);

Bitmap SkinImage(const CalendarSkin& s, int index, bool fromBitmaps) {
  if (fromBitmaps) return s.bitmaps ? CopyBitmapToDib(s.bitmaps[index]) : nullptr;
  if (!s.ids) return nullptr;
  // Resource numbers are cut to their low 16 bits.
  const int id = s.ids[index] & 0xFFFF;
  if (s.type.IsBitmap()) return LoadBitmapResource(s.module, id);
  auto image = CResourceImage::Load(id, s.type, s.module);
  return image ? image->GetHBitmap() : nullptr;
}

bool InRect(const RECT& r, int x, int y) {
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

// Visibility and the changed flag are set under one lock, so both belong to the same update.
void SetLayerVisible(CMemDCLayer* layer, bool visible) {
  if (!layer) return;
  AutoLock g(layer->GetLock());
  layer->SetVisible(visible);
  layer->SetChanged(true);
}

}  // namespace

void CTavUICalendar::SetSharedSkin(const CalendarSkin* skin, bool fromBitmaps) {
  g_sharedSkin = skin;
  g_sharedFromBitmaps = fromBitmaps;
}

int CTavUICalendar::GetWeekday(int year, int month, int day) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  // A negative value lets mktime work out daylight saving itself; it also fills in tm_wday, which
  // is why the input value of that field does not matter.
  tm.tm_isdst = -1;
  if (std::mktime(&tm) == static_cast<std::time_t>(-1)) return -1;
  return tm.tm_wday;
}

int CTavUICalendar::GetDaysInMonth(int year, int month) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // A month outside 1 to 12 counts on into the next years, as mktime does.
  int m = month - 1;
  // The negative branch rounds down instead of toward zero: month 0 gives m = -1 and one year
  // less, and the next line makes it 11, December. Month 13 gives m = 12, one year more and
  // January.
  year += m >= 0 ? m / 12 : -((11 - m) / 12);
  m = ((m % 12) + 12) % 12;
  if (m == 1 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) return 29;
  return kDays[m];
}

CTavUICalendar::~CTavUICalendar() {
  if (layer_) layer_->SetVisible(false);
  for (CMemDCLayer*& l : dayLayers_) DestroyLayer(l);
  DestroyLayer(highlight_);
  DestroyLayer(marks_);
  yearBox_.reset();
  monthBox_.reset();
}

int CTavUICalendar::Create(const RECT& rect, ILayerControl* surface, int level, int id) {
  if (!g_sharedSkin) return id;
  const CalendarSkin& skin = *g_sharedSkin;
  const bool bitmaps = g_sharedFromBitmaps;
  surface_ = surface;
  id_ = id;
  rect_ = rect;
  // Without a surface, or when the layer already exists, only the stored surface, id and rectangle
  // change.
  if (!surface_ || layer_) return NextWidgetId(id);
  grid_ = RECT{rect.left + marginLeft_, rect.top + marginTop_, rect.right - marginRight_,
               rect.bottom - marginBottom_};

  background_ = SkinImage(skin, 0, bitmaps);
  layer_ = surface_->CreateLayer(rect.left, rect.top, rect.Width(), rect.Height(), level);
  if (layer_) {
    layer_->SelectGdiObject(background_);
    layer_->SetColorKey(0, true);
  }

  // Year and month boxes: own focus manager, font height of the calendar's tag.
  const SpinBoxImages spin{skin.bitmaps ? skin.bitmaps + 4 : nullptr,
                           skin.ids ? skin.ids + 4 : nullptr, skin.module};
  // Both boxes sit 13 pixels below the calendar's top and are 24 high, so they end at 37, above
  // the grid, which starts at marginTop_ (62). They use skin pictures 4 and 5.
  auto makeBox = [&](int dx, int width, int boxId) {
    auto box = std::make_unique<CTavUISpinBox>();
    box->SetTag(tag_);
    box->SetButtonWidth(13);
    const RECT r{rect.left + dx, rect.top + 13, rect.left + dx + width, rect.top + 13 + 24};
    box->CreateWithImages(&spin, 2, r, surface_, level, boxId, bitmaps);
    box->SetFocusManager(&ownFocus_);
    return box;
  };
  yearBox_ = makeBox(32, 88, 0);
  monthBox_ = makeBox(142, 64, 1);
  yearBox_->SetRange(1970, 2037);
  yearBox_->SetValue(year_, false);
  monthBox_->SetRange(1, 12);
  monthBox_->SetValue(month_, false);
  // Attached after the ranges and values are set, so filling the boxes cannot reach OnSpinChange.
  yearBox_->SetChangeCallback(OnSpinChange, this);
  monthBox_->SetChangeCallback(OnSpinChange, this);

  for (int i = 0; i < 3; ++i) highlightImages_[i] = SkinImage(skin, 1 + i, bitmaps);
  // The first highlight picture sets the cell size for the whole grid, so this comes before the
  // layers and Layout that use it. Without the picture the default 30 by 22 stays.
  if (highlightImages_[0]) {
    cellWidth_ = highlightImages_[0]->width();
    cellHeight_ = highlightImages_[0]->height();
  }
  highlight_ = surface_->CreateLayer(grid_.left, grid_.top, cellWidth_, cellHeight_, level + 1);
  if (highlight_) highlight_->SetColorKey(0, true);

  for (int d = 0; d < 31; ++d) {
    dayImages_[d] = SkinImage(skin, 6 + d, bitmaps);
    const int w = dayImages_[d] ? dayImages_[d]->width() : cellWidth_;
    const int h = dayImages_[d] ? dayImages_[d]->height() : cellHeight_;
    // All day layers start in the grid's corner; SetMonth at the end of Create moves them to their
    // cells.
    CMemDCLayer* l = surface_->CreateLayer(grid_.left, grid_.top, w, h, level + 2);
    if (l) {
      l->SelectGdiObject(dayImages_[d]);
      l->SetColorKey(0, true);
    }
    dayLayers_[d] = l;
  }

  marks_ = surface_->CreateLayer(grid_.left, grid_.top, grid_.Width(), grid_.Height(), level + 3);
  if (marks_) marks_->SetColorKey(0, true);
  SetMarkedDays(0);
  SetMonth(month_, year_);
  return NextWidgetId(id);
}

void CTavUICalendar::SetMonthCallback(MonthFunction function, void* context) {
  monthFunction_ = function;
  monthContext_ = context;
}

void CTavUICalendar::SetMonth(int month, int year) {
  year_ = year;
  month_ = month;
  // The boxes show the month without reporting it back.
  for (auto [box, value] : {std::pair{yearBox_.get(), year}, std::pair{monthBox_.get(), month}}) {
    if (!box) continue;
    box->SetChangeCallback(nullptr, nullptr);
    box->SetValue(value, false);
    box->SetChangeCallback(OnSpinChange, this);
  }
  // The mark layer is not redrawn here, and its frames follow the day rectangles, so marks have to
  // be set again after the month changes.
  Layout();
}

// The weekday picks the column and each Saturday ends a row. With the default sizes, 1 February
// 2011, a Tuesday, lies 2 x 31 = 62 pixels from the grid's left edge, and Sunday the 6th starts
// the second row, 23 pixels down.
void CTavUICalendar::Layout() {
  daysInMonth_ = GetDaysInMonth(year_, month_);
  const bool shown = IsVisible();
  int row = grid_.top;
  for (int d = 1; d <= 31; ++d) {
    CMemDCLayer* l = dayLayers_[d - 1];
    if (d > daysInMonth_) {
      // Days past the month's end are only hidden; their rectangles keep old values, so readers
      // must stop at daysInMonth_.
      SetLayerVisible(l, false);
      continue;
    }
    const int w = GetWeekday(year_, month_, d);
    const int left = grid_.left + w * (cellWidth_ + gapX_);
    dayRects_[d - 1] = RECT{left, row, left + cellWidth_, row + cellHeight_};
    dayWeekdays_[d - 1] = w;
    if (l) {
      l->SetPosition(left, row);
      SetLayerVisible(l, shown);
    }
    if (w == 6) row += cellHeight_ + gapY_;
  }
}

void CTavUICalendar::SetMarkedDays(uint32_t mask) {
  if (!marks_) return;
  AutoLock g(marks_->GetLock());
  marks_->FillRect(RECT{0, 0, marks_->GetWidth(), marks_->GetHeight()}, 0);
  for (int i = 0; i < daysInMonth_ && i < 31; ++i) {
    if (!(mask & (1u << i))) continue;
    RECT r = dayRects_[i];
    // Day rectangles are in surface coordinates, while the mark layer counts from the grid's
    // corner.
    r.left -= grid_.left;
    r.right -= grid_.left;
    r.top -= grid_.top;
    r.bottom -= grid_.top;
    marks_->FillRect(r, kMarkFrame);
    // Filling the inside with 0, the layer's colour key, leaves a frame one pixel wide.
    marks_->FillRect(RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, 0);
  }
  marks_->SetChanged(true);
}

void CTavUICalendar::OnSpinChange(void* context, int id) {
  auto* self = static_cast<CTavUICalendar*>(context);
  if (!self->yearBox_ || !self->monthBox_) return;
  const int year = self->yearBox_->GetValue(), month = self->monthBox_->GetValue();
  if (year == self->year_ && month == self->month_) return;
  self->SetMonth(month, year);
  // The old marks belong to the month just left. They are cleared before the callback runs, so
  // marks that the callback sets for the new month remain.
  self->SetMarkedDays(0);
  if (self->monthFunction_) self->monthFunction_(self->monthContext_, self->id_, month, year);
}

bool CTavUICalendar::InGrid(int x, int y) const { return InRect(grid_, x, y); }

int CTavUICalendar::DayAt(int x, int y) const {
  for (int i = 0; i < daysInMonth_ && i < 31; ++i) {
    if (InRect(dayRects_[i], x, y)) return i;
  }
  return -1;
}

void CTavUICalendar::DropSpinFocus(bool evenWhenLocked) {
  IFocusObject* owner = ownFocus_.owner;
  if (!owner || (ownFocus_.locked && !evenWhenLocked)) return;
  // The owner is cleared before the box is told, so the manager no longer names it during the
  // call. The lock flag stays as it was.
  ownFocus_.owner = nullptr;
  owner->OnFocusChange(false);
}

void CTavUICalendar::HideHighlight() { SetLayerVisible(highlight_, false); }

void CTavUICalendar::Show(bool visible) {
  SetLayerVisible(layer_, visible);
  if (yearBox_) yearBox_->Show(visible);
  if (monthBox_) monthBox_->Show(visible);
  SetLayerVisible(marks_, visible);
  if (visible) {
    // Layout shows just the days this month has, taking their visibility from IsVisible; hiding,
    // below, goes over all 31 layers.
    Layout();
    DropSpinFocus(true);
  } else {
    for (CMemDCLayer* l : dayLayers_) SetLayerVisible(l, false);
    HideHighlight();
  }
}

void CTavUICalendar::OnFocusChange(bool gained) {
  if (gained) return;
  DropSpinFocus(false);
  HideHighlight();
}

void CTavUICalendar::OnMouseMove(int x, int y) {
  if (!IsVisible() || !HitTest(x, y)) return;
  if (!IsFocusLocked()) SetFocus();
  // The boxes see the move first, so the focus check at the end reflects what they did with it.
  yearBox_->OnMouseMove(x, y);
  monthBox_->OnMouseMove(x, y);
  if (InGrid(x, y)) {
    const int day = DayAt(x, y);
    // In a gap between cells DayAt gives -1, and the highlight stays on the last day.
    if (day >= 0 && highlight_) {
      DropSpinFocus(false);
      const int w = dayWeekdays_[day];
      const Bitmap& image = highlightImages_[w == 0 ? 0 : (w == 6 ? 2 : 1)];
      AutoLock g(highlight_->GetLock());
      highlight_->SelectGdiObject(image);
      highlight_->SetPosition(dayRects_[day].left, dayRects_[day].top);
      highlight_->SetVisible(true);
      highlight_->SetChanged(true);
    }
  }
  // A spin box that still has the focus, for instance because its manager is locked, wins over the
  // highlight just shown, and the selection returns to day 1.
  if (yearBox_->HasFocus() || monthBox_->HasFocus()) {
    HideHighlight();
    selectedDay_ = 1;
  }
}

void CTavUICalendar::OnLButtonDown(int x, int y) {
  if (!IsVisible() || !HitTest(x, y) || IsFocusLocked()) return;
  yearBox_->OnLButtonDown(x, y);
  monthBox_->OnLButtonDown(x, y);
  if (InGrid(x, y)) pressedDay_ = DayAt(x, y);
}

void CTavUICalendar::OnLButtonUp(int x, int y) {
  const int pressed = pressedDay_;
  // Cleared before the checks, so a release outside the calendar also cancels the press.
  pressedDay_ = -1;
  if (!IsVisible() || !HitTest(x, y) || IsFocusLocked()) return;
  yearBox_->OnLButtonUp(x, y);
  monthBox_->OnLButtonUp(x, y);
  // A click counts only when press and release fall in the same cell. The press is checked against
  // daysInMonth_ because the month may have become shorter since, leaving an old rectangle behind.
  // pressedDay_ counts from 0, selectedDay_ from 1.
  if (InGrid(x, y) && pressed >= 0 && pressed < daysInMonth_ && InRect(dayRects_[pressed], x, y)) {
    selectedDay_ = pressed + 1;
    FireClick();
  }
}

void CTavUICalendar::OnRButtonUp(int x, int y) {
  if (yearBox_) yearBox_->OnRButtonUp(x, y);
  if (monthBox_) monthBox_->OnRButtonUp(x, y);
}

}  // namespace orva::player
