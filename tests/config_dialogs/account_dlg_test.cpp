/*
 * Drives the account dialog through its numbered controls and checks the result in the dialog, the
 * settings store and the registry. Open puts a new dialog on the store that the test already has,
 * so a second Open shows what the first dialog left stored. Tests that need existing accounts
 * write them with a matching check value before Open, since the dialog reads the store then. Boxes
 * hands over the message boxes raised since its last call, so a test reads it after the step that
 * raises one, or the next count is off.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "config/accounts.h"
#include "config/dialogs/account_dlg.h"
#include "config/dialogs/store_access.h"
#include "tests/config_dialogs/support/dialog_fixture.h"

namespace orva::testing {
namespace {

class AccountDialog : public DialogTest {
 protected:
  // The new dialog is built before the assignment destroys the old one. Pointers to controls of
  // the old dialog are dead after this call.
  void Open() {
    dlg = std::make_unique<CTAVQELAccountDlg>();
    dlg->EnsureInitialized();
  }
  QListWidget* Accounts() { return qobject_cast<QListWidget*>(dlg->GetDlgItem(1092)); }
  QListWidget* Rights() { return qobject_cast<QListWidget*>(dlg->GetDlgItem(1104)); }
  QStringList Names() {
    QStringList out;
    for (int i = 0; i < Accounts()->count(); ++i) out << Accounts()->item(i)->text();
    return out;
  }
  // A change of row counts as leaving the edited account: the dialog takes its fields over, or
  // refuses them and stays on the old row.
  void Select(int row) { Accounts()->setCurrentRow(row); }
  // A value of the registry's "Account" key as the store keeps it.
  QString Dumped(const char16_t* name) {
    CRegistryKey k;
    if (!k.Open(HKEY_CURRENT_USER, u"software", u"oRVA", u"Account")) return "<no key>";
    return QString::number(k.GetDword(name, 0xFFFFFFFFu));
  }
  AccountRecord Stored(int i) {
    // Starts zeroed, so a record that the store does not fill reads as an empty name.
    AccountRecord r{};
    env->store().GetValue(SETTING_ACCOUNT, 0, i, &r);
    return r;
  }
  // Accounts (name, password) written as the accounts dialog writes them.
  void StoreAccounts(const std::vector<QString>& names, const std::vector<QString>& passwords = {}) {
    std::vector<AccountRecord> recs;
    for (size_t i = 0; i < names.size(); ++i) {
      AccountRecord r{};
      PutField(r.Name, 260, names[i]);
      if (i < passwords.size()) PutField(r.Password, 260, passwords[i]);
      r.Option = i == 0 ? kAllRights : 1;
      env->store().SetValue(SETTING_ACCOUNT, 0, static_cast<int>(i), static_cast<const void*>(&r));
      recs.push_back(r);
    }
    env->store().SetValue(SETTING_ACCOUNT_COUNT, 0, 0, static_cast<int>(names.size()));
    env->store().SetValue(SETTING_LOGIN_ENABLE, 0, 0, 0);
    // Computed over the same records and the same login flag, 0, as stored above. A value that
    // does not match would make the dialog show an empty list.
    env->store().SetValue(SETTING_ACCOUNT_CHECK, 0, 0,
                          static_cast<int>(StoredCheck(recs.data(), recs.size(), 0)));
  }
  std::unique_ptr<CTAVQELAccountDlg> dlg;
};

TEST_F(AccountDialog, FirstStartListsTheAdministratorWithEveryRightAndNoWayToChangeIt) {
  Open();
  EXPECT_EQ(Names(), QStringList{"admin"});
  EXPECT_EQ(dlg->EditedAccount(), -1);
  Select(0);
  for (int r = 0; r < 7; ++r) EXPECT_EQ(Rights()->item(r)->checkState(), Qt::Checked) << r;
  EXPECT_FALSE(Rights()->isEnabled());
  EXPECT_FALSE(dlg->GetDlgItem(1311)->isEnabled());
  EXPECT_TRUE(qobject_cast<QLineEdit*>(dlg->GetDlgItem(1096))->isReadOnly());
  EXPECT_EQ(dlg->GetDlgItemText(1096), "admin");
  // The bitmap buttons sit where they belong, sized to their pictures.
  EXPECT_EQ(dlg->GetDlgItem(1310)->geometry(), QRect(16, 10, 32, 28));
  EXPECT_EQ(dlg->GetDlgItem(1311)->geometry(), QRect(56, 10, 32, 28));
}

TEST_F(AccountDialog, AddNamesByCountAndDeleteMovesTheRestUp) {
  Open();
  Select(0);
  // A new name takes the number of accounts before the add: with one account it is Account 1, with
  // two Account 2, and the fourth account becomes Account 3.
  ASSERT_TRUE(dlg->ClickControl(1310));
  ASSERT_TRUE(dlg->ClickControl(1310));
  EXPECT_EQ(Names(), (QStringList{"admin", "Account 1", "Account 2"}));
  // Row 0 was selected before the adds, and its rights are locked. Open fields here mean that the
  // add made the new account current.
  EXPECT_TRUE(Rights()->isEnabled());
  EXPECT_FALSE(qobject_cast<QLineEdit*>(dlg->GetDlgItem(1096))->isReadOnly());
  // Give the second added account a right, add a fourth, delete the third.
  Rights()->item(3)->setCheckState(Qt::Checked);
  ASSERT_TRUE(dlg->ClickControl(1310));
  Select(2);
  ASSERT_TRUE(dlg->ClickControl(1311));
  EXPECT_EQ(Names(), (QStringList{"admin", "Account 1", "Account 3"}));
  // Row 2 is gone, so the row before it becomes current, and Account 3 moves from index 3 to 2.
  EXPECT_EQ(Accounts()->currentRow(), 1);
  EXPECT_EQ(dlg->GetDlgItemText(1096), "Account 1");
  EXPECT_EQ(dlg->AccountCount(), 3);
  EXPECT_EQ(Q16(dlg->Account(2)->Name), "Account 3");
  EXPECT_EQ(dlg->Account(3), nullptr);
}

TEST_F(AccountDialog, OkWritesEveryAccountWithAMatchingCheckAndDeletesTheRest) {
  Open();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(dlg->ClickControl(1310));
  dlg->SetDlgItemText(1097, "s3cret");
  qobject_cast<QCheckBox*>(dlg->GetDlgItem(1101))->setChecked(true);
  Select(0);
  ASSERT_TRUE(dlg->ClickControl(IDOK));
  EXPECT_EQ(dlg->result(), IDOK);
  CTAVQELSetting& s = env->store();
  ASSERT_EQ(s.GetValue(SETTING_ACCOUNT_COUNT, 0, 0, nullptr), 5);
  std::vector<AccountRecord> recs;
  for (int i = 0; i < 5; ++i) recs.push_back(Stored(i));
  EXPECT_EQ(Q16(recs[4].Name), "Account 4");
  EXPECT_EQ(Q16(recs[4].Password), "s3cret");
  EXPECT_EQ(s.GetValue(SETTING_LOGIN_ENABLE, 0, 0, nullptr), 1);
  // The check also covers the login flag, which the box has set to 1, so the flag has to be passed
  // along with the records.
  EXPECT_EQ(static_cast<uint32_t>(s.GetValue(SETTING_ACCOUNT_CHECK, 0, 0, nullptr)),
            StoredCheck(recs.data(), recs.size(), 1));
  // Values of an index beyond the count are gone.
  AccountRecord r{};
  PutField(r.Name, 260, "stale");
  // The count stays 5, so this record belongs to no listed account; OK has to clear it all the
  // same.
  s.SetValue(SETTING_ACCOUNT, 0, 9, static_cast<const void*>(&r));
  Open();
  ASSERT_TRUE(dlg->ClickControl(IDOK));
  EXPECT_EQ(Q16(Stored(9).Name), "");
}

// Whatever is stored can be typed at the login: a longer name or password is
// refused with a box wherever the form would be stored, and nothing is stored.
TEST_F(AccountDialog, ANameOrPasswordLongerThanTheLoginTakesIsRefused) {
  Open();
  ASSERT_TRUE(dlg->ClickControl(1310));
  const QString num = Dumped(u"Num");
  const QString secret = QString::fromUtf8("密");  // three bytes when stored
  // Two limits apply to a password: 127 characters and 259 bytes as stored. 127 of the three-byte
  // characters pass the first but need 381 bytes; 87 need 261 and are refused, while 86 need 258
  // and fit, as tested below.
  const struct {
    QString name, password, told;
  } rows[] = {{QString(128, 'u'), "pw", LangText(9750).arg(127)},
              {QString(150, 'u'), "pw", LangText(9750).arg(127)},
              {"op", QString(128, 'p'), LangText(9751).arg(127)},
              {"op", QString(200, 'p'), LangText(9751).arg(127)},
              {"op", secret.repeated(127), LangText(9757).arg(381).arg(259)},
              {"op", secret.repeated(87), LangText(9757).arg(261).arg(259)},
              {"o\np", "pw", LangText(9795)},  // pasted: a line break inside
              {"o\r\np\n", "pw", LangText(9795)}};
  // Three ways off the edited account; the refusal has to be the same on all of them.
  const std::vector<std::pair<std::string, std::function<void()>>> stores = {
      {"OK", [&] { dlg->ClickControl(IDOK); }},
      {"Add", [&] { dlg->ClickControl(1310); }},
      {"another row", [&] { Select(0); }}};
  for (const auto& row : rows) {
    for (const auto& [what, store] : stores) {
      dlg->SetDlgItemText(1096, row.name);
      dlg->SetDlgItemText(1097, row.password);
      store();
      const auto boxes = Boxes();
      ASSERT_EQ(boxes.size(), 1u) << what << " " << row.told.toStdString();
      EXPECT_EQ(boxes[0].text, row.told);
      EXPECT_EQ(dlg->result(), 0) << what;
      EXPECT_EQ(Names(), (QStringList{"admin", "Account 1"})) << what;
      // For the last way the test itself has moved the list to row 0, so the dialog has to set it
      // back to row 1.
      EXPECT_EQ(Accounts()->currentRow(), 1) << what;
      EXPECT_EQ(dlg->GetDlgItemText(1096), row.name) << what;
      EXPECT_EQ(Dumped(u"Num"), num) << what;
    }
  }
  // A line break at the end goes, as blanks go off an address: the name logs in.
  dlg->SetDlgItemText(1096, "night\r\n");
  dlg->SetDlgItemText(1097, "pw");
  Select(0);
  EXPECT_TRUE(Boxes().empty());
  Select(1);
  EXPECT_EQ(dlg->GetDlgItemText(1096), "night");
  // At the limits: stored whole, and the check still holds.
  dlg->SetDlgItemText(1096, QString(127, 'u'));
  dlg->SetDlgItemText(1097, QString(127, 'p'));
  // Add stores the edited account first and then makes the new Account 2 current, so the next
  // password belongs to index 2.
  ASSERT_TRUE(dlg->ClickControl(1310));
  dlg->SetDlgItemText(1097, secret.repeated(86));
  ASSERT_TRUE(dlg->ClickControl(IDOK));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(Q16(Stored(1).Name), QString(127, 'u'));
  EXPECT_EQ(Q16(Stored(1).Password), QString(127, 'p'));
  EXPECT_EQ(Q16(Stored(2).Password), secret.repeated(86));
  // Reopening proves the check value: if it did not match the records, the list would come up
  // empty.
  Open();
  EXPECT_EQ(Names(), (QStringList{"admin", QString(127, 'u'), "Account 2"}));
}

// An account stored with a longer password before the limit held keeps it
// through the dialog until its password is changed.
TEST_F(AccountDialog, AnAccountStoredLongerBeforeKeepsItUntilItIsChanged) {
  const QString name(150, 'u'), password(200, 'p');
  // Written straight to the store, past the limits that the dialog puts on its fields.
  StoreAccounts({"admin", name}, {"", password});
  Open();
  Select(1);
  EXPECT_EQ(dlg->GetDlgItemText(1097), password);
  Select(0);
  ASSERT_TRUE(dlg->ClickControl(IDOK));
  EXPECT_TRUE(Boxes().empty());
  EXPECT_EQ(Q16(Stored(1).Name), name);
  EXPECT_EQ(Q16(Stored(1).Password), password);
  Open();
  Select(1);
  dlg->SetDlgItemText(1097, QString(200, 'q'));
  ASSERT_TRUE(dlg->ClickControl(IDOK));
  ASSERT_EQ(Boxes().size(), 1u);
  EXPECT_EQ(dlg->result(), 0);
  EXPECT_EQ(Q16(Stored(1).Password), password);
  dlg->reject();
}

TEST_F(AccountDialog, AnAccountThatReadsEmptyIsSkippedAndTheLaterOnesAreKept) {
  StoreAccounts({"admin", "ann", "bob", "cid"});
  // Damage account 1: its check sum no longer matches, so it reads empty.
  CRegistryKey k;
  ASSERT_TRUE(k.Open(HKEY_CURRENT_USER, u"software", u"oRVA", u"Account"));
  ASSERT_TRUE(k.SetDword(u"CheckSum01", 1));
  Open();
  EXPECT_EQ(dlg->AccountCount(), 3);
  // OK writes the remaining accounts without a gap: bob moves from index 2 to 1 and cid from 3 to
  // 2.
  ASSERT_TRUE(dlg->ClickControl(IDOK));
  EXPECT_EQ(env->store().GetValue(SETTING_ACCOUNT_COUNT, 0, 0, nullptr), 3);
  EXPECT_EQ(Q16(Stored(1).Name), "bob");
  EXPECT_EQ(Q16(Stored(2).Name), "cid");
}

TEST_F(AccountDialog, AStoredCheckThatDoesNotMatchLeavesTheListEmpty) {
  env->store().SetValue(SETTING_ACCOUNT_CHECK, 0, 0, 5);
  Open();
  EXPECT_TRUE(Names().isEmpty());
  // The dialog still holds one account here although the list shows none, so the count must not be
  // taken for the number of rows.
  EXPECT_EQ(dlg->AccountCount(), 1);
}

// The two number fields store what they show or refuse it with a reason:
// values the readers cannot take (an empty pop-up time, more seconds than a
// signed number holds, more gigabytes than a DWORD) leave the store as it
// was; a recycle size below 3 GB is raised to 3 and said so.
TEST_F(AccountDialog, NumberFieldsStoreWhatTheyShowOrAreRefused) {
  // 2147483647 and 4294967295 are the largest signed and unsigned 32-bit numbers; one more than
  // either is refused. An empty size counts as too small and is raised to 3, while an empty time
  // is refused.
  const struct {
    const char* seconds;
    const char* gigabytes;
    const char* told;      // the box, none when empty
    bool stored;
    // The field keeps ten characters: 4294967296 fits whole, while 99,999,999,999 is cut to
    // 99,999,999 with its commas.
    const char* shownGigabytes;  // what the recycle field shows after OK
  } rows[] = {
      {"7", "25", "", true, "25"},
      {"0", "3", "", true, "3"},
      {"2147483647", "4294967295", "", true, "4294967295"},
      {"12", "1", "The cyclic recording size is at least 3 GB, so 3 GB is stored.", true, "3"},
      {"12", "", "The cyclic recording size is at least 3 GB, so 3 GB is stored.", true, "3"},
      {"", "25", "The pop-up time must be a whole number of seconds from 0 to 2147483647.", false, "25"},
      {"-5", "25", "The pop-up time must be a whole number of seconds from 0 to 2147483647.", false, "25"},
      {"2147483648", "25", "The pop-up time must be a whole number of seconds from 0 to 2147483647.", false, "25"},
      {"7", "4294967296", "The cyclic recording size must be a whole number of gigabytes from 3 to 4294967295.", false,
       "4294967296"},
      {"7", "99,999,999,999", "The cyclic recording size must be a whole number of gigabytes from 3 to 4294967295.",
       false, "99,999,999"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.seconds) + " s, " + row.gigabytes + " GB");
    // The starting values 4 and 9 occur in no row, so an unchanged store can be told from a
    // written one.
    env->store().SetValue(SETTING_SENSOR_POPUP_TIME, 4, 0, nullptr);
    env->store().SetRecCycleSize(9);
    Open();
    dlg->SetDlgItemText(1112, row.seconds);
    dlg->SetDlgItemText(1179, row.gigabytes);
    ASSERT_TRUE(dlg->ClickControl(IDOK));
    const auto boxes = Boxes();
    if (*row.told) {
      ASSERT_EQ(boxes.size(), 1u);
      EXPECT_EQ(boxes[0].text, row.told);
    } else {
      EXPECT_TRUE(boxes.empty());
    }
    EXPECT_EQ(dlg->result(), row.stored ? int(IDOK) : 0);
    EXPECT_EQ(dlg->GetDlgItemText(1179), row.shownGigabytes);
    EXPECT_EQ(Dumped(u"SensorPopupTime"), row.stored ? QString(row.seconds) : QString("4"));
    EXPECT_EQ(env->store().GetRecCycleSize(), row.stored ? dlg->GetDlgItemText(1179).toUInt() : 9u);
    if (!row.stored) dlg->reject();
  }
}

TEST_F(AccountDialog, LanguagePreviewChangesTheTextsAtOnceAndCancelKeepsTheLanguage) {
  Open();
  auto* combo = qobject_cast<QComboBox*>(dlg->GetDlgItem(1100));
  ASSERT_EQ(combo->count(), 2);
  EXPECT_EQ(combo->itemText(1), QString::fromUtf8("繁體中文"));
  const QString englishOk = dlg->GetDlgItemText(IDOK);
  Rights()->item(2)->setCheckState(Qt::Checked);
  combo->setCurrentIndex(1);
  // Qt sends activated only when the user picks an entry, not for setCurrentIndex, so the test
  // sends it itself.
  emit combo->activated(1);
  EXPECT_EQ(dlg->GetDlgItemText(IDOK), QString::fromUtf8("確定"));
  EXPECT_EQ(Rights()->item(2)->checkState(), Qt::Checked);
  EXPECT_NE(dlg->GetDlgItemText(IDOK), englishOk);
  dlg->reject();
  EXPECT_EQ(env->store().language(), 0);
  // OK keeps it.
  Open();
  // Open destroyed the first dialog and its combo box with it, so the pointer is fetched again.
  combo = qobject_cast<QComboBox*>(dlg->GetDlgItem(1100));
  combo->setCurrentIndex(1);
  emit combo->activated(1);
  ASSERT_TRUE(dlg->ClickControl(IDOK));
  EXPECT_EQ(env->store().language(), 1);
}

TEST_F(AccountDialog, CheckNowAsksTheMainWindowAndTheBackgroundTakesTheHoverOff) {
  Open();
  ASSERT_TRUE(dlg->ClickControl(1063));
  EXPECT_EQ(mainWindow->Of(WM_USER + 15).size(), 1u);
  dlg->show();
  auto* add = dynamic_cast<MFCBmpButtonEx*>(dlg->GetDlgItem(1310));
  ASSERT_NE(add, nullptr);
  QMouseEvent over(QEvent::MouseMove, QPointF(5, 5), add->mapToGlobal(QPointF(5, 5)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  // sendEvent delivers at once, without the event queue, so the hover state can be checked right
  // after it.
  QApplication::sendEvent(add, &over);
  ASSERT_TRUE(add->HasFocus());
  // The two bitmap buttons end at x = 88 (56 + 32), so x = 150 lies to the right of both. The
  // event goes straight to the dialog, as a move over its background would.
  QMouseEvent move(QEvent::MouseMove, QPointF(150, 20), dlg->mapToGlobal(QPointF(150, 20)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(dlg.get(), &move);
  EXPECT_FALSE(add->HasFocus());
  EXPECT_EQ(dlg->FocusManager()->owner, nullptr);
  dlg->reject();
}

}  // namespace
}  // namespace orva::testing
