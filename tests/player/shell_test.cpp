/*
 * Checks that script text parses into timed steps with errors named by line, and that a real
 * player window handles resizing, mouse, keys and commands. The parser is called directly, while
 * the window gets Qt events sent straight to it. No application loop runs during the window test,
 * so its waits pump events themselves and a timer answers the modal box.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTimer>

#include "player/shell/player_window.h"
#include "tests/platform/support/wait_for.h"

using namespace orva;
using namespace orva::player;

namespace {

TEST(PlayerScript, LinesAndTheirErrors) {
  std::vector<std::string> errors;
  const auto steps = ParseScript(
      "# comment\n"
      "100 click 10 20\n"
      "\n"
      "200 answer /tmp/a folder/with blanks\n"
      "300 answer cancel\n"
      "400 cmd 105\r\n"
      "500 quit\n"
      "x click 1 2\n"
      "600 jump 1\n"
      "700 click 1\n"
      "800 resize 10 y\n"
      "900 answer\n",
      &errors);
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[0].ms, 100);
  EXPECT_EQ(steps[0].action, "click");
  EXPECT_EQ(steps[0].args, (std::vector<std::string>{"10", "20"}));
  // An answer takes the rest of the line as one argument, blanks included, whereas click splits
  // its own into two.
  EXPECT_EQ(steps[1].args, std::vector<std::string>{"/tmp/a folder/with blanks"});
  EXPECT_EQ(steps[2].args, std::vector<std::string>{"cancel"});
  EXPECT_EQ(steps[3].args, std::vector<std::string>{"105"});
  EXPECT_EQ(steps[4].action, "quit");
  ASSERT_EQ(errors.size(), 5u);
  EXPECT_EQ(errors[0].rfind("line 8:", 0), 0u) << errors[0];
  EXPECT_EQ(errors[1].rfind("line 9:", 0), 0u) << errors[1];
}

// A window closed by an earlier test in this process asked the application
// to quit; a short run of the main loop clears that, so dialogs run again.
void ClearPendingQuit() {
  // The timer fires only once exec() is running, so the loop starts, gets its exit and returns at
  // once.
  QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
  QCoreApplication::exec();
}

TEST(PlayerShell, MouseReachesThePanelInDesignCoordinates) {
  ClearPendingQuit();
  CPlayerWindow window("", {}, true);
  window.show();
  ASSERT_TRUE(orva::testing::WaitFor([&] {
    QCoreApplication::processEvents();
    return window.Panel() != nullptr;
  }));
  EXPECT_EQ(window.width(), 720);
  EXPECT_EQ(window.height(), 542);
  window.resize(1440, 1084);
  ASSERT_TRUE(orva::testing::WaitFor([&] {
    QCoreApplication::processEvents();
    // At twice the design size 1439 maps to 719.5, cut to 719, and 1083 to 541.5, cut to 541.
    return window.ToDesign(1439, 1083).x == 719;
  }));
  const POINT p = window.ToDesign(1439, 1083);
  EXPECT_EQ(p.x, 719);
  EXPECT_EQ(p.y, 541);
  // A click on the 4-cell button at twice the size.
  for (QEvent::Type t : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
    // Halved, this is (211, 518) in design coordinates.
    QMouseEvent e(t, QPointF(422, 1036), QPointF(422, 1036), Qt::LeftButton,
                  t == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &e);
  }
  EXPECT_EQ(window.Panel()->View(), kCmdLayout4);
  // Alt+/ and Alt+? open the About box.
  for (Qt::Key key : {Qt::Key_Slash, Qt::Key_Question}) {
    QString title;
    // Set before the key is sent, because the modal box holds sendEvent() until it closes; the
    // timer fires inside the box's own loop, reads the title and accepts it.
    QTimer::singleShot(50, [&] {
      if (QWidget* w = QApplication::activeModalWidget()) {
        title = w->windowTitle();
        static_cast<QDialog*>(w)->accept();
      }
    });
    QKeyEvent e(QEvent::KeyPress, key, Qt::AltModifier, key == Qt::Key_Slash ? "/" : "?");
    QCoreApplication::sendEvent(&window, &e);
    EXPECT_EQ(title, QString::fromUtf8("關於 Reelview")) << key;
  }
  // Command 105 ends the program's window.
  window.OnCommand(kCmdExit);
  EXPECT_EQ(window.Panel(), nullptr);
}

}  // namespace
