#include "controls/mfc_list_box.h"

#include <QMouseEvent>

namespace orva {

CMfcListBox::CMfcListBox(QWidget* parent) : QListWidget(parent) {
  setContextMenuPolicy(Qt::PreventContextMenu);
}

void CMfcListBox::mousePressEvent(QMouseEvent* e) {
  if (e->button() != Qt::RightButton) {
    QListWidget::mousePressEvent(e);
    return;
  }
  // No default handling: the selection stays and no context menu event follows.
  WinPoint pt{static_cast<int32_t>(e->position().x()), static_cast<int32_t>(e->position().y())};
  SendUIMessage(this, UICB_RBUTTONDOWN, MouseKeyFlags(e->buttons(), e->modifiers()), reinterpret_cast<LPARAM>(&pt));
}

void CMfcListBox::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() != Qt::RightButton) QListWidget::mouseReleaseEvent(e);
}

}  // namespace orva
