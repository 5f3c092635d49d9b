// The keyboard focus handed back when a modal window closes. Without a window
// manager nobody does it: the X server's focus falls to the root window and
// what the operator types next goes nowhere until a click.
#pragma once

namespace orva {

// From the first call on (GUI thread), a modal window that hides activates the
// window underneath: the modal window still open, else the closed one's parent.
void InstallFocusReturn();

}  // namespace orva
