// Graphic component base and picture buttons, headless.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/render/layer_draw_dib.h"
#include "media/widgets/ui_button.h"
#include "tests/media/support/render_fixtures.h"

namespace orva {
namespace {

Bitmap SolidBitmap(int w, int h, COLORREF c) { return std::make_shared<QImage>(Solid(w, h, c)); }

// The context is the fixture's vector, so each click leaves the id it was reported with.
void CountClick(void* context, int id) { static_cast<std::vector<int>*>(context)->push_back(id); }

// Buttons are locals of the tests, while the surface, focus manager and click list are members
// here. The buttons therefore die first, which matters because their destruction still takes
// layers off the surface and clears the manager's owner.
class ButtonTest : public ::testing::Test {
 protected:
  void SetUp() override { EnsureGuiApp(); }

  // A 20 x 10 button at (10, 10) with focus, normal and (maybe) down pictures.
  std::unique_ptr<CTavUIButton> MakeButton(bool hasDown, int id = 7) {
    auto b = std::make_unique<CTavUIButton>();
    const Bitmap pics[3] = {SolidBitmap(20, 10, 0x0000FF), SolidBitmap(20, 10, 0x00FF00),
                            SolidBitmap(20, 10, 0xFF0000)};
    // The description points at locals of this function, so it is good only for the call to
    // CreateWithImages and must not be kept.
    ButtonImages d;
    d.bitmaps = pics;
    d.hasDownPicture = &hasDown;
    // The return value is the next free id, so 7 gives 8.
    EXPECT_EQ(b->CreateWithImages(&d, 3, RECT{10, 10, 30, 20}, &surface_, 3, id, true), id + 1);
    b->SetFocusManager(&focus_);
    b->SetClickCallback(CountClick, &clicks_);
    b->Show(true);
    return b;
  }

  CLayerDrawDib surface_;
  CFocusManager focus_;
  std::vector<int> clicks_;
};

TEST_F(ButtonTest, PressMoveReleaseTable) {
  enum Kind { M, D, U };
  struct Ev { Kind kind; int x, y; };
  const Ev in{M, 20, 15};
  (void)in;
  struct Row {
    const char* name;
    bool hasDown;
    std::vector<Ev> events;
    int clicks;
    CTavUIButton::Picture shown;
  };
  // With a down picture, a click needs a press and a release inside with no move outside between
  // them. Without one, the release position alone decides, even with no move before it. Moving out
  // after a press brings back the focus picture, not the normal one, because leaving the rectangle
  // does not give up the focus.
  const Row rows[] = {
      {"down picture: press and release inside", true, {{M, 20, 15}, {D, 20, 15}, {U, 20, 15}}, 1, CTavUIButton::kFocus},
      {"down picture: press shows it", true, {{M, 20, 15}, {D, 20, 15}}, 0, CTavUIButton::kDown},
      {"down picture: press, out, back in, release", true,
       {{M, 20, 15}, {D, 20, 15}, {M, 50, 50}, {M, 20, 15}, {U, 20, 15}}, 0, CTavUIButton::kFocus},
      {"down picture: press, out: focus picture", true, {{M, 20, 15}, {D, 20, 15}, {M, 50, 50}}, 0, CTavUIButton::kFocus},
      {"down picture: press outside, release inside", true, {{M, 20, 15}, {D, 50, 50}, {U, 20, 15}}, 0, CTavUIButton::kFocus},
      {"down picture: release outside after press", true, {{M, 20, 15}, {D, 20, 15}, {U, 50, 50}}, 0, CTavUIButton::kFocus},
      {"no down picture: press outside, release inside", false, {{M, 20, 15}, {D, 50, 50}, {U, 20, 15}}, 1, CTavUIButton::kFocus},
      {"no down picture: release outside", false, {{M, 20, 15}, {D, 20, 15}, {U, 50, 50}}, 0, CTavUIButton::kFocus},
      {"no down picture: release on the edge", false, {{U, 30, 20}}, 1, CTavUIButton::kNormal},
      {"mouse never came in", true, {{U, 20, 15}}, 0, CTavUIButton::kNormal},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    clicks_.clear();
    // No owner is carried over from the row before, so rows without a move inside must end on the
    // normal picture.
    focus_.owner = nullptr;
    auto b = MakeButton(row.hasDown);
    for (const Ev& e : row.events) {
      if (e.kind == M) b->OnMouseMove(e.x, e.y);
      if (e.kind == D) b->OnLButtonDown(e.x, e.y);
      if (e.kind == U) b->OnLButtonUp(e.x, e.y);
    }
    EXPECT_EQ(static_cast<int>(clicks_.size()), row.clicks);
    // The callback gets the button's own id, 7, not the 8 that creation returned.
    if (!clicks_.empty()) { EXPECT_EQ(clicks_[0], 7); }
    EXPECT_EQ(b->GetCurrentPicture(), row.shown);
    // The state and the drawn layer must agree; a button that changed only its state would still
    // pass the line above.
    EXPECT_EQ(b->GetLayer()->GetBitmap(), b->GetPicture(row.shown));
  }
}

TEST_F(ButtonTest, LockedManagerAndDisabledButtonIgnoreTheMouse) {
  auto b = MakeButton(true);
  // A locked manager refuses the focus, and without it the press shows no down picture and the
  // release gives no click.
  focus_.locked = true;
  b->OnMouseMove(20, 15);
  EXPECT_FALSE(b->HasFocus());
  b->OnLButtonDown(20, 15);
  b->OnLButtonUp(20, 15);
  EXPECT_EQ(b->GetCurrentPicture(), CTavUIButton::kNormal);
  EXPECT_TRUE(clicks_.empty());

  // Unlocked again first, so that only the disabled state can explain the missing focus and clicks
  // below.
  focus_.locked = false;
  b->Enable(false);
  b->OnMouseMove(20, 15);
  b->OnLButtonDown(20, 15);
  b->OnLButtonUp(20, 15);
  EXPECT_FALSE(b->HasFocus());
  EXPECT_TRUE(clicks_.empty());
}

// Both buttons lie on the same rectangle. The first gets no mouse event when the second takes the
// focus, so its return to the normal picture has to come from the manager's notification.
TEST_F(ButtonTest, AnotherObjectTakingTheFocusRestoresTheNormalPicture) {
  auto a = MakeButton(false, 1);
  auto b = MakeButton(false, 2);
  a->OnMouseMove(20, 15);
  EXPECT_EQ(a->GetCurrentPicture(), CTavUIButton::kFocus);
  b->OnMouseMove(20, 15);
  EXPECT_EQ(a->GetCurrentPicture(), CTavUIButton::kNormal);
  EXPECT_EQ(b->GetCurrentPicture(), CTavUIButton::kFocus);
  b.reset();
  EXPECT_EQ(focus_.owner, nullptr);  // a destroyed owner leaves the manager
}

// The right and bottom edges count as inside, unlike the usual half-open reading of a RECT: {10,
// 10, 30, 20} is hit at (30, 20) and missed at (31, 20).
TEST_F(ButtonTest, HitTestOnTheEdges) {
  auto b = MakeButton(false);
  struct P { int x, y; bool hit; };
  for (const P& p : {P{10, 10, true}, P{30, 20, true}, P{30, 10, true}, P{10, 20, true},
                     P{31, 20, false}, P{30, 21, false}, P{9, 15, false}, P{20, 9, false}}) {
    SCOPED_TRACE(testing::Message() << p.x << "," << p.y);
    EXPECT_EQ(b->HitTest(p.x, p.y), p.hit);
  }
  b->Show(false);
  EXPECT_FALSE(b->HitTest(20, 15));
}

// Create alone makes no layer and hands the id back unchanged. CreateWithImages returns the id
// plus one, so a caller can pass the result on as the id of the next widget.
TEST_F(ButtonTest, IdsChainAndCreateMakesNothing) {
  CTavUIButton plain;
  EXPECT_EQ(plain.Create(RECT{0, 0, 10, 10}, &surface_, 3, 12), 12);
  EXPECT_EQ(plain.GetLayer(), nullptr);
  CTavUITextButton text;
  EXPECT_EQ(text.Create(RECT{0, 0, 10, 10}, &surface_, 3, 12), 12);
  EXPECT_EQ(text.GetLayer(), nullptr);

  for (int id : {0, 99, 0xFFFE}) {
    auto b = MakeButton(false, id);  // checks id + 1 ...
    (void)b;
  }
  // The chain stops at 0xFFFF: the last id returns itself instead of going on to 0x10000.
  CTavUIButton last;
  bool down = false;
  const Bitmap pics[3] = {SolidBitmap(4, 4, 1), SolidBitmap(4, 4, 1), nullptr};
  // Pictures come either from resource ids, the first field, with a module in the last, or from
  // ready bitmaps in the second field, as here. The flag is false because the third picture is
  // null.
  ButtonImages d{nullptr, pics, kRtPng, &down, nullptr};
  EXPECT_EQ(last.CreateWithImages(&d, 3, RECT{0, 0, 4, 4}, &surface_, 3, 0xFFFF, true), 0xFFFF);
}

// A component that was never created has no layer, so the setters must do nothing rather than
// follow a null pointer. Show(true) leaves it invisible, and a point at its new position is still
// no hit.
TEST(WidgetComponent, BaseWithoutALayer) {
  CGraphicComponent c;
  EXPECT_TRUE(c.IsEnabled());
  EXPECT_EQ(c.GetTag(), -1);
  EXPECT_EQ(c.GetRect(), (RECT{0, 0, 1, 1}));
  EXPECT_FALSE(c.IsVisible());
  c.Show(true);
  c.SetColorKey(0, true);
  c.SetAlpha(10, true);
  c.Invalidate(true);
  c.MoveTo(5, 6);
  EXPECT_FALSE(c.IsVisible());
  EXPECT_FALSE(c.HitTest(5, 6));
  EXPECT_FALSE(c.ReservedFlag());

  CGraphicComponent moved;
  CLayerDrawDib surface;
  moved.Create(RECT{10, 10, 30, 20}, &surface, 3, 1);
  EXPECT_EQ(moved.GetId(), 1);
}

TEST_F(ButtonTest, MoveKeepsTheSize) {
  auto b = MakeButton(false);
  // The 20 x 10 size is added to the new corner, giving 120 and 60, and the layer has to move
  // along with the rectangle.
  b->MoveTo(100, 50);
  EXPECT_EQ(b->GetRect(), (RECT{100, 50, 120, 60}));
  EXPECT_EQ(b->GetLayer()->GetX(), 100);
  EXPECT_EQ(b->GetLayer()->GetY(), 50);
}

TEST_F(ButtonTest, TextButtonCaptionLayerAndStretchedPictures) {
  const int layersBefore = surface_.Layers().Count();
  {
    CTavUITextButton t;
    const Bitmap pics[3] = {SolidBitmap(9, 24, 0x202020), SolidBitmap(9, 24, 0x404040),
                            SolidBitmap(9, 24, 0x606060)};
    bool down = true;
    ButtonImages d{nullptr, pics, kRtPng, &down, nullptr};
    EXPECT_EQ(t.CreateWithImages(&d, 4, RECT{0, 0, 60, 24}, &surface_, 5, 26, true), 27);
    ASSERT_NE(t.GetCaptionLayer(), nullptr);
    EXPECT_EQ(t.GetCaptionLayer()->GetFontHeight(), 0);  // tag -1
    // The caption lies one level above the picture, which was created on level 5, so the text is
    // not covered by it.
    EXPECT_EQ(t.GetCaptionLayer()->GetLevel(), 6);
    // The source picture is 9 wide and is stretched to the 60 of the rectangle.
    EXPECT_EQ(t.GetPicture(CTavUIButton::kNormal)->width(), 60);
    // One layer holds the picture and one the caption.
    EXPECT_EQ(surface_.Layers().Count(), layersBefore + 2);
    t.Show(true);
    EXPECT_TRUE(t.GetCaptionLayer()->IsVisible());
    t.MoveTo(40, 30);
    EXPECT_EQ(t.GetCaptionLayer()->GetX(), 40);
    EXPECT_EQ(t.GetCaptionLayer()->GetY(), 30);
  }
  EXPECT_EQ(surface_.Layers().Count(), layersBefore);

  CTavUITextButton tagged;
  // The tag gives the caption's font height and is set before creation, where the caption layer is
  // made.
  tagged.SetTag(20);
  bool down = false;
  const Bitmap pics[3] = {SolidBitmap(9, 24, 1), SolidBitmap(9, 24, 1), nullptr};
  ButtonImages d{nullptr, pics, kRtPng, &down, nullptr};
  tagged.CreateWithImages(&d, 4, RECT{0, 0, 60, 24}, &surface_, 5, 1, true);
  EXPECT_EQ(tagged.GetCaptionLayer()->GetFontHeight(), 20);
}

TEST_F(ButtonTest, SkinResourcesLoadThroughTheDescription) {
  CTavUITextButton t;
  const int ids[3] = {209, 208, 210};
  bool down = true;
  ButtonImages d{ids, nullptr, kRtPng, &down, ReelviewSkinModule()};
  // The last argument is false where pictures are loaded by id and true where ready bitmaps are
  // passed. The rectangle is 394 - 334 = 60 wide and 541 - 517 = 24 high, the size expected of
  // each picture.
  t.CreateWithImages(&d, 4, RECT{334, 517, 394, 541}, &surface_, 6, 26, false);
  for (auto which : {CTavUIButton::kFocus, CTavUIButton::kNormal, CTavUIButton::kDown}) {
    ASSERT_NE(t.GetPicture(which), nullptr);
    EXPECT_EQ(t.GetPicture(which)->size(), QSize(60, 24));
  }

  CTavUIButton b;
  const int toolbar[3] = {153, 154, 152};
  ButtonImages bd{toolbar, nullptr, kRtBitmap, &down, OrvaSkinModule()};
  b.CreateWithImages(&bd, 3, RECT{20, 618, 66, 658}, &surface_, 6, 1003, false);
  ASSERT_NE(b.GetPicture(CTavUIButton::kDown), nullptr);
  EXPECT_EQ(b.GetPicture(CTavUIButton::kDown)->size(), QSize(46, 40));
}

}  // namespace
}  // namespace orva
