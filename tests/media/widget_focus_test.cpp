// Focus manager, radio groups and the default mouse click.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "media/widgets/mouse_focus.h"

namespace orva {
namespace {

// Probes share one log, so the order of events between different objects can be checked as well as
// their number.
struct Log {
  std::vector<std::string> events;
};

// Writes its name with a plus for a gain and a minus for a loss.
class FocusProbe : public IFocusObject {
 public:
  FocusProbe(Log* log, std::string name) : log_(log), name_(std::move(name)) {}
  void OnFocusChange(bool gained) override { log_->events.push_back(name_ + (gained ? "+" : "-")); }

 private:
  Log* log_;
  std::string name_;
};

class GroupProbe : public IGroupObject {
 public:
  GroupProbe(Log* log, std::string name) : log_(log), name_(std::move(name)) {}
  void OnSelectChange(bool s) override { log_->events.push_back(name_ + (s ? "+" : "-")); }

 private:
  Log* log_;
  std::string name_;
};

TEST(WidgetFocus, TakingMovingAndLockingTheFocus) {
  Log log;
  CFocusManager manager;
  FocusProbe a(&log, "a"), b(&log, "b");
  EXPECT_FALSE(a.HasFocus());  // no manager yet
  a.SetFocus();
  EXPECT_TRUE(log.events.empty());
  a.SetFocusManager(&manager);
  b.SetFocusManager(&manager);

  a.SetFocus();
  a.SetFocus();  // already has it: nothing
  b.SetFocus();
  // The old owner hears of its loss before the new one hears of its gain, and the repeated call
  // adds no event.
  EXPECT_EQ(log.events, (std::vector<std::string>{"a+", "a-", "b+"}));
  EXPECT_TRUE(b.HasFocus());
  EXPECT_FALSE(a.HasFocus());

  // A locked manager keeps its owner, and nobody is notified.
  manager.locked = true;
  a.SetFocus();
  EXPECT_EQ(manager.owner, &b);
  EXPECT_EQ(log.events.size(), 3u);
}

TEST(WidgetFocus, DestroyedOwnerLeavesTheManager) {
  CFocusManager manager;
  {
    FocusProbe gone(nullptr, "gone");
    gone.SetFocusManager(&manager);
    // The owner is set directly because SetFocus would notify the probe, which would then write
    // through its null log.
    manager.owner = &gone;
  }
  EXPECT_EQ(manager.owner, nullptr);
}

TEST(WidgetFocus, GroupSelection) {
  Log log;
  // Members hold the address of this pointer, so changing it through one of them changes the
  // selection for the whole group.
  IGroupObject* selection = nullptr;
  GroupProbe a(&log, "a"), b(&log, "b");
  a.SetGroup(&selection);
  b.SetGroup(&selection);

  a.Select();
  a.Select();  // selected again: no notification
  b.Select();
  EXPECT_TRUE(b.IsSelected());
  EXPECT_FALSE(a.IsSelected());
  // Selecting null tells the last member, which explains the closing "b-".
  SetGroupSelection(&selection, nullptr);
  SetGroupSelection(&selection, nullptr);  // nothing selected: nothing
  EXPECT_EQ(selection, nullptr);
  EXPECT_EQ(log.events, (std::vector<std::string>{"a+", "a-", "b+", "b-"}));

  GroupProbe loose(&log, "c");  // no group: Select does nothing
  loose.Select();
  EXPECT_FALSE(loose.IsSelected());
}

TEST(WidgetFocus, DefaultButtonUpClicksWithTheId) {
  // Deriving gives access to id_, which the constructor sets without creating a real widget.
  struct Clicker : IMouseEventObject {
    explicit Clicker(int id) { id_ = id; }
  } object(42);
  object.OnLButtonUp(1, 1);  // no function: nothing
  std::vector<int> ids;
  // A lambda without captures converts to a plain function pointer, so the list has to travel
  // through the context argument.
  object.SetClickCallback([](void* c, int id) { static_cast<std::vector<int>*>(c)->push_back(id); },
                          &ids);
  object.OnLButtonUp(1, 1);
  EXPECT_EQ(ids, std::vector<int>{42});
}

}  // namespace
}  // namespace orva
