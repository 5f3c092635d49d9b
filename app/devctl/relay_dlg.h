// The relay dialog: two connected DVRs, four outputs each; a button shows the
// output's state as the DVR last reported it, a click asks the DVR to switch it.
// Each list item carries its DVR slot; the lists hold the occupied slots in slot order.
#pragma once

#include <QString>
#include <vector>

#include "config/dialogs/qel_dialog.h"

class QComboBox;

namespace orva {

class CTAVQELRelayCtrlDlg : public CQelDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 360;
  static constexpr int kFirstList = 1100, kSecondList = 1178, kFirstButton = 1320;

  // receiver: the main window (the parent when null).
  explicit CTAVQELRelayCtrlDlg(QWidget* parent = nullptr, QObject* receiver = nullptr);

  struct DvrName {
    int slot;
    QString name;
  };
  // The DVRs the lists start with at the next opening.
  void SetDvrNames(std::vector<DvrName> names) { names_ = std::move(names); }

  // GUI thread, while the buttons exist.
  void AddDvrName(int slot, const QString& name);
  void ShowRelayState(int slot, uint8_t states);
  void RemoveAllDvrs();
  // The slot's DVR leaves both lists; a list that showed it shows none, its
  // outputs unlit.
  void RemoveDvr(int slot);
  bool ButtonsCreated() const { return buttonsCreated_; }

  QComboBox* List(int which) const;
  // The slot of a list's current item; -1 when nothing is selected.
  int SelectedSlot(int which) const;
  MFCBmpButtonEx* OutputButton(int k) const;

 protected:
  void BuildControls() override;
  void OnOpen() override;
  void OnClosed() override;

 private:
  void OnOutput(int k);
  QObject* Receiver() const;

  QObject* receiver_;
  std::vector<DvrName> names_;
  bool buttonsCreated_ = false;
};

}  // namespace orva
