// The groups dialog with its camera selection: named sets of cameras from the DVR list,
// the start-up group, import and export. Works on copies; OK writes all groups back.
#pragma once

#include <QImage>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "config/dialogs/qel_dialog.h"

class QListWidget;
class QLabel;
class QTreeWidgetItem;

namespace orva {

class CLayerDrawDib;
class CTAVPicChannel;
class CMfcMutiTreeCtrl;

constexpr int kMaxDvrNumbers = 512;

struct GroupRecord {
  char16_t Name[128] = {};
  char16_t DvrList[130] = {};
  uint32_t ChannelMask[kMaxDvrNumbers] = {};
};

using ChannelMasks = std::array<uint32_t, kMaxDvrNumbers>;

class CTAVQELSelectCamera : public CQelDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 235;
  static constexpr int kTree = 1058, kCounterLabel = 1061, kCounter = 1062;
  static constexpr int kMaxCameras = 64;

  using ResultCallback = void (*)(void* context, const uint32_t* masks);

  explicit CTAVQELSelectCamera(QWidget* parent = nullptr);

  void SetCallback(ResultCallback fn, void* context) {
    callback_ = fn;
    context_ = context;
  }
  // Masks by DVR position, shown when the selection opens.
  void SetMasks(const uint32_t* masks);
  int CheckedCount() const { return checked_; }
  CMfcMutiTreeCtrl* Tree() const { return tree_; }

 protected:
  void BuildControls() override;
  void OnOpen() override;
  void OnOK() override;

 private:
  LRESULT OnTreeClick(QTreeWidgetItem* item);
  void ShowCount();

  CMfcMutiTreeCtrl* tree_ = nullptr;
  ChannelMasks masks_{};
  ResultCallback callback_ = nullptr;
  void* context_ = nullptr;
  int checked_ = 0;
};

// The preview area: shows the picture the group dialog's surface renders into it.
class CPreviewStatic : public QWidget {
 public:
  explicit CPreviewStatic(QWidget* parent) : QWidget(parent) {}
  QImage picture;
  std::function<void()> beforePaint;

 protected:
  void paintEvent(QPaintEvent*) override;
};

class CTAVQELGroupDlg : public CQelDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 196;
  static constexpr int kMaxGroups = 64;
  static constexpr int kGroupList = 1047, kCameraList = 1049, kPreview = 1051,
                       kDeleteButton = 1053, kSelectButton = 1055, kNameLabel = 1056,
                       kNameEdit = 1057, kStartLabel = 1060, kImportButton = 1063,
                       kAddButton = 1100, kStartCombo = 1115, kExportButton = 1001,
                       kLinkButton = 1205;

  explicit CTAVQELGroupDlg(QWidget* parent = nullptr);
  ~CTAVQELGroupDlg() override;

  CTAVQELSelectCamera* CameraSelection() { return selection_.get(); }
  int GroupCount() const { return count_; }
  int SelectedGroup() const { return selected_; }
  const GroupRecord* Group(int i) const {
    return i >= 0 && i < kMaxGroups ? groups_[i].get() : nullptr;
  }
  CTAVPicChannel* Preview() const { return pics_.get(); }
  CPreviewStatic* PreviewStatic() const { return preview_; }

  // The group's DVR text for masks by DVR position: two digits per DVR number; numbers
  // of 100 and more cannot be written and are left out; with more than 64 DVRs only
  // those with chosen cameras are listed.
  static QString DvrListFor(const uint32_t* masksByPosition, const std::vector<int>& numbers,
                            GroupRecord* record);

 protected:
  void BuildControls() override;
  void OnOpen() override;
  void OnClosed() override;
  void OnOK() override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void LayoutPreview();
  void Present();
  void ShowGroup(int g);
  void SelectRow(int row);
  void OnSelect();
  void OnAdd();
  void OnDelete();
  void OnSelectCameras();
  void OnImport();
  void OnExport();
  void OnCreateLink();
  void FreePreview();
  static void OnCamerasChosen(void* context, const uint32_t* masks);

  QListWidget* groupList_ = nullptr;
  QListWidget* cameraList_ = nullptr;
  CPreviewStatic* preview_ = nullptr;
  std::unique_ptr<CTAVQELSelectCamera> selection_;
  std::unique_ptr<CLayerDrawDib> surface_;
  std::unique_ptr<CFocusManager> previewFocus_;
  std::unique_ptr<CTAVPicChannel> pics_;
  std::array<std::unique_ptr<GroupRecord>, kMaxGroups> groups_;
  int count_ = 0;
  int selected_ = -1;
  bool firstPaint_ = true;
  bool quiet_ = false;
};

}  // namespace orva
