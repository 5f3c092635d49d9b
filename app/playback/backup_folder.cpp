#include "app/playback/backup_folder.h"

#include <algorithm>
#include <filesystem>
#include <utility>
#include <vector>

#include "core/stream/recording_format.h"

namespace orva {

namespace {

// The folder's recordings by the second their names stand for, in time order.
std::vector<std::pair<uint32_t, std::string>> NamedRecordings(const std::string& folder) {
  std::vector<std::pair<uint32_t, std::string>> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    uint32_t second;
    if (RecordingSecondOfName(name, &second) && e.is_regular_file(ec)) out.emplace_back(second, name);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace

bool MayHoldPartOf(const std::string& folder, uint32_t end) {
  for (const auto& [second, name] : NamedRecordings(folder))
    if (second < end) return true;
  return false;
}

HeldSpan FindHeldSpan(const std::string& folder, uint32_t start, uint32_t end) {
  const auto named = NamedRecordings(folder);
  const auto inside = std::lower_bound(named.begin(), named.end(), std::make_pair(start, std::string()));
  const auto after = std::lower_bound(named.begin(), named.end(), std::make_pair(end, std::string()));
  HeldSpan held;
  bool any = false, fromStart = false;
  // The recording named last before the start may run into the range.
  if (inside != named.begin()) {
    const auto& [second, name] = *(inside - 1);
    RecordingSpan span;
    if (ReadRecordingSpan(JoinRecordingPath(folder, name), &span) && span.last >= start) {
      any = fromStart = true;
      held.first = start;
      held.last = span.last;
    }
  }
  // The last one named inside that holds a frame ends what is held.
  for (auto it = after; it != inside; --it) {
    RecordingSpan span;
    if (!ReadRecordingSpan(JoinRecordingPath(folder, (it - 1)->second), &span)) continue;
    if (!any) held.first = inside->first;
    any = true;
    fromStart = fromStart || inside->first <= start;
    held.last = std::max(held.last, span.last);
    break;
  }
  if (!any) return held;
  held.first = std::max(held.first, start);
  if (!fromStart) held.kind = HeldSpan::kInside;
  else held.kind = held.last + 1 >= end ? HeldSpan::kWhole : HeldSpan::kFromStart;
  return held;
}

}  // namespace orva
