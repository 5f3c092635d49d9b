/*
 * Lets two lists each pick a DVR and switches its four outputs through buttons, 0 to 3 for the
 * first list and 4 to 7 for the second. OnOpen fills the lists from names_ and creates the
 * buttons; OnClosed deletes them. A click only posts a request, and the lights change when
 * ShowRelayState brings the DVR's report. buttonsCreated_ guards the calls that touch buttons.
 */
#include "app/devctl/relay_dlg.h"

#include <QComboBox>

#include "app/devctl/device_messages.h"

namespace orva {

CTAVQELRelayCtrlDlg::CTAVQELRelayCtrlDlg(QWidget* parent, QObject* receiver)
    : CQelDialog(parent), receiver_(receiver) {
  SetReopens(true);
  resize(340, 92);
}

QObject* CTAVQELRelayCtrlDlg::Receiver() const {
  if (receiver_) return receiver_;
  return parentWidget() ? static_cast<QObject*>(parentWidget()) : GetAppMainWindow();
}

void CTAVQELRelayCtrlDlg::BuildControls() {
  AddCombo(kFirstList, QRect(12, 16, 150, 24));
  AddCombo(kSecondList, QRect(12, 54, 150, 24));
  for (int k = 0; k < 8; ++k)
    OnCommand(kFirstButton + k, [this, k](uint32_t) { OnOutput(k); });
}

QComboBox* CTAVQELRelayCtrlDlg::List(int which) const {
  return qobject_cast<QComboBox*>(GetDlgItem(which == 0 ? kFirstList : kSecondList));
}

int CTAVQELRelayCtrlDlg::SelectedSlot(int which) const {
  QComboBox* list = List(which);
  // Checked first because the empty data of a list without selection would convert to 0 and pass
  // for slot 0.
  if (!list || list->currentIndex() < 0) return -1;
  return list->currentData().toInt();
}

MFCBmpButtonEx* CTAVQELRelayCtrlDlg::OutputButton(int k) const {
  return qobject_cast<MFCBmpButtonEx*>(GetDlgItem(kFirstButton + k));
}

void CTAVQELRelayCtrlDlg::OnOpen() {
  setWindowTitle(LangText(128));
  for (int which : {0, 1}) {
    QComboBox* list = List(which);
    list->clear();
    for (const DvrName& n : names_) list->addItem(n.name, n.slot);
    // Filling an empty QComboBox selects its first item; this takes that back.
    list->setCurrentIndex(-1);
  }
  // Two rows of four beside the first list.
  const QRect first = List(0)->geometry();
  const int L = first.x() + first.width(), T = first.y();
  for (int k = 0; k < 8; ++k) {
    // With the first list at (12, 16) and 150 wide, buttons 0 to 3 start at x 172 in steps of 34
    // at y 11, and 4 to 7 at the same x at y 49.
    const QPoint at = k < 4 ? QPoint(L + 34 * k + 10, T - 5) : QPoint(L + 34 * k - 126, T + 33);
    MFCBmpButtonEx* b = AddBitmapButton(kFirstButton + k, at, 361, 362, 0, 0);
    b->notifyMessage = WM_BUTTON_NOTIFY;  // ignored here
    // A click does not change the picture: only the reported state does.
    b->DisablePressedLook();
    b->show();
  }
  buttonsCreated_ = true;
}

void CTAVQELRelayCtrlDlg::OnClosed() {
  buttonsCreated_ = false;
  DeleteBitmapButtons();
}

// Changes only lists that exist; names_ is left alone, so the next opening starts from
// SetDvrNames.
void CTAVQELRelayCtrlDlg::AddDvrName(int slot, const QString& name) {
  for (int which : {0, 1}) {
    QComboBox* list = List(which);
    if (!list) continue;
    int at = 0;
    while (at < list->count() && list->itemData(at).toInt() < slot) ++at;
    if (at < list->count() && list->itemData(at).toInt() == slot) {
      list->setItemText(at, name);  // the same slot logged in again
    } else {
      const int current = list->currentIndex();
      list->insertItem(at, name, slot);
      // Inserting moves no selection to another DVR.
      if (current < 0) list->setCurrentIndex(-1);
    }
  }
}

void CTAVQELRelayCtrlDlg::RemoveAllDvrs() {
  for (int which : {0, 1})
    if (QComboBox* list = List(which)) list->clear();
}

void CTAVQELRelayCtrlDlg::RemoveDvr(int slot) {
  // The lists of the next opening lose it too.
  std::erase_if(names_, [slot](const DvrName& n) { return n.slot == slot; });
  for (int which : {0, 1}) {
    QComboBox* list = List(which);
    if (!list) continue;
    const int at = list->findData(slot);
    if (at < 0) continue;
    // Asked before the removal, which can move the current index to another DVR.
    const bool shown = list->currentIndex() == at;
    list->removeItem(at);
    if (!shown) continue;
    list->setCurrentIndex(-1);
    for (int r = 0; r < 4 && buttonsCreated_; ++r) {
      if (MFCBmpButtonEx* b = OutputButton(which * 4 + r)) {
        b->SetLatched(false);
        b->repaint();
      }
    }
  }
}

void CTAVQELRelayCtrlDlg::ShowRelayState(int slot, uint8_t states) {
  if (!buttonsCreated_) return;
  for (int which : {0, 1}) {
    // Both lists may show the same DVR, so the loop goes on after a match. States 0x05 lights
    // outputs 0 and 2 of the row.
    if (SelectedSlot(which) != slot) continue;
    for (int r = 0; r < 4; ++r) {
      MFCBmpButtonEx* b = OutputButton(which * 4 + r);
      if (!b) continue;
      b->SetLatched((states >> r) & 1u);
      b->repaint();
    }
  }
}

void CTAVQELRelayCtrlDlg::OnOutput(int k) {
  const int slot = SelectedSlot(k / 4);
  if (slot < 0) return;
  // Button 6 belongs to the second list and asks for its output 2.
  PostMessage(Receiver(), WM_RELAY_COMMAND, static_cast<WPARAM>(slot), k % 4);
}

}  // namespace orva
