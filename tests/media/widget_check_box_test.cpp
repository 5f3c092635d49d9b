// Check boxes: check mode, radio groups, focus pictures and the caption.
#include <vector>

#include <gtest/gtest.h>

#include "media/render/layer_draw_dib.h"
#include "media/widgets/ui_check_box.h"
#include "tests/media/support/render_fixtures.h"

namespace orva {
namespace {

Bitmap SolidBitmap(int w, int h, COLORREF c) { return std::make_shared<QImage>(Solid(w, h, c)); }

void CountClick(void* context, int id) { static_cast<std::vector<int>*>(context)->push_back(id); }

// Each picture is one solid colour of its own, so a single pixel tells which of them a box shows.
// The surface, focus manager and group pointer are members because the boxes refer to them and
// must not outlive them.
class CheckBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureGuiApp();
    checked_ = SolidBitmap(20, 22, 0x0000FF);
    unchecked_ = SolidBitmap(20, 22, 0x00FF00);
    caption_ = SolidBitmap(4, 22, 0x303030);
    checkedFocus_ = SolidBitmap(20, 22, 0xFF0000);
    uncheckedFocus_ = SolidBitmap(20, 22, 0xFF00FF);
  }

  // A box at (x, 0), 20 x 22.
  std::unique_ptr<CTavUICheckBox> MakeBox(int x, int id, bool withFocusPictures, bool radio) {
    auto box = std::make_unique<CTavUICheckBox>();
    // The order is fixed: checked, unchecked, caption background, checked with focus, unchecked
    // with focus. The last two may be null.
    const Bitmap pics[5] = {checked_, unchecked_, caption_, withFocusPictures ? checkedFocus_ : nullptr,
                            withFocusPictures ? uncheckedFocus_ : nullptr};
    CheckBoxImages d;
    d.bitmaps = pics;
    EXPECT_EQ(box->CreateWithImages(&d, 3, RECT{x, 0, x + 20, 22}, &surface_, 4, id, true), id + 1);
    box->SetFocusManager(&focus_);
    if (radio) {
      // A radio box has check mode off and shares the group pointer, which holds the one selected
      // member, with the others.
      box->SetCheckMode(false);
      box->SetGroup(&group_);
    }
    box->SetClickCallback(CountClick, &clicks_);
    box->Show(true);
    return box;
  }

  // The move gives the box the focus before the press. It is not needed for the click itself, as
  // the far corner row further down has no move and still checks its box.
  static void Click(CTavUICheckBox& b, int x, int y) {
    b.OnMouseMove(x, y);
    b.OnLButtonDown(x, y);
    b.OnLButtonUp(x, y);
  }

  CLayerDrawDib surface_;
  CFocusManager focus_;
  IGroupObject* group_ = nullptr;
  std::vector<int> clicks_;
  Bitmap checked_, unchecked_, caption_, checkedFocus_, uncheckedFocus_;
};

// In check mode each click flips the state, the selection follows it, and the callback runs for
// unchecking as well as for checking, hence 54 twice.
TEST_F(CheckBoxTest, CheckModeToggles) {
  auto box = MakeBox(0, 54, false, false);
  EXPECT_EQ(box->GetShownPicture()->pixel(0, 0), unchecked_->pixel(0, 0));
  Click(*box, 10, 10);
  EXPECT_TRUE(box->IsChecked());
  EXPECT_TRUE(box->IsSelected());
  EXPECT_EQ(box->GetShownPicture()->pixel(0, 0), checked_->pixel(0, 0));
  Click(*box, 10, 10);
  EXPECT_FALSE(box->IsChecked());
  EXPECT_EQ(clicks_, (std::vector<int>{54, 54}));
}

TEST_F(CheckBoxTest, PressAndReleaseTable) {
  enum Kind { M, D, U };
  struct Ev { Kind kind; int x, y; };
  struct Row {
    const char* name;
    std::vector<Ev> events;
    bool checked;
  };
  // A box always needs the press and the release inside with no move outside between them,
  // although it has no down picture. The far edges belong to it: a 20 x 22 box at the origin is
  // hit at (20, 22) but not at (21, 22).
  const Row rows[] = {
      {"press, move out, release inside", {{M, 10, 10}, {D, 10, 10}, {M, 50, 50}, {U, 10, 10}}, false},
      {"press outside, release inside", {{M, 10, 10}, {D, 50, 50}, {U, 10, 10}}, false},
      {"press inside, release outside", {{M, 10, 10}, {D, 10, 10}, {U, 50, 50}}, false},
      {"press and release on the far corner", {{D, 20, 22}, {U, 20, 22}}, true},
      {"one pixel outside", {{D, 21, 22}, {U, 21, 22}}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clicks_.clear();
    auto box = MakeBox(0, 9, false, false);
    for (const Ev& e : row.events) {
      if (e.kind == M) box->OnMouseMove(e.x, e.y);
      if (e.kind == D) box->OnLButtonDown(e.x, e.y);
      if (e.kind == U) box->OnLButtonUp(e.x, e.y);
    }
    EXPECT_EQ(box->IsChecked(), row.checked);
    // Every row starts with a new unchecked box, so one click and a checked box must go together.
    EXPECT_EQ(clicks_.size(), row.checked ? 1u : 0u);
  }
}

TEST_F(CheckBoxTest, RadioGroupKeepsOneSelected) {
  auto a = MakeBox(0, 10, false, true);
  // The second box spans 30 to 50, so a click at 40 is outside the first one, which ends at 20.
  auto b = MakeBox(30, 11, false, true);
  Click(*a, 10, 10);
  EXPECT_TRUE(a->IsSelected());
  Click(*b, 40, 10);
  EXPECT_TRUE(b->IsSelected());
  // The first box sees no mouse event here. It loses its selection, check mark and picture through
  // the group when the second is selected.
  EXPECT_FALSE(a->IsSelected());
  EXPECT_FALSE(a->IsChecked());
  EXPECT_EQ(a->GetShownPicture()->pixel(0, 0), unchecked_->pixel(0, 0));
  // Clicking the selected member again changes nothing but still clicks.
  Click(*b, 40, 10);
  EXPECT_TRUE(b->IsSelected());
  EXPECT_EQ(clicks_, (std::vector<int>{10, 11, 11}));
  a.reset();
  b.reset();
  // The group holds a bare pointer to its selected member, so it is cleared once the boxes are
  // gone and no later box can be compared with a dead one.
  group_ = nullptr;
}

TEST_F(CheckBoxTest, FocusPictures) {
  auto plain = MakeBox(0, 1, false, false);
  plain->OnMouseMove(10, 10);
  EXPECT_TRUE(plain->HasFocus());
  EXPECT_EQ(plain->GetShownPicture()->pixel(0, 0), unchecked_->pixel(0, 0));  // no focus pictures

  auto lit = MakeBox(30, 2, true, false);
  // This takes the focus from the plain box, whose look does not change because it has no focus
  // pictures.
  lit->OnMouseMove(40, 10);
  EXPECT_EQ(lit->GetShownPicture()->pixel(0, 0), uncheckedFocus_->pixel(0, 0));
  lit->OnLButtonDown(40, 10);
  lit->OnLButtonUp(40, 10);
  // The focus stays after the click, so the picture must show both states at once, checked and
  // focused.
  EXPECT_EQ(lit->GetShownPicture()->pixel(0, 0), checkedFocus_->pixel(0, 0));
  plain->OnMouseMove(50, 50);
  plain->OnMouseMove(10, 10);  // takes the focus back
  // Losing the focus swaps only the picture; the box stays checked.
  EXPECT_EQ(lit->GetShownPicture()->pixel(0, 0), checked_->pixel(0, 0));
}

TEST_F(CheckBoxTest, CaptionWidensTheWidget) {
  auto box = MakeBox(10, 1, false, false);
  const RECT before = box->GetRect();
  // A null text must leave the rectangle as it was and the caption hidden.
  box->SetText(nullptr, nullptr, 0);
  EXPECT_EQ(box->GetRect(), before);
  EXPECT_FALSE(box->GetCaptionLayer()->IsVisible());

  box->SetText(nullptr, u"CH 1", -1);
  const RECT r = box->GetRect();
  EXPECT_EQ(r.left, 10);
  // The caption starts 2 pixels right of the box, so the widget grows by that gap plus the width
  // of the text.
  EXPECT_GT(r.right, before.right + 4);
  EXPECT_TRUE(box->HitTest(r.right, 11));   // the caption is clickable
  EXPECT_FALSE(box->HitTest(r.right + 1, 11));
  // The background runs under the box and the caption together, over the full widened rectangle.
  EXPECT_EQ(box->GetCaptionBackgroundLayer()->GetWidth(), r.Width());
  EXPECT_EQ(box->GetCaptionLayer()->GetX(), before.right + 2);
  box->Show(true);
  EXPECT_TRUE(box->GetCaptionLayer()->IsVisible());
  box->OnMouseMove(12, 12);
  EXPECT_TRUE(box->GetCaptionBackgroundLayer()->IsVisible());  // lights up with the focus
}

TEST_F(CheckBoxTest, CreateMakesNothingAndIdsChain) {
  CTavUICheckBox empty;
  // Without pictures there is nothing to show or hit, even inside the given rectangle, and the id
  // comes back unchanged.
  EXPECT_EQ(empty.Create(RECT{0, 0, 20, 22}, &surface_, 4, 33), 33);
  EXPECT_FALSE(empty.HitTest(5, 5));
  EXPECT_FALSE(empty.IsVisible());

  CTavUICheckBox last;
  const Bitmap pics[2] = {checked_, unchecked_};
  CheckBoxImages d;
  d.bitmaps = pics;
  // The array holds just two pictures, so the count must say so, or the caption and focus entries
  // would be read past its end.
  d.count = 2;
  EXPECT_EQ(last.CreateWithImages(&d, 3, RECT{0, 0, 20, 22}, &surface_, 4, 0xFFFF, true), 0xFFFF);
}

TEST_F(CheckBoxTest, MovingKeepsTheCaptionBesideTheBox) {
  auto box = MakeBox(0, 1, false, false);
  box->SetText(nullptr, u"CH 2", -1);
  // The text width depends on the font, so it is measured here instead of being written as a
  // number.
  const int width = box->GetRect().Width();
  box->MoveTo(100, 50);
  EXPECT_EQ(box->GetRect(), (RECT{100, 50, 100 + width, 72}));
  EXPECT_EQ(box->GetBoxLayer()->GetX(), 100);
  // The caption keeps its distance: 100 plus the box width of 20 plus the gap of 2.
  EXPECT_EQ(box->GetCaptionLayer()->GetX(), 122);
}

TEST_F(CheckBoxTest, DestructionRemovesAllLayers) {
  const int before = surface_.Layers().Count();
  {
    auto box = MakeBox(0, 1, true, false);
    // The three layers are the box, the caption and the caption background. They exist before any
    // text is set, and focus pictures add none.
    EXPECT_EQ(surface_.Layers().Count(), before + 3);
  }
  EXPECT_EQ(surface_.Layers().Count(), before);
}

TEST_F(CheckBoxTest, LiveViewSoundTogglesFromTheSkin) {
  CTavUICheckBox toggle;
  const int ids[2] = {293, 294};
  CheckBoxImages d;
  d.ids = ids;
  d.count = 2;
  d.resourceType = kRtBitmap;
  d.module = OrvaSkinModule();
  toggle.CreateWithImages(&d, 3, RECT{0, 0, 20, 22}, &surface_, 4, 10, false);
  ASSERT_NE(toggle.GetCheckedPicture(), nullptr);
  ASSERT_NE(toggle.GetUncheckedPicture(), nullptr);
  EXPECT_EQ(toggle.GetCheckedPicture()->size(), QSize(20, 22));
  // The corners are transparent: black under the colour key.
  EXPECT_EQ(toggle.GetCheckedPicture()->pixel(0, 0) & 0xFFFFFF, 0u);
}

}  // namespace
}  // namespace orva
