// The accounts and options dialog: local accounts with their rights, the language and the
// alarm, start and recording options. Works on copies; OK writes everything back.
#pragma once

#include <array>
#include <memory>

#include "config/dialogs/qel_dialog.h"
#include "config/tavqel_setting.h"

class QListWidget;

namespace orva {

class CTAVQELAccountDlg : public CQelDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 131;
  static constexpr int kMaxAccounts = 32;
  static constexpr int kAccountList = 1092, kNameLabel = 1093, kPasswordLabel = 1094,
                       kDescriptionLabel = 1095, kNameEdit = 1096, kPasswordEdit = 1097,
                       kDescriptionEdit = 1098, kLanguageLabel = 1099, kLanguageCombo = 1100,
                       kLoginCheck = 1101, kRightsList = 1104, kRightsLabel = 1109,
                       kUserGroup = 1110, kSensorCheck = 1111, kPopupSeconds = 1112,
                       kBootCheck = 1113, kMotionCheck = 1117, kSecondsLabel = 1118,
                       kBuzzerCheck = 1125, kPopupModeCombo = 1178, kCycleEdit = 1179,
                       kUpgradeCheck = 1183, kCheckNow = 1063, kCycleLabel = 1184,
                       kPopupModeLabel = 1185, kAddButton = 1310, kDeleteButton = 1311;

  explicit CTAVQELAccountDlg(QWidget* parent = nullptr);
  ~CTAVQELAccountDlg() override;

  int AccountCount() const { return count_; }
  int EditedAccount() const { return edited_; }
  const AccountRecord* Account(int i) const {
    return i >= 0 && i < kMaxAccounts ? accounts_[i].get() : nullptr;
  }

 protected:
  void BuildControls() override;
  void OnOpen() override;
  void OnClosed() override;
  void OnOK() override;

 private:
  void SetTexts(int language, bool preview);
  void FillRights(int language);
  void FillPopupModes(int language);
  // False, with a box and nothing stored, when the name or password is longer
  // than the login takes or the password's stored form longer than the store keeps.
  bool StoreFields(int i);
  void ShowAccount(int i);
  void EnableForAccount(int i);
  void SelectRow(int row);
  void OnSelect();
  void OnAdd();
  void OnDelete();
  void OnLanguagePreview();
  uint32_t CheckOfCopies(bool loginOn) const;

  QListWidget* accountList_ = nullptr;
  QListWidget* rights_ = nullptr;
  std::array<std::unique_ptr<AccountRecord>, kMaxAccounts> accounts_;
  int count_ = 0;
  int edited_ = -1;
  bool quiet_ = false;
};

}  // namespace orva
