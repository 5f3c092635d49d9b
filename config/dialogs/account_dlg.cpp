/*
 * Runs the dialog that edits the user accounts and their rights, together with language, alarm
 * pop-up, start-up, upgrade and recycle size settings. OnOpen copies the stored accounts into
 * accounts_; selecting, adding and deleting change those copies alone, and the store is written in
 * OnOK. edited_ is the position whose texts stand in the fields, so they go through StoreFields
 * before another account is shown, except on deletion. A list row is used directly as a position
 * in accounts_. quiet_ keeps row changes made by the code itself from reaching OnSelect.
 */
#include "config/dialogs/account_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <algorithm>

#include "config/accounts.h"
#include "config/dialogs/store_access.h"
#include "platform/atomic_file.h"

namespace orva {

namespace {
// Row r of the rights list shows text 64 + r and stands for bit r of Option, so the seven rows
// cover bits 0 to 6.
constexpr int kRights = 7;
// What the places that read the two numbers take: the pop-up seconds are read
// as a signed number, the recycle size is a DWORD of at least 3.
constexpr uint64_t kMaxPopupSeconds = 2147483647u, kMaxCycleSize = 4294967295u, kLeastCycleSize = 3;
constexpr int kTextPopupRange = 9982, kTextCycleRange = 9983, kTextCycleRaised = 9984;

// The field's whole number; false when it holds none or one too long to read.
bool FieldNumber(const QString& text, uint64_t* value) {
  // Nineteen digits cannot overflow 64 bits: 9999999999999999999 is still below
  // 18446744073709551615. Leading zeros count towards the 19.
  if (text.isEmpty() || text.size() > 19) return false;
  // Tested by hand because toULongLong would also take a plus sign or surrounding spaces.
  for (QChar c : text)
    if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
  bool ok = false;
  *value = text.toULongLong(&ok);
  return ok;
}

// Reads a text in a given language straight from the store, which the language preview needs
// before that language is set. Empty without a store.
QString LanguageText(int language, int id) {
  CTAVQELSetting* s = Store();
  if (!s) return {};
  char16_t buf[260] = {};
  s->GetLanguageText(language, id, buf);
  return FieldText(buf, 260);
}

// A missing control, or one that is not a check box, counts as not checked.
bool Checked(QWidget* w) {
  auto* c = qobject_cast<QCheckBox*>(w);
  return c && c->isChecked();
}
void SetChecked(QWidget* w, bool on) {
  if (auto* c = qobject_cast<QCheckBox*>(w)) c->setChecked(on);
}
}  // namespace

CTAVQELAccountDlg::CTAVQELAccountDlg(QWidget* parent) : CQelDialog(parent) {
  resize(600, 452);
  SetReopens(true);
}

CTAVQELAccountDlg::~CTAVQELAccountDlg() = default;

// Creates the controls at fixed places and connects their signals, but gives them no texts or
// values; OnOpen does that at each opening.
void CTAVQELAccountDlg::BuildControls() {
  accountList_ = AddList(kAccountList, QRect(16, 46, 150, 244));
  AddGroupBox(kUserGroup, QRect(180, 8, 404, 282));
  AddLabel(kNameLabel, QRect(192, 34, 110, 22));
  AddLabel(kPasswordLabel, QRect(192, 62, 110, 22));
  AddLabel(kDescriptionLabel, QRect(192, 90, 110, 22));
  // 259 characters leave room for the terminating zero in the 260-element record fields.
  AddEdit(kNameEdit, QRect(306, 34, 266, 22))->setMaxLength(259);
  auto* pw = AddEdit(kPasswordEdit, QRect(306, 62, 266, 22));
  pw->setEchoMode(QLineEdit::Password);
  pw->setMaxLength(259);
  AddEdit(kDescriptionEdit, QRect(306, 90, 266, 22))->setMaxLength(259);
  AddLabel(kRightsLabel, QRect(192, 118, 380, 22));
  rights_ = AddList(kRightsList, QRect(192, 142, 380, 136));

  AddLabel(kLanguageLabel, QRect(16, 304, 110, 22));
  AddCombo(kLanguageCombo, QRect(130, 304, 200, 24));
  AddCheck(kLoginCheck, QRect(350, 304, 234, 22));
  AddCheck(kSensorCheck, QRect(16, 336, 190, 22));
  AddCheck(kMotionCheck, QRect(16, 362, 190, 22));
  AddLabel(kSecondsLabel, QRect(210, 336, 120, 22));
  auto* secs = AddEdit(kPopupSeconds, QRect(334, 336, 50, 22));
  // The pattern also accepts an empty field, so the number can be cleared while typing; OnOK does
  // the range test.
  secs->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), secs));
  secs->setMaxLength(10);  // the digits of the largest value kept
  AddCheck(kBuzzerCheck, QRect(210, 362, 174, 22));
  AddLabel(kPopupModeLabel, QRect(400, 336, 184, 22));
  AddCombo(kPopupModeCombo, QRect(400, 360, 184, 24));
  AddCheck(kBootCheck, QRect(16, 390, 190, 22));
  AddCheck(kUpgradeCheck, QRect(210, 390, 240, 22));
  AddButton(kCheckNow, QRect(454, 390, 130, 24));
  AddLabel(kCycleLabel, QRect(16, 420, 270, 22));
  auto* cycle = AddEdit(kCycleEdit, QRect(290, 420, 60, 22));
  cycle->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), cycle));
  // Ten digits are enough for 4294967295 but also allow 9999999999, so OnOK still has to compare
  // with the limit.
  cycle->setMaxLength(10);
  AddButton(IDOK, QRect(412, 418, 84, 26));
  AddButton(IDCANCEL, QRect(500, 418, 84, 26));

  // The list sends this signal for row changes made in code as well, hence the test of quiet_.
  connect(accountList_, &QListWidget::currentRowChanged, this, [this] {
    if (!quiet_) OnSelect();
  });
  auto* language = qobject_cast<QComboBox*>(GetDlgItem(kLanguageCombo));
  // activated comes only from the user's choice, so setting the index in OnOpen does not start a
  // preview.
  connect(language, qOverload<int>(&QComboBox::activated), this, [this] { OnLanguagePreview(); });
  OnCommand(kAddButton, [this](uint32_t) { OnAdd(); });
  OnCommand(kDeleteButton, [this](uint32_t) { OnDelete(); });
  OnCommand(kCheckNow, [](uint32_t) { PostMessage(GetAppMainWindow(), WM_CHECK_UPDATE_NOW, 0, 0); });
}

void CTAVQELAccountDlg::OnOpen() {
  AddBitmapButton(kAddButton, QPoint(16, 10), 283, 281, 282, 280);
  AddBitmapButton(kDeleteButton, QPoint(56, 10), 287, 285, 286, 284);
  CTAVQELSetting* s = Store();
  const int current = s ? s->language() : 0;

  // Held until the end of the filling, so that clearing and refilling the list does not run
  // OnSelect on half-filled fields.
  quiet_ = true;
  auto* language = qobject_cast<QComboBox*>(GetDlgItem(kLanguageCombo));
  language->clear();
  const int languages = s ? s->GetLanguageCount() : 0;
  for (int i = 0; i < languages; ++i) language->addItem(LanguageText(i, 1));
  // The combo index is the language number, which OnOK passes on unchanged. A current language
  // outside the list selects nothing, and OnOK then leaves the language setting alone.
  language->setCurrentIndex(current < languages ? current : -1);
  SetTexts(current, false);
  FillPopupModes(current);
  FillRights(current);

  // Every index below "Num" whose name reads, packed in order.
  for (auto& a : accounts_) a.reset();
  count_ = 0;
  // The clamp keeps a damaged stored count from running past the positions of accounts_.
  const int num = std::clamp(StoreGetInt(SETTING_ACCOUNT_COUNT), 0, kMaxAccounts);
  for (int i = 0; i < num; ++i) {
    auto rec = std::make_unique<AccountRecord>();
    StoreGet(SETTING_ACCOUNT, 0, i, rec.get());
    // Packing can move an account: with stored positions 0, 1 and 2 and no name at 1, the account
    // from 2 becomes copy 1. OnOK later stores it at 1 and deletes position 2.
    if (rec->Name[0] == 0) continue;
    accounts_[count_++] = std::move(rec);
  }
  const uint32_t check = static_cast<uint32_t>(StoreGetInt(SETTING_ACCOUNT_CHECK));
  const bool loginOn = StoreGetInt(SETTING_LOGIN_ENABLE) != 0;
  SetChecked(GetDlgItem(kLoginCheck), loginOn);
  accountList_->clear();
  if (check == CheckOfCopies(loginOn))
    for (int i = 0; i < count_; ++i) accountList_->addItem(FieldText(accounts_[i]->Name, 260));
  accountList_->setCurrentRow(-1);
  // No account owns the fields until a row is chosen, so nothing typed before that is stored into
  // a copy.
  edited_ = -1;

  SetChecked(GetDlgItem(kMotionCheck), StoreGetInt(SETTING_MOTION_POPUP) != 0);
  SetChecked(GetDlgItem(kSensorCheck), StoreGetInt(SETTING_SENSOR_POPUP) != 0);
  SetChecked(GetDlgItem(kBuzzerCheck), StoreGetInt(SETTING_BUZZER_ALARM) != 0);
  SetDlgItemText(kPopupSeconds, QString::number(StoreGetInt(SETTING_SENSOR_POPUP_TIME)));
  SetChecked(GetDlgItem(kBootCheck), s && s->GetRunAtBoot());
  SetChecked(GetDlgItem(kUpgradeCheck), s && s->GetAutoUpgrade());
  SetDlgItemText(kCycleEdit, QString::number(s ? s->GetRecCycleSize() : 10));
  SetDlgItemText(kNameEdit, {});
  SetDlgItemText(kPasswordEdit, {});
  SetDlgItemText(kDescriptionEdit, {});
  quiet_ = false;
}

// The bitmap buttons are deleted here because OnOpen adds them anew each time. The copies and the
// password field are emptied so that no account data stays in the closed dialog.
void CTAVQELAccountDlg::OnClosed() {
  DeleteBitmapButtons();
  for (auto& a : accounts_) a.reset();
  count_ = 0;
  edited_ = -1;
  SetDlgItemText(kPasswordEdit, {});
}

// Works out the check over the first count_ copies and the login switch, so the result is outdated
// once either changes. The records are gathered in a vector because StoredCheck takes one
// contiguous array, while each copy is allocated separately.
uint32_t CTAVQELAccountDlg::CheckOfCopies(bool loginOn) const {
  std::vector<AccountRecord> list;
  for (int i = 0; i < count_; ++i) list.push_back(*accounts_[i]);
  return StoredCheck(list.data(), list.size(), loginOn ? 1 : 0);
}

// language counts only with preview; otherwise LangText chooses the text.
void CTAVQELAccountDlg::SetTexts(int language, bool preview) {
  auto text = [&](int id) { return preview ? LanguageText(language, id) : LangText(id); };
  setWindowTitle(text(64));
  SetDlgItemText(IDOK, text(23));
  SetDlgItemText(IDCANCEL, text(24));
  SetDlgItemText(kNameLabel, text(preview ? 61 : 29));
  SetDlgItemText(kPasswordLabel, text(preview ? 62 : 30));
  SetDlgItemText(kDescriptionLabel, text(63));
  SetDlgItemText(kLanguageLabel, text(9101));
  SetDlgItemText(kLoginCheck, text(71));
  SetDlgItemText(kRightsLabel, text(72));
  if (auto* g = qobject_cast<QGroupBox*>(GetDlgItem(kUserGroup))) g->setTitle(text(73));
  SetDlgItemText(kSensorCheck, text(74));
  SetDlgItemText(kMotionCheck, text(75));
  SetDlgItemText(kSecondsLabel, text(76));
  SetDlgItemText(kBootCheck, text(77));
  SetDlgItemText(kBuzzerCheck, text(97));
  SetDlgItemText(kUpgradeCheck, text(133));
  SetDlgItemText(kCheckNow, text(134));
  SetDlgItemText(kCycleLabel, text(135));
  SetDlgItemText(kPopupModeLabel, text(136));
}

// Builds the rows again with every right unchecked. OnLanguagePreview therefore changes the row
// texts in place instead of calling this.
void CTAVQELAccountDlg::FillRights(int language) {
  rights_->clear();
  for (int r = 0; r < kRights; ++r) {
    auto* item = new QListWidgetItem(LanguageText(language, 64 + r));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
    item->setCheckState(Qt::Unchecked);
    rights_->addItem(item);
  }
}

void CTAVQELAccountDlg::FillPopupModes(int language) {
  auto* combo = qobject_cast<QComboBox*>(GetDlgItem(kPopupModeCombo));
  combo->clear();
  combo->addItem(LanguageText(language, 137));
  combo->addItem(LanguageText(language, 138));
  const int mode = StoreGetInt(SETTING_POPUP_MODE);
  // The stored mode is the combo index, 0 or 1; another value selects nothing.
  combo->setCurrentIndex(mode >= 0 && mode < 2 ? mode : -1);
}

// Moves the fields into copy i, not into the store. All checks come before the record is touched,
// so a refusal shows its message, puts the focus on the field at fault and leaves the copy as it
// was. A position out of range returns true, as there is nothing to refuse.
bool CTAVQELAccountDlg::StoreFields(int i) {
  if (i < 0 || i >= kMaxAccounts) return true;
  // Whatever is stored can be typed at the login. An account stored longer
  // before keeps its name or password as long as it is not changed.
  const AccountRecord* held = accounts_[i].get();
  // A name pasted with a line break: one at its end goes, one inside is refused.
  QString name;
  if (!TakeNameField(kNameEdit, 64, &name)) return false;
  const QString password = GetDlgItemText(kPasswordEdit);
  const bool keptName = held && name == FieldText(held->Name, 260);
  const bool keptPassword = held && password == FieldText(held->Password, 260);
  // An unchanged text is passed as empty so that its length is not judged. If only the password
  // was edited, only the password can be refused.
  const std::u16string typedName = keptName ? u"" : name.toStdU16String();
  const std::u16string typedPassword = keptPassword ? u"" : password.toStdU16String();
  QString refusal;
  // Two of the three refusals concern the password, so only the name case changes the field to
  // focus.
  int edit = kPasswordEdit;
  switch (CheckAccountTexts(typedName, typedPassword)) {
    case AccountTexts::kFit: break;
    case AccountTexts::kNameTooLong:
      refusal = LangText(9750).arg(kLoginTextChars);
      edit = kNameEdit;
      break;
    case AccountTexts::kPasswordTooLong: refusal = LangText(9751).arg(kLoginTextChars); break;
    case AccountTexts::kPasswordTooManyBytes:
      // The first number is what the typed password would need, the second what is allowed.
      refusal = LangText(9757).arg(StoredPasswordBytes(typedPassword)).arg(kStoredPasswordBytes);
      break;
  }
  if (!refusal.isEmpty()) {
    ShowMessageBox(this, refusal, LangText(64), MB_ICONERROR);
    GetDlgItem(edit)->setFocus();
    return false;
  }
  if (!accounts_[i]) accounts_[i] = std::make_unique<AccountRecord>();
  AccountRecord& a = *accounts_[i];
  // Clearing the record also clears Option, which is then built from the checked rows alone: rows
  // 0 and 2 give 1 + 4 = 5.
  a = AccountRecord{};
  PutField(a.Name, 260, name);
  ShowKeptField(kNameEdit, a.Name, 260);
  PutField(a.Password, 260, GetDlgItemText(kPasswordEdit));
  PutField(a.Description, 260, GetDlgItemText(kDescriptionEdit));
  for (int r = 0; r < kRights && r < rights_->count(); ++r)
    if (rights_->item(r)->checkState() == Qt::Checked) a.Option |= 1u << r;
  return true;
}

// Only fills the fields. The caller has to set edited_ to the same position, or the next
// StoreFields would write these texts into another account.
void CTAVQELAccountDlg::ShowAccount(int i) {
  if (i < 0 || i >= kMaxAccounts || !accounts_[i]) return;
  const AccountRecord& a = *accounts_[i];
  SetDlgItemText(kNameEdit, FieldText(a.Name, 260));
  SetDlgItemText(kPasswordEdit, FieldText(a.Password, 260));
  SetDlgItemText(kDescriptionEdit, FieldText(a.Description, 260));
  for (int r = 0; r < kRights && r < rights_->count(); ++r)
    rights_->item(r)->setCheckState(a.Option & (1u << r) ? Qt::Checked : Qt::Unchecked);
}

// The disabled button is what keeps OnDelete from account 0, so this has to run whenever edited_
// moves to an account. Password and description stay editable for the administrator.
void CTAVQELAccountDlg::EnableForAccount(int i) {
  // The administrator keeps its name and rights and cannot be deleted.
  const bool admin = i == 0;
  rights_->setEnabled(!admin);
  if (auto* name = qobject_cast<QLineEdit*>(GetDlgItem(kNameEdit))) name->setReadOnly(admin);
  if (QWidget* del = GetDlgItem(kDeleteButton)) del->setEnabled(!admin);
}

// Moves the row without running OnSelect. It leaves quiet_ false, so calling it inside a longer
// quiet stretch would end that stretch early.
void CTAVQELAccountDlg::SelectRow(int row) {
  quiet_ = true;
  accountList_->setCurrentRow(row);
  quiet_ = false;
}

void CTAVQELAccountDlg::OnSelect() {
  const int sel = accountList_->currentRow();
  if (sel < 0) return;
  // The old account is stored before the new one is shown, because both use the same fields. On a
  // refusal the row goes back to the edited account, whose typed texts are still there to correct.
  if (edited_ >= 0 && !StoreFields(edited_)) {
    SelectRow(edited_);
    return;
  }
  ShowAccount(sel);
  edited_ = sel;
  EnableForAccount(sel);
}

// Appends an account at position count_. With three accounts the new one gets position 3 and the
// name "Account 3", and count_ becomes 4. A refused edit or a full table adds nothing.
void CTAVQELAccountDlg::OnAdd() {
  if (edited_ >= 0 && !StoreFields(edited_)) return;
  if (count_ >= kMaxAccounts) return;
  auto rec = std::make_unique<AccountRecord>();
  const QString name = QStringLiteral("Account %1").arg(count_);
  PutField(rec->Name, 260, name);
  accounts_[count_] = std::move(rec);
  accountList_->addItem(name);
  SetDlgItemText(kNameEdit, name);
  SetDlgItemText(kPasswordEdit, {});
  SetDlgItemText(kDescriptionEdit, {});
  for (int r = 0; r < rights_->count(); ++r) rights_->item(r)->setCheckState(Qt::Unchecked);
  // The fields were already filled above, so the row is moved quietly and edited_ is set by hand,
  // before count_ grows.
  SelectRow(accountList_->count() - 1);
  edited_ = count_;
  ++count_;
  EnableForAccount(edited_);
}

// Does not call StoreFields: what stands in the fields belongs to the account being deleted. The
// later records move down one place, so deleting position 1 of four copies 2 to 1 and 3 to 2, then
// frees 3.
void CTAVQELAccountDlg::OnDelete() {
  const int sel = accountList_->currentRow();
  if (sel < 0 || sel >= count_) return;
  for (int i = sel; i + 1 < count_; ++i) *accounts_[i] = *accounts_[i + 1];
  accounts_[count_ - 1].reset();
  // Taking the item changes the current row. OnSelect would then store the deleted account's
  // fields over the account that has just moved into its place.
  quiet_ = true;
  // takeItem hands the item over to the caller, so it has to be deleted here.
  delete accountList_->takeItem(sel);
  quiet_ = false;
  --count_;
  // Selects the account above, or the new first one when position 0 was deleted.
  const int before = std::max(sel - 1, 0);
  SelectRow(count_ > 0 ? before : -1);
  if (count_ > 0) {
    ShowAccount(before);
    edited_ = before;
    EnableForAccount(before);
  } else {
    edited_ = -1;
  }
}

// Changes only what is shown; the language is set in OnOK, and a cancelled preview is undone when
// OnOpen sets the texts again.
void CTAVQELAccountDlg::OnLanguagePreview() {
  auto* combo = qobject_cast<QComboBox*>(GetDlgItem(kLanguageCombo));
  const int language = combo->currentIndex();
  if (language < 0) return;
  SetTexts(language, true);
  // The rights rows in the new language, keeping their check states.
  std::array<bool, kRights> checks{};
  for (int r = 0; r < kRights && r < rights_->count(); ++r)
    checks[r] = rights_->item(r)->checkState() == Qt::Checked;
  for (int r = 0; r < kRights && r < rights_->count(); ++r) {
    rights_->item(r)->setText(LanguageText(language, 64 + r));
    rights_->item(r)->setCheckState(checks[r] ? Qt::Checked : Qt::Unchecked);
  }
  FillPopupModes(language);
}

void CTAVQELAccountDlg::OnOK() {
  // Nothing is stored while the edited account or a number is refused.
  if (edited_ >= 0 && !StoreFields(edited_)) return;
  uint64_t popupTime = 0, cycle = 0;
  // An empty seconds field is refused here, unlike an empty recycle size, which passes as 0 and is
  // raised below.
  if (!FieldNumber(GetDlgItemText(kPopupSeconds), &popupTime) || popupTime > kMaxPopupSeconds) {
    ShowMessageBox(this, LangText(kTextPopupRange).arg(kMaxPopupSeconds), LangText(64), MB_ICONERROR);
    GetDlgItem(kPopupSeconds)->setFocus();
    return;
  }
  const QString cycleText = GetDlgItemText(kCycleEdit);
  if (!cycleText.isEmpty() && (!FieldNumber(cycleText, &cycle) || cycle > kMaxCycleSize)) {
    ShowMessageBox(this, LangText(kTextCycleRange).arg(kMaxCycleSize), LangText(64), MB_ICONERROR);
    GetDlgItem(kCycleEdit)->setFocus();
    return;
  }
  // An empty or smaller size is raised to the least the recycling keeps, and said so.
  if (cycle < kLeastCycleSize) {
    cycle = kLeastCycleSize;
    // The field is updated before the message, so the user sees the size that will be stored: an
    // entry of 2 becomes 3.
    SetDlgItemText(kCycleEdit, QString::number(cycle));
    ShowMessageBox(this, LangText(kTextCycleRaised), LangText(64), MB_ICONINFORMATION);
  }
  CTAVQELSetting* s = Store();
  // Stands before the first store write; its result is read after the last one.
  WriteCheck written;
  auto* language = qobject_cast<QComboBox*>(GetDlgItem(kLanguageCombo));
  auto* popupMode = qobject_cast<QComboBox*>(GetDlgItem(kPopupModeCombo));
  if (s && language->currentIndex() >= 0) s->SetLanguage(language->currentIndex());
  StoreSetInt(SETTING_POPUP_MODE, popupMode->currentIndex());
  // Goes over all positions, not just count_, so that accounts deleted or moved down in the copies
  // do not remain in the store at their old positions.
  for (int i = 0; i < kMaxAccounts; ++i) {
    if (i < count_) StoreSet(SETTING_ACCOUNT, 0, i, accounts_[i].get());
    else StoreDo(SETTING_ACCOUNT_DELETE, 0, i);
  }
  const bool loginOn = Checked(GetDlgItem(kLoginCheck));
  // Must come from the same copies and login switch that are stored here, since OnOpen lists the
  // accounts only when the stored check matches them.
  const uint32_t check = CheckOfCopies(loginOn);
  StoreSetInt(SETTING_LOGIN_ENABLE, loginOn ? 1 : 0);
  StoreSetInt(SETTING_ACCOUNT_CHECK, static_cast<int>(check));
  StoreSetInt(SETTING_ACCOUNT_COUNT, count_);
  StoreSetInt(SETTING_MOTION_POPUP, Checked(GetDlgItem(kMotionCheck)) ? 1 : 0);
  StoreSetInt(SETTING_SENSOR_POPUP, Checked(GetDlgItem(kSensorCheck)) ? 1 : 0);
  // The limit tested above is the largest int, so the cast keeps the value; the recycle size
  // likewise fits its 32 bits.
  StoreSetInt(SETTING_SENSOR_POPUP_TIME, static_cast<int>(popupTime));
  StoreSetInt(SETTING_BUZZER_ALARM, Checked(GetDlgItem(kBuzzerCheck)) ? 1 : 0);
  if (s) {
    s->SetRunAtBoot(Checked(GetDlgItem(kBootCheck)));
    s->SetAutoUpgrade(Checked(GetDlgItem(kUpgradeCheck)));
    s->SetRecCycleSize(static_cast<uint32_t>(cycle));
  }
  // Settings that were not stored are said, and the dialog stays with them.
  if (!written.ok()) {
    ShowMessageBox(this, LangText(9796).arg(QString::fromStdString(written.fault().path),
                                            QString::fromStdString(written.fault().reason)),
                   LangText(64), MB_ICONERROR);
    // The copies and fields are still in place, so pressing OK again writes the whole set once
    // more.
    return;
  }
  EndDialog(IDOK);
}

}  // namespace orva
