/*
 * Turns the recordings of a DVR folder into rows with display text, works out how many channel or
 * page buttons a layout needs, and deletes DVR folders. Listing and deleting share one path:
 * ListRecordings takes the pairs that ReadFolderRecordings finds, and DeleteDvrFolder walks those
 * same rows. Deleting runs in two passes, the pairs first through DeleteRecordingPair and then
 * RemoveTree for whatever is left, with the side files of refused pairs handed over as paths to
 * spare.
 */
#include "app/local/record_catalog.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <set>

#include "app/local/record_listing.h"
#include "app/local/record_space_guard.h"
#include "config/multi_language.h"
#include "config/tavqel_setting.h"
#include "core/protocol/packet.h"
#include "core/stream/recording_format.h"
#include "platform/text_codec.h"

namespace orva {

namespace {

// The caller's store wins, then the published one; the function's own store is built on the first
// call that finds neither and is shared by later ones. The caller does not own the result.
CTAVQELSetting* StoreOr(CTAVQELSetting* store) {
  if (store) return store;
  if (CTAVQELSetting* published = GetSettingStore()) return published;
  static std::unique_ptr<CTAVQELSetting> own = std::make_unique<CTAVQELSetting>();
  return own.get();
}

// Removes what is left in folder (no link followed), leaving the paths in keep;
// false when anything stays.
bool RemoveTree(const std::string& folder, const std::set<std::string>& keep = {}) {
  bool all = true;
  // Names are gathered before anything is removed, because what readdir returns is unspecified for
  // entries that change during a scan.
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  for (const std::string& n : names) {
    const std::string p = folder + "/" + n;
    // Paths are compared as text, so keep must spell them as folder, a slash and the name.
    if (keep.count(p)) continue;
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      // The recursion passes no keep set, so only paths directly in the top folder can be spared.
      all &= RemoveTree(p);
    } else if (n.ends_with(".rvw") || n.ends_with(".RVW")) {
      std::string reason;
      // A recording goes through DeleteRecordingPair even without a side file, so a refusal there
      // counts here too.
      all &= DeleteRecordingPair(std::string(), p, &reason);
    } else {
      all &= ::unlink(p.c_str()) == 0;
    }
  }
  // rmdir stands first so that it is tried in any case; it fails on a folder that still has an
  // entry, which is how a spared file keeps its folder.
  return ::rmdir(folder.c_str()) == 0 && all;
}

}  // namespace

std::string RecordListTime(int32_t t) { return FormatDvrTime(t); }

std::vector<RecordingRow> ListRecordings(const std::string& folder, CTAVQELSetting* store) {
  store = StoreOr(store);
  std::vector<RecordingRow> rows;
  for (const FolderRecordings::Pair& p : ReadFolderRecordings(folder).sides) {
    // A side file without its recording is no recording.
    if (p.rvw.empty()) continue;
    RecordingRow row;
    row.side = p.side;
    row.rvw = p.rvw;
    ReadRecordSide(store, row.side, &row.info);
    row.info.Channels = std::min<uint8_t>(row.info.Channels, 16);
    row.start = RecordListTime(row.info.StartTime);
    row.end = RecordListTime(row.info.EndTime);
    rows.push_back(std::move(row));
  }
  return rows;
}

// Full pages plus one for a remainder: 4 tiles and 10 channels give 2 + 1 = 3 buttons. One tile
// gives a button for each channel. When everything fits on one page none is needed: 16 tiles and 8
// channels give 0, and 16 tiles and 16 channels give 1, less 1.
int PageButtonCount(int tilesPerPage, int channels) {
  channels = std::clamp(channels, 0, 16);
  if (tilesPerPage <= 0) return 0;
  int pages = channels / tilesPerPage;
  if (tilesPerPage < channels && channels % tilesPerPage != 0) ++pages;
  int shown = std::min(channels, pages);
  if (tilesPerPage == 1) shown = channels;
  if (tilesPerPage == channels && tilesPerPage != 1) shown = std::max(0, shown - 1);
  return shown;
}

bool DeleteDvrFolder(const std::string& folder, std::vector<std::pair<std::string, std::string>>* kept) {
  struct stat st;
  if (::lstat(folder.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode)) return ::unlink(folder.c_str()) == 0;  // a link: only the link goes
  // Pairs first, so a held recording keeps its side file.
  std::set<std::string> keptSides;
  for (const RecordingRow& row : ListRecordings(folder)) {
    std::string reason;
    if (DeleteRecordingPair(row.side, row.rvw, &reason)) continue;
    keptSides.insert(row.side);
    if (kept) kept->emplace_back(row.rvw, reason);
  }
  const bool allPairs = keptSides.empty();
  // RemoveTree stands left of the && so that the rest is cleared even when a pair was kept.
  return RemoveTree(folder, keptSides) && allPairs;
}

}  // namespace orva
