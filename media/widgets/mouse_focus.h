// Mouse, focus and radio-group interfaces of the objects drawn into a surface.
#pragma once

namespace orva {

// fn(context, id): the click callback of a widget.
using ClickFunction = void (*)(void* context, int id);

class IMouseEventObject {
 public:
  virtual ~IMouseEventObject() = default;

  virtual void OnMouseMove(int x, int y) {}
  virtual void OnLButtonDown(int x, int y) {}
  virtual void OnLButtonUp(int x, int y);
  virtual void OnRButtonUp(int x, int y) {}
  virtual void OnMouseWheel(short delta, int x, int y) {}
  virtual bool HitTest(int x, int y) { return true; }
  virtual void SetClickCallback(ClickFunction function, void* context);
  virtual void OnMouseLeave() {}

 protected:
  void FireClick();

  ClickFunction clickFunction_ = nullptr;
  void* clickContext_ = nullptr;
  int id_ = 0;
};

class IFocusObject;

// One per window or surface: the object holding the focus, and the lock
// flag that keeps the focus where it is and makes widgets ignore buttons.
class CFocusManager {
 public:
  CFocusManager() = default;
  virtual ~CFocusManager() { owner = nullptr; }
  CFocusManager(const CFocusManager&) = delete;
  CFocusManager& operator=(const CFocusManager&) = delete;

  IFocusObject* owner = nullptr;
  bool locked = false;
};

class IFocusObject {
 public:
  IFocusObject() = default;
  IFocusObject(const IFocusObject&) = delete;
  IFocusObject& operator=(const IFocusObject&) = delete;
  virtual ~IFocusObject();

  virtual void SetFocus();
  virtual void OnFocusChange(bool gained) {}
  virtual bool HasFocus() const { return manager_ && manager_->owner == this; }
  virtual void SetFocusManager(CFocusManager* manager) { manager_ = manager; }

  CFocusManager* GetFocusManager() const { return manager_; }
  bool IsFocusLocked() const { return manager_ && manager_->locked; }

 protected:
  CFocusManager* manager_ = nullptr;
};

// Radio behaviour: the members of a group share one selection variable,
// kept and initialised to null by the owner of the group.
class IGroupObject {
 public:
  virtual ~IGroupObject() = default;

  virtual void Select();
  virtual void OnSelectChange(bool selected) {}
  virtual void SetGroup(IGroupObject** group) { group_ = group; }
  virtual bool IsSelected() const { return group_ && *group_ == this; }

 protected:
  IGroupObject** group_ = nullptr;
};

// The one routine that changes a group's selection; null deselects.
void SetGroupSelection(IGroupObject** group, IGroupObject* member);

}  // namespace orva
