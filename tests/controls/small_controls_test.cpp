/*
 * Drives a numeric spinner, full-screen placement, a bitmap button and a list box through real Qt
 * widgets and synthetic mouse input. Each case sets a control up, sends it steps or events, then
 * compares its visible state, its geometry or the messages its parent received. The spinner has no
 * text of its own here, so its results are read back from a buddy QLineEdit. The button fixture
 * shares one focus manager between its buttons, so hovering one button affects another.
 */
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPainter>
#include <QScreen>

#include "controls/bmp_button.h"
#include "controls/full_screen.h"
#include "controls/mfc_list_box.h"
#include "controls/num_spin_ctrl.h"
#include "platform/qt/dialog_base.h"
#include "support/qt_app.h"

namespace orva {
namespace {

TEST(NumSpin, RangesPositionsAndSteps) {
  test::EnsureApp();
  CNumSpinCtrl spin;
  QLineEdit edit;
  EXPECT_EQ(spin.GetPos(), 0);  // no buddy
  // Without a buddy there is no edit to hold the value, so this only has to be harmless.
  spin.SetPos(5);
  spin.SetBuddy(&edit);
  spin.decimals = 0;
  spin.SetRangeAndDelta(1, 12, 1);
  // Integer positions count steps from the lower bound, not values: (12 - 1) / 1 gives 11, and the
  // valid positions are 0 to 11.
  EXPECT_EQ(spin.IntRange(), 11);
  // Position 12 is one past the last step and is pulled back to 11.
  spin.SetIntPos(12);
  EXPECT_EQ(spin.IntPos(), 11);
  spin.SetIntPos(0);
  EXPECT_EQ(spin.IntPos(), 0);
  // A fractional position loses its fraction, so 6.5 reads back as 6.
  spin.SetIntPos(6.5);
  EXPECT_EQ(spin.IntPos(), 6);

  struct Step {
    const char* start;
    int step;
    bool wrap;
    const char* result;
  };
  // Stepping up from 12 gives 13, which wraps to 1 or, with wrapping off, stays at 12. Stepping
  // down from 1 mirrors that. The last row gives 12.9999999999999, so it is also held at 12.
  const Step steps[] = {{"12", 1, true, "1"},   {"12", 1, false, "12"}, {"1", -1, true, "12"},
                        {"1", -1, false, "1"},  {"5", 1, false, "6"},   {"abc", 1, false, "1"},
                        {"11.9999999999999", 1, false, "12"}};
  for (const Step& s : steps) {
    SCOPED_TRACE(s.start);
    // The spinner keeps its wrap setting between steps, so each row sets it again before stepping.
    spin.SetWrap(s.wrap);
    edit.setText(s.start);
    spin.OnDeltaPos(s.step);
    EXPECT_EQ(edit.text(), s.result);
  }
  // 100000 steps would fit the value range, but the integer range is capped at 32767, the largest
  // signed 16-bit number.
  spin.SetRangeAndDelta(0, 100000, 1);
  EXPECT_EQ(spin.IntRange(), 32767);
}

TEST(NumSpin, ToleranceAndFormatting) {
  test::EnsureApp();
  CNumSpinCtrl spin;
  QLineEdit edit;
  spin.SetBuddy(&edit);
  spin.SetRangeAndDelta(0, 1, 0.1);
  spin.SetWrap(true);
  edit.setText("0.9");
  spin.OnDeltaPos(1);  // 0.9 + 0.1 lands a hair above 1: within the tolerance, no wrap
  // A wrap would have produced 0, so a value near 1 shows that the upper bound was accepted.
  EXPECT_NEAR(spin.GetPos(), 1.0, 1e-9);

  struct Fmt {
    int decimals;
    bool trim;
    double value;
    const char* text;
  };
  // Trimming works on the fraction only: 2.50 becomes 2.5 and 3.00 loses its point as well, while
  // the zeros of 10 and 100 must stay. 0.125 is exact in binary, so it is a true tie, and it
  // rounds to the even digit, 0.12.
  const Fmt cases[] = {{2, true, 2.5, "2.5"},     {2, true, 3.0, "3"},     {2, false, 2.5, "2.50"},
                       {0, true, 10, "10"},       {0, true, 100, "100"},   {-1, true, 2.50, "2.5"},
                       {3, true, 1.5e20, "1.5e+20"}, {2, true, 0.125, "0.12"}};
  for (const Fmt& f : cases) {
    SCOPED_TRACE(f.text);
    spin.decimals = f.decimals;
    spin.trimTrailingZeros = f.trim;
    EXPECT_EQ(spin.FormatValue(f.value), f.text);
  }
}

TEST(FullScreen, PlacementArithmetic) {
  // The child sits 10 pixels in from the left, 50 from the top and 10 from the right and bottom.
  // The window grows by those margins around the screen: 1920 + 10 + 10 = 1940 wide and 1080 + 50
  // + 10 = 1140 high, starting at -10, -50.
  const ScreenRect placed = FullScreenPlacement({100, 100, 900, 700}, {110, 150, 890, 690}, QSize(1920, 1080));
  EXPECT_EQ(placed.left, -10);
  EXPECT_EQ(placed.top, -50);
  EXPECT_EQ(placed.Width(), 1940);
  EXPECT_EQ(placed.Height(), 1140);
}

TEST(FullScreen, EnterAndLeaveRestoreTheWindow) {
  test::EnsureApp();
  QWidget window;
  window.setGeometry(100, 100, 800, 600);
  QWidget child(&window);
  child.setGeometry(10, 50, 780, 540);
  window.show();
  ScreenRect saved;
  // With no child to enlarge the call does nothing, and the saved rectangle stays empty.
  EnterFullScreen(saved, &window, nullptr);
  EXPECT_TRUE(saved.IsEmpty());
  EXPECT_FALSE(window.isFullScreen());
  // The saved rectangle now holds the old placement, which LeaveFullScreen needs to undo this.
  EnterFullScreen(saved, &window, &child);
  EXPECT_FALSE(saved.IsEmpty());
  // The child keeps its margins and spans the screen from its top-left corner.
  const QSize screen = window.screen()->size();
  EXPECT_EQ(child.mapToGlobal(QPoint(0, 0)), QPoint(0, 0));
  EXPECT_EQ(window.geometry(), QRect(-10, -50, screen.width() + 20, screen.height() + 60));
  EXPECT_FALSE(window.isFullScreen());
  // Leaving also empties the saved rectangle, so emptiness tells whether there is a placement to
  // restore.
  LeaveFullScreen(saved, &window);
  EXPECT_TRUE(saved.IsEmpty());
  EXPECT_EQ(window.geometry(), QRect(100, 100, 800, 600));
}

QImage Solid(QColor c) {
  QImage img(20, 10, QImage::Format_RGB32);
  img.fill(c);
  return img;
}

// Two buttons side by side on a recording parent. Both are registered with the same focus manager,
// which is what lets a hover on one change the picture of the other.
struct ButtonFixture : ::testing::Test {
  void SetUp() override {
    test::EnsureApp();
    parent.resize(200, 100);
    a = MakeButton(1001, QRect(0, 0, 20, 10));
    b = MakeButton(1002, QRect(40, 0, 20, 10));
    parent.show();
  }
  MFCBmpButtonEx* MakeButton(int id, QRect r, bool focusPicture = true) {
    auto* button = new MFCBmpButtonEx;
    button->SetFocusManager(&focus);
    button->CreateButton(r, &parent, id);
    // A null image in the third place means that the button has no focus picture.
    button->LoadBitmaps(Solid(Qt::red), Solid(Qt::green), focusPicture ? Solid(Qt::blue) : QImage(),
                        Solid(Qt::gray));
    return button;
  }
  // Declared before the parent so that it is destroyed after it, and outlives any child buttons
  // the parent deletes.
  CFocusManager focus;
  test::MessageSpy parent;
  MFCBmpButtonEx* a = nullptr;
  MFCBmpButtonEx* b = nullptr;
};

TEST_F(ButtonFixture, HoverMovesTheFocusPicture) {
  test::MouseMove(a, QPoint(2, 2));
  EXPECT_EQ(a->ShownImage(), MFCBmpButtonEx::kFocus);
  EXPECT_EQ(focus.owner, a);
  // No leave event is sent to the first button: it drops its focus picture because the second one
  // takes over the shared owner.
  test::MouseMove(b, QPoint(2, 2));
  EXPECT_EQ(a->ShownImage(), MFCBmpButtonEx::kNormal);
  EXPECT_EQ(b->ShownImage(), MFCBmpButtonEx::kFocus);
  EXPECT_EQ(focus.owner, b);
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(b, &leave);
  EXPECT_EQ(b->ShownImage(), MFCBmpButtonEx::kNormal);
  EXPECT_EQ(focus.owner, nullptr);
  // Without a focus picture the picture never changes on focus changes.
  auto* plain = MakeButton(1003, QRect(80, 0, 20, 10), false);
  // Rendering the button runs its owner draw once, so the picture checked below is one that was
  // really drawn.
  plain->grab();
  test::MouseMove(plain, QPoint(2, 2));
  EXPECT_EQ(focus.owner, plain);
  EXPECT_EQ(plain->ShownImage(), MFCBmpButtonEx::kNormal);
}

TEST_F(ButtonFixture, LatchedDisabledAndPressedLooks) {
  a->SetLatched(true);
  EXPECT_EQ(a->ShownImage(), MFCBmpButtonEx::kPressed);
  test::MouseMove(a, QPoint(2, 2));
  EXPECT_EQ(a->ShownImage(), MFCBmpButtonEx::kFocus);  // until the next owner draw
  a->Invalidate();
  // Grabbing forces the paint at once, and the owner draw puts the latched look back over the
  // hover picture.
  a->grab();
  EXPECT_EQ(a->ShownImage(), MFCBmpButtonEx::kPressed);
  QEvent leave(QEvent::Leave);
  // A latched button falls back to the pressed picture on leave, not to the normal one.
  QCoreApplication::sendEvent(a, &leave);
  EXPECT_EQ(a->ShownImage(), MFCBmpButtonEx::kPressed);
  a->SetLatched(false);
  EXPECT_EQ(a->ShownImage(), MFCBmpButtonEx::kNormal);

  b->setEnabled(false);
  b->grab();
  EXPECT_EQ(b->ShownImage(), MFCBmpButtonEx::kDisabled);
  // Losing focus must not replace the disabled picture with the normal one.
  b->OnFocusChange(false);
  EXPECT_EQ(b->ShownImage(), MFCBmpButtonEx::kDisabled);

  a->DisablePressedLook();
  a->setDown(true);
  // The button is down, yet with the pressed look turned off the owner draw still picks the normal
  // picture.
  EXPECT_EQ(a->OwnerDrawImage(), MFCBmpButtonEx::kNormal);
  a->setDown(false);
}

TEST_F(ButtonFixture, NotifyPairsAndClicks) {
  int clicks = 0;
  QObject::connect(a, &QAbstractButton::clicked, [&] { ++clicks; });
  test::MouseClick(a, Qt::LeftButton, QPoint(2, 2));
  test::ProcessEvents();
  EXPECT_TRUE(parent.got.empty());  // no notify message set
  EXPECT_EQ(clicks, 1);
  a->notifyMessage = WM_BUTTON_NOTIFY;
  // Turning off the pressed look affects drawing only; the notifications below still arrive.
  a->DisablePressedLook();
  test::MouseClick(a, Qt::LeftButton, QPoint(2, 2));
  test::MouseClick(a, Qt::RightButton, QPoint(2, 2));
  test::ProcessEvents();
  // The loop below indexes four entries, so a wrong count has to end the test here.
  ASSERT_EQ(parent.got.size(), 4u);
  // Each click sends one value for the press and one for the release, the left pair before the
  // right pair.
  const LPARAM want[] = {513, 514, 516, 517};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(parent.got[i].msg, WM_BUTTON_NOTIFY);
    EXPECT_EQ(parent.got[i].w, 1001u);
    EXPECT_EQ(parent.got[i].l, want[i]);
  }
  // The right click notified the parent but is no button click, so only the two left clicks count.
  EXPECT_EQ(clicks, 2);
}

TEST(BmpButton, ClickReachesDialogAsCommandAndBackgroundIsCaptured) {
  test::EnsureApp();
  CDialogBase dialog;
  auto* button = new MFCBmpButtonEx;
  button->CreateButton(QRect(5, 5, 20, 10), &dialog, 1204);
  QImage normal = Solid(QColor(192, 192, 192));  // all transparent
  button->LoadBitmaps(normal);
  QImage parentPicture(100, 50, QImage::Format_RGB32);
  parentPicture.fill(Qt::yellow);
  button->CaptureParentBackground(parentPicture);
  // The whole picture is transparent, so a yellow pixel can only come from the captured parent
  // background.
  EXPECT_EQ(button->grab().toImage().pixelColor(3, 3), QColor(Qt::yellow));
  int commands = 0;
  dialog.OnCommand(1204, [&](uint32_t) { ++commands; });
  EXPECT_TRUE(dialog.ClickControl(1204));
  EXPECT_EQ(commands, 1);
}

TEST(MfcListBox, RightPressSendsAssignedMessageWithPoint) {
  test::EnsureApp();
  test::MessageSpy parent;
  auto* box = new CMfcListBox(&parent);
  box->addItems({"a", "b"});
  box->setCurrentRow(1);
  test::MousePress(box->viewport(), Qt::RightButton, QPoint(4, 200));
  EXPECT_TRUE(parent.got.empty());
  box->SetMessageId(UICB_RBUTTONDOWN, WM_USER + 22);
  box->SetMessageId(9, 1);  // outside the table: ignored
  WinPoint seen;
  // The message carries a pointer to the point, so the handler copies it out while the call is
  // running instead of keeping the pointer.
  parent.onMessage = [&](uint32_t, WPARAM, LPARAM l) { seen = *reinterpret_cast<WinPoint*>(l); };
  test::MousePress(box->viewport(), Qt::RightButton, QPoint(4, 200));
  ASSERT_EQ(parent.got.size(), 1u);
  EXPECT_EQ(parent.got[0].msg, WM_USER + 22);
  EXPECT_EQ(parent.got[0].w, MK_RBUTTON);
  EXPECT_EQ(seen.x, 4);
  EXPECT_EQ(seen.y, 200);
  // The right press reports its point but leaves the selected row alone.
  EXPECT_EQ(box->currentRow(), 1);
  test::MouseRelease(box->viewport(), Qt::RightButton, QPoint(4, 200));
  EXPECT_EQ(parent.got.size(), 1u);
}

}  // namespace
}  // namespace orva
