// A private Xvfb server and a child run of this test program on it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/media/support/xvfb_server.h"

namespace orva {

// Runs this program with a test filter and extra environment; returns its
// exit status (-1 when it could not run) and its combined output.
int RunSelf(const std::string& filter, const std::vector<std::string>& env, std::string* output);

// A shell command's standard output, trailing blanks and line ends cut.
std::string ShellOutput(const std::string& command);

}  // namespace orva
