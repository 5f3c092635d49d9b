// The login dialog: a user name and a password, read by the caller after it closes.
#pragma once

#include "config/dialogs/qel_dialog.h"

namespace orva {

class CTAVQELLoginDlg : public CQelDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 291;
  static constexpr int kNameLabelId = 1105, kPasswordLabelId = 1106;
  static constexpr int kNameId = 1107, kPasswordId = 1108;
  // 127 characters, or as many as the longest stored name or password.
  static constexpr int kFieldUnits = 260;

  explicit CTAVQELLoginDlg(QWidget* parent = nullptr);
  ~CTAVQELLoginDlg() override;

  // The entered texts, zero-terminated; empty unless the dialog closed with OK.
  const char16_t* UserName() const { return name_; }
  const char16_t* Password() const { return password_; }

 protected:
  void BuildControls() override;
  void OnOpen() override;
  void OnOK() override;

 private:
  char16_t name_[kFieldUnits] = {};
  char16_t password_[kFieldUnits] = {};
};

}  // namespace orva
