/*
 * Checks that a dialog's controls can be found, clicked and read by number, and that commands,
 * messages and notifications reach their registered handlers. TestDialog binds its controls and
 * its command handler in OnInitDialog, so each test calls EnsureInitialized before it uses a
 * number.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include "platform/qt/dialog_base.h"
#include "tests/platform_qt/support/ensure_app.h"

namespace orva {
namespace {

using orva::testing::EnsureApp;

class TestDialog : public CDialogBase {
 public:
  int inits = 0;
  std::vector<int> commands;
  // Both controls are children of the dialog, which deletes them with itself.
  QPushButton* button = new QPushButton("Go", this);
  QLineEdit* edit = new QLineEdit(this);

 protected:
  bool OnInitDialog() override {
    ++inits;
    BindControl(1029, button);
    BindControl(1030, edit);
    // Any code other than a click is recorded as -1, so a wrong notification fails the comparison
    // of the list.
    OnCommand(1029, [this](uint32_t code) { commands.push_back(code == BN_CLICKED ? 1029 : -1); });
    return true;
  }
};

TEST(DialogBase, ControlsAreReachedAndClickedById) {
  EnsureApp();
  TestDialog d;
  d.EnsureInitialized();
  d.EnsureInitialized();
  EXPECT_EQ(d.inits, 1);
  EXPECT_EQ(d.GetDlgItem(1029), d.button);
  EXPECT_EQ(d.GetDlgCtrlID(d.edit), 1030);
  EXPECT_EQ(d.GetDlgItem(4), nullptr);
  EXPECT_TRUE(d.ClickControl(1029));
  EXPECT_EQ(d.commands, std::vector<int>{1029});
  d.button->setEnabled(false);
  EXPECT_FALSE(d.ClickControl(1029));
  EXPECT_FALSE(d.ClickControl(1030));  // not a button
  d.SetDlgItemText(1030, "abc");
  EXPECT_EQ(d.GetDlgItemText(1030), "abc");
}

TEST(DialogBase, OkCancelEndTheDialogAndMessagesReachHandlers) {
  EnsureApp();
  TestDialog d;
  d.EnsureInitialized();
  // No handler is registered for IDOK, so the dialog's own handling must end it.
  auto* ok = new QPushButton("OK", &d);
  d.BindControl(IDOK, ok);
  d.open();
  EXPECT_TRUE(d.ClickControl(IDOK));
  EXPECT_EQ(d.result(), IDOK);
  d.open();
  d.reject();  // Esc and the close box run the Cancel command
  EXPECT_EQ(d.result(), IDCANCEL);

  WPARAM seen = 0;
  d.OnMessageId(WM_USER + 22, [&](WPARAM w, LPARAM) -> LRESULT { seen = w; return 5; });
  EXPECT_EQ(SendMessage(&d, WM_USER + 22, 9, 0), 5);
  EXPECT_EQ(seen, 9u);
  NMHDR hdr{nullptr, 1033, 4};
  int notified = 0;
  d.OnNotify(1033, 4, [&](NMHDR* h) -> LRESULT { notified = h->code; return 0; });
  // The handler is picked by control number 1033 and code 4 together. hdr may live on the stack
  // because the send returns only after the handler ran.
  SendMessage(&d, WM_NOTIFY, 1033, reinterpret_cast<LPARAM>(&hdr));
  EXPECT_EQ(notified, 4);
}

}  // namespace
}  // namespace orva
