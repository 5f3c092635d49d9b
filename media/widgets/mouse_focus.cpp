/*
 * Delivers clicks to a callback and moves focus and group selection between objects. Both moves
 * keep one order: the old holder is told first, then the shared pointer changes, then the new
 * holder is told.
 */
#include "media/widgets/mouse_focus.h"

namespace orva {

void IMouseEventObject::OnLButtonUp(int x, int y) {
  if (clickFunction_ && HitTest(x, y)) FireClick();
}

void IMouseEventObject::SetClickCallback(ClickFunction function, void* context) {
  clickFunction_ = function;
  clickContext_ = context;
}

void IMouseEventObject::FireClick() {
  if (clickFunction_) clickFunction_(clickContext_, id_);
}

// Clears the manager's pointer to this object before it dangles. The manager must therefore
// outlive its focus objects or be detached first.
IFocusObject::~IFocusObject() {
  if (manager_ && manager_->owner == this) manager_->owner = nullptr;
}

void IFocusObject::SetFocus() {
  if (!manager_) return;
  if (manager_->owner == this || manager_->locked) return;
  IFocusObject* previous = manager_->owner;
  if (previous) previous->OnFocusChange(false);
  // Set before the notice, so HasFocus is already true inside OnFocusChange(true).
  manager_->owner = this;
  OnFocusChange(true);
}

void IGroupObject::Select() {
  if (group_) SetGroupSelection(group_, this);
}

void SetGroupSelection(IGroupObject** group, IGroupObject* member) {
  if (!group) return;
  IGroupObject* current = *group;
  if (!member) {
    if (current) {
      current->OnSelectChange(false);
      *group = nullptr;
    }
    return;
  }
  // Selecting the current member again sends no notices.
  if (member == current) return;
  if (current) current->OnSelectChange(false);
  *group = member;
  member->OnSelectChange(true);
}

}  // namespace orva
