#include "tests/app/support/orva_x_wall.h"

#include <chrono>
#include <thread>

#include "tests/platform/support/wait_for.h"

namespace orva::testing {

bool FocusAndType(XSession& x, const std::string& title, const std::string& text) {
  // A window found before it is shown cannot take the focus (keys typed then
  // go elsewhere): wait until it shows and holds the focus.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20) * kWaitScale;
  for (;;) {
    std::string id, focus;
    if (x.XdoTool({"search", "--onlyvisible", "--name", title}, &id) == 0 && !id.empty()) {
      id = id.substr(0, id.find('\n'));
      if (x.XdoTool({"windowfocus", "--sync", id}) == 0 && x.XdoTool({"getwindowfocus"}, &focus) == 0 &&
          focus.substr(0, focus.find('\n')) == id)
        break;
    }
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (!text.empty()) x.XdoTool({"type", "--delay", "20", text});
  x.XdoTool({"key", "Return"});
  return true;
}

}  // namespace orva::testing
