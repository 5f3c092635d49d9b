// The application object: reads the start-up group from the command line and
// runs the main window modally; the program ends when that window closes.
#pragma once

namespace orva {

class CTAVQELApp {
 public:
  // Exit status: 0 after the window closed, 1 after a failed login, 131
  // after a close by SIGQUIT.
  static int Run(int argc, char** argv);
  // SIGTERM, SIGINT, SIGHUP and SIGQUIT caught, to close the window once it runs (once; also
  // before main, from the program's earliest initialisation).
  static void CatchCloseSignals();
};

}  // namespace orva
