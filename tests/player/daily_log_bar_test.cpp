// Daily log bar: column boundaries, the panel's conversions, reading day
// files, the drawn columns and dragging the cursor.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "media/render/layer_draw_dib.h"
#include "player/disk/daily_log_bar.h"
#include "player/disk/spin_box.h"

namespace orva::player {
namespace {

constexpr uint32_t kDay = 1'325'376'000;  // 2012-01-01 00:00:00

// One 20-byte record: tag "TA", time, the two masks, tag "V".
std::vector<uint8_t> Record(uint32_t t, uint32_t first, uint32_t second, char tag = 'T') {
  std::vector<uint8_t> r(kDayFileRecordSize, 0);
  r[0] = static_cast<uint8_t>(tag);
  r[1] = 'A';
  r[19] = 'V';
  // Numbers are stored with their lowest byte first, whatever the byte order of the machine
  // running the test.
  auto put = [&](int at, uint32_t v) {
    for (int i = 0; i < 4; ++i) r[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(4, t);
  put(8, first);
  put(12, second);
  return r;
}

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> records) {
  std::vector<uint8_t> out;
  for (const auto& r : records) out.insert(out.end(), r.begin(), r.end());
  return out;
}

// Lists the recorded columns in rising order, so one comparison shows missing and surplus columns
// alike.
std::vector<int> Recorded(const CTavUIDailyLogSlideBar& bar) {
  std::vector<int> out;
  for (int k = 0; k < kDayBarColumns; ++k)
    if (bar.IsColumnRecorded(k)) out.push_back(k);
  return out;
}

// The context is the test's own counter; the id is not looked at.
void Count(void* context, int id) { ++*static_cast<int*>(context); }

TEST(DayBarColumns, SinglePrecisionBoundaries) {
  const auto& starts = DayBarColumnStarts();
  // The day has 2880 half-minute cells for 560 columns, 36/7 cells each. Up to column 34 the
  // summed boundaries agree with whole-number division.
  for (int k = 0; k <= 34; ++k) EXPECT_EQ(starts[k], k * 36 / 7) << k;
  // 35 x 36 / 7 is exactly 180; the single-precision sum stays below it.
  EXPECT_EQ(starts[35], 179);
  EXPECT_EQ(starts[186], 956);
  EXPECT_EQ(starts[187], 961);
  // 560 x 36 / 7 would be 2880. Ending at 2879 leaves the last half minute of the day outside
  // every column.
  EXPECT_EQ(starts[560], 2879);
}

TEST(DayBarColumns, PanelConversions) {
  struct Case { int column, seconds; };
  // A column is 86400 / 560, about 154.29 seconds, cut to whole seconds. Column 7 would be exactly
  // 1080 but comes out as 1079, again from single precision.
  for (const Case& c : {Case{0, 0}, Case{1, 154}, Case{7, 1079}, Case{186, 28697}, Case{559, 86245}})
    EXPECT_EQ(DayBarColumnToSeconds(c.column), c.seconds) << c.column;
  struct Time { int h, m, s, column; };
  // 08:00:02 is second 28802, and 28802 / 154.29 is 186.7, so column 186. Times outside the day
  // are held at the first or last column.
  for (const Time& t : {Time{0, 0, 0, 0}, Time{8, 0, 2, 186}, Time{8, 0, 29, 186}, Time{12, 0, 0, 280},
                        Time{23, 59, 59, 559}, Time{30, 0, 0, 559}, Time{-1, 0, 0, 0}})
    EXPECT_EQ(DayBarTimeToColumn(t.h, t.m, t.s), t.column) << t.h << ":" << t.m << ":" << t.s;
}

class DayBarTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The bar is 640 - 80 = 560 pixels wide, one for each column, so a column is x - 80.
    EXPECT_EQ(bar_.Create(RECT{80, 238, 640, 268}, &surface_, 17, 3), 4);
    bar_.SetFocusManager(&focus_);
    bar_.SetPositionCallback(Count, &positions_);
  }
  void Load(const std::vector<uint8_t>& file, uint32_t earliest = 0) {
    // Callers often pass a temporary that is gone after this call, so a bar that kept the pointer
    // would read freed memory in the later checks.
    bar_.SetDayLog(file.data(), file.size(), earliest);
  }

  CLayerDrawDib surface_;
  CFocusManager focus_;
  CTavUIDailyLogSlideBar bar_;
  int positions_ = 0;
};

TEST_F(DayBarTest, ReadsDayFiles) {
  // A record carries the last second of its minute, so 59 is taken off to find the start.
  const uint32_t eight = kDay + 8 * 3600 + 59;  // the minute 08:00
  Load(Join({Record(eight, 4, 0)}));
  EXPECT_EQ(Recorded(bar_), std::vector<int>{186});
  // Bit 2 of the first mask is second 2 of the minute: 28800 + 2.
  EXPECT_EQ(bar_.GetFirstSecond(), 28802);
  Load(Join({Record(eight, 0, 1)}));
  // The second mask goes on at second 32, so its bit 0 gives 28800 + 32.
  EXPECT_EQ(bar_.GetFirstSecond(), 28832);

  struct Case {
    const char* name;
    std::vector<uint8_t> file;
    uint32_t earliest;
    std::vector<int> columns;
  };
  // 08:00 is cell 960, inside column 186 (956 to 960); 08:10 is cell 980, in column 190. The
  // earliest time used is 08:00:01, one second after the first record's minute begins. Day second
  // 86429 less 59 is 23:59:30, where reading stops, so the good record behind it is not reached.
  const Case cases[] = {
      {"wrong tag ends the reading", Join({Record(eight, 1, 0), Record(eight + 600, 0, 0, 'X'),
                                           Record(eight + 1200, 1, 0)}), 0, {186}},
      {"wrong first tag: nothing", Join({Record(eight, 1, 0, 'Q')}), 0, {}},
      {"minute before the disk start skipped", Join({Record(eight, 1, 0), Record(eight + 600, 1, 0)}),
       eight - 59 + 1, {190}},
      {"time below 59 skipped, not wrapped", Join({Record(10, 1, 1)}), 0, {}},
      {"a minute from the last half minute ends the reading",
       Join({Record(kDay + 86429, 1, 1), Record(eight, 1, 0)}), 0, {}},
      {"23:59 fills the last column", Join({Record(kDay + 86399, 1, 0)}), 0, {559}},
      {"cell 2879 is never examined", Join({Record(kDay + 86399, 0, 1)}), 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // One bar serves all the cases, so each load must also clear the columns of the one before.
    Load(c.file, c.earliest);
    EXPECT_EQ(Recorded(bar_), c.columns);
  }
  // The first second stays when no cell is recorded.
  Load(Join({Record(eight, 0, 1)}));
  Load({});
  EXPECT_EQ(bar_.GetFirstSecond(), 28832);
  Load(Join({Record(eight, 1, 0, 'Q')}));
  EXPECT_EQ(bar_.GetFirstSecond(), 28832);
}

TEST_F(DayBarTest, ReadsWholeRecordsOnly) {
  // Two records in memory, 30 bytes given: the second lies past the end.
  const uint32_t eight = kDay + 8 * 3600 + 59;
  const auto file = Join({Record(eight, 1, 0), Record(eight + 3600, 1, 0)});
  // 30 bytes hold one record of 20 and half of the next; 19 do not even hold one.
  bar_.SetDayLog(file.data(), 30, 0);
  EXPECT_EQ(Recorded(bar_), std::vector<int>{186});
  bar_.SetDayLog(file.data(), 19, 0);
  EXPECT_TRUE(Recorded(bar_).empty());
}

TEST_F(DayBarTest, DrawsRecordedColumns) {
  Load(Join({Record(kDay + 8 * 3600 + 59, 4, 0)}));
  bar_.Show(true);
  CMemDCLayer* layer = bar_.GetLayer();
  ASSERT_EQ(layer->GetWidth(), 560);
  ASSERT_EQ(layer->GetHeight(), 30);
  const QImage& img = *layer->GetImage();
  const QRgb white = ToQRgb(CTavUIDailyLogSlideBar::kRecorded);
  const QRgb background = ToQRgb(CTavUIDailyLogSlideBar::kBackground);
  const QRgb band = ToQRgb(CTavUIDailyLogSlideBar::kBand);
  // A recorded column is filled from top to bottom and covers the band.
  for (int y : {0, 14, 29}) EXPECT_EQ(img.pixel(186, y), white) << y;
  EXPECT_EQ(img.pixel(185, 3), background);
  EXPECT_EQ(img.pixel(187, 3), background);
  // The band is the six rows 12 to 17, in the middle of the 30.
  EXPECT_EQ(img.pixel(185, 12), band);
  EXPECT_EQ(img.pixel(185, 17), band);
  EXPECT_EQ(img.pixel(185, 18), background);
  EXPECT_EQ(img.pixel(185, 11), background);

  // Showing puts the cursor on the first recorded column.
  EXPECT_EQ(bar_.GetCursorColumn(), 186);
  EXPECT_EQ(bar_.GetCursorLayer()->GetX(), 80 + 186 - 1);
  // The cursor starts 8 pixels above the bar's top of 238; that overhang can be pressed as well.
  EXPECT_EQ(bar_.GetCursorLayer()->GetY(), 230);
  EXPECT_EQ(bar_.GetCursorLayer()->GetImage()->pixel(2, 40), ToQRgb(MakeRgb(255, 0, 0)));

  bar_.OnMouseMove(300, 250);
  EXPECT_TRUE(bar_.HasFocus());
  EXPECT_EQ(layer->GetImage()->pixel(186, 5), ToQRgb(CTavUIDailyLogSlideBar::kRecordedFocused));
  focus_.owner->OnFocusChange(false);
  EXPECT_EQ(layer->GetImage()->pixel(186, 5), white);
}

TEST_F(DayBarTest, DragStaysOnTheBarAndLocksTheFocus) {
  CTavUISpinBox box;
  const Bitmap pics[2] = {MakeBitmap(80, 24), MakeBitmap(80, 24)};
  SpinBoxImages d{pics, nullptr, nullptr};
  // A second widget on the same focus manager, to see what the lock does to others.
  box.CreateWithImages(&d, 2, RECT{250, 185, 340, 209}, &surface_, 16, 0, true);
  box.SetFocusManager(&focus_);
  box.Show(true);
  bar_.Show(true);

  bar_.OnLButtonDown(80 + 100, 232);  // in the cursor's overhang above the bar
  EXPECT_TRUE(bar_.IsDragging());
  EXPECT_TRUE(focus_.locked);
  EXPECT_EQ(bar_.GetCursorColumn(), 100);
  // During a drag any position counts, and the column is held between 0 and 559.
  bar_.OnMouseMove(900, 600);
  EXPECT_EQ(bar_.GetCursorColumn(), 559);
  bar_.OnMouseMove(10, 250);
  EXPECT_EQ(bar_.GetCursorColumn(), 0);
  // Hovering another widget meanwhile moves no focus, and its buttons stay dead.
  box.OnMouseMove(300, 190);
  box.OnLButtonDown(335, 190);
  EXPECT_FALSE(box.HasFocus());
  EXPECT_EQ(box.GetValue(), 0);
  bar_.OnMouseMove(700, 250);
  EXPECT_EQ(bar_.GetCursorColumn(), 559);

  const int before = positions_;
  // Leaving the window ends the drag like a release: the lock goes, one callback comes and the
  // cursor stays where it was.
  bar_.OnMouseLeave();
  EXPECT_FALSE(bar_.IsDragging());
  EXPECT_FALSE(focus_.locked);
  EXPECT_EQ(positions_, before + 1);
  EXPECT_EQ(bar_.GetCursorColumn(), 559);
  // Without a drag, moving the mouse no longer moves the cursor.
  bar_.OnMouseMove(300, 190);
  EXPECT_EQ(bar_.GetCursorColumn(), 559);
  box.OnMouseMove(300, 190);
  EXPECT_TRUE(box.HasFocus());

  // Press, move and release: one callback each.
  positions_ = 0;
  bar_.OnLButtonDown(200, 250);
  bar_.OnMouseMove(210, 250);
  bar_.OnLButtonUp(210, 250);
  EXPECT_EQ(positions_, 3);
  // 210 - 80 = 130, the column of the release.
  EXPECT_EQ(bar_.GetCursorColumn(), 130);
  // Outside the hit area, or hidden, a press does nothing.
  bar_.OnLButtonDown(200, 229);
  bar_.Show(false);
  bar_.OnLButtonDown(200, 250);
  EXPECT_FALSE(bar_.IsDragging());
  // Still 3, so neither the press one row above the overhang nor the one on the hidden bar was
  // reported.
  EXPECT_EQ(positions_, 3);
}

}  // namespace
}  // namespace orva::player
