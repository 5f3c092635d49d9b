// Start-up helpers of the application: the group named on the command line and
// the wall layout that holds a number of channels.
#pragma once

#include <string>

namespace orva {

// The decimal number directly after the first "Group" (case-sensitive) of the
// whole command line, program path included: leading white space and one sign
// allowed, conversion up to the first non-digit; 0 when absent or no digits.
int ParseStartupGroup(const std::string& commandLine);

// The smallest of 1, 4, 9, 16, 25, 36, 64 cells that holds the channels.
int LayoutForChannels(int channels);

// The program's version and the window title made from it.
struct ProgramVersion {
  int a, b, c, d;
};
ProgramVersion GetProgramVersion();
std::string MakeWindowTitle(bool direct3d, const ProgramVersion& v);

// A close asked from outside (SIGTERM, SIGINT): raised in the signal handler
// (async-signal-safe), read by the window's start-up steps, which then start
// nothing more and hand the GUI thread back to the event loop that closes.
void RequestCloseFromSignal();
bool CloseRequested();

// The messages registered by name when the program starts.
extern const char* const kNamedMessages[17];
void RegisterNamedMessages();

}  // namespace orva
