/*
 * Keeps a check state in an item's data, draws it as the item's icon and runs a click on that icon
 * in two halves. The press remembers the item in clicked_ and already shows its parent item the
 * coming result; a release over the same icon notifies the parent window and then advances the
 * state. Settle ends the click after a release or a leave event: it clears clicked_ and brings the
 * item and its parent item to their final states. SetCheck and SetItemStateImage change just the
 * item they are given, so code that calls them has to update the parent item itself.
 */
#include "controls/muti_tree_ctrl.h"

#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionViewItem>

namespace orva {

namespace {

constexpr int kStateRole = Qt::UserRole + 0x5A;

QIcon StateIcon(int state) {
  if (state == kStateNone) return {};
  QPixmap pm(13, 13);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.fillRect(0, 0, 13, 13, Qt::white);
  p.setPen(QColor(28, 81, 128));
  // The outline reaches one pixel past the given size, so 12 covers the 13-pixel pixmap.
  // Antialiasing is switched on later, for the tick alone, which keeps this edge sharp.
  p.drawRect(0, 0, 12, 12);
  if (state == kStateChecked) {
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(33, 33, 33), 2));
    p.drawPolyline(QPolygonF({QPointF(3, 6.5), QPointF(5.5, 9), QPointF(10, 3.5)}));
  } else if (state == kStatePartial) {
    p.fillRect(3, 3, 7, 7, QColor(33, 161, 33));
  }
  return QIcon(pm);
}

}  // namespace

CMfcMutiTreeCtrl::CMfcMutiTreeCtrl(QWidget* parent, int id) : QTreeWidget(parent), ctrlId(id) {
  setHeaderHidden(true);
  setColumnCount(1);
  // Same size as the pixmap from StateIcon, so the box is not scaled.
  setIconSize(QSize(13, 13));
}

QTreeWidgetItem* CMfcMutiTreeCtrl::InsertItem(const QString& text, QTreeWidgetItem* parent) {
  auto* item = parent ? new QTreeWidgetItem(parent, {text}) : new QTreeWidgetItem(this, {text});
  SetItemStateImage(item, kStateUnchecked);
  return item;
}

int CMfcMutiTreeCtrl::GetItemStateImage(QTreeWidgetItem* item) const {
  // An item that was never given a state has no data under this role; the invalid variant converts
  // to 0, which is kStateNone.
  return item ? item->data(0, kStateRole).toInt() : kStateNone;
}

void CMfcMutiTreeCtrl::SetItemStateImage(QTreeWidgetItem* item, int image) {
  if (!item) return;
  item->setData(0, kStateRole, image);
  item->setIcon(0, StateIcon(image));
}

int CMfcMutiTreeCtrl::GetCheck(QTreeWidgetItem* item) const {
  const int state = GetItemStateImage(item);
  return state == kStateNone ? -1 : state - 1;
}

void CMfcMutiTreeCtrl::SetCheck(QTreeWidgetItem* item, bool checked) {
  SetItemStateImage(item, checked ? kStateChecked : kStateUnchecked);
}

QRect CMfcMutiTreeCtrl::StateIconRect(QTreeWidgetItem* item) const {
  if (!item || GetItemStateImage(item) == kStateNone) return {};
  QStyleOptionViewItem opt;
  initViewItemOption(&opt);
  const QModelIndex index = indexFromItem(item);
  opt.rect = visualRect(index);
  opt.index = index;
  // The style places the decoration according to these flags, the icon size and the text, so the
  // option has to describe the item as it is painted for the hit test to match.
  opt.features |= QStyleOptionViewItem::HasDecoration | QStyleOptionViewItem::HasDisplay;
  opt.icon = item->icon(0);
  opt.text = item->text(0);
  opt.decorationSize = iconSize();
  return style()->subElementRect(QStyle::SE_ItemViewItemDecoration, &opt, this);
}

QTreeWidgetItem* CMfcMutiTreeCtrl::HitStateIcon(QPoint pt) const {
  QTreeWidgetItem* item = itemAt(pt);
  return item && StateIconRect(item).contains(pt) ? item : nullptr;
}

// The caller passes the item's own coming state in all and any, because its image may still be an
// intermediate one; the loop then adds the siblings. Example: an item coming checked (true, true)
// beside one unchecked sibling ends with all false and any true, so the parent turns partial. Only
// the direct parent is touched, and a top-level item has none.
void CMfcMutiTreeCtrl::SetParentFromSiblings(QTreeWidgetItem* item, bool all, bool any) {
  QTreeWidgetItem* parent = item->parent();
  if (!parent) return;
  for (int i = 0; i < parent->childCount(); ++i) {
    QTreeWidgetItem* sibling = parent->child(i);
    if (sibling == item) continue;
    if (GetCheck(sibling) != 0) any = true;
    else all = false;
  }
  if (all) SetCheck(parent, true);
  else SetItemStateImage(parent, any ? kStatePartial : kStateUnchecked);
}

void CMfcMutiTreeCtrl::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) {
    if (QTreeWidgetItem* item = HitStateIcon(e->position().toPoint())) {
      clicked_ = item;
      bool comingChecked = true;
      if (GetItemStateImage(item) == kStateChecked) {
        // Partial now, so that the click's advance turns it unchecked.
        SetItemStateImage(item, kStatePartial);
        comingChecked = false;
      }
      SetParentFromSiblings(item, comingChecked, comingChecked);
    }
  }
  QTreeWidget::mousePressEvent(e);
}

void CMfcMutiTreeCtrl::mouseReleaseEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && clicked_) {
    if (HitStateIcon(e->position().toPoint()) == clicked_) {
      // The owner sees the click before the check box moves.
      TreeNotify n;
      n.hdr = {this, static_cast<uintptr_t>(ctrlId), NM_CLICK};
      n.item = clicked_;
      if (parentWidget()) SendMessage(parentWidget(), WM_NOTIFY, ctrlId, reinterpret_cast<LPARAM>(&n));
      // A completed click advances the check box by one, from partial back to unchecked.
      const int state = GetItemStateImage(clicked_);
      // From 1 the state goes to 2, and from 3 to 1. A checked box was set to 3 by the press, so
      // its click ends at 1.
      if (state != kStateNone) SetItemStateImage(clicked_, state == kStatePartial ? kStateUnchecked : state + 1);
    }
    // Also runs when the button came up away from the icon, which takes back what the press had
    // shown.
    Settle();
  }
  QTreeWidget::mouseReleaseEvent(e);
}

void CMfcMutiTreeCtrl::leaveEvent(QEvent* e) {
  // Ends a pending click, so a release that arrives afterwards finds clicked_ null and changes
  // nothing.
  Settle();
  QTreeWidget::leaveEvent(e);
}

void CMfcMutiTreeCtrl::Settle() {
  QTreeWidgetItem* item = clicked_;
  if (!item) return;
  clicked_ = nullptr;
  if (!item->parent()) {
    // A top-level item follows its children.
    if (item->childCount() == 0) {
      SetCheck(item, true);
      return;
    }
    bool all = true, any = false;
    for (int i = 0; i < item->childCount(); ++i) {
      const bool checked = GetCheck(item->child(i)) == 1;
      all = all && checked;
      any = any || checked;
    }
    if (all) SetCheck(item, true);
    else SetItemStateImage(item, any ? kStatePartial : kStateUnchecked);
    return;
  }
  if (GetItemStateImage(item) == kStatePartial) SetCheck(item, true);  // the click was not completed
  const bool checked = GetItemStateImage(item) == kStateChecked;
  SetParentFromSiblings(item, checked, checked);
}

}  // namespace orva
