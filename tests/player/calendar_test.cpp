// Calendar: month lengths and weekdays, the laid-out grid, selecting a day,
// changing the month by its spin boxes, the highlight and the day marks.
#include <ctime>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "media/render/layer_draw_dib.h"
#include "player/disk/calendar.h"
#include "tests/platform/support/scratch_folder.h"

namespace orva::player {
namespace {

using orva::testing::ScopedEnv;

// The three differ in their red part, so a single pixel of the highlight tells which kind of day
// picture was used.
constexpr COLORREF kSunday = MakeRgb(1, 0, 0), kOther = MakeRgb(2, 0, 0), kSaturday = MakeRgb(3, 0, 0);

struct Event {
  int id, month, year;
  bool operator==(const Event&) const = default;
};

void OnMonth(void* context, int id, int month, int year) {
  static_cast<std::vector<Event>*>(context)->push_back({id, month, year});
}
void OnClick(void* context, int id) { static_cast<std::vector<int>*>(context)->push_back(id); }

// The panel's calendar: (240, 130) to (480, 340); grid (252, 192) to (468, 328).
class CalendarTest : public ::testing::Test {
 protected:
  // Builds a visible-size calendar from plain one-colour pictures. Callbacks are attached after
  // Create, so the event lists hold only what a test itself causes.
  void SetUp() override {
    ::tzset();
    // Entries 0 to 5 match the sizes below by index; 1, 2 and 3 are the day pictures for Sunday,
    // the other weekdays and Saturday. Later pictures get their index as blue part, which keeps
    // them distinct.
    const COLORREF colours[6] = {MakeRgb(30, 30, 30), kSunday, kOther, kSaturday, MakeRgb(9, 9, 9),
                                 MakeRgb(8, 8, 8)};
    const QSize sizes[6] = {{240, 210}, {30, 22}, {30, 22}, {30, 22}, {80, 24}, {80, 24}};
    for (int i = 0; i < CalendarSkin::kCount; ++i) {
      const QSize s = i < 6 ? sizes[i] : QSize(30, 22);
      pictures_[i] = MakeBitmap(s.width(), s.height());
      pictures_[i]->fill(ToQRgb(i < 6 ? colours[i] : MakeRgb(200, 200, i)));
    }
    skin_.bitmaps = pictures_;
    // The skin is shared by all calendars, so it is set just for this Create and taken away again.
    // Left in place, it would also reach the bare calendar that a test creates to see what happens
    // without one.
    CTavUICalendar::SetSharedSkin(&skin_, true);
    calendar_.SetTag(16);
    // Create gives back its last argument plus one, here 9 to 10. Without a skin it gives the 9
    // back unchanged.
    EXPECT_EQ(calendar_.Create(RECT{240, 130, 480, 340}, &surface_, 10, 9), 10);
    CTavUICalendar::SetSharedSkin(nullptr, false);
    calendar_.SetFocusManager(&focus_);
    calendar_.SetMonthCallback(OnMonth, &months_);
    calendar_.SetClickCallback(OnClick, &clicks_);
  }

  static POINT Centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }
  // The position comes from the month laid out at the moment of the call, so it must be asked for
  // again after a change of month.
  POINT Day(int d) const { return Centre(calendar_.GetDayRect(d)); }

  // Members are built in this order and destroyed in reverse: the time zone is set before the
  // calendar exists, and the pictures, skin, surface and focus manager outlive it.
  ScopedEnv tz_{"TZ", "UTC"};
  Bitmap pictures_[CalendarSkin::kCount];
  CalendarSkin skin_;
  CLayerDrawDib surface_;
  CFocusManager focus_;
  CTavUICalendar calendar_;
  std::vector<Event> months_;
  std::vector<int> clicks_;
};

TEST(CalendarDates, MonthLengthsAndWeekdays) {
  struct Days { int year, month, days; };
  // 2100 is no leap year but 2000 is. Months outside 1 to 12 run on into the neighbouring year:
  // month 14 of 2011 is February 2012 with 29 days, month 0 of 2012 is December 2011 with 31.
  for (const Days& c : {Days{2012, 2, 29}, Days{2100, 2, 28}, Days{2000, 2, 29}, Days{2011, 2, 28},
                        Days{2011, 4, 30}, Days{2011, 12, 31}, Days{2011, 14, 29}, Days{2012, 0, 31}})
    EXPECT_EQ(CTavUICalendar::GetDaysInMonth(c.year, c.month), c.days) << c.year << "-" << c.month;

  struct Weekday { const char* tz; int year, month, day, weekday; };
  // Weekdays count from Sunday as 0, so 1 February 2012, a Wednesday, gives 3.
  const Weekday cases[] = {
      {"UTC", 2012, 2, 1, 3}, {"UTC", 2000, 1, 1, 6}, {"UTC", 2037, 12, 31, 4},
      {"Asia/Taipei", 2011, 2, 1, 2},
      // Summer time began at midnight: 00:00 did not exist that day.
      {"America/Sao_Paulo", 2012, 10, 21, 0},
  };
  for (const Weekday& c : cases) {
    // The C library keeps the zone it read last, so tzset has to follow each change of TZ, and
    // once more after the loop when the last override has ended.
    ScopedEnv tz("TZ", c.tz);
    ::tzset();
    EXPECT_EQ(CTavUICalendar::GetWeekday(c.year, c.month, c.day), c.weekday) << c.tz << " " << c.day;
  }
  ::tzset();
}

TEST_F(CalendarTest, CreatedHiddenAndWithoutSkinNothing) {
  EXPECT_FALSE(calendar_.IsVisible());
  EXPECT_FALSE(calendar_.GetYearBox()->IsVisible());
  EXPECT_FALSE(calendar_.GetMarkLayer()->IsVisible());
  for (int d = 1; d <= 31; ++d) EXPECT_FALSE(calendar_.GetDayLayer(d)->IsVisible()) << d;
  // February 2011 is the month a new calendar starts with; the tests that never call SetMonth
  // count on it.
  EXPECT_EQ(calendar_.GetYearBox()->GetValue(), 2011);
  EXPECT_EQ(calendar_.GetMonthBox()->GetValue(), 2);
  EXPECT_EQ(calendar_.GetYearBox()->GetRect(), (RECT{272, 143, 360, 167}));
  EXPECT_EQ(calendar_.GetMonthBox()->GetRect(), (RECT{382, 143, 446, 167}));
  EXPECT_EQ(calendar_.GetGrid(), (RECT{252, 192, 468, 328}));
  EXPECT_TRUE(months_.empty());

  CTavUICalendar bare;
  EXPECT_EQ(bare.Create(RECT{240, 130, 480, 340}, &surface_, 10, 9), 9);
  EXPECT_FALSE(bare.IsVisible());
  EXPECT_EQ(bare.GetYearBox(), nullptr);
}

TEST_F(CalendarTest, MonthBeginningOnSaturday) {
  calendar_.SetMonth(9, 2012);
  calendar_.Show(true);
  // Cells are 30 x 22 with one pixel between them, so columns are 31 apart and rows 23. Saturday
  // is column 6: 252 + 6 x 31 = 438.
  EXPECT_EQ(calendar_.GetDayRect(1), (RECT{438, 192, 468, 214}));
  EXPECT_EQ(calendar_.GetDayRect(2), (RECT{252, 215, 282, 237}));
  // Six empty cells come before the 1st, so the 30th has index 6 + 29 = 35: row 5, column 0, with
  // its top at 192 + 5 x 23 = 307.
  EXPECT_EQ(calendar_.GetDayRect(30), (RECT{252, 307, 282, 329}));
  EXPECT_EQ(calendar_.GetDayLayer(1)->GetX(), 438);
  EXPECT_TRUE(calendar_.GetDayLayer(30)->IsVisible());
  EXPECT_FALSE(calendar_.GetDayLayer(31)->IsVisible());
  EXPECT_EQ(calendar_.GetYearBox()->GetValue(), 2012);
  EXPECT_EQ(calendar_.GetMonthBox()->GetValue(), 9);
  // SetMonth moves both spin boxes but must not report a change; the month callback is for changes
  // made by the user.
  EXPECT_TRUE(months_.empty());
  // Out of the boxes' ranges: shown clamped, laid out as given.
  calendar_.SetMonth(2, 2040);
  EXPECT_EQ(calendar_.GetYear(), 2040);
  EXPECT_EQ(calendar_.GetYearBox()->GetValue(), 2037);
  // 2040 is a leap year, so 29 days show although the year box stands at 2037.
  EXPECT_FALSE(calendar_.GetDayLayer(30)->IsVisible());
  EXPECT_TRUE(calendar_.GetDayLayer(29)->IsVisible());
  calendar_.Show(false);
  EXPECT_FALSE(calendar_.GetDayLayer(1)->IsVisible());
}

TEST_F(CalendarTest, PressAndReleaseOnOneDaySelectIt) {
  calendar_.Show(true);
  struct Case {
    const char* name;
    int pressDay, releaseDay;
    int selected;
    std::vector<int> clicks;
  };
  // The cases share one calendar and depend on their order: the first leaves the initial day 1
  // selected, and the last still finds the 10 chosen by the second.
  const Case cases[] = {
      {"press on 10, release on 11", 10, 11, 1, {}},
      {"press and release on 10", 10, 10, 10, {9}},
      {"release alone on 12", 0, 12, 10, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    clicks_.clear();
    // A pressDay of 0 means that no press is sent.
    if (c.pressDay) calendar_.OnLButtonDown(Day(c.pressDay).x, Day(c.pressDay).y);
    calendar_.OnLButtonUp(Day(c.releaseDay).x, Day(c.releaseDay).y);
    EXPECT_EQ(calendar_.GetSelectedDay(), c.selected);
    EXPECT_EQ(clicks_, c.clicks);
    EXPECT_EQ(calendar_.GetPressedDay(), -1);
  }
  // While the panel's manager is locked (a drag), presses are ignored.
  focus_.locked = true;
  calendar_.OnLButtonDown(Day(5).x, Day(5).y);
  calendar_.OnLButtonUp(Day(5).x, Day(5).y);
  EXPECT_EQ(calendar_.GetSelectedDay(), 10);
}

TEST_F(CalendarTest, SpinBoxesChangeTheMonth) {
  calendar_.Show(true);
  // Bits 0 to 30 mark all 31 days, so a frame left over from February would show up after the
  // change of month.
  calendar_.SetMarkedDays(0x7FFFFFFF);
  calendar_.OnLButtonDown(440, 150);  // month up
  calendar_.OnLButtonUp(440, 150);
  // Press and release together give one event. Its 9 is the last number passed to Create.
  EXPECT_EQ(months_, (std::vector<Event>{{9, 3, 2011}}));
  EXPECT_EQ(calendar_.GetMonth(), 3);
  EXPECT_TRUE(calendar_.GetDayLayer(31)->IsVisible());
  const QImage& marks = *calendar_.GetMarkLayer()->GetImage();
  // The top byte is masked off, so only the colour has to be zero.
  for (int y = 0; y < marks.height(); ++y)
    for (int x = 0; x < marks.width(); ++x) ASSERT_EQ(marks.pixel(x, y) & 0xFFFFFF, 0u) << x << "," << y;

  // Setting a box from code with false as second argument reports nothing, so the list still holds
  // one event.
  calendar_.GetMonthBox()->SetValue(3, false);
  EXPECT_EQ(months_.size(), 1u);
  calendar_.OnLButtonDown(275, 150);  // year down
  EXPECT_EQ(months_.back(), (Event{9, 3, 2010}));
  // Month 12 up wraps to 1 in the same year.
  calendar_.SetMonth(12, 2010);
  calendar_.OnLButtonDown(440, 150);
  EXPECT_EQ(months_.back(), (Event{9, 1, 2010}));
  // Three presses on the boxes, three events: SetMonth in between added none.
  EXPECT_EQ(months_.size(), 3u);
}

TEST_F(CalendarTest, HighlightFollowsTheDayAndLeavesForTheSpinBoxes) {
  calendar_.Show(true);  // February 2011: the 6th is a Sunday, the 12th a Saturday
  CMemDCLayer* highlight = calendar_.GetHighlightLayer();
  EXPECT_FALSE(highlight->IsVisible());
  struct Case { int day; COLORREF colour; };
  for (const Case& c : {Case{10, kOther}, Case{6, kSunday}, Case{12, kSaturday}}) {
    calendar_.OnMouseMove(Day(c.day).x, Day(c.day).y);
    EXPECT_TRUE(highlight->IsVisible());
    EXPECT_EQ(highlight->GetX(), calendar_.GetDayRect(c.day).left);
    EXPECT_EQ(highlight->GetY(), calendar_.GetDayRect(c.day).top);
    // The highlight takes on the picture of the day's kind, not just its position.
    EXPECT_EQ(highlight->GetImage()->pixel(3, 3), ToQRgb(c.colour)) << c.day;
  }
  EXPECT_TRUE(calendar_.HasFocus());
  calendar_.OnLButtonDown(Day(10).x, Day(10).y);
  calendar_.OnLButtonUp(Day(10).x, Day(10).y);
  EXPECT_EQ(calendar_.GetSelectedDay(), 10);

  calendar_.OnMouseMove(300, 150);  // onto the year box
  EXPECT_TRUE(calendar_.GetYearBox()->HasFocus());
  EXPECT_FALSE(highlight->IsVisible());
  // Leaving the days for a spin box also drops the selection of the 10th back to the 1st.
  EXPECT_EQ(calendar_.GetSelectedDay(), 1);
  // Back on a day, the year box loses the calendar's focus.
  calendar_.OnMouseMove(Day(3).x, Day(3).y);
  EXPECT_FALSE(calendar_.GetYearBox()->HasFocus());
  EXPECT_TRUE(highlight->IsVisible());
  // Another widget taking the panel's focus hides the highlight.
  calendar_.OnMouseMove(300, 150);
  // The mouse is on the year box here, so this checks that a loss of focus told to the manager's
  // owner is passed on to the box inside the calendar.
  focus_.owner->OnFocusChange(false);
  EXPECT_FALSE(calendar_.GetYearBox()->HasFocus());
}

TEST_F(CalendarTest, MarkedDaysGetOnePixelRedFrames) {
  calendar_.Show(true);
  // Bit d - 1 stands for day d.
  calendar_.SetMarkedDays((1u << 9) | (1u << 27) | (1u << 30));  // 10, 28 and 31 (no 31st in February)
  const QImage& marks = *calendar_.GetMarkLayer()->GetImage();
  const RECT grid = calendar_.GetGrid();
  std::vector<RECT> framed;
  for (int d : {10, 28}) {
    RECT r = calendar_.GetDayRect(d);
    // The mark layer has its origin at the grid's corner, so screen positions are shifted. The
    // 10th is in row 1, column 4: 376 - 252 = 124 from the left and 215 - 192 = 23 from the top.
    framed.push_back(RECT{r.left - grid.left, r.top - grid.top, r.right - grid.left, r.bottom - grid.top});
  }
  const QRgb red = ToQRgb(MakeRgb(255, 0, 0));
  for (int y = 0; y < marks.height(); ++y) {
    for (int x = 0; x < marks.width(); ++x) {
      bool edge = false;
      for (const RECT& r : framed) {
        const bool inside = x >= r.left && x < r.right && y >= r.top && y < r.bottom;
        // Right and bottom are exclusive, so the last pixel of a cell is right - 1. For the 10th,
        // x = 124 and x = 153 belong to the frame.
        const bool inner = x > r.left && x < r.right - 1 && y > r.top && y < r.bottom - 1;
        edge = edge || (inside && !inner);
      }
      // Every pixel is compared, so a frame for the missing 31st would fail here too.
      ASSERT_EQ(marks.pixel(x, y), edge ? red : ToQRgb(0)) << x << "," << y;
    }
  }
  EXPECT_TRUE(calendar_.GetMarkLayer()->IsColorKeyed());
}

}  // namespace
}  // namespace orva::player
