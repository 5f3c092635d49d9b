// The panel's disk-pane widgets: made hidden at their places, and the mouse
// routing that takes them in.
#include <memory>

#include <gtest/gtest.h>

#include "media/render/layer_draw_dib.h"
#include "player/panel/file_player.h"

namespace orva::player {
namespace {

// Gives each test a whole panel on a 720 x 542 surface. The 4 passed to CreatePanelControls is the
// base level, which is why the checks below write levels as 4 plus an offset.
class PanelWidgetsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    pictures_ = LoadPanelPictures();
    panel_ = std::make_unique<CTavUIFilePlayer>();
    panel_->CreatePanelControls(&pictures_, kPictureCount, RECT{0, 0, 720, 542}, &surface_, 4, 0xFFFF, true);
  }

  // The order matters: members are destroyed in reverse, so the panel goes first, while the
  // surface and pictures whose addresses it was given still exist.
  CLayerDrawDib surface_;
  PanelPictures pictures_;
  std::unique_ptr<CTavUIFilePlayer> panel_;
};

TEST_F(PanelWidgetsTest, MadeHiddenAtTheirPlaces) {
  CTavUICalendar* calendar = panel_->calendar;
  ASSERT_NE(calendar, nullptr);
  EXPECT_EQ(calendar->GetRect(), (RECT{240, 130, 480, 340}));
  EXPECT_FALSE(calendar->IsVisible());
  EXPECT_EQ(calendar->GetLayer()->GetLevel(), 4 + 6);
  ASSERT_NE(calendar->GetYearBox(), nullptr);  // the calendar's pictures were found
  EXPECT_FALSE(calendar->GetYearBox()->IsVisible());
  EXPECT_EQ(calendar->GetFocusManager(), panel_->FocusManager());

  // The highest hour, minute and second.
  const int maxima[3] = {23, 59, 59};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    CTavUISpinBox* box = panel_->spinBoxes[i];
    ASSERT_NE(box, nullptr);
    // 110 pixels apart and 90 wide: the third box covers 470 to 560.
    EXPECT_EQ(box->GetRect(), (RECT{250 + 110 * i, 185, 340 + 110 * i, 209}));
    EXPECT_FALSE(box->IsVisible());
    EXPECT_FALSE(box->GetTextLayer()->IsVisible());
    EXPECT_EQ(box->GetLayer()->GetLevel(), 4 + 12);
    EXPECT_EQ(box->GetMinimum(), 0);
    EXPECT_EQ(box->GetMaximum(), maxima[i]);
    EXPECT_EQ(box->GetButtonWidth(), 21);
    ASSERT_TRUE(box->GetImage(1));
    EXPECT_EQ(box->GetImage(1)->size(), QSize(90, 24));
  }

  CTavUIDailyLogSlideBar* bar = panel_->dayBar;
  ASSERT_NE(bar, nullptr);
  // The bar's area is 46 high, but its layer begins 8 pixels lower, at 238.
  EXPECT_EQ(bar->GetRect(), (RECT{80, 230, 640, 276}));
  EXPECT_EQ(bar->GetLayer()->GetX(), 80);
  EXPECT_EQ(bar->GetLayer()->GetY(), 238);
  EXPECT_EQ(bar->GetLayer()->GetWidth(), 560);
  EXPECT_EQ(bar->GetLayer()->GetLevel(), 4 + 13);
  EXPECT_EQ(bar->GetCursorLayer()->GetLevel(), 4 + 14);
  EXPECT_FALSE(bar->IsVisible());
  EXPECT_FALSE(bar->GetCursorLayer()->IsVisible());
}

TEST_F(PanelWidgetsTest, MouseRoutingTakesThemIn) {
  CTavUIDailyLogSlideBar* bar = panel_->dayBar;
  CTavUISpinBox* hour = panel_->spinBoxes[0];
  bar->Show(true);
  hour->Show(true);
  panel_->OnMouseMove(300, 250);
  EXPECT_TRUE(bar->HasFocus());

  // The bar takes the press first and holds the focus while it is dragged.
  panel_->OnLButtonDown(300, 250);
  EXPECT_TRUE(bar->IsDragging());
  // Far right of the bar and above it: the drag goes on, and the column stops at the last one, 560
  // - 1 = 559.
  panel_->OnMouseMove(900, 195);
  EXPECT_EQ(bar->GetCursorColumn(), 559);
  // Over the hour box, which would take the focus if the drag did not hold it.
  panel_->OnMouseMove(300, 195);
  EXPECT_FALSE(hour->HasFocus());
  EXPECT_TRUE(bar->HasFocus());
  // Leaving the window ends the drag.
  panel_->OnMouseLeave();
  EXPECT_FALSE(bar->IsDragging());
  EXPECT_FALSE(panel_->FocusManager()->locked);
  panel_->OnMouseMove(300, 195);
  EXPECT_TRUE(hour->HasFocus());
  // The buttons fill the box's right 21 pixels, from 319 to 340, and 195 is above the middle line
  // at 197, so this press counts up.
  panel_->OnLButtonDown(335, 195);
  EXPECT_EQ(hour->GetValue(), 1);
  panel_->OnLButtonUp(335, 195);

  // The calendar gets moves only while it is enabled.
  CTavUICalendar* calendar = panel_->calendar;
  calendar->Show(true);
  const RECT day = calendar->GetDayRect(10);
  calendar->Enable(false);
  // The same point is sent disabled and then enabled, so nothing but that state can explain the
  // highlight.
  panel_->OnMouseMove(day.left + 5, day.top + 5);
  EXPECT_FALSE(calendar->GetHighlightLayer()->IsVisible());
  calendar->Enable(true);
  panel_->OnMouseMove(day.left + 5, day.top + 5);
  EXPECT_TRUE(calendar->GetHighlightLayer()->IsVisible());
  EXPECT_TRUE(calendar->HasFocus());
}

}  // namespace
}  // namespace orva::player
