/*
 * Checks messages posted and sent between threads to a MessageWindow, and calls handed over to the
 * GUI thread. Recorder notes each message and the thread it arrived on; its list needs no lock
 * because the handler and the test body both run on the GUI thread. What a worker queues is
 * delivered only when the test runs events, mostly through SpinUntil, so the tests can also check
 * what has not happened yet.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QEventLoop>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/qt/gui_thread.h"
#include "platform/qt/window_messages.h"
#include "tests/platform/support/wait_for.h"
#include "tests/platform_qt/support/ensure_app.h"

namespace orva {
namespace {

using orva::testing::EnsureApp;

struct Received {
  uint32_t msg;
  WPARAM w;
  LPARAM l;
  bool onGui;
};

class Recorder : public MessageWindow<QWidget> {
 public:
  std::vector<Received> got;

 protected:
  LRESULT OnMessage(uint32_t msg, WPARAM w, LPARAM l) override {
    got.push_back({msg, w, l, IsGuiThread()});
    // Doubling the WPARAM shows that a result came from this handler: 21 gives 42, while a plain
    // widget gives 0.
    return static_cast<LRESULT>(w) * 2;
  }
};

// Runs the event loop until pred holds or 2 s (stretched by kWaitScale) pass.
template <class P>
bool SpinUntil(P pred) {
  QEventLoop loop;
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
    if (pred()) loop.quit();
  });
  timer.start(1);
  QTimer::singleShot(2000 * testing::kWaitScale, &loop, &QEventLoop::quit);
  loop.exec();
  // Asked once more, because the loop may have ended by its time limit and not by pred.
  return pred();
}

TEST(MessageLayer, PostsFromWorkerArriveOnGuiThreadInOrder) {
  EnsureApp();
  Recorder r;
  std::thread worker([&] {
    // The counter travels in both parameters and the message number cycles through three values,
    // so a swap or a loss shows: post 4 is WM_USER + 2 with 4 and -4.
    for (int i = 0; i < 200; ++i) PostMessage(&r, WM_USER + 1 + (i % 3), i, -i);
  });
  // Posting does not wait, so the worker can finish before the GUI thread has handled anything.
  worker.join();
  ASSERT_TRUE(SpinUntil([&] { return r.got.size() == 200; }));
  for (int i = 0; i < 200; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(r.got[i].msg, WM_USER + 1 + (i % 3));
    EXPECT_EQ(r.got[i].w, static_cast<WPARAM>(i));
    EXPECT_EQ(r.got[i].l, -i);
    EXPECT_TRUE(r.got[i].onGui);
  }
}

TEST(MessageLayer, SendFromWorkerBlocksUntilHandledAndKeepsOrderWithPosts) {
  EnsureApp();
  Recorder r;
  std::atomic<bool> sendReturned{false};
  // A plain variable is enough: the worker writes it, and it is read only after the join.
  LRESULT result = 0;
  std::thread worker([&] {
    PostMessage(&r, WM_USER + 8, 1, 0);
    result = SendMessage(&r, WM_USER + 9, 21, 0);
    sendReturned = true;
  });
  // The worker cannot finish its send while the GUI thread does not run its loop.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(sendReturned.load());
  EXPECT_TRUE(r.got.empty());
  EXPECT_TRUE(SpinUntil([&] { return sendReturned.load(); }));
  // The worker is joined in any case: the loop runs until its send came back
  // (a send that never does leaves the test to its time limit).
  while (!sendReturned) SpinUntil([&] { return sendReturned.load(); });
  worker.join();
  EXPECT_EQ(result, 42);
  ASSERT_EQ(r.got.size(), 2u);
  EXPECT_EQ(r.got[0].msg, WM_USER + 8);  // the earlier post is handled first
  EXPECT_EQ(r.got[1].msg, WM_USER + 9);
  EXPECT_TRUE(r.got[1].onGui);
}

TEST(MessageLayer, SendOnGuiThreadCallsDirectly) {
  EnsureApp();
  Recorder r;
  // No event loop runs here, so the result can only come from a direct call.
  EXPECT_EQ(SendMessage(&r, WM_APP + 1, 5, 0), 10);
  ASSERT_EQ(r.got.size(), 1u);
  QWidget plain;  // takes no messages
  EXPECT_EQ(SendMessage(&plain, WM_APP + 1, 5, 0), 0);
  EXPECT_FALSE(PostMessage(nullptr, WM_USER, 0, 0));
}

TEST(MessageLayer, RegisteredMessagesAreStableAndDistinct) {
  const uint32_t cancel = RegisterWindowMessage("WM_PROGRESSDLG_CANCEL_PROCESS");
  EXPECT_EQ(cancel, kFirstRegisteredMessage);
  // Names are compared without regard to case.
  EXPECT_EQ(RegisterWindowMessage("wm_progressdlg_cancel_process"), cancel);
  const uint32_t a = RegisterWindowMessage("ORVA_TEST_MESSAGE_A");
  const uint32_t b = RegisterWindowMessage("ORVA_TEST_MESSAGE_B");
  EXPECT_GE(a, kFirstRegisteredMessage);
  EXPECT_NE(a, b);
  EXPECT_EQ(RegisterWindowMessage("ORVA_TEST_MESSAGE_A"), a);
  EXPECT_EQ(RegisterWindowMessage(""), 0u);
}

TEST(GuiThread, HandOverRunsOnGuiThreadAndWaitReturnsValue) {
  EnsureApp();
  std::atomic<bool> ranOnGui{false};
  std::atomic<int> answer{0};
  std::thread worker([&] {
    RunOnGuiThread([&] { ranOnGui = IsGuiThread(); });
    // 7 means the call ran on the GUI thread and -1 that it ran elsewhere; 0 stays free to mean no
    // answer yet, which the loops below wait on.
    answer = CallOnGuiThread([] { return IsGuiThread() ? 7 : -1; }, -2);
  });
  EXPECT_TRUE(SpinUntil([&] { return answer != 0; }));
  while (answer == 0) SpinUntil([&] { return answer != 0; });
  worker.join();
  EXPECT_TRUE(ranOnGui.load());  // queued before the blocking call, so already done
  EXPECT_EQ(answer, 7);
}

TEST(GuiThread, DeletedContextDropsTheCall) {
  EnsureApp();
  auto* context = new QObject;
  bool ran = false;
  std::thread worker([&] {
    RunOnGuiThread([&] { ran = true; }, context);
  });
  // Joined first, so that the call is surely queued before its context is deleted.
  worker.join();
  delete context;
  // Gives a call that wrongly survived its chance to run; without this the check below would prove
  // nothing.
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_FALSE(ran);
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace orva
