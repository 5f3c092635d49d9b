/*
 * Routes a dialog's commands, notifications and messages to handlers held in maps. OnMessage
 * unpacks WM_COMMAND for DispatchCommand, which reject() calls directly, so Esc and a Cancel
 * button end in the same place. A handler registered for an id takes the place of OnOK or
 * OnCancel. Initialisation runs once, at the first show or earlier on request.
 */
#include "platform/qt/dialog_base.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTextEdit>

#include "platform/qt/focus_return.h"

namespace orva {

CDialogBase::CDialogBase(QWidget* parent) : MessageWindow<QDialog>(parent) { InstallFocusReturn(); }

void CDialogBase::BindControl(int id, QWidget* control) {
  // Null unbinds the id.
  if (!control) {
    controls_.erase(id);
    return;
  }
  controls_[id] = control;
  control->setProperty("orvaCtrlId", id);
  if (auto* button = qobject_cast<QAbstractButton*>(control)) {
    QPointer<QWidget> guard(control);
    connect(button, &QAbstractButton::clicked, this, [this, id, guard] {
      // Only the control now bound to the id reports it.
      if (guard && GetDlgItem(id) == guard) SendMessage(this, WM_COMMAND, MakeWParam(id, BN_CLICKED), 0);
    });
  }
}

QWidget* CDialogBase::GetDlgItem(int id) const {
  auto it = controls_.find(id);
  // The QPointer clears itself when its widget is destroyed, so a dead control reads as null, like
  // an unbound id.
  return it == controls_.end() ? nullptr : it->second.data();
}

int CDialogBase::GetDlgCtrlID(const QWidget* control) const {
  // The map is ordered, so a control bound to two ids reports the lower one.
  for (const auto& [id, w] : controls_)
    if (w && w == control) return id;
  return 0;
}

void CDialogBase::OnCommand(int id, CommandHandler handler) { commands_[id] = std::move(handler); }
void CDialogBase::OnMessageId(uint32_t msg, MessageHandler handler) { messages_[msg] = std::move(handler); }
void CDialogBase::OnNotify(int id, int code, NotifyHandler handler) {
  notifies_[{id, code}] = std::move(handler);
}

bool CDialogBase::ClickControl(int id) {
  auto* button = qobject_cast<QAbstractButton*>(GetDlgItem(id));
  if (!button || !button->isEnabled()) return false;
  button->click();
  return true;
}

void CDialogBase::SetDlgItemText(int id, const QString& text) {
  // An unbound id gives null, which fails every cast below, and nothing is set.
  QWidget* w = GetDlgItem(id);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(text);
  else if (auto* l = qobject_cast<QLabel*>(w)) l->setText(text);
  else if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(text);
  else if (auto* t = qobject_cast<QTextEdit*>(w)) t->setPlainText(text);
  else if (w) w->setWindowTitle(text);
}

QString CDialogBase::GetDlgItemText(int id) const {
  QWidget* w = GetDlgItem(id);
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text();
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text();
  if (auto* t = qobject_cast<QTextEdit*>(w)) return t->toPlainText();
  return w ? w->windowTitle() : QString();
}

void CDialogBase::EndDialog(int result) { done(result); }

void CDialogBase::EnsureInitialized() {
  if (initialized_) return;
  // Set before the call, so that an OnInitDialog that shows the dialog does not start itself
  // again.
  initialized_ = true;
  OnInitDialog();
}

void CDialogBase::showEvent(QShowEvent* e) {
  // Read before EnsureInitialized sets the flag.
  const bool first = !initialized_;
  EnsureInitialized();
  if (first) {
    // Qt shows a widget's children before its show event: controls that the
    // initialisation made here come up with the dialog unless they were hidden.
    for (QWidget* w : findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (!w->isWindow() && !w->testAttribute(Qt::WA_WState_ExplicitShowHide)) w->show();
  }
  MessageWindow<QDialog>::showEvent(e);
}

// QDialog::reject is not called: the dialog stays open unless the Cancel handler or OnCancel ends
// it.
void CDialogBase::reject() { DispatchCommand(IDCANCEL, BN_CLICKED); }

void CDialogBase::DispatchCommand(int id, uint32_t code) {
  auto it = commands_.find(id);
  // The handler gets every notification code of its id, while the defaults below answer only
  // BN_CLICKED.
  if (it != commands_.end()) {
    it->second(code);
    return;
  }
  if (code == BN_CLICKED && id == IDOK) OnOK();
  else if (code == BN_CLICKED && id == IDCANCEL) OnCancel();
}

LRESULT CDialogBase::OnMessage(uint32_t msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_COMMAND) {
    // The low word holds the id and the high word the code, as MakeWParam packed them in
    // BindControl. This branch returns before messages_ is searched, so a handler set there for
    // WM_COMMAND is not reached.
    DispatchCommand(static_cast<int>(LowWord(wParam)), HighWord(wParam));
    return 0;
  }
  if (msg == WM_NOTIFY && lParam) {
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    auto it = notifies_.find({static_cast<int>(hdr->idFrom), hdr->code});
    // A notification without a handler answers 0.
    return it == notifies_.end() ? 0 : it->second(hdr);
  }
  auto it = messages_.find(msg);
  return it == messages_.end() ? 0 : it->second(wParam, lParam);
}

}  // namespace orva
