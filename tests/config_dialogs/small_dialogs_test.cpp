#include <gtest/gtest.h>

#include <QLineEdit>
#include <QProgressBar>
#include <thread>

#include "config/accounts.h"
#include "config/dialogs/login_dlg.h"
#include "config/dialogs/polling_dlg.h"
#include "config/dialogs/store_access.h"
#include "tests/config_dialogs/support/dialog_fixture.h"

namespace orva::testing {
namespace {

class SmallDialogs : public DialogTest {};

TEST_F(SmallDialogs, PollingButtonsPostTheirCommandsWithThePosition) {
  CTavQELDvrPollingDlg dlg(mainWindow.get());
  dlg.EnsureInitialized();
  EXPECT_EQ(dlg.windowTitle(), LangText(132));
  EXPECT_EQ(dlg.GetRunState(), 1);
  EXPECT_EQ(dlg.GetInterval(), 10);
  dlg.SetPosition(7, "Lobby DVR");
  EXPECT_EQ(dlg.GetDlgItemText(1179), "Lobby DVR");
  // Control 1400 is clicked twice because it toggles: the dialog starts running, so the first
  // click posts 1 and the second posts 2 and leaves the button latched again. 1401 and 1402 then
  // post 3 and 4.
  for (int id : {1400, 1400, 1401, 1402}) ASSERT_TRUE(dlg.ClickControl(id));
  auto posted = mainWindow->Of(WM_USER + 14);
  ASSERT_EQ(posted.size(), 4u);
  const WPARAM expected[] = {1, 2, 3, 4};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(posted[i].wParam, expected[i]) << i;
    EXPECT_EQ(posted[i].lParam, 7) << i;
  }
  auto* run = dynamic_cast<MFCBmpButtonEx*>(dlg.GetDlgItem(1400));
  EXPECT_TRUE(run->Latched());
}

TEST_F(SmallDialogs, PollingRowSitsAroundTheTextField) {
  CTavQELDvrPollingDlg dlg(mainWindow.get());
  dlg.show();
  // Grabbing renders the window at once instead of waiting for a paint event, so the geometry
  // below is read after the row has been placed.
  dlg.grab();
  const QRect r = dlg.GetDlgItem(1179)->geometry();
  // The buttons are 32 wide with gaps of 4: the first starts at left - 72 and ends at left - 40,
  // the second runs from left - 36 to left - 4.
  EXPECT_EQ(dlg.GetDlgItem(1400)->geometry(), QRect(r.left() - 72, r.top() - 4, 32, 32));
  EXPECT_EQ(dlg.GetDlgItem(1401)->geometry(), QRect(r.left() - 36, r.top() - 4, 32, 32));
  // Uses x + width because QRect::right() is one less than that and would shift the expected
  // button by a pixel.
  EXPECT_EQ(dlg.GetDlgItem(1402)->geometry(), QRect(r.x() + r.width() + 4, r.top() - 4, 32, 32));
  dlg.hide();
}

TEST_F(SmallDialogs, PollingSecondsTakeThreeDigitsAndEmptyReadsZero) {
  CTavQELDvrPollingDlg dlg(mainWindow.get());
  dlg.EnsureInitialized();
  auto* seconds = qobject_cast<QLineEdit*>(dlg.GetDlgItem(1181));
  seconds->clear();
  // insert is checked against the field's limits as typing is, while setText would bypass a
  // validator.
  seconds->insert("12345");
  EXPECT_EQ(seconds->text(), "123");
  EXPECT_EQ(dlg.GetInterval(), 123);
  seconds->clear();
  seconds->insert("9");
  seconds->insert("x");  // digits only
  EXPECT_EQ(dlg.GetInterval(), 9);
  seconds->clear();
  EXPECT_EQ(dlg.GetInterval(), 0);
  // The worker reads run state and interval from its own thread.
  int seen = -1, state = -1;
  seconds->insert("30");
  std::thread worker([&] {
    // The main thread is blocked in join and runs no events meanwhile, so a getter that waited for
    // the GUI thread would hang here.
    seen = dlg.GetInterval();
    state = dlg.GetRunState();
  });
  worker.join();
  EXPECT_EQ(seen, 30);
  EXPECT_EQ(state, 1);
}

TEST_F(SmallDialogs, ClosingThePollingWindowStopsAndItStaysPausedWhenShownAgain) {
  CTavQELDvrPollingDlg dlg(mainWindow.get());
  dlg.show();
  dlg.SetPosition(3, "Page 2");
  // Closing posts 0 with the current position and leaves the run state at 0. Showing the window
  // again does not restart it; that takes a click on 1400, which then posts 2.
  dlg.reject();  // the close box
  EXPECT_FALSE(dlg.isVisible());
  auto posted = mainWindow->Of(WM_USER + 14);
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted[0].wParam, 0u);
  EXPECT_EQ(posted[0].lParam, 3);
  dlg.show();
  EXPECT_EQ(dlg.GetRunState(), 0);
  EXPECT_FALSE(dynamic_cast<MFCBmpButtonEx*>(dlg.GetDlgItem(1400))->Latched());
  ASSERT_TRUE(dlg.ClickControl(1400));
  // Of also returns the 0 posted by the close, so only the last entry belongs to this click.
  EXPECT_EQ(mainWindow->Of(WM_USER + 14).back().wParam, 2u);  // resume
  dlg.hide();
}

TEST_F(SmallDialogs, ProgressCancelPostsOnceAndHides) {
  CTavProgressDlg dlg(mainWindow.get());
  dlg.EnsureInitialized();
  EXPECT_FALSE(dlg.isVisible());
  dlg.show();
  std::thread worker([&] { dlg.SetPos(40); });
  worker.join();
  auto* bar = qobject_cast<QProgressBar*>(dlg.GetDlgItem(1188));
  // join only shows that SetPos was called. The bar may change later, when the GUI thread handles
  // its events, so the test pumps until it does.
  ASSERT_TRUE(PumpUntil([&] { return bar->value() == 40; }));
  EXPECT_EQ(bar->maximum(), 100);
  ASSERT_TRUE(dlg.ClickControl(IDCANCEL));
  EXPECT_FALSE(dlg.isVisible());
  // Registering the same name again yields the same number, so the test finds the dialog's message
  // without sharing a constant.
  const uint32_t cancel = RegisterWindowMessage("WM_PROGRESSDLG_CANCEL_PROCESS");
  EXPECT_EQ(mainWindow->Of(cancel).size(), 1u);
  // The hidden dialog may accept or refuse a second click; the check fails only if the click is
  // accepted and the window is visible afterwards.
  EXPECT_FALSE(dlg.ClickControl(IDCANCEL) && dlg.isVisible());
}

TEST_F(SmallDialogs, LoginMembersAfterOkAndCancel) {
  CTAVQELLoginDlg dlg;
  dlg.EnsureInitialized();
  EXPECT_EQ(dlg.windowTitle(), LangText(78));
  EXPECT_EQ(qobject_cast<QLineEdit*>(dlg.GetDlgItem(1108))->echoMode(), QLineEdit::Password);
  dlg.SetDlgItemText(1107, QString(200, 'u'));
  dlg.SetDlgItemText(1108, QString::fromUtf8("pässwörd"));
  ASSERT_TRUE(dlg.ClickControl(IDOK));
  EXPECT_EQ(dlg.result(), IDOK);
  EXPECT_EQ(Q16(dlg.UserName()), QString(127, 'u'));
  EXPECT_EQ(Q16(dlg.Password()), QString::fromUtf8("pässwörd"));
  // Opened again and cancelled: both empty.
  WhenModal([](QWidget* w) {
    auto* login = dynamic_cast<CTAVQELLoginDlg*>(w);
    // False keeps WhenModal's timer running until the login is the active modal window.
    if (!login) return false;
    EXPECT_EQ(login->GetDlgItemText(1107), "");
    login->SetDlgItemText(1107, "admin");
    login->ClickControl(IDCANCEL);
    return true;
  });
  // exec blocks in its own event loop, where the timer set above fires and clicks cancel.
  // Installed after this call, it would come too late.
  EXPECT_EQ(dlg.exec(), IDCANCEL);
  EXPECT_EQ(Q16(dlg.UserName()), "");
  EXPECT_EQ(Q16(dlg.Password()), "");
}

// An account stored before names and passwords were held to what the login
// takes can still log in: the login takes its name and password whole.
TEST_F(SmallDialogs, LoginTakesTheLongestStoredNameAndPassword) {
  AccountRecord legacy{};
  PutField(legacy.Name, 260, QString(150, 'u'));
  PutField(legacy.Password, 260, QString(200, 'p'));
  // Goes in at position 1, behind what the environment wrote at set-up, and the count is raised to
  // 2 so that both positions are covered.
  env->store().SetValue(SETTING_ACCOUNT, 0, 1, static_cast<const void*>(&legacy));
  env->store().SetValue(SETTING_ACCOUNT_COUNT, 0, 0, 2);
  CTAVQELLoginDlg dlg;
  dlg.EnsureInitialized();
  for (int id : {1107, 1108}) {
    auto* field = qobject_cast<QLineEdit*>(dlg.GetDlgItem(id));
    field->insert(QString(260, 'x'));  // typed on beyond the stored texts
    EXPECT_EQ(field->text().size(), 200) << id;
    field->clear();
  }
  qobject_cast<QLineEdit*>(dlg.GetDlgItem(1107))->insert(QString(150, 'u'));
  qobject_cast<QLineEdit*>(dlg.GetDlgItem(1108))->insert(QString(200, 'p'));
  ASSERT_TRUE(dlg.ClickControl(IDOK));
  AccountRecord accounts[2] = {};
  env->store().GetValue(SETTING_ACCOUNT, 0, 0, &accounts[0]);
  env->store().GetValue(SETTING_ACCOUNT, 0, 1, &accounts[1]);
  EXPECT_EQ(MatchLogin(accounts, 2, dlg.UserName(), dlg.Password()), 1);
}

}  // namespace
}  // namespace orva::testing
