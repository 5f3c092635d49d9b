// The default e-map over the live wall: one icon per mark, coloured by whether
// its DVR or camera is on line; a double-click shows that DVR's channels or
// that camera's cell.
#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <map>
#include <mutex>
#include <vector>

#include "app/emap/emap_file.h"
#include "app/shell/neighbours.h"
#include "platform/qt/window_messages.h"

namespace orva {

class CTavQelEMapView : public MessageWindow<QWidget> {
  Q_OBJECT

 public:
  explicit CTavQelEMapView(QWidget* parent = nullptr);
  ~CTavQelEMapView() override;

  // False (and nothing changed) when the file does not load.
  // False, with the reason in *why, when the picture could not be read.
  bool LoadMapImage(const QString& path, QString* why = nullptr);
  int AddMark(std::unique_ptr<EMapMark> mark);
  void SetMarkOnline(int position, bool online);
  void RemoveAllMarks();
  int MarkCount() const;
  // A copy of the mark at the position; false past the end.
  bool GetMark(int position, EMapMark* out) const;
  QString ToolTipText(int position) const;
  QWidget* IconAt(int position) const;
  bool IconOnline(int position) const;

  // A double-click on a mark's icon (GUI thread).
  std::function<void(const EMapMark&)> onMarkDblClick;

 protected:
  LRESULT OnMessage(uint32_t msg, WPARAM wParam, LPARAM lParam) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void paintEvent(QPaintEvent*) override;
  // Mouse events stop here: the wall under the map does not see them.
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

 private:
  mutable std::mutex lock_;
  std::vector<std::unique_ptr<EMapMark>> marks_;
  std::vector<bool> online_;
  QImage picture_;
  // The marks' skin pictures, read once.
  QImage Icon(int id);
  std::map<int, QImage> icons_;
};

// The main window's e-map operations, plugged in through its e-map interface.
class EMapLiveView : public IEMapView {
 public:
  EMapLiveView() = default;
  ~EMapLiveView() override;
  // The main window to serve.
  void Attach(IShellWall* wall) override { wall_ = wall; }

  bool IsShown() const override { return mapMode_; }
  void ShowEMap(bool show) override;
  void RefreshEMapStates() override;
  void RemoveAllMarks() override;
  void OnEMapMarkDblClk(const EMapMark& mark);
  CTavQelEMapView* View() const { return view_; }

 private:
  int SlotOf(const EMapMark& mark, IShellWall* wall) const;
  QWidget* LiveFrame();

  IShellWall* wall_ = nullptr;
  QPointer<CTavQelEMapView> view_;
  bool mapMode_ = false;
};

}  // namespace orva
