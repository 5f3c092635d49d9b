// The online e-map's page server: a request of arbitrary bytes as a browser
// could send it (status, clicks, view changes, files of webfiles/), answered
// as the server answers it, with a file of arbitrary bytes in webfiles/ to
// serve. Every answer is one whole HTTP answer whose length says its body.
// Byte 0 names the file served (and steers the marks); then the file's bytes
// (with their 16-bit length in front); then the request.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/emap/emap_web_server.h"
#include "tests/fuzz/fuzz_common.h"

using namespace orva;

namespace {

using fuzz::Check;

const char* const kNames[] = {"qelinfo.xml", "page.html", "tool.js", "icon_safe.png"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseScratchEnvironment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t steer = data[0];
  fuzz::Parts parts(data + 1, size - 1);
  const uint8_t *file, *request;
  size_t fileSize, requestSize;
  if (!parts.Next(&file, &fileSize)) return 0;
  parts.Next(&request, &requestSize, true);
  const std::string webfiles = fuzz::ScratchFolder() + "/install/webfiles/";
  fuzz::WriteFile(webfiles + kNames[steer % 4], file, fileSize);

  static EMapWebServer& server = *new EMapWebServer;
  server.RemoveAllMarks();
  for (int m = 0; m < (steer >> 2 & 7); ++m)
    server.AddMark(m + 1, m & 1, 23.5 + m, 120.25 - m, std::string_view(reinterpret_cast<const char*>(file), fileSize),
                   "CH1");
  server.BuildPages();
  std::string answer;
  const std::string_view text(reinterpret_cast<const char*>(request), requestSize);
  if (server.Dispatch(text, &answer)) {
    // One whole answer: its header, then as many bytes as it says.
    Check(answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0);
    const size_t end = answer.find("\r\n\r\n");
    Check(end != std::string::npos);
    const size_t at = answer.find("Content-Length: ");
    Check(at != std::string::npos && at < end);
    Check(std::strtoull(answer.c_str() + at + 16, nullptr, 10) == answer.size() - end - 4);
  }
  return 0;
}
