// Focus of a window's hover-reacting objects: one object of a manager holds it at a time.
#pragma once

namespace orva {

class IFocusObject;

class CFocusManager {
 public:
  virtual ~CFocusManager() { owner = nullptr; }
  IFocusObject* owner = nullptr;  // the object that has the focus
  bool locked = false;            // while set, no object can take the focus
};

class IFocusObject {
 public:
  virtual ~IFocusObject() {
    if (manager_ && manager_->owner == this) manager_->owner = nullptr;
  }
  virtual void SetFocus() {
    if (!manager_ || manager_->owner == this || manager_->locked) return;
    IFocusObject* previous = manager_->owner;
    manager_->owner = this;
    if (previous) previous->OnFocusChange(false);
    OnFocusChange(true);
  }
  virtual void OnFocusChange(bool gained) {}
  virtual bool HasFocus() const { return manager_ && manager_->owner == this; }
  virtual void SetFocusManager(CFocusManager* manager) { manager_ = manager; }
  CFocusManager* FocusManager() const { return manager_; }

 protected:
  CFocusManager* manager_ = nullptr;
};

}  // namespace orva
