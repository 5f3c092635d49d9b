#include "core/stream/second_judge.h"

#include <algorithm>

namespace orva {

namespace {

int64_t Diff(uint32_t a, uint32_t b) { return static_cast<int64_t>(a) - static_cast<int64_t>(b); }

}  // namespace

bool SecondJudge::Near(uint32_t second, int64_t nowMs) const {
  if (!hasLine_) return false;
  if (Diff(second, line_) < -static_cast<int64_t>(limits_.back)) return false;
  int64_t reach = line_;
  if (nowMs >= 0 && anchorMs_ >= 0) {
    // A clocked stream reaches no further than its anchor and the time passed.
    reach = static_cast<int64_t>(anchorSecond_) + std::max<int64_t>(0, nowMs - anchorMs_) / 1000;
  }
  return static_cast<int64_t>(second) <= reach + limits_.ahead;
}

SecondJudge::Ruling SecondJudge::DropHeld(Verdict record) {
  Ruling r;
  r.record = record;
  if (heldCount_ > 0) {
    r.held = Held::kDrop;
    r.heldCount = heldCount_;
    damaged_ += heldCount_;
    heldCount_ = 0;
  }
  return r;
}

void SecondJudge::TakeLine(uint32_t second, int64_t nowMs) {
  hasLine_ = true;
  line_ = second;
  anchorSecond_ = second;
  anchorMs_ = nowMs;
}

SecondJudge::Ruling SecondJudge::Judge(uint32_t second, int64_t nowMs) {
  if (Near(second, nowMs)) {
    Ruling r = DropHeld(Verdict::kKeep);
    if (Diff(second, line_) > 0) {
      // A newest second that the clock had already reached moves the anchor
      // up to it; one ahead of the clock does not, so seconds never outrun it.
      if (nowMs >= 0 && anchorMs_ >= 0 &&
          static_cast<int64_t>(second) <= static_cast<int64_t>(anchorSecond_) + (nowMs - anchorMs_) / 1000) {
        anchorSecond_ = second;
        anchorMs_ = nowMs;
      }
      line_ = second;
    }
    return r;
  }
  const bool agrees = heldCount_ > 0 && Diff(second, heldOldest_) >= -static_cast<int64_t>(limits_.back) &&
                      Diff(second, heldNewest_) <= static_cast<int64_t>(limits_.ahead);
  Ruling r;
  r.record = Verdict::kHold;
  if (agrees) {
    ++heldCount_;
    if (Diff(second, heldNewest_) > 0) heldNewest_ = second;
    if (Diff(second, heldOldest_) < 0) heldOldest_ = second;
  } else {
    r = DropHeld(Verdict::kHold);
    heldCount_ = 1;
    heldNewest_ = heldOldest_ = second;
  }
  if (heldCount_ >= std::max<uint32_t>(limits_.confirm, 1)) {
    // Enough records agree: the stream has moved to their second.
    TakeLine(heldNewest_, nowMs);
    r.record = Verdict::kKeep;
    r.held = Held::kKeep;
    r.heldCount = heldCount_ - 1;
    heldCount_ = 0;
  }
  return r;
}

SecondJudge::Ruling SecondJudge::Finish() {
  Ruling r;
  if (heldCount_ == 0) return r;
  if (!hasLine_ || heldCount_ >= limits_.confirm) {
    TakeLine(heldNewest_, -1);
    r.held = Held::kKeep;
    r.heldCount = heldCount_;
    heldCount_ = 0;
    return r;
  }
  return DropHeld(Verdict::kKeep);
}

void SecondJudge::Reset() {
  hasLine_ = false;
  line_ = 0;
  anchorSecond_ = 0;
  anchorMs_ = -1;
  heldCount_ = 0;
}

SecondJudge::Ruling SecondJudge::Anchor(uint32_t second, int64_t nowMs) {
  Ruling r = DropHeld(Verdict::kKeep);
  TakeLine(second, nowMs);
  return r;
}

}  // namespace orva
