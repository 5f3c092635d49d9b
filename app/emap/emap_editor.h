// The e-map editor: a map picture on which DVR and camera marks are dropped,
// moved, described and saved as a map; the map list, the default map.
#pragma once

#include <QImage>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/emap/emap_file.h"
#include "app/emap/emap_picture.h"
#include "controls/static_drag_drop.h"
#include "platform/qt/dialog_base.h"

class QComboBox;
class QTabWidget;

namespace orva {

class CXListCtrl;
class CMfcListBox;
class EMapWebServer;
struct MapFileContents;

constexpr uint32_t WM_EMAP_ROW_DBLCLK = WM_USER + 19;
constexpr uint32_t WM_EMAP_LIST_RCLICK = WM_USER + 22;
constexpr int IDM_EMAP_SET_DEFAULT = 32795;
constexpr int IDM_EMAP_DELETE = 32793;
// The property dialog's Delete button; Esc and the close box give IDCANCEL.
constexpr int IDC_EMAP_MARK_DELETE = 1000;
// Sets the online map's cross-hair: its next click places a mark.
constexpr int IDC_EMAP_WEB_ADD_MARK = 1403;

QImage EMapSkinPicture(int id);

// Where an icon of the extent starts along a side of the limit: at `at`, held
// inside so the whole icon shows.
int MarkIconEdge(int at, int extent, int limit);

// The map picture; marks are icon windows on it.
class CTavQelEmapFrame : public CStaticDragDrop {
  Q_OBJECT

 public:
  explicit CTavQelEmapFrame(QWidget* parent = nullptr);
  ~CTavQelEmapFrame() override;
  CStaticDragDrop* AddMarkIcon(const QImage& bitmap, int id, int x, int y);
  void ClearIcons();
  void HideIconById(int id);
  const std::vector<CStaticDragDrop*>& Icons() const { return icons_; }
  CFocusManager* FocusManager() { return &focus_; }

 protected:
  LRESULT OnMessage(uint32_t msg, WPARAM wParam, LPARAM lParam) override;
  LRESULT OnDropTargetDropEx(const COleDataObject& data, const DropTargetInfo& info) override;

 private:
  CStaticDragDrop* MakeIcon(const QImage& bitmap, int x, int y);
  std::vector<CStaticDragDrop*> icons_;
  CFocusManager focus_;
};

class CTavQelEmapMarkInfo : public CDialogBase {
  Q_OBJECT

 public:
  explicit CTavQelEmapMarkInfo(QWidget* parent = nullptr);
  int id = -1;
  std::u16string name;
  std::u16string link;
  int channel = 0;
  int type = EMAP_MARK_TYPE_DVR;
  void reject() override { EndDialog(IDCANCEL); }
  void Prepare() { OnInitDialog(); }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;
};

class CTavQelEmapSaveDlg : public CDialogBase {
  Q_OBJECT

 public:
  explicit CTavQelEmapSaveDlg(QWidget* parent = nullptr);
  std::vector<std::u16string> names;
  int select = -1;
  std::u16string chosen;
  QComboBox* NameBox() const { return combo_; }
  void Prepare() { OnInitDialog(); }

 protected:
  bool OnInitDialog() override;
  void OnOK() override;

 private:
  QComboBox* combo_;
};

class CTavQelEMapDlg : public CDialogBase {
  Q_OBJECT

 public:
  explicit CTavQelEMapDlg(QWidget* parent = nullptr);
  ~CTavQelEMapDlg() override;

  // How the sub-dialogs and the file chooser run (modal by default); tests answer them.
  std::function<int(CTavQelEmapMarkInfo&)> runMarkInfo;
  std::function<int(CTavQelEmapSaveDlg&)> runSaveDlg;
  std::function<QString()> chooseImage;

  bool modified = false;
  CTavQelEmapFrame* Frame() const { return frame_; }
  CXListCtrl* MarkList() const { return marks_; }
  CMfcListBox* MapList() const { return maps_; }
  const std::u16string& CurrentMapName() const { return current_; }

  void OnLoadMapImage();
  bool SaveMap();
  void OnMapListDblClk();
  void OnSetDefaultMap();
  void OnDeleteMap();
  void OnLeave();
  int NextMarkId() const;
  void FillMapList();
  bool LoadMapXml(const std::u16string& fileName);
  bool SaveMapXml(const std::u16string& fileName);

  // The online map: the rows, and the server's marks, view and zoom.
  bool LoadOnlineMapXml(const std::u16string& fileName);
  // Nothing in the program makes a web-map server; the editor owns one it is given.
  void SetWebServer(std::unique_ptr<EMapWebServer> server);
  EMapWebServer* WebServer() const { return webServer_.get(); }

 protected:
  bool OnInitDialog() override;
  // Each opening starts afresh.
  void showEvent(QShowEvent* e) override;

 private:
  bool AskSaveChanges();
  // A message naming the file and why; false when the map file was not read.
  bool TellMapNotRead(const MapFileContents& map, const std::string& path);
  void TellPictureNotLoaded(int text, const QString& path, const QString& why);
  QImage::Format FrameFormat() const;
  LRESULT OnMarkNotify(const EMapMark& mark, int what);
  void OnRowDblClk(int row);
  void OnMapListRClick();
  int RowOfId(int id) const;
  int RunMarkInfo(int row, int id);
  void ApplyMarkInfo(int row);
  int RunSave(CTavQelEmapSaveDlg& dlg);
  void FillRows(const MapFileContents& map, bool icons);
  void OnWebMapClick(WPARAM click);
  void OnWebMarkClick(int number);
  void OnWebMarkDblClick(int number);

  CTavQelEmapFrame* frame_;
  CXListCtrl* marks_;
  CMfcListBox* maps_;
  CStaticDragDrop* cameraIcon_;
  CStaticDragDrop* dvrIcon_;
  QTabWidget* tab_;
  std::unique_ptr<CFocusManager> focus_;
  CTavQelEmapMarkInfo markInfo_;
  CTavQelEmapSaveDlg saveDlg_;
  CXmlDomFile saveDoc_;
  std::u16string current_;
  bool opened_ = false;
  std::unique_ptr<EMapWebServer> webServer_;
};

}  // namespace orva
