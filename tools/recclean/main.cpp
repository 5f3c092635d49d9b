// recclean --path DIR --keep-free GB [--passes N]
// Runs N passes of the recording space guard over DIR: each deletes the oldest
// recordings, at most five, while less than GB gigabytes are free (recordings
// without a side file first get one rebuilt from their records). Prints
// "deleted SIDE RVW" per pair ("deleted SIDE" for a side file without its
// recording) and "kept RVW: reason" per pair left whole. Recordings and side
// files are paired whatever the time zone they were written in; a .rvw that is
// a symbolic link goes with its side file (the link, never what it names).
// When deleting all recordings that may go cannot free GB, the newest of each
// folder are kept and older ones go only to make room for the next files.
// Exit status: 0 done, 1 nothing (more) to delete or GB out of reach, 2 free
// space not measurable, 3 bad arguments.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/local/record_space_guard.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: recclean --path DIR --keep-free GB [--passes N]\n");
  return 3;
}

}  // namespace

int main(int argc, char** argv) {
  std::string path;
  double keepFree = -1;
  long passes = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (i + 1 >= argc) return Usage();
    const char* v = argv[++i];
    char* end = nullptr;
    errno = 0;
    if (a == "--path") {
      path = v;
    } else if (a == "--keep-free") {
      keepFree = std::strtod(v, &end);
      if (end == v || *end || errno || keepFree < 0) return Usage();
    } else if (a == "--passes") {
      passes = std::strtol(v, &end, 10);
      if (end == v || *end || errno || passes < 1) return Usage();
    } else {
      return Usage();
    }
  }
  if (path.empty() || keepFree < 0) return Usage();

  auto print = [](const orva::CleanupEvent& e) {
    if (e.deleted && e.rvw.empty()) std::printf("deleted %s\n", e.side.c_str());
    else if (e.deleted) std::printf("deleted %s %s\n", e.side.c_str(), e.rvw.c_str());
    else std::printf("kept %s: %s\n", e.rvw.c_str(), e.reason.c_str());
    std::fflush(stdout);
  };
  for (long p = 0; p < passes; ++p) {
    const orva::GuardResult r = orva::RunRecordSpaceGuard(path, keepFree, print);
    if (r.status == orva::GuardResult::kQueryFailed) {
      std::fprintf(stderr, "recclean: cannot measure the free space of %s\n", path.c_str());
      return 2;
    }
    if (r.status == orva::GuardResult::kUnreachable) {
      std::fprintf(stderr,
                   "recclean: %.2f GB free; deleting the recordings that may go cannot make %g GB free in %s, "
                   "the newest are kept\n",
                   static_cast<double>(r.freeGB), keepFree, path.c_str());
      return 1;
    }
    if (r.status == orva::GuardResult::kNothingToDelete) {
      std::fprintf(stderr, "recclean: nothing to delete in %s\n", path.c_str());
      return 1;
    }
    if (r.deleted == 0) break;  // the limit is met
  }
  return 0;
}
