#include "tests/app/support/orva_x_wall.h"

#include <chrono>
#include <thread>

#include "tests/platform/support/wait_for.h"

namespace orva::testing {

bool FocusAndType(XSession& x, const std::string& title, const std::string& text) {
  std::string id;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20) * kWaitScale;
  for (;;) {
    id.clear();
    if (x.XdoTool({"search", "--name", title}, &id) == 0 && !id.empty()) break;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  id = id.substr(0, id.find('\n'));
  x.XdoTool({"windowfocus", "--sync", id});
  if (!text.empty()) x.XdoTool({"type", "--delay", "20", text});
  x.XdoTool({"key", "Return"});
  return true;
}

}  // namespace orva::testing
