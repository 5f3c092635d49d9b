// "Check now" in the real orva against an update host that takes the
// connection and never answers: the dialog stays live, and its Cancel ends the
// check at once, with no answer box after it. Without an update host the box
// says that none is set.
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/orva_x_wall.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/x_clipboard.h"
#include "tests/app/support/x_session.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class OrvaCheckNow : public OrvaOnXTest {
 protected:
  bool Shown(const std::string& title) {
    std::string out;
    return x.XdoTool({"search", "--onlyvisible", "--name", title}, &out) == 0 && !out.empty();
  }
  ShellProfile profile;
};

TEST_F(OrvaCheckNow, CancelEndsACheckThatNeverGetsAnAnswer) {
  // The host: connections wait in a backlog nobody reads.
  const int host = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(host, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t n = sizeof a;
  ASSERT_EQ(bind(host, reinterpret_cast<sockaddr*>(&a), n), 0);
  ASSERT_EQ(listen(host, 8), 0);
  ASSERT_EQ(getsockname(host, reinterpret_cast<sockaddr*>(&a), &n), 0);
  profile.SetOption("Option\\UpdateHost=127.0.0.1");
  profile.SetOption("Option\\UpdatePort=" + std::to_string(ntohs(a.sin_port)));

  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WaitFor([&] { return Shown("QEL V1.15"); }, 20s));
  // The accounts and options dialog from the tool row, then "Check now".
  const std::string title = "Accounts and Options";
  std::string id;
  QPoint origin;
  ASSERT_TRUE(WaitFor(
      [&] {
        if (FindWindow(title, &id, &origin)) return true;
        Click(QPoint(W - 636 + 23, H - 76 + 23));
        return false;
      },
      20s));
  Click(origin + QPoint(454 + 65, 390 + 12));
  std::this_thread::sleep_for(2s);  // the check hangs on the silent host meanwhile
  const auto clicked = Clock::now();
  Click(origin + QPoint(500 + 42, 418 + 13));
  EXPECT_TRUE(WaitFor([&] { return !Shown(title); }, 1s)) << "Cancel did not take effect within a second";
  EXPECT_LT(Clock::now() - clicked, 1500ms * kWaitScale);
  // No answer after the cancelled check; the main window still answers.
  std::this_thread::sleep_for(1500ms);
  EXPECT_FALSE(Shown("Update"));
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 5s), 0);
  orva = -1;
  close(host);
}

// Without an update host nothing is asked: the box says that no update host
// is set, not that no newer version is available.
TEST_F(OrvaCheckNow, WithoutAnUpdateHostTheBoxSaysSo) {
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  ASSERT_TRUE(WaitFor([&] { return Shown("QEL V1.15"); }, 20s));
  std::string dialog;
  QPoint origin;
  ASSERT_TRUE(OpenFromToolRow(0, "Accounts and Options", &origin, 20s, &dialog));
  Click(origin + QPoint(454 + 65, 390 + 12));
  std::string box;
  ASSERT_TRUE(WaitFor([&] {
    std::string out;
    return x.XdoTool({"search", "--onlyvisible", "--name", "^Update$"}, &out) == 0 && !(box = out.substr(0, out.find('\n'))).empty();
  }, 20s)) << "no box";
  const std::string text = CopyBoxText(x, box);
  EXPECT_NE(text.find("No update host is set, so no update check was made."), std::string::npos) << text;
  EXPECT_EQ(text.find("No newer version"), std::string::npos) << text;
  kill(orva, SIGTERM);
  EXPECT_EQ(WaitExit(orva, 10s), 0);
  orva = -1;
}

}  // namespace
}  // namespace orva::testing
