// A record folder made from arbitrary bytes (DVR folders holding side files,
// recordings, files and folders of other names, links and FIFOs), recovered
// as ORVA's start recovers it and listed as the record manager lists it:
// the DVR folders, then each one's recordings. Every row names a side file
// and a recording of its own folder, in rising side-file order, no
// recording twice.
//
// Byte 0 steers (bit 0: the recovery first; bit 1: with the recordings'
// ends). Then entries, each a part (16-bit length in front): byte 0 the kind
// (bits 0-2) and the folder (bits 3-4: one of three DVR folders or the
// record folder itself), bytes 1-4 a number for the name (little-endian),
// the rest the file's bytes (or, for a name of its own, the name).
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "app/local/record_catalog.h"
#include "app/local/record_listing.h"
#include "app/local/record_space_guard.h"
#include "config/multi_language.h"
#include "config/tavqel_setting.h"
#include "tests/fuzz/fuzz_common.h"

using namespace orva;

namespace {

using fuzz::Check;

const char* const kFolders[] = {"10.0.0.5", "Gate", "lost+found", ""};

std::string RecordingName(uint32_t second) {
  const time_t t = second;
  tm b{};
  gmtime_r(&t, &b);
  char name[64];
  std::snprintf(name, sizeof name, "%04d%02d%02d-%02d%02d%02d.rvw", b.tm_year + 1900, b.tm_mon + 1, b.tm_mday,
                b.tm_hour, b.tm_min, b.tm_sec);
  return name;
}

// A name of the input's own: no separator, never "." or "..".
std::string OwnName(const uint8_t* p, size_t n) {
  std::string name = "n";
  for (size_t i = 0; i < n && i < 120; ++i) name += p[i] == '/' || p[i] == 0 ? '_' : static_cast<char>(p[i]);
  return name;
}

CTAVQELSetting* Store() {
  static CTAVQELSetting* store = [] {
    auto* s = new CTAVQELSetting;
    PublishSettingStore(s);
    return s;
  }();
  return store;
}

bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  ::setenv("ORVA_REGISTRY_DIR", (fuzz::ScratchFolder() + "/reg").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (fuzz::ScratchFolder() + "/config").c_str(), 1);
  Store();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t steer = data[0];
  const std::string root = fuzz::ScratchFolder() + "/Record";
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  for (const char* f : kFolders) std::filesystem::create_directories(root + "/" + f);

  fuzz::Parts parts(data + 1, size - 1);
  const uint8_t* p;
  size_t n;
  for (int entries = 0; entries < 64 && parts.Next(&p, &n); ++entries) {
    if (n < 5) continue;
    const uint8_t kind = p[0] & 7;
    const std::string folder = root + "/" + kFolders[p[0] >> 3 & 3];
    const uint32_t number = static_cast<uint32_t>(p[1] | p[2] << 8 | p[3] << 16) | static_cast<uint32_t>(p[4]) << 24;
    const uint8_t* body = p + 5;
    const size_t bodySize = n - 5;
    const std::string side = folder + "/" + std::to_string(number) + ".ini";
    const std::string rvw = folder + "/" + RecordingName(number);
    switch (kind) {
      case 0: fuzz::WriteFile(side, body, bodySize); break;
      case 1: fuzz::WriteFile(rvw, body, bodySize); break;
      case 2:  // a side file's other spellings
        fuzz::WriteFile(folder + "/0" + std::to_string(number) + ".INI", body, bodySize);
        break;
      case 3: fuzz::WriteFile(folder + "/" + OwnName(body, bodySize), body, 0); break;
      case 4:  // a folder where a side file or a recording is looked for
        std::filesystem::create_directories(number & 1 ? rvw : side, ec);
        break;
      case 5:  // a link, to a file of the folder or to nothing
        (void)::symlink(OwnName(body, bodySize).c_str(), (number & 1 ? rvw : side).c_str());
        break;
      case 6:  // a FIFO under such a name, or under a name a link names
        ::mkfifo((number & 2 ? folder + "/" + OwnName(body, bodySize) : number & 1 ? rvw : side).c_str(), 0600);
        break;
      default:  // a side file and its recording, the recording's bytes after a split
        fuzz::WriteFile(side, body, bodySize / 2);
        fuzz::WriteFile(rvw, body + bodySize / 2, bodySize - bodySize / 2);
        break;
    }
  }

  if (steer & 1) RecoverSideFiles(root, steer & 2);
  for (const std::string& name : ListDvrFolders(root)) {
    const std::string folder = root + "/" + name;
    struct stat st;
    Check(::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    std::set<std::string> recordings;
    int64_t last = -1;
    for (const RecordingRow& row : ListRecordings(folder, Store())) {
      // Both files of the row are in this folder, the recording in one row only.
      Check(row.side.rfind(folder + "/", 0) == 0 && row.side.find('/', folder.size() + 1) == std::string::npos);
      Check(row.rvw.rfind(folder + "/", 0) == 0 && row.rvw.find('/', folder.size() + 1) == std::string::npos);
      Check(Exists(row.side) && Exists(row.rvw));
      Check(recordings.insert(row.rvw).second);
      const int64_t number = std::strtoll(row.side.c_str() + folder.size() + 1, nullptr, 10);
      Check(number >= last);
      last = number;
      Check(row.info.Channels <= 16 && !row.start.empty() && !row.end.empty());
    }
  }
  return 0;
}
