/*
 * Checks message boxes answered in two ways: a real QMessageBox pressed from a timer, and a
 * responder that answers without showing a box while the question is recorded. The responder
 * outlives the call that sets it, so the fixture clears it after each test. The last two tests ask
 * from a worker thread, which waits while the question is queued for the GUI thread.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <thread>

#include "platform/qt/message_box.h"
#include "tests/platform_qt/support/ensure_app.h"

using namespace orva;

namespace {

class MessageBoxTest : public ::testing::Test {
 protected:
  void SetUp() override { orva::testing::EnsureApp(); }
  // A responder may capture a test's locals by reference, so it must not stay set once the test
  // has returned.
  void TearDown() override { SetMessageBoxResponder(nullptr); }
};

// Presses the button with the role on the box as soon as it shows.
void PressWhenShown(QMessageBox::StandardButton which, QString* caption, QString* text) {
  auto* timer = new QTimer;
  // The lambda copies the two pointers, so the strings behind them must live until the box has
  // shown; the caller's do, as ShowMessageBox blocks.
  QObject::connect(timer, &QTimer::timeout, [=] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      *caption = box->windowTitle();
      *text = box->text();
      if (which == QMessageBox::NoButton) box->reject();
      else box->button(which)->click();
    }
  });
  timer->start(5);
}

TEST_F(MessageBoxTest, RealBoxAnswersTheButtonPressed) {
  // NoButton stands for closing the box without pressing anything. That answers IDOK when OK is
  // the only button, IDNO for Yes/No, and IDCANCEL where Cancel exists.
  struct Case {
    unsigned type;
    QMessageBox::StandardButton press;
    int answer;
  } cases[] = {
      {MB_OK, QMessageBox::Ok, IDOK},
      {MB_OK, QMessageBox::NoButton, IDOK},
      {MB_OKCANCEL | MB_ICONQUESTION, QMessageBox::Cancel, IDCANCEL},
      {MB_YESNO, QMessageBox::Yes, IDYES},
      {MB_YESNO, QMessageBox::NoButton, IDNO},
      {MB_YESNOCANCEL, QMessageBox::No, IDNO},
      {MB_YESNOCANCEL, QMessageBox::NoButton, IDCANCEL},
      {MB_RETRYCANCEL | MB_ICONERROR, QMessageBox::Retry, IDRETRY},
  };
  for (const Case& c : cases) {
    QString caption, text;
    PressWhenShown(c.press, &caption, &text);
    EXPECT_EQ(ShowMessageBox(nullptr, "Saved", "Export", c.type), c.answer) << "type " << c.type;
    EXPECT_EQ(caption, "Export");
    EXPECT_EQ(text, "Saved");
  }
}

TEST_F(MessageBoxTest, ResponderAnswersAndRecordsWithoutShowing) {
  SetMessageBoxResponder([](const MessageBoxRecord& r) {
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    return r.buttons == MB_YESNO ? IDYES : IDOK;
  });
  EXPECT_EQ(ShowMessageBox(nullptr, "first", "Error", MB_OK), IDOK);
  EXPECT_EQ(ShowMessageBox(nullptr, "second", "", MB_YESNO), IDYES);
  auto records = TakeMessageBoxRecords();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].text, "first");
  EXPECT_EQ(records[0].caption, "Error");
  EXPECT_EQ(records[1].buttons, MB_YESNO);
  // Taking the records also empties the list.
  EXPECT_TRUE(TakeMessageBoxRecords().empty());
}

TEST_F(MessageBoxTest, WorkerThreadBoxRunsOnTheGuiThread) {
  std::atomic<bool> onGui{false};
  SetMessageBoxResponder([&](const MessageBoxRecord&) {
    onGui = QThread::currentThread() == qApp->thread();
    return IDYES;
  });
  std::atomic<int> answer{0};
  // Zero means no answer yet, as no button has that value. The loop below must keep running
  // events: joining at once would block the very thread the worker waits for.
  std::thread worker([&] { answer = ShowMessageBox(nullptr, "Update?", "", MB_YESNO); });
  while (answer == 0) QApplication::processEvents(QEventLoop::AllEvents, 5);
  worker.join();
  EXPECT_EQ(answer, IDYES);
  EXPECT_TRUE(onGui);
}

TEST_F(MessageBoxTest, StoppedWorkerStopsWaiting) {
  // The GUI thread never runs its events here, so only the stop flag ends the wait.
  SetMessageBoxResponder([](const MessageBoxRecord&) { return IDYES; });
  std::atomic<bool> stop{false};
  std::atomic<int> answer{0};
  std::thread worker([&] { answer = ShowMessageBoxUnless(stop, nullptr, "Update?", "", MB_YESNO); });
  // Gives the worker time to ask and start waiting. The answer must still be 0 although the
  // responder is ready to say yes.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(answer, 0);
  stop = true;
  worker.join();
  // A stopped Yes/No question counts as No.
  EXPECT_EQ(answer, IDNO);
  // Running it here keeps it from turning up in the next test's event loop.
  QApplication::processEvents();  // the posted question runs, unanswered
}

}  // namespace
