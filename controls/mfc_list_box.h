// A list box that reports a press of the right mouse button to its parent.
#pragma once

#include <QListWidget>

#include "controls/ui_callback.h"

namespace orva {

// The click point handed with the notification, in the list box's client coordinates.
struct WinPoint {
  int32_t x = 0;
  int32_t y = 0;
};

class CMfcListBox : public QListWidget, public IUICallBack {
  Q_OBJECT

 public:
  explicit CMfcListBox(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
};

}  // namespace orva
