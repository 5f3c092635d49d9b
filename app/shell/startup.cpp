/*
 * Start-up helpers around one piece of shared state, the close flag, which RequestCloseFromSignal
 * raises and CloseRequested reads together with CloseSignalled. The rest parse the command line,
 * pick a wall layout, build the version and title, and register the named messages.
 */
#include "app/shell/startup.h"

#include <atomic>
#include <cctype>
#include <climits>
#include <cstdio>

#include <QString>

#include "platform/qt/close_signals.h"
#include "platform/qt/window_messages.h"

namespace orva {

namespace {
std::atomic<bool> g_closeRequested{false};
// A handler may interrupt a thread at any point; an atomic built on a lock could then deadlock.
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
}  // namespace

void RequestCloseFromSignal() { g_closeRequested.store(true, std::memory_order_relaxed); }
bool CloseRequested() { return g_closeRequested.load(std::memory_order_relaxed) || CloseSignalled(); }

// Takes the first "Group", case-sensitive, wherever it stands: "Group -12x" gives -12. Without the
// word or without digits the result is 0.
int ParseStartupGroup(const std::string& commandLine) {
  const size_t at = commandLine.find("Group");
  if (at == std::string::npos) return 0;
  size_t i = at + 5;
  while (i < commandLine.size() && std::isspace(static_cast<unsigned char>(commandLine[i]))) ++i;
  bool negative = false;
  if (i < commandLine.size() && (commandLine[i] == '+' || commandLine[i] == '-')) {
    negative = commandLine[i] == '-';
    ++i;
  }
  long long value = 0;
  for (; i < commandLine.size() && std::isdigit(static_cast<unsigned char>(commandLine[i])); ++i) {
    value = value * 10 + (commandLine[i] - '0');
    // Clamping at each digit also keeps the next multiplication by ten within long long, however
    // long the number.
    if (value > INT_MAX) value = INT_MAX;  // the runtime's conversion saturates
  }
  return static_cast<int>(negative ? -value : value);
}

// The smallest layout that holds the channels: 10 gives 16, 37 or more gives 64, 0 gives 1.
int LayoutForChannels(int channels) {
  for (int cells : {1, 4, 9, 16, 25, 36})
    if (channels <= cells) return cells;
  return 64;
}

ProgramVersion GetProgramVersion() {
  // Parts that the text lacks stay 0.
  ProgramVersion v{0, 0, 0, 0};
  std::sscanf(ORVA_VERSION_TEXT, "%d.%d.%d.%d", &v.a, &v.b, &v.c, &v.d);
  return v;
}

std::string MakeWindowTitle(bool direct3d, const ProgramVersion& v) {
  // Four int values of 11 characters each make at most 67 characters, so the title fits.
  char text[96];
  std::snprintf(text, sizeof text, direct3d ? "QEL V1.15 DX Mode V.%d.%d.%d.%d" : "QEL V1.15 DC Mode V.%d.%d.%d.%d",
                v.a, v.b, v.c, v.d);
  return text;
}

const char* const kNamedMessages[17] = {
    "WM_PROGRESSDLG_CANCEL_PROCESS", "WM_NETUPDATEAPP_DOWNLOAD_RATE", "WM_GMAP_LBUTTON_CLICK",
    "WM_GMAPMARK_LBUTTON_CLICK", "WM_GMAPMARK_LBUTTON_DBCLICK", "WM_GMAPMARK_RBUTTON_CLICK",
    "WM_CPPWEBBROWSER_DOCUMENT_COMPLETE", "WM_XLISTCTRL_COMBO_SELECTION", "WM_XLISTCTRL_EDIT_END",
    "WM_XLISTCTRL_CHECKBOX_CLICKED", "WM_XCOMBOLIST_VK_RETURN", "WM_XCOMBOLIST_VK_ESCAPE",
    "WM_XCOMBOLIST_KEYDOWN", "WM_XCOMBOLIST_LBUTTONUP", "WM_XEDIT_KILL_FOCUS", "WM_XEDIT_VK_ESCAPE",
    "WM_XCOMBOLIST_COMPLETE",
};

void RegisterNamedMessages() {
  // The ids are dropped here; MainWorkers::BindMessages registers its two names again to get them.
  for (const char* name : kNamedMessages) RegisterWindowMessage(QString::fromLatin1(name));
}

}  // namespace orva
