// The main window's update check against updsrv: the automatic question, the
// progress window, Cancel, "Check Now", and closing during the question or
// the download.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "app/shell/shell_settings.h"
#include "app/update/update_check.h"
#include "config/dialogs/polling_dlg.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/upd_server.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Notes that a window of type W was shown, however briefly.
template <typename W>
struct ShowWatch : QObject {
  // Installed on the application, the filter sees the events of every object in the GUI thread, so
  // a window shown and hidden between two polls still leaves its mark.
  ShowWatch() { qApp->installEventFilter(this); }
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::Show && qobject_cast<W*>(o)) seen = true;
    // Returning false passes the event on, so watching doesn't stop the window from showing.
    return false;
  }
  bool seen = false;
};

class ShellUpdate : public ::testing::Test {
 protected:
  // Each test calls this before Open, so the window starts with the server, key and options in
  // place. The signature is made after the padding is added and covers the exact bytes served.
  void Configure(const std::vector<std::string>& serverArgs, const std::string& version, bool autoUpgrade) {
    ASSERT_TRUE(server.Start(serverArgs));
    server.PutRecord(version, "/Updates/TAVQelUpdate");
    marker = profile.folder() + "/marker";
    // The script's only effect is to create the marker file, so the marker's existence proves that
    // the updater ran. The '#' padding after the last newline is one long shell comment and leaves
    // the script valid.
    updater = "#!/bin/sh\necho ran > '" + marker + "'\n";
    updater.resize(updater.size() + 400000, '#');  // long enough to watch
    server.Put("/Updates/TAVQelUpdate", updater);
    server.Put("/Updates/TAVQelUpdate.sig", key.Sign(updater));
    profile.SetOption("Option\\UpdateHost=127.0.0.1");
    profile.SetOption("Option\\UpdatePort=" + std::to_string(server.port()));
    profile.SetOption("Option\\UpdatePublicKey=" + key.PublicPem());
    profile.SetOption(std::string("Option\\AutoUpgrade=") + (autoUpgrade ? "1" : "0"));
  }
  // Every message box is recorded in boxes and answered without a user: text 145, the update
  // question, gets answer145, any other box the answer for closing it. The window uses the
  // fixture's check, so it must be destroyed before the fixture; the tests hold it in a local
  // variable.
  std::unique_ptr<ShellWindow> Open(int answer145) {
    auto w = std::make_unique<ShellWindow>(u"", u"", [this](ShellNeighbours& n) { n.update = &check; });
    SetMessageBoxResponder([this, answer145](const MessageBoxRecord& r) {
      boxes.push_back(r);
      return r.text == shell::LangText(145) ? answer145 : ClosedBoxAnswer(r.buttons);
    });
    return w;
  }
  // Looks through all boxes recorded since the last clear, so a test that opens several windows
  // must empty boxes between them.
  bool Asked(int text) const {
    for (const MessageBoxRecord& r : boxes)
      if (r.text == shell::LangText(text)) return true;
    return false;
  }
  bool UpdaterFileLeft() const {
    return std::filesystem::exists(profile.folder() + "/tmp/TAVQelUpdate");
  }
  int DownloadRequests() const {
    int n = 0;
    // The space after the path ends the match there: a request for TAVQelUpdate.sig is not
    // counted.
    for (const std::string& l : server.Requests()) n += l.rfind("GET /Updates/TAVQelUpdate ", 0) == 0 ? 1 : 0;
    return n;
  }

  ShellProfile profile;
  UpdServer server;
  UpdateKey key;
  UpdateCheck check;
  std::string marker, updater;
  std::vector<MessageBoxRecord> boxes;
};

TEST_F(ShellUpdate, AutomaticCheckAsksDownloadsStartsTheUpdaterAndCloses) {
  Configure({"--rate", "2000000"}, "17,15,134,0", true);
  auto w = Open(IDYES);
  // On a busy machine the window may be shown and hidden again between two looks.
  ShowWatch<CTavProgressDlg> shown;
  // On a busy machine the first tick's check may close the window before the login.
  ASSERT_TRUE(w->Start() || w->dlg().Closing());
  CTavProgressDlg* progress = w->dlg().Workers().ProgressWindow();
  ASSERT_NE(progress, nullptr);
  ASSERT_TRUE(PumpUntil([&] { return shown.seen; }, 10s));
  EXPECT_EQ(progress->windowTitle(), shell::LangText(147));
  EXPECT_EQ(progress->GetDlgItemText(IDCANCEL), shell::LangText(24));
  // The window hiding and the script writing its marker happen independently, so both are awaited.
  ASSERT_TRUE(PumpUntil([&] { return w->dlg().isHidden() && std::filesystem::exists(marker); }, 20s));
  EXPECT_EQ(progress->GetPos(), 100);
  EXPECT_TRUE(Asked(145));
  EXPECT_EQ(boxes.front().caption, shell::LangText(144));
  EXPECT_TRUE(w->dlg().Closing());
}

TEST_F(ShellUpdate, AnUnsignedUpdaterIsNotRunAndTheOperatorIsTold) {
  Configure({}, "17,15,134,0", true);
  struct Row {
    const char* what;
    int told;
  } rows[] = {{"a wrong signature", kTextUpdateBadSignature}, {"no key", kTextUpdateNoKey}};
  for (const Row& r : rows) {
    // The bad signature from the first row stays on the server for the second. With both the key
    // missing and the signature wrong, the missing key is what must be reported.
    if (r.told == kTextUpdateBadSignature) server.Put("/Updates/TAVQelUpdate.sig", std::string(64, 'x'));
    else profile.SetOption("Option\\UpdatePublicKey=");
    boxes.clear();
    auto w = Open(IDYES);
    ASSERT_TRUE(w->Start()) << r.what;
    ASSERT_TRUE(PumpUntil([&] { return Asked(r.told); }, 10s)) << r.what;
    EXPECT_EQ(boxes.back().caption, shell::LangText(144)) << r.what;
    // Leaves time for an updater started by mistake to write its marker before the check that
    // there is none.
    Pump(300ms);
    EXPECT_FALSE(std::filesystem::exists(marker)) << r.what;
    EXPECT_TRUE(std::filesystem::is_empty(profile.folder() + "/tmp")) << r.what;
    EXPECT_FALSE(w->dlg().isHidden()) << r.what;
    EXPECT_FALSE(w->dlg().Workers().ProgressWindow()->isVisible()) << r.what;
  }
}

TEST_F(ShellUpdate, ADownloadCutShortIsNotRunAndTheOperatorIsTold) {
  // The server closes after 3 MB of an announced 100 MB, or after half of what it announced.
  std::string big = "#!/bin/sh\necho ran > '" + profile.folder() + "/marker'\n";
  // 3 << 20 is 3145728 bytes, against 100000000 announced.
  big.resize(size_t{3} << 20, '#');
  const std::string half(400000, '#');
  // Half is announced as 2 * 400000 = 800000 bytes, and 400000 are served.
  Configure({"--announce", "/Updates/Big=100000000", "--announce",
             "/Updates/Half=" + std::to_string(2 * half.size())},
            "17,15,134,0", true);
  server.Put("/Updates/Big", big);
  // The signatures match the shortened bytes actually served, so a signature check alone would
  // accept them; the missing length has to be noticed.
  server.Put("/Updates/Big.sig", key.Sign(big));
  server.Put("/Updates/Half", half);
  server.Put("/Updates/Half.sig", key.Sign(half));
  for (const char* path : {"/Updates/Big", "/Updates/Half"}) {
    server.PutRecord("17,15,134,0", path);
    boxes.clear();
    auto w = Open(IDYES);
    ASSERT_TRUE(w->Start()) << path;
    ASSERT_TRUE(PumpUntil([&] { return Asked(kTextUpdateCutShort); }, 20s)) << path;
    EXPECT_EQ(boxes.back().caption, shell::LangText(144)) << path;
    Pump(300ms);
    EXPECT_FALSE(std::filesystem::exists(marker)) << path;
    EXPECT_TRUE(std::filesystem::is_empty(profile.folder() + "/tmp")) << path;
    EXPECT_FALSE(w->dlg().isHidden()) << path;
    EXPECT_FALSE(w->dlg().Workers().ProgressWindow()->isVisible()) << path;
  }
}

TEST_F(ShellUpdate, CheckNowTellsWhenNothingIsNewerAndAsksWhenSomethingIs) {
  // The title test gives the program's version as 17.15.133.531. This record is higher only in the
  // last number, 999 against 531, and must not count as newer. Automatic upgrade is off, so the
  // posted messages ask for the checks.
  Configure({}, "17,15,133,999", false);
  auto w = Open(IDNO);
  ASSERT_TRUE(w->Start());
  PostMessage(&w->dlg(), WM_CHECK_UPDATE_NOW);
  ASSERT_TRUE(PumpUntil([&] { return Asked(146); }));
  EXPECT_FALSE(Asked(145));
  server.PutRecord("18,15,0,0", "/Updates/TAVQelUpdate");
  PostMessage(&w->dlg(), WM_CHECK_UPDATE_NOW);
  ASSERT_TRUE(PumpUntil([&] { return Asked(145); }));
  Pump(300ms);
  EXPECT_EQ(DownloadRequests(), 0);  // answered No
  EXPECT_FALSE(w->dlg().isHidden());
}

TEST_F(ShellUpdate, CancelInTheProgressWindowEndsTheDownload) {
  Configure({"--rate", "100000"}, "17,15,134,0", true);
  auto w = Open(IDYES);
  ASSERT_TRUE(w->Start());
  CTavProgressDlg* progress = w->dlg().Workers().ProgressWindow();
  // A position of at least 1 shows that data is arriving, so Cancel hits a running download and
  // not its preparation.
  ASSERT_TRUE(PumpUntil([&] { return progress->isVisible() && progress->GetPos() >= 1; }, 10s));
  ASSERT_TRUE(progress->ClickControl(IDCANCEL));
  ASSERT_TRUE(PumpUntil([&] { return !progress->isVisible() && !UpdaterFileLeft(); }, 3s));
  // A cancelled download that went on would move the bar or leave files within this time.
  Pump(500ms);
  EXPECT_LT(progress->GetPos(), 100);
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_FALSE(UpdaterFileLeft());
  EXPECT_FALSE(w->dlg().isHidden());  // the program keeps running
  EXPECT_TRUE(std::filesystem::is_empty(profile.folder() + "/tmp"));
}

TEST_F(ShellUpdate, ClosingDuringTheDownloadEndsIt) {
  Configure({"--rate", "50000"}, "17,15,134,0", true);
  auto w = Open(IDYES);
  ASSERT_TRUE(w->Start());
  CTavProgressDlg* progress = w->dlg().Workers().ProgressWindow();
  ASSERT_TRUE(PumpUntil([&] { return progress->isVisible() && progress->GetPos() >= 1; }, 10s));
  const auto t0 = Clock::now();
  // Called directly, so the time measured is how long closing blocks the caller while the download
  // is ended.
  w->dlg().OnClose();
  EXPECT_LT(Clock::now() - t0, 3s * kWaitScale);
  Pump(300ms);
  EXPECT_FALSE(progress->isVisible());
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(std::filesystem::is_empty(profile.folder() + "/tmp"));
}

TEST_F(ShellUpdate, ClosingDuringTheQuestionEndsIt) {
  Configure({}, "17,15,134,0", true);
  auto w = Open(IDYES);
  // Must follow Open, which installs the answering responder.
  SetMessageBoxResponder(nullptr);  // real boxes: the question stays open
  std::chrono::nanoseconds took{};
  bool sawQuestion = false;
  // An open modal box runs its own event loop, which still delivers timer ticks; the close is
  // therefore made from a timer and not from the code after Start.
  auto* poll = new QTimer(&w->dlg());
  QObject::connect(poll, &QTimer::timeout, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (!box || sawQuestion || !w->dlg().LoginDone()) return;
    // Set before OnClose, so a tick that arrives while closing returns early and doesn't close a
    // second time. A box with another text leaves it false, and polling goes on.
    sawQuestion = box->text() == shell::LangText(145);
    if (!sawQuestion) return;
    const auto t0 = Clock::now();
    w->dlg().OnClose();
    took = Clock::now() - t0;
  });
  poll->start(20);
  // The result is not checked, since the timer may close the window while Start is still running.
  w->Start();
  ASSERT_TRUE(PumpUntil([&] { return sawQuestion && w->dlg().isHidden(); }, 15s));
  EXPECT_LT(took, 3s * kWaitScale);
  Pump(300ms);
  // Closing must not count as a Yes: no download may have been requested.
  EXPECT_EQ(DownloadRequests(), 0);
  EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

}  // namespace
}  // namespace orva::testing
