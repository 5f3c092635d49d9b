/*
 * Takes a user name and password from two edits and hands them over through fixed UTF-16 buffers
 * that outlive the closing. Each opening empties buffers and edits and sets the edits' length from
 * the stored accounts; only OK fills the buffers again, so a cancelled login leaves them empty.
 * Password copies are overwritten with zeros once they have served.
 */
#include "config/dialogs/login_dlg.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <cstring>
#include <vector>

#include "config/accounts.h"
#include "config/dialogs/store_access.h"

namespace orva {

namespace {
// Copies at most capacity - 1 units, whole characters only, and terminates.
void CopyField(const QString& text, char16_t* out, int capacity) {
  int n = std::min<int>(text.size(), capacity - 1);
  // A cut between the halves of a surrogate pair drops the pair whole: 300 units into 260 give n =
  // 259, and 258 if unit 258 is a high surrogate.
  if (n > 0 && n < text.size() && text.at(n - 1).isHighSurrogate()) --n;
  std::memcpy(out, text.utf16(), n * sizeof(char16_t));
  std::fill(out + n, out + capacity, u'\0');
}
// The volatile writes keep the compiler from dropping the clearing of memory that is about to be
// freed.
void Wipe(char16_t* p, int n) {
  volatile char16_t* v = p;
  for (int i = 0; i < n; ++i) v[i] = 0;
}

// The login takes every stored name and password whole, also one stored
// before accounts were held to kLoginTextChars.
int StoredLoginLimit() {
  const int count = std::clamp(StoreGetInt(SETTING_ACCOUNT_COUNT), 0, kMaxAccounts);
  // The records start zeroed, so one the store does not fill counts as empty text.
  std::vector<AccountRecord> records(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) StoreGet(SETTING_ACCOUNT, 0, i, &records[i]);
  const int limit = LoginTextLimit(records.data(), records.size());
  for (AccountRecord& r : records) Wipe(r.Password, 260);
  // One unit of the 260 stays free for the terminating zero.
  return std::min(limit, CTAVQELLoginDlg::kFieldUnits - 1);
}
}  // namespace

CTAVQELLoginDlg::CTAVQELLoginDlg(QWidget* parent) : CQelDialog(parent) {
  resize(300, 132);
  // Without this OnOpen would run only once, and a second login would start with the previous
  // texts.
  SetReopens(true);
}

CTAVQELLoginDlg::~CTAVQELLoginDlg() { Wipe(password_, kFieldUnits); }

void CTAVQELLoginDlg::BuildControls() {
  AddLabel(kNameLabelId, QRect(16, 18, 96, 24));
  AddLabel(kPasswordLabelId, QRect(16, 52, 96, 24));
  AddEdit(kNameId, QRect(116, 18, 168, 24));
  AddEdit(kPasswordId, QRect(116, 52, 168, 24))->setEchoMode(QLineEdit::Password);
  AddButton(IDOK, QRect(108, 92, 84, 28))->setDefault(true);
  AddButton(IDCANCEL, QRect(200, 92, 84, 28));
}

void CTAVQELLoginDlg::OnOpen() {
  setWindowTitle(LangText(78));
  SetDlgItemText(kNameLabelId, LangText(79));
  SetDlgItemText(kPasswordLabelId, LangText(80));
  SetDlgItemText(IDOK, LangText(23));
  SetDlgItemText(IDCANCEL, LangText(24));
  const int limit = StoredLoginLimit();
  for (int id : {kNameId, kPasswordId}) {
    auto* field = qobject_cast<QLineEdit*>(GetDlgItem(id));
    field->setMaxLength(limit);
    field->clear();
  }
  std::fill(std::begin(name_), std::end(name_), u'\0');
  Wipe(password_, kFieldUnits);
}

void CTAVQELLoginDlg::OnOK() {
  CopyField(GetDlgItemText(kNameId), name_, kFieldUnits);
  CopyField(GetDlgItemText(kPasswordId), password_, kFieldUnits);
  // The edit lives on while the dialog is hidden, so its text goes as soon as the buffer has it.
  SetDlgItemText(kPasswordId, QString());
  EndDialog(IDOK);
}

}  // namespace orva
