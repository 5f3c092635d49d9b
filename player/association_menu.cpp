/*
 * Keeps a checkable menu item in step with the .rvw association. A click and Toggle both go
 * through Switch, which writes the wanted state, reads the association back, sets the check from
 * that and then calls onToggled.
 */
#include "player/association_menu.h"

#include <QAction>
#include <QMenu>
#include <QPoint>

#include "player/file_association.h"

namespace orva::player {

AssociationMenu::AssociationMenu() : menu_(std::make_unique<QMenu>()) {
  item_ = menu_->addAction(QStringLiteral("File Association"));
  item_->setCheckable(true);
  item_->setData(kCmdFileAssociation);
  item_->setChecked(IsRvwAssociated() == 1);
  // The action flips its own check before it reports: the wanted state.
  QObject::connect(item_, &QAction::triggered, menu_.get(), [this](bool checked) { Switch(checked); });
}

AssociationMenu::~AssociationMenu() = default;

void AssociationMenu::Popup(const QPoint& globalPos) { menu_->popup(globalPos); }

bool AssociationMenu::IsChecked() const { return item_->isChecked(); }

int AssociationMenu::Toggle() {
  Switch(!item_->isChecked());
  return IsChecked() ? 1 : 0;
}

void AssociationMenu::Switch(bool on) {
  SetRvwAssociation(on ? 1 : 0);
  const int state = IsRvwAssociated();
  // setChecked emits toggled but not triggered, so correcting the check here does not run Switch
  // again.
  item_->setChecked(state == 1);
  if (onToggled) onToggled(state);
}

}  // namespace orva::player
