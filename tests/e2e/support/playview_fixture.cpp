/*
 * Builds the arguments for running playview against a local port, and splits text into lines.
 */
#include "tests/e2e/support/playview_fixture.h"

namespace orva::e2e {

std::vector<std::string> PlayviewArgs(uint16_t port, const std::vector<std::string>& mode) {
  std::vector<std::string> args = {"--offscreen", "--dvr", "127.0.0.1:" + std::to_string(port) + ":admin:"};
  args.insert(args.end(), mode.begin(), mode.end());
  return args;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  // "a\nb" gives only "a": the loop ends when no further newline is found.
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
    out.push_back(text.substr(start, nl - start));
  return out;
}

}  // namespace orva::e2e
