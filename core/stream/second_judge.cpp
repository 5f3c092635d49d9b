#include "core/stream/second_judge.h"

#include <algorithm>

namespace orva {

namespace {

int64_t Diff(uint32_t a, uint32_t b) { return static_cast<int64_t>(a) - static_cast<int64_t>(b); }

// A tenth more than the clock: a DVR clock that runs a little fast keeps to
// its line; one that runs away does not.
int64_t ClockSeconds(int64_t ms) { return std::max<int64_t>(0, ms) * 11 / 10000; }

}  // namespace

int64_t SecondJudge::Reach(int64_t nowMs) const {
  return static_cast<int64_t>(anchorSecond_) + ClockSeconds(nowMs - anchorMs_);
}

bool SecondJudge::Near(uint32_t second, int64_t nowMs) const {
  if (!hasLine_) return false;
  if (Diff(second, line_) < -static_cast<int64_t>(limits_.back)) return false;
  // A clocked stream reaches no further than its anchor and the time passed.
  const int64_t reach = nowMs >= 0 && anchorMs_ >= 0 ? Reach(nowMs) : line_;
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
      // A newest second that has just reached the line's reach moves the
      // anchor up to it; one ahead of it does not, so seconds never outrun the
      // clock, and one far behind it (packets held up on the way) neither.
      const int64_t reach = nowMs >= 0 && anchorMs_ >= 0 ? Reach(nowMs) : -1;
      if (reach >= 0 && static_cast<int64_t>(second) <= reach && static_cast<int64_t>(second) + 1 >= reach) {
        anchorSecond_ = second;
        anchorMs_ = nowMs;
      }
      line_ = second;
    }
    return r;
  }
  if (nowMs >= 0) return JudgeClocked(second, nowMs);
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

SecondJudge::Ruling SecondJudge::JudgeClocked(uint32_t second, int64_t nowMs) {
  // The run agrees when it keeps together and moves no faster than the clock.
  const bool agrees = heldCount_ > 0 && Diff(second, heldOldest_) >= -static_cast<int64_t>(limits_.back) &&
                      Diff(second, heldNewest_) >= -static_cast<int64_t>(limits_.back) &&
                      Diff(second, heldFirst_) <= ClockSeconds(nowMs - heldSinceMs_) + limits_.ahead;
  Ruling r;
  r.record = Verdict::kHold;
  if (agrees) {
    ++heldCount_;
    if (Diff(second, heldNewest_) > 0) heldNewest_ = second;
    if (Diff(second, heldOldest_) < 0) heldOldest_ = second;
  } else {
    r = DropHeld(Verdict::kHold);
    heldCount_ = 1;
    heldNewest_ = heldOldest_ = heldFirst_ = second;
    heldSinceMs_ = nowMs;
    return r;
  }
  const int64_t lasted = nowMs - heldSinceMs_;
  const int64_t advanced = Diff(heldNewest_, heldFirst_);
  if (hasLine_) {
    if (lasted < static_cast<int64_t>(limits_.followMs)) return r;
    if (advanced + static_cast<int64_t>(limits_.ahead) < lasted / 1000) {
      // Its time stood still while the clock ran: damage, and a new run begins here.
      --heldCount_;
      r = DropHeld(Verdict::kHold);
      heldCount_ = 1;
      heldNewest_ = heldOldest_ = heldFirst_ = second;
      heldSinceMs_ = nowMs;
      return r;
    }
    r.jumped = true;
    r.jumpFrom = line_;
    r.jumpTo = heldOldest_;
  } else if (advanced < 1) {
    // A first line is a time that moves: one standing still is no clock.
    return r;
  }
  // The stream's time is the run's: it began a new line.
  TakeLine(heldNewest_, nowMs);
  r.record = Verdict::kKeep;
  r.held = Held::kKeep;
  r.heldCount = heldCount_ - 1;
  heldCount_ = 0;
  return r;
}

void SecondJudge::DropOldestHeld() {
  if (heldCount_ == 0) return;
  --heldCount_;
  ++damaged_;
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
  heldSinceMs_ = -1;
}

SecondJudge::Ruling SecondJudge::Anchor(uint32_t second, int64_t nowMs) {
  Ruling r = DropHeld(Verdict::kKeep);
  TakeLine(second, nowMs);
  return r;
}

}  // namespace orva
