// The player's right-button menu: one checkable item, "File Association"
// (command 32772), that switches the .rvw association on and off.
#pragma once

#include <functional>
#include <memory>

class QAction;
class QMenu;
class QPoint;

namespace orva::player {

class AssociationMenu {
 public:
  // Checked from the association as it stands.
  AssociationMenu();
  ~AssociationMenu();
  AssociationMenu(const AssociationMenu&) = delete;
  AssociationMenu& operator=(const AssociationMenu&) = delete;

  // Shows the menu at a screen position; a chosen item runs the command.
  void Popup(const QPoint& globalPos);
  // Command 32772: switches to the other state, then checks the item by
  // the association read back (a failed write leaves it as it was).
  // Returns the item's new check state.
  int Toggle();
  bool IsChecked() const;

  // Called with the new check state after each toggle (the player's log).
  std::function<void(int)> onToggled;

  QMenu* GetMenu() const { return menu_.get(); }
  QAction* GetItem() const { return item_; }

 private:
  void Switch(bool on);

  std::unique_ptr<QMenu> menu_;
  QAction* item_ = nullptr;  // owned by the menu
};

}  // namespace orva::player
