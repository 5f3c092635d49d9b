// The order a record folder's footage was deleted in, seen from outside: the
// recordings (.rvw) of the watched folders, each with the modification time
// last seen of it; one gone since was deleted. The rule a guard keeps: the
// footage recorded last is deleted last, so no recording left at the end was
// last written before a recording that was deleted (beyond a slack for two
// DVRs' recordings closed in the same moment).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace orva::testing {

class FootageOrder {
 public:
  struct Seen {
    std::string path;
    int64_t writtenNs = 0;  // its modification time, as last seen
    int64_t firstSeen = 0;  // the test clock's second it was first seen
    bool gone = false;
  };
  // Lists the folders now: new recordings noted, times brought up to date,
  // the missing marked deleted.
  void Look(const std::vector<std::string>& folders);
  const std::map<std::string, Seen>& All() const { return seen_; }
  int Deleted() const;
  // The rule's breaches, described: each deleted recording last written more
  // than slackSeconds after a recording left (those `exempt` names aside);
  // empty when it holds.
  std::string Breaches(double slackSeconds, const std::function<bool(const Seen&)>& exempt = {}) const;
  // "3 of 11 recordings deleted, the last written at 1797559131.2".
  std::string Summary() const;

 private:
  std::map<std::string, Seen> seen_;
};

}  // namespace orva::testing
