// Runs a fuzz target once on each input kept in the tree (the files given,
// and the files of the folders given, in name order), as a test of the
// suite: an input that crashes, trips a sanitizer, runs longer than its
// limit or makes the process grow past 512 MB fails it.
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

constexpr long kPeakKb = 512 * 1024;
const char* g_current = "";

void OnAlarm(int) {
  // Only async-signal-safe calls here.
  const char head[] = "input ran past its time limit: ";
  (void)!::write(2, head, sizeof head - 1);
  (void)!::write(2, g_current, std::char_traits<char>::length(g_current));
  (void)!::write(2, "\n", 1);
  ::_exit(3);
}

long PeakKb() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
  if (LLVMFuzzerInitialize) LLVMFuzzerInitialize(&argc, &argv);
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    const std::filesystem::path p(argv[i]);
    std::error_code ec;
    if (std::filesystem::is_directory(p, ec)) {
      std::vector<std::string> files;
      for (const auto& e : std::filesystem::directory_iterator(p, ec))
        if (e.is_regular_file(ec) && e.path().filename().string()[0] != '.') files.push_back(e.path().string());
      std::sort(files.begin(), files.end());
      inputs.insert(inputs.end(), files.begin(), files.end());
    } else if (std::filesystem::is_regular_file(p, ec)) {
      inputs.push_back(p.string());
    }
  }
  if (inputs.empty()) {
    std::fprintf(stderr, "no input found\n");
    return 2;
  }
  ::signal(SIGALRM, &OnAlarm);
  for (const std::string& path : inputs) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    g_current = path.c_str();
    const auto start = std::chrono::steady_clock::now();
    ::alarm(ORVA_INPUT_SECONDS);
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ::alarm(0);
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %zu bytes, %.0f ms\n", path.c_str(), bytes.size(), ms);
    if (PeakKb() > kPeakKb) {
      std::fprintf(stderr, "%s: the process grew to %ld kB (limit %ld kB)\n", path.c_str(), PeakKb(), kPeakKb);
      return 1;
    }
  }
  std::printf("%zu inputs, peak %ld kB\n", inputs.size(), PeakKb());
  return 0;
}
