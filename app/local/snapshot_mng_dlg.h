// The snapshot manager: lists the snapshot sets, shows a set's pictures as a
// grid or one at a time, deletes a set and saves the shown picture.
#pragma once

#include <QImage>
#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "config/dialogs/qel_dialog.h"

class QListWidget;

namespace orva {

class CLayerDrawDib;
class CTAVPicChannel;
class CPreviewStatic;

// "20140109-081530" as "2014/01/09-08:15:30" (names too short stay as they are).
QString SnapshotSetText(const std::string& folderName);
// The snapshot sets' folder: AppDataFolder() + "/Snapshot".
std::string SnapshotFolder();

class CTAVQELSnapshotMngDlg : public CQelDialog {
  Q_OBJECT

 public:
  static constexpr int IDD = 263;
  static constexpr int kSetList = 1087, kPictureList = 1088, kPreview = 1089, kSaveButton = 1063,
                       kDeleteButton = 1305;
  static constexpr int kMaxPictures = 64;

  explicit CTAVQELSnapshotMngDlg(QWidget* parent = nullptr);
  ~CTAVQELSnapshotMngDlg() override;

  QListWidget* SetList() const { return setList_; }
  QListWidget* PictureList() const { return pictureList_; }
  CTAVPicChannel* Grid() const { return grid_.get(); }
  int Divide() const { return divide_; }
  // The folder each set item stands for.
  const std::vector<std::string>& SetFolders() const { return sets_; }

  void LoadSet(int index);
  void ShowPicture(int item);
  void DeleteChosenSet();
  // Writes what the preview shows: BMP for a ".bmp" name, PNG otherwise.
  bool SaveShownPicture(const QString& path);

 protected:
  void BuildControls() override;
  void OnOpen() override;
  void OnClosed() override;
  void paintEvent(QPaintEvent* e) override;

 private:
  void OnSave();
  void LayoutPreview();
  void Present();

  QListWidget* setList_ = nullptr;
  QListWidget* pictureList_ = nullptr;
  CPreviewStatic* preview_ = nullptr;
  std::unique_ptr<CLayerDrawDib> surface_;
  std::unique_ptr<CFocusManager> previewFocus_;
  std::unique_ptr<CTAVPicChannel> grid_;
  std::vector<std::string> sets_;
  int divide_ = 0;
  bool firstPaint_ = true;
  bool quiet_ = false;
};

}  // namespace orva
