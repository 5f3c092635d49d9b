/*
 * Checks the check-box tree, the multi-column list and its header by clicking, typing and reading
 * pixels. Clicks are aimed at rectangles the controls report themselves, so the tests depend on
 * the widgets being sized, shown and expanded first. A recording parent collects the
 * notifications, and some tests use its callback to look at or change the tree in the middle of a
 * click. State carries over from step to step within a test, so the order of the table rows
 * matters.
 */
#include <gtest/gtest.h>

#include "controls/muti_tree_ctrl.h"
#include "controls/x_list_ctrl.h"

#include <QMouseEvent>
#include "support/qt_app.h"

namespace orva {
namespace {

// One top-level item with three children and one without any, which covers the parent rules and
// the childless case.
struct TreeFixture : ::testing::Test {
  void SetUp() override {
    test::EnsureApp();
    parent.resize(300, 300);
    tree = new CMfcMutiTreeCtrl(&parent, 1100);
    tree->resize(300, 300);
    dvr = tree->InsertItem("DVR");
    for (int i = 0; i < 3; ++i) cams.push_back(tree->InsertItem(QString("cam%1").arg(i), dvr));
    lone = tree->InsertItem("lone");
    // Collapsed children have no visible rectangle, so Box could not aim at them.
    tree->expandAll();
    parent.show();
  }
  // Clicks have to land on the state icon; elsewhere in the row they leave the check alone.
  QPoint Box(QTreeWidgetItem* item) { return tree->StateIconRect(item).center(); }
  void Click(QTreeWidgetItem* item) { test::MouseClick(tree->viewport(), Qt::LeftButton, Box(item)); }
  test::MessageSpy parent;
  CMfcMutiTreeCtrl* tree = nullptr;
  QTreeWidgetItem* dvr = nullptr;
  QTreeWidgetItem* lone = nullptr;
  std::vector<QTreeWidgetItem*> cams;
};

TEST_F(TreeFixture, CompletedClicksFollowTheVisibleSequence) {
  ASSERT_FALSE(tree->StateIconRect(cams[0]).isEmpty());
  struct Step {
    int cam;
    std::vector<int> camsAfter;  // check values
    int parentState;
  };
  // Each row starts from the state the previous one left. One or two checked children make the
  // parent partial, all three make it checked, and the fourth row unchecks the middle child again,
  // which brings partial back.
  const Step steps[] = {
      {0, {1, 0, 0}, kStatePartial},
      {1, {1, 1, 0}, kStatePartial},
      {2, {1, 1, 1}, kStateChecked},
      {1, {1, 0, 1}, kStatePartial},
      {1, {1, 1, 1}, kStateChecked},
  };
  for (const Step& s : steps) {
    Click(cams[s.cam]);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(tree->GetCheck(cams[i]), s.camsAfter[i]) << "cam " << i;
    EXPECT_EQ(tree->GetItemStateImage(dvr), s.parentState);
  }
  // One notification per completed click; the parent's own state changes send none.
  EXPECT_EQ(parent.notifyCodes.size(), 5u);
  EXPECT_EQ(parent.notifyCodes[0], NM_CLICK);
}

TEST_F(TreeFixture, TheClickNotificationComesBeforeTheCheckBoxMoves) {
  std::vector<int> seen;
  parent.onMessage = [&](uint32_t msg, WPARAM, LPARAM l) {
    // Reads the state while the click is still in progress, which is what the duringNotify column
    // describes.
    if (msg == WM_NOTIFY) seen.push_back(tree->GetItemStateImage(reinterpret_cast<TreeNotify*>(l)->item));
  };
  struct Step {
    QTreeWidgetItem* item;
    int duringNotify, after;
  };
  // The second row relies on the first having checked the same child. The press turns it partial,
  // the notification sees that, and only then does it become unchecked.
  const Step steps[] = {
      {cams[0], kStateUnchecked, kStateChecked},
      {cams[0], kStatePartial, kStateUnchecked},  // a checked child turns partial on the press
      {lone, kStateUnchecked, kStateChecked},
  };
  for (const Step& s : steps) {
    seen.clear();
    Click(s.item);
    // Comparing with a one-element vector also proves that the click notified exactly once.
    EXPECT_EQ(seen, std::vector<int>{s.duringNotify});
    EXPECT_EQ(tree->GetItemStateImage(s.item), s.after);
  }
}

TEST_F(TreeFixture, AbandonedClickKeepsTheCheckAndPartialCountsForSiblings) {
  tree->SetCheck(cams[0], true);
  test::MousePress(tree->viewport(), Qt::LeftButton, Box(cams[0]));
  EXPECT_EQ(tree->GetItemStateImage(cams[0]), kStatePartial);
  // The release lands away from the icon, so the click is dropped and the partial state goes back
  // to checked.
  test::MouseRelease(tree->viewport(), Qt::LeftButton, QPoint(250, 250));
  EXPECT_EQ(tree->GetCheck(cams[0]), 1);
  // Leaving the control with the button down settles the same way.
  test::MousePress(tree->viewport(), Qt::LeftButton, Box(cams[0]));
  QEvent leave(QEvent::Leave);
  QCoreApplication::sendEvent(tree, &leave);
  EXPECT_EQ(tree->GetCheck(cams[0]), 1);
  // The pending item must be forgotten too, or a later release could finish a click that was
  // abandoned.
  EXPECT_EQ(tree->ClickedItem(), nullptr);
  // A partial sibling counts as checked in the sibling walk.
  tree->SetItemStateImage(cams[1], kStatePartial);
  tree->SetCheck(cams[2], false);
  // The children are now checked, partial and unchecked. The click checks the last one, and since
  // the partial one counts as checked, the parent becomes checked rather than partial.
  Click(cams[2]);
  EXPECT_EQ(tree->GetItemStateImage(dvr), kStateChecked);
}

TEST_F(TreeFixture, TopLevelItemsFollowTheirChildren) {
  Click(lone);
  EXPECT_EQ(tree->GetCheck(lone), 1);
  Click(lone);
  EXPECT_EQ(tree->GetCheck(lone), 1);  // without children always checked
  // The owner copies the click down during the click's notification: the DVR's state then
  // is the one before the click.
  parent.onMessage = [&](uint32_t msg, WPARAM, LPARAM l) {
    auto* n = reinterpret_cast<TreeNotify*>(l);
    // Other messages need not carry a TreeNotify, so the message is tested before the item is
    // read.
    if (msg != WM_NOTIFY || n->item != dvr) return;
    // The item is unchecked before the click, so this is true, and the children become 1, 1, 0.
    // That mix is why the parent ends up partial.
    const bool on = tree->GetCheck(dvr) != 1;
    for (int i = 0; i < 3; ++i) tree->SetCheck(cams[i], on && i != 2);
  };
  Click(dvr);
  EXPECT_EQ(tree->GetItemStateImage(dvr), kStatePartial);  // a partial child does not count
  // Clicks on the label change nothing.
  const int before = tree->GetItemStateImage(cams[0]);
  const QRect label = tree->visualItemRect(cams[0]);
  // Five pixels inside the right edge of the row, well away from the state icon.
  test::MouseClick(tree->viewport(), Qt::LeftButton, QPoint(label.right() - 5, label.center().y()));
  EXPECT_EQ(tree->GetItemStateImage(cams[0]), before);
}

// Seven columns of 60 pixels, so 0 to 6 are the valid column indexes. The list is tall enough to
// leave empty space below a few rows.
struct XListFixture : ::testing::Test {
  void SetUp() override {
    test::EnsureApp();
    parent.resize(500, 300);
    list = new CXListCtrl(&parent);
    list->resize(500, 300);
    for (int c = 0; c < 7; ++c) list->InsertColumn(c, QString("C%1").arg(c), Qt::AlignLeft, 60);
    parent.show();
  }
  test::MessageSpy parent;
  CXListCtrl* list = nullptr;
};

TEST_F(XListFixture, CellRecordsAndRangeChecks) {
  // A negative row is refused with -1, and nothing is inserted.
  EXPECT_EQ(list->InsertItem(-1, "x", 0, 0), -1);
  EXPECT_EQ(list->InsertItem(0, "mark", 0x0000FF, 0xFFFFFF), 0);
  // A row beyond the end is appended, and the index really used, 1, is returned instead of 5.
  EXPECT_EQ(list->InsertItem(5, "second", list->windowTextColor, list->windowColor), 1);
  EXPECT_TRUE(list->SetItemText(0, 3, "three"));
  EXPECT_FALSE(list->SetItemText(0, 7, "x"));
  EXPECT_FALSE(list->SetItemText(2, 0, "x"));
  char16_t buf[4];
  // Four units hold three characters and the terminator, so "three" is cut to "thr" and the count
  // excludes the terminator.
  EXPECT_EQ(list->GetItemText(0, 3, buf, 4), 3);
  EXPECT_EQ(QString::fromUtf16(buf), "thr");
  EXPECT_EQ(list->GetItemText(9, 0, buf, 4), 0);
  EXPECT_EQ(list->GetItemTextString(0, 0), "mark");
  EXPECT_EQ(list->SetItemData(0, 17), 1);
  EXPECT_EQ(list->GetItemData(0), 17);
  EXPECT_EQ(list->SetItemData(3, 1), 0);
  EXPECT_EQ(list->SetItemValue(0, 4, 99), 1);
  EXPECT_EQ(list->GetColumn4Value(0), 99);
  EXPECT_EQ(list->GetCell(0, 0)->textColor, 0x0000FFu);
  // The colours passed on insertion belong to the first cell only; the others start with the
  // window colours.
  EXPECT_EQ(list->GetCell(0, 1)->textColor, list->windowTextColor);
  EXPECT_TRUE(list->DeleteItem(0));
  EXPECT_FALSE(list->DeleteItem(4));
  // Deleting row 0 moves the second row up into its place.
  EXPECT_EQ(list->GetItemTextString(0, 0), "second");
}

TEST(XList, FourColumnsGiveNoColumn4ValueAndLateColumnsGetCells) {
  test::EnsureApp();
  CXListCtrl list;
  for (int c = 0; c < 4; ++c) list.InsertColumn(c, "h", Qt::AlignLeft, 40);
  list.InsertItem(0, "r", 0, 0);
  EXPECT_EQ(list.SetItemValue(0, 3, 5), 1);
  // Four columns end at index 3, so there is no cell at index 4 and the value falls back to 0.
  EXPECT_EQ(list.GetColumn4Value(0), 0);
  // A column added after the row exists: the row gets a cell for it.
  list.InsertColumn(4, "late", Qt::AlignLeft, 40);
  EXPECT_EQ(list.SetItemValue(0, 4, 8), 1);
  EXPECT_EQ(list.GetColumn4Value(0), 8);
  // Adding the late column must leave the values already stored in the row alone.
  EXPECT_EQ(list.GetCell(0, 3)->value, 5);
}

TEST_F(XListFixture, ClicksAndDoubleClicksNotify) {
  list->InsertItem(0, "a", 0, 0xFFFFFF);
  list->SetItemText(0, 2, "c");
  QRect cell;
  ASSERT_TRUE(list->GetSubItemRect(0, 2, &cell));
  test::MouseClick(list->viewport(), Qt::LeftButton, cell.center());
  EXPECT_EQ(parent.notifyCodes, std::vector<int>{NM_CLICK});  // no message assigned yet
  list->SetMessageId(UICB_CLICK, WM_USER + 30);
  list->SetMessageId(UICB_DBLCLK, WM_USER + 19);
  parent.got.clear();
  // This sends a full click first, so the click message comes before the double-click message.
  test::MouseDClick(list->viewport(), Qt::LeftButton, cell.center());
  std::vector<uint32_t> msgs;
  for (auto& m : parent.got)
    if (m.msg != WM_NOTIFY) msgs.push_back(m.msg);
  // The release that ends the double click is no further click.
  EXPECT_EQ(msgs, (std::vector<uint32_t>{WM_USER + 30, WM_USER + 19}));
  // Only the message list was cleared, so the first code is still the one from the single click
  // above.
  EXPECT_EQ(parent.notifyCodes, (std::vector<int>{NM_CLICK, NM_CLICK, NM_DBLCLK}));
  const auto dbl = std::find_if(parent.got.begin(), parent.got.end(), [](auto& m) { return m.msg == WM_USER + 19; });
  // The row travels in the first parameter and the column in the second.
  EXPECT_EQ(dbl->w, 0u);
  EXPECT_EQ(dbl->l, 2);
  // Below the rows: no notification.
  parent.got.clear();
  // Sent directly, without a leading click, so that whatever arrives could only come from the
  // double click or its release.
  QMouseEvent dbl2(QEvent::MouseButtonDblClick, QPointF(20, 250), QPointF(20, 250), Qt::LeftButton, Qt::LeftButton, {});
  QCoreApplication::sendEvent(list->viewport(), &dbl2);
  test::MouseRelease(list->viewport(), Qt::LeftButton, QPoint(20, 250));
  EXPECT_TRUE(parent.got.empty());
}

TEST_F(XListFixture, KeysFocusTheSelectedRowAndSelectNothingWithoutOne) {
  for (int r = 0; r < 3; ++r) list->InsertItem(r, QString("r%1").arg(r), 0, 0xFFFFFF);
  list->setFocus();
  // Makes row 1 current and then removes the selection, so current and selected differ when the
  // key arrives.
  list->setCurrentItem(list->topLevelItem(1));
  list->clearSelection();
  test::KeyClick(list, Qt::Key_Shift);
  EXPECT_EQ(list->GetFirstSelected(), -1);
  list->SetSelected(0, true);
  test::KeyClick(list, Qt::Key_Shift);
  EXPECT_EQ(list->GetFirstSelected(), 0);
  // The key made the selected row current, replacing row 1 from above.
  EXPECT_EQ(list->currentItem(), list->topLevelItem(0));
}

TEST_F(XListFixture, ColumnZeroReachesTheNextVisibleColumnAndColoursFollowSelection) {
  list->InsertItem(0, "a", 0x000011, 0x002200);
  // A zero-width column is skipped, so the first cell has to end where column 2 begins.
  // QRect::right() is the last pixel inside, hence the + 1 below.
  list->Header()->resizeSection(1, 0);
  QRect c0, c2;
  list->GetSubItemRect(0, 0, &c0);
  list->GetSubItemRect(0, 2, &c2);
  EXPECT_EQ(c0.right() + 1, c2.left());
  uint32_t text, back;
  list->SetSelected(0, true);
  list->clearFocus();
  list->GetDrawColors(0, 0, &text, &back);
  EXPECT_EQ(text, 0x000011u);  // without focus: the cell's own colours
  list->SetShowSelAlways(true);
  list->GetDrawColors(0, 0, &text, &back);
  // With the selection always shown, a selected row without focus gets the face colour as its
  // background.
  EXPECT_EQ(back, list->faceColor);
}

TEST(XHeader, DividersFrameAndFaceFollowTheItems) {
  test::EnsureApp();
  CXListCtrl list;
  list.resize(300, 120);
  CXHeaderCtrl* header = list.Header();
  QPalette pal = header->palette();
  // Three clearly different colours, so that each pixel read below can be tied to one palette
  // role.
  pal.setColor(QPalette::Button, QColor(10, 20, 30));
  pal.setColor(QPalette::Light, QColor(200, 210, 220));
  pal.setColor(QPalette::Dark, QColor(90, 80, 70));
  header->setPalette(pal);
  const QRgb face = qRgb(10, 20, 30), light = qRgb(200, 210, 220), dark = qRgb(90, 80, 70);
  // The items cover x 0 to 59, 60 to 99 and 100 to 149; the probes below are placed on these
  // edges.
  for (int width : {60, 40, 50}) list.InsertColumn(list.ColumnCount(), QString(), Qt::AlignLeft, width);
  list.show();
  auto pixel = [&](int x, int y) { return header->viewport()->grab().toImage().pixel(x, y); };
  const int h = header->viewport()->height();
  // The probes near the top, the middle and the bottom need enough height to fall on different
  // rows.
  ASSERT_GT(h, 8);
  struct Probe {
    int x, y;
    QRgb colour;
  };
  // A divider is dark on the last pixel of an item and light on the first of the next, from y = 2
  // to h - 3. The frame is light along the top and dark along the bottom. Past the last item, from
  // x = 150, there is only face colour.
  const Probe probes[] = {
      {59, h / 2, dark},   {60, h / 2, light},  {59, 2, dark},       {59, h - 3, dark},
      {59, 1, face},       {59, h - 2, face},   {99, h / 2, dark},   {100, h / 2, light},
      {0, h / 2, light},   {75, 0, light},      {75, h - 1, dark},   {149, h / 2, dark},
      {150, h / 2, face},  {148, h / 2, face},  {200, h / 2, face},  {200, 0, face},
  };
  for (const Probe& p : probes) EXPECT_EQ(pixel(p.x, p.y), p.colour) << p.x << "," << p.y;
  // No items: face colour only, no frame.
  CXHeaderCtrl bare;
  bare.setPalette(pal);
  bare.resize(200, 20);
  bare.show();
  const QImage empty = bare.viewport()->grab().toImage();
  for (QPoint pt : {QPoint(0, 0), QPoint(0, 10), QPoint(100, 19)}) EXPECT_EQ(empty.pixel(pt), face);
}

}  // namespace
}  // namespace orva
