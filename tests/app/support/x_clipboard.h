// The X clipboard of a display, read as another client would: a message box
// copies its caption, text and buttons there on Ctrl+C.
#pragma once

#include <chrono>
#include <string>

namespace orva::testing {

// The CLIPBOARD selection as UTF-8 text; empty when nobody owns it or its
// owner does not answer within the limit (or without Xlib).
std::string ReadClipboard(const std::string& display, std::chrono::milliseconds limit);

class XSession;
// What the message box window says: focused and sent Ctrl+C until the clipboard
// holds text; empty when it does not within the limit (stretched by kWaitScale).
std::string CopyBoxText(XSession& x, const std::string& box,
                        std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace orva::testing
