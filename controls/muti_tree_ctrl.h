// A tree with check boxes in three states that keeps a parent in step with its children
// when the user clicks a check box.
#pragma once

#include <QTreeWidget>

#include "platform/qt/window_messages.h"

namespace orva {

// State images: 0 no check box, 1 unchecked, 2 checked, 3 partial.
constexpr int kStateNone = 0;
constexpr int kStateUnchecked = 1;
constexpr int kStateChecked = 2;
constexpr int kStatePartial = 3;

struct TreeNotify {
  NMHDR hdr;
  QTreeWidgetItem* item = nullptr;
};

class CMfcMutiTreeCtrl : public QTreeWidget {
  Q_OBJECT

 public:
  explicit CMfcMutiTreeCtrl(QWidget* parent = nullptr, int id = 0);

  QTreeWidgetItem* InsertItem(const QString& text, QTreeWidgetItem* parent = nullptr);
  int GetItemStateImage(QTreeWidgetItem* item) const;
  void SetItemStateImage(QTreeWidgetItem* item, int image);
  // -1 no check box, 0 unchecked, 1 checked, 2 partial.
  int GetCheck(QTreeWidgetItem* item) const;
  void SetCheck(QTreeWidgetItem* item, bool checked);
  // The check box area of an item in viewport coordinates.
  QRect StateIconRect(QTreeWidgetItem* item) const;
  QTreeWidgetItem* ClickedItem() const { return clicked_; }

  int ctrlId;

 protected:
  void mousePressEvent(QMouseEvent*) override;
  void mouseReleaseEvent(QMouseEvent*) override;
  void leaveEvent(QEvent*) override;

 private:
  QTreeWidgetItem* HitStateIcon(QPoint pt) const;
  void SetParentFromSiblings(QTreeWidgetItem* item, bool all, bool any);
  void Settle();

  QTreeWidgetItem* clicked_ = nullptr;
};

}  // namespace orva
