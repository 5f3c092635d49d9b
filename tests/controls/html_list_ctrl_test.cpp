/*
 * Drives a scrolling list of HTML rows inside a parent that records its notifications. Text is
 * measured at 10 pixels per character and 16 per line, and a row adds 10, so a one-line row is 26
 * high and clicks can be aimed by arithmetic. The tests act through mouse, key, wheel and tooltip
 * events or direct calls, then compare selection, row data, scroll position and the order of
 * notifications. The last one changes rows from another thread.
 */
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QToolTip>

#include <thread>

#include "controls/html_list_ctrl.h"
#include "support/qt_app.h"

namespace orva {
namespace {

using test::MessageSpy;

// The list is a child of parent and is deleted with it, so a plain pointer is enough. The measurer
// is set before any row is added, because row heights come from it.
struct ListFixture : ::testing::Test {
  void SetUp() override {
    test::EnsureApp();
    parent.resize(400, 300);
    list = new CHTMLListCtrl(&parent);
    list->SetMeasurer(std::make_shared<test::FixedMeasurer>());
    list->Create(QRect(0, 0, 200, 100), &parent);
    parent.show();
    // Taken from the viewport, which leaves out the frame and any scroll bar, since rows wrap at
    // that width.
    width = list->viewport()->width();
  }
  void Click(QPoint pt) {
    test::MouseClick(list->viewport(), Qt::LeftButton, pt);
  }
  MessageSpy parent;
  CHTMLListCtrl* list = nullptr;
  int width = 0;
};

TEST_F(ListFixture, RowHeightsFollowWrappedTextAndWidth) {
  // 10 characters per word: one word per line when the line is under 210 pixels.
  const QString text = "aaaaaaaaaa bbbbbbbbbb cccccccccc";
  EXPECT_EQ(list->AddItem("short"), 0);
  EXPECT_EQ(list->AddItem(text), 1);
  // The text loses 5 pixels of the row's width. With a viewport of 198, for example, (198 - 5) /
  // 110 gives 1 word per line, so the three words need 3 lines and the row is 3 * 16 + 10 = 58
  // high.
  const int perLine = (width - 5) / 110;  // words of 100 pixels and a 10 pixel space
  ASSERT_GE(perLine, 1);
  const int lines = (3 + perLine - 1) / perLine;
  EXPECT_EQ(list->GetItem(0)->height, 16 + 10);
  EXPECT_EQ(list->GetItem(1)->height, lines * 16 + 10);
  EXPECT_EQ(list->TotalHeight(), 26 + lines * 16 + 10);
  list->resize(400, 100);
  EXPECT_EQ(list->GetItem(1)->height, 16 + 10);  // measured again at the new width
  // Images take their width + 10 from the text.
  QList<QPixmap> images{QPixmap(16, 16), QPixmap(16, 16)};
  list->SetImageList(&images);
  list->SetListStyle(HTMLLIST_STYLE_IMAGES | HTMLLIST_STYLE_GRIDLINES);
  // Of the 40 pixels, 40 - 5 - 26 = 9 remain, less than one character needs, yet a single word
  // still counts as one line.
  EXPECT_EQ(list->MeasureItem("x", 0, 40), 16 + 10);
  EXPECT_EQ(list->MeasureItem("aa bb", 0, 60), 32 + 10);  // 60 - 5 - 26 = 29 pixels wide
  EXPECT_EQ(list->MeasureItem("aa bb", 5, 60), 16 + 10);  // an invalid image takes no room
}

TEST_F(ListFixture, OneLineRowsKeepOneLineAndTellTheWholeTextInATooltip) {
  list->SetListStyle(HTMLLIST_STYLE_SINGLELINE | HTMLLIST_STYLE_GRIDLINES);
  const QString text = "aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd";
  list->AddItem("short");
  list->AddItem(text);
  EXPECT_EQ(list->GetItem(1)->height, 16 + 10);
  list->resize(60, 100);
  EXPECT_EQ(list->GetItem(1)->height, 16 + 10);
  EXPECT_EQ(list->TotalHeight(), 2 * (16 + 10));
  list->viewport()->repaint();
  // The second row spans 26 to 52, so 26 + 8 lies inside it.
  const QPoint inRow(10, 26 + 8);
  QHelpEvent help(QEvent::ToolTip, inRow, list->viewport()->mapToGlobal(inRow));
  QCoreApplication::sendEvent(list->viewport(), &help);
  EXPECT_TRUE(QToolTip::isVisible());
  EXPECT_TRUE(QToolTip::text().contains(text));
  // The tooltip belongs to the whole application and could otherwise stay visible into the next
  // test.
  QToolTip::hideText();
}

TEST_F(ListFixture, ClicksSelectAndNotify) {
  for (int i = 0; i < 3; ++i) list->AddItem(QString("row%1").arg(i));
  list->viewport()->repaint();
  Click(QPoint(20, 26 + 5));  // second row
  EXPECT_EQ(list->GetSelectedItem(), 1);
  // The button notifications carry -1 here, while the selection change between them names its row.
  EXPECT_EQ(parent.notifyCodes, (std::vector<int>{HTMLLIST_LBUTTONDOWN, HTMLLIST_SELECTIONCHANGED, HTMLLIST_LBUTTONUP}));
  EXPECT_EQ(parent.notifyIds, (std::vector<int>{-1, 1, -1}));
  parent.notifyCodes.clear();
  parent.notifyIds.clear();
  // Three rows end at 78, so 95 hits none of them. The selection is cleared, and that change is
  // reported with -1.
  Click(QPoint(20, 95));  // below the last row
  EXPECT_EQ(list->GetSelectedItem(), -1);
  EXPECT_EQ(parent.notifyIds, (std::vector<int>{-1, -1, -1}));
  parent.notifyCodes.clear();
  test::MouseDClick(list->viewport(), Qt::LeftButton, QPoint(20, 5));
  test::MousePress(list->viewport(), Qt::RightButton, QPoint(20, 5));
  // Searched for rather than compared by position, since a double click can bring other
  // notifications with it.
  EXPECT_NE(std::find(parent.notifyCodes.begin(), parent.notifyCodes.end(), HTMLLIST_LBUTTONDBLCLICK),
            parent.notifyCodes.end());
  EXPECT_EQ(parent.notifyCodes.back(), HTMLLIST_RBUTTONDOWN);
}

TEST_F(ListFixture, ImageClickIsReportedBeforeTheSelection) {
  QList<QPixmap> images{QPixmap(16, 16)};
  list->SetImageList(&images);
  list->SetListStyle(HTMLLIST_STYLE_IMAGES);
  list->AddItem("a");
  list->viewport()->repaint();
  // The point is at half the height of the 26 pixel row, within the 16 pixel image.
  Click(QPoint(5, 13));
  EXPECT_EQ(parent.notifyCodes, (std::vector<int>{HTMLLIST_LBUTTONDOWN, HTMLLIST_ITEMIMAGECLICK,
                                                  HTMLLIST_SELECTIONCHANGED, HTMLLIST_LBUTTONUP}));
}

TEST_F(ListFixture, KeysMoveTheSelectionInDisplayOrder) {
  for (int i = 0; i < 3; ++i) list->AddItem("r");
  test::KeyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->GetSelectedItem(), 2);  // no selection: Down takes the last row
  test::KeyClick(list, Qt::Key_Down);
  EXPECT_EQ(list->GetSelectedItem(), 2);
  test::KeyClick(list, Qt::Key_Up);
  EXPECT_EQ(list->GetSelectedItem(), 1);
  // The second Down had nowhere to go, yet it is reported again with the same row.
  EXPECT_EQ(parent.notifyIds, (std::vector<int>{2, 2, 1}));
  // Newest first: the last added row is at the top, and Up moves towards it.
  list->SetNewestFirst(true);
  test::KeyClick(list, Qt::Key_Up);
  EXPECT_EQ(list->GetSelectedItem(), 2);
  list->viewport()->repaint();
  // Ids keep the order of adding while the positions are reversed, so row 0 lies below two rows of
  // 26 pixels, at 52.
  EXPECT_EQ(list->GetItem(2)->rect.top(), 0);
  EXPECT_EQ(list->GetItem(0)->rect.top(), 52);
}

// An id is the row's index, so removing row 0 lowers each later id by one. The selection must
// shift too: r3 goes from 3 to 2 and stays selected.
TEST_F(ListFixture, DeleteFirstRenumbersAndMovesTheSelectionWithItsRow) {
  for (int i = 0; i < 4; ++i) list->AddItem(QString("r%1").arg(i));
  test::KeyClick(list, Qt::Key_Down);  // selects r3
  ASSERT_EQ(list->GetSelectedItem(), 3);
  EXPECT_TRUE(list->DeleteFirstItem());
  EXPECT_EQ(list->GetItemCount(), 3);
  EXPECT_EQ(list->GetItem(0)->text, "r1");
  EXPECT_EQ(list->GetItem(2)->id, 2);
  EXPECT_EQ(list->GetSelectedItem(), 2);
  EXPECT_EQ(list->GetItem(list->GetSelectedItem())->text, "r3");
  // Removing the selected row clears the selection.
  test::KeyClick(list, Qt::Key_Up);
  test::KeyClick(list, Qt::Key_Up);
  ASSERT_EQ(list->GetSelectedItem(), 0);
  EXPECT_TRUE(list->DeleteFirstItem());
  EXPECT_EQ(list->GetSelectedItem(), -1);
  list->DeleteAllItems();
  EXPECT_FALSE(list->DeleteFirstItem());
  EXPECT_EQ(list->TotalHeight(), 0);
}

TEST_F(ListFixture, ScrollingStopsAtTheLimit) {
  for (int i = 0; i < 10; ++i) list->AddItem("r");  // 260 pixels
  const int limit = list->TotalHeight() - list->viewport()->height();
  ASSERT_GT(limit, 50);
  EXPECT_EQ(list->ScrollLimit(), limit);
  int steps = 0;
  // The step count ends the loop if the position sticks before the limit. The last step may be
  // shorter than the others, as the limit need not be a multiple of 50.
  while (list->ScrollPos() < limit && steps < 20) {
    list->ScrollLines(1);
    ++steps;
  }
  EXPECT_EQ(list->ScrollPos(), limit);
  list->ScrollLines(1);
  EXPECT_EQ(list->ScrollPos(), limit);
  list->ScrollLines(-1);
  EXPECT_EQ(list->ScrollPos(), limit - 50);
  QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), {}, QPoint(0, 120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(list->viewport(), &wheel);
  // One line back was 50 pixels, and a wheel turn of 120 adds 40, which makes 90.
  EXPECT_EQ(list->ScrollPos(), limit - 90);
}

TEST_F(ListFixture, AFillIsLaidOutOnceAtItsEnd) {
  list->BeginFill();
  for (int i = 0; i < 500; ++i) list->AddItem("r");  // 26 pixels each
  list->EndFill();
  // After EndFill the scroll range must cover the 500 rows, 13000 pixels, less the part that is
  // visible.
  const int limit = 500 * 26 - list->viewport()->height();
  EXPECT_EQ(list->ScrollLimit(), limit);
  list->verticalScrollBar()->setValue(limit);
  EXPECT_EQ(list->ScrollPos(), limit);
  Click(QPoint(5, list->viewport()->height() - 3));
  // Scrolled to its end, the list has its last row at the bottom edge, so a click 3 pixels above
  // it hits row 499.
  EXPECT_EQ(list->GetSelectedItem(), 499);
}

TEST_F(ListFixture, RowsAddedFromWorkerThreadsLandOnTheGuiThreadInOrder) {
  std::vector<int> ids;
  // The GUI thread is blocked in join while this runs, so AddItem and DeleteFirstItem must return
  // without waiting for it, or both threads would hang. The changes are picked up by ProcessEvents
  // afterwards.
  std::thread worker([&] {
    for (int i = 0; i < 50; ++i) {
      if (i >= 30) list->DeleteFirstItem();
      // Only the worker writes ids, and the test reads it after join, so no lock is needed.
      ids.push_back(list->AddItem(QString::number(i)));
    }
  });
  worker.join();
  test::ProcessEvents();
  // Fifty rows added less 20 deleted leaves 30, with the texts 20 to 49. The last AddItem followed
  // a deletion that left 29 rows, so it returned 29, although it ran on the worker.
  ASSERT_EQ(list->GetItemCount(), 30);
  EXPECT_EQ(list->GetItem(0)->text, "20");
  EXPECT_EQ(list->GetItem(29)->text, "49");
  EXPECT_EQ(ids.back(), 29);
}

}  // namespace
}  // namespace orva
