// Spin box: stepping and wrapping, ranges, the drawn value, focus pictures
// and presses while the focus manager is locked.
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "media/render/layer_draw_dib.h"
#include "player/disk/spin_box.h"

namespace orva::player {
namespace {

Bitmap Solid(int w, int h, COLORREF c) {
  auto b = MakeBitmap(w, h);
  b->fill(ToQRgb(c));
  return b;
}

// Records the id of each callback, so tests can check both how often a box reported and which id
// it passed.
void Count(void* context, int id) { static_cast<std::vector<int>*>(context)->push_back(id); }

// An hour box as the panel makes it: (250, 185), 90 x 24, arrows 21 wide.
class SpinBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Picture 0 is red and shows with the focus, picture 1 is green and shows without it. Both are
    // 80 wide, narrower than the 90 pixel box, so a shown picture of 90 x 24 proves it was
    // stretched.
    images_[0] = Solid(80, 24, MakeRgb(200, 0, 0));
    images_[1] = Solid(80, 24, MakeRgb(0, 200, 0));
  }

  std::unique_ptr<CTavUISpinBox> MakeBox(bool twoDigits, int minimum, int maximum, int value) {
    auto box = std::make_unique<CTavUISpinBox>();
    box->SetTwoDigits(twoDigits);
    box->SetButtonWidth(21);
    SpinBoxImages d{images_, nullptr, nullptr};
    // The box is made at level 16 with id 7, and the call returns the next free id, 8.
    EXPECT_EQ(box->CreateWithImages(&d, 2, RECT{250, 185, 340, 209}, &surface_, 16, 7, true), 8);
    box->SetFocusManager(&focus_);
    box->SetRange(minimum, maximum);
    box->SetValue(value, false);
    // Connected after the range and value are set, so the setup leaves no entries in changes_.
    box->SetChangeCallback(Count, &changes_);
    box->Show(true);
    return box;
  }

  // The left button lowers the value and covers x 250 to 270; the right one raises it and covers
  // 319 to 339.
  static constexpr int kDownX = 255, kUpX = 335, kMiddleX = 295, kY = 195;

  CLayerDrawDib surface_;
  CFocusManager focus_;
  Bitmap images_[2];
  std::vector<int> changes_;
};

TEST_F(SpinBoxTest, ButtonsStepAndWrapAtTheEnds) {
  // Starting at the maximum, up wraps 23 to 0, down wraps 0 back to 23, and a second down gives a
  // plain step to 22. Each press reports once with id 7.
  auto box = MakeBox(true, 0, 23, 23);
  box->OnLButtonDown(kUpX, kY);
  EXPECT_EQ(box->GetValue(), 0);
  box->OnLButtonDown(kDownX, kY);
  EXPECT_EQ(box->GetValue(), 23);
  box->OnLButtonDown(kDownX, kY);
  EXPECT_EQ(box->GetValue(), 22);
  EXPECT_EQ(changes_, (std::vector<int>{7, 7, 7}));

  // Between the buttons, on the last pixel column of neither, and outside: nothing.
  for (int x : {kMiddleX, 250 + 21, 340 - 22, 245}) box->OnLButtonDown(x, kY);
  EXPECT_EQ(box->GetValue(), 22);
  EXPECT_EQ(changes_.size(), 3u);

  // A drag elsewhere holds the manager locked: presses are ignored.
  focus_.locked = true;
  box->OnLButtonDown(kUpX, kY);
  EXPECT_EQ(box->GetValue(), 22);
  focus_.locked = false;
  box->Show(false);
  box->OnLButtonDown(kUpX, kY);
  EXPECT_EQ(box->GetValue(), 22);

  // A one-value range does not move.
  box->Show(true);
  box->SetRange(5, 5);
  // Narrowing the range moved the value from 22 to 5, which reports a change of its own; clearing
  // here leaves just the presses to be judged.
  changes_.clear();
  box->OnLButtonDown(kUpX, kY);
  box->OnLButtonDown(kDownX, kY);
  EXPECT_TRUE(changes_.empty());
}

TEST_F(SpinBoxTest, RangeAndValueCallBackOnlyOnAChange) {
  struct Case {
    const char* name;
    int value, minimum, maximum;
    int expected;
    size_t callbacks;
  };
  // Setting a range moves the value to the minimum instead of keeping one that still fits: 5 in 1
  // to 12 becomes 1. With 9 and 3 given the wrong way round the value ends at 3. A callback comes
  // only if the value differs afterwards.
  const Case cases[] = {
      {"already at the minimum", 1, 1, 12, 1, 0},
      {"inside the new range", 5, 1, 12, 1, 1},
      {"minimum above the maximum", 5, 9, 3, 3, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto box = MakeBox(false, 0, 100, c.value);
    changes_.clear();
    box->SetRange(c.minimum, c.maximum);
    EXPECT_EQ(box->GetValue(), c.expected);
    EXPECT_EQ(changes_.size(), c.callbacks);
  }
  auto box = MakeBox(false, 0, 59, 30);
  changes_.clear();
  box->SetValue(30, false);
  EXPECT_TRUE(changes_.empty());
  // True forces a callback although 30 is already set. With the clamped moves to 59 and then 0,
  // that makes the three callbacks counted below.
  box->SetValue(30, true);
  box->SetValue(99, false);
  EXPECT_EQ(box->GetValue(), 59);
  box->SetValue(-4, false);
  EXPECT_EQ(box->GetValue(), 0);
  EXPECT_EQ(changes_.size(), 3u);
}

TEST_F(SpinBoxTest, DrawsTwoDigitsOnlyWhenAsked) {
  // Draws the expected text with the widgets' own text function at the box's size, so the
  // comparison doesn't depend on which fonts are installed.
  auto reference = [](const QString& text) {
    auto l = MakeWidgetTextLayer(0, 0, 90, 24, 1, 22);
    DrawWidgetText(l.get(), text, 1);
    return *l->GetImage();
  };
  auto two = MakeBox(true, 0, 23, 7);
  auto one = MakeBox(false, 0, 23, 7);
  EXPECT_EQ(*two->GetTextLayer()->GetImage(), reference("07"));
  EXPECT_EQ(*one->GetTextLayer()->GetImage(), reference("7"));
  EXPECT_NE(reference("07"), reference("7"));
  EXPECT_TRUE(two->GetTextLayer()->IsVisible());
  // One above the box's level 16, so the digits lie over its picture.
  EXPECT_EQ(two->GetTextLayer()->GetLevel(), 17);
}

TEST_F(SpinBoxTest, HoverTakesTheFocusAndShowsTheFocusPicture) {
  auto box = MakeBox(true, 0, 23, 0);
  auto other = MakeBox(true, 0, 23, 0);
  // Both boxes are made at the same place and share one focus manager; moving this one down keeps
  // their areas apart, so each mouse position hits a single box.
  other->MoveTo(250, 300);
  EXPECT_EQ(box->GetShownImage()->pixel(40, 10), ToQRgb(MakeRgb(0, 200, 0)));
  EXPECT_EQ(box->GetShownImage()->size(), QSize(90, 24));
  box->OnMouseMove(kMiddleX, kY);
  EXPECT_TRUE(box->HasFocus());
  EXPECT_EQ(box->GetShownImage()->pixel(40, 10), ToQRgb(MakeRgb(200, 0, 0)));
  // Taking the focus also returns the previous holder to its unfocused picture, without that box
  // seeing a mouse event.
  other->OnMouseMove(kMiddleX, 310);
  EXPECT_TRUE(other->HasFocus());
  EXPECT_EQ(box->GetShownImage()->pixel(40, 10), ToQRgb(MakeRgb(0, 200, 0)));
  // The moved box steps at its new place.
  other->OnLButtonDown(kUpX, 310);
  EXPECT_EQ(other->GetValue(), 1);

  other->SetNoHoverFocus(true);
  other->OnMouseMove(kMiddleX, 310);
  // The focus has to go to the first box before the last move, or that move couldn't show that the
  // other box no longer takes it by hovering.
  box->OnMouseMove(kMiddleX, kY);
  other->OnMouseMove(kMiddleX, 310);
  EXPECT_TRUE(box->HasFocus());
}

TEST(SpinBoxCreate, WithoutSharedSkinMakesNothing) {
  CLayerDrawDib surface;
  // The skin is shared by the whole class, so it is cleared first in case an earlier test left one
  // set.
  CTavUISpinBox::SetSharedSkin(nullptr, false);
  CTavUISpinBox box;
  // Without a skin the id comes back unchanged, 5 and not 6, so the caller's numbering doesn't
  // advance.
  EXPECT_EQ(box.Create(RECT{0, 0, 90, 24}, &surface, 4, 5), 5);
  EXPECT_FALSE(box.IsVisible());
  EXPECT_FALSE(box.HitTest(10, 10));

  const int ids[2] = {250, 251};
  // No bitmaps are given here; the two pictures come from the skin module by resource id.
  SpinBoxImages skin{nullptr, ids, ReelviewSkinModule()};
  CTavUISpinBox::SetSharedSkin(&skin, false);
  CTavUISpinBox shared;
  // The id 0xFFFF comes back as it was given even though the box is made, so the return value
  // doesn't show success here and the pictures are checked instead.
  EXPECT_EQ(shared.Create(RECT{0, 0, 90, 24}, &surface, 4, 0xFFFF), 0xFFFF);
  // The skin is a local variable, so the class must let go of it before the test ends. The box
  // made from it still has its pictures afterwards.
  CTavUISpinBox::SetSharedSkin(nullptr, false);
  ASSERT_TRUE(shared.GetImage(0));
  EXPECT_EQ(shared.GetImage(1)->size(), QSize(90, 24));
  EXPECT_NE(*shared.GetImage(0), *shared.GetImage(1));
}

}  // namespace
}  // namespace orva::player
