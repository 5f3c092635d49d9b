// The DVR list dialog and its camera-name dialog. Every change goes to the store at
// once; Cancel puts back the list file, the stored passwords and the camera names as
// they were at opening.
#pragma once

#include <QString>
#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "config/dialogs/qel_dialog.h"
#include "config/tavqel_setting.h"
#include "platform/atomic_file.h"

class QListWidget;

namespace orva {

class CTavDVRHi35xx;
class CTAVQELDVRSettingDlg;

// The 16 names of one DVR's cameras, camera 1 first.
struct CameraNameBlock {
  static constexpr int kCameras = 16;
  static constexpr int kUnits = 260;
  char16_t names[kCameras][kUnits] = {};
};

class CTAVQELCamNameSetDlg : public CQelDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 359;
  static constexpr int kFirstEdit = 1160;  // to 1175
  static constexpr int kFetchButton = 1063;

  explicit CTAVQELCamNameSetDlg(CTAVQELDVRSettingDlg* owner);

  // The block shown when the dialog opens (copied), and written back at OK.
  void SetBlock(CameraNameBlock* block) { caller_ = block; }
  // GUI thread: names fetched from a DVR go into the fields while the dialog is open.
  void SetFetchedNames(const std::vector<QString>& names);
  bool IsOpen() const { return open_; }

 protected:
  void BuildControls() override;
  void OnOpen() override;
  void OnClosed() override;
  void OnOK() override;

 private:
  CTAVQELDVRSettingDlg* owner_;
  CameraNameBlock block_;
  CameraNameBlock* caller_ = nullptr;
  bool open_ = false;
};

class CTAVQELDVRSettingDlg : public CQelDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 129;
  static constexpr int kMaxDvrs = 512;
  static constexpr int kDvrList = 1018, kNameEdit = 1024, kAddressEdit = 1025, kPortEdit = 1026,
                       kUserEdit = 1027, kPasswordEdit = 1028, kAddButton = 1029,
                       kDeleteButton = 1030, kChannelCombo = 1059, kChannelLabel = 1060,
                       kCameraNames = 1063, kGroupBox = 1073, kHighQuality = 1116,
                       kLowBandwidth = 1189, kImportButton = 1001, kExportButton = 1187;
  static constexpr int kFirstLabel = 1019;  // to 1023

  explicit CTAVQELDVRSettingDlg(QWidget* parent = nullptr);
  ~CTAVQELDVRSettingDlg() override;

  CTAVQELCamNameSetDlg* CameraDialog() { return cameras_.get(); }
  int DvrCount() const { return count_; }
  int EditedDvr() const { return edited_; }
  const DvrEntry* Dvr(int p) const { return p >= 0 && p < kMaxDvrs ? copies_[p].get() : nullptr; }
  const CameraNameBlock* Names(int p) const {
    return p >= 0 && p < kMaxDvrs ? blocks_[p].get() : nullptr;
  }
  // The session of the last camera-name fetch, or null.
  CTavDVRHi35xx* FetchSession() { return session_.get(); }

  // The 16 titles of settings parameter 2702 (91 bytes each, UTF-8, ended by a zero byte
  // or by the end of their 91 bytes).
  static std::vector<QString> TitlesFromParameter(const uint8_t* bytes, size_t size);

 protected:
  void BuildControls() override;
  void OnOpen() override;
  void OnClosed() override;
  void OnOK() override;
  void OnCancel() override;

 private:
  // Writes the edited DVR to the store; false, with a box and nothing stored,
  // when its port is not a number from 1 to 65535.
  bool StoreEdited();
  // True when the writes the check watched all reached their files; otherwise
  // the box names the file and the reason.
  bool Told(const WriteCheck& written);
  void ShowDvr(int p);
  void ClearFields();
  void EnableFields(bool on);
  void SelectRow(int row);
  void OnSelect();
  void OnAdd();
  void OnDelete();
  void OnCameraNames();
  void OnFetch();
  void OnExport();
  void OnImport();
  // Adds the record in a new section of the store; the copy keeps its own name.
  int AddToStore(const DvrEntry& entry);
  void FreeAll();
  void ReadCameraNames(int p, CameraNameBlock* block);
  void RemoveDeletedFromGroups();
  static void OnSessionEvent(int deviceId, void* context, int kind, const void* data,
                             int32_t length, int32_t value);

  QListWidget* list_ = nullptr;
  std::unique_ptr<CTAVQELCamNameSetDlg> cameras_;
  std::array<std::unique_ptr<DvrEntry>, kMaxDvrs> copies_;
  std::array<std::unique_ptr<CameraNameBlock>, kMaxDvrs> blocks_;
  int count_ = 0;
  int edited_ = -1;
  bool quiet_ = false;
  void DropSession();
  std::unique_ptr<CTavDVRHi35xx> session_;
  std::atomic<CTavDVRHi35xx*> fetching_{nullptr};
  std::u16string listPath_;
  std::u16string backupPath_;
  bool listExisted_ = false;
  // The DVRs listed at opening (by position, with their stored password), the numbers
  // added and removed since.
  std::vector<DvrEntry> openingEntries_;
  std::set<int> openingNumbers_;
  std::vector<int> openingNumberAt_;
  std::set<int> addedNumbers_;
  std::set<int> removedNumbers_;
};

}  // namespace orva
