#include "core/stream/second_judge.h"

#include <algorithm>

namespace orva {

namespace {

int64_t Diff(uint32_t a, uint32_t b) { return static_cast<int64_t>(a) - static_cast<int64_t>(b); }

// A tenth more than the clock: a DVR clock that runs a little fast keeps to
// its line; one that runs away does not.
int64_t ClockSeconds(int64_t ms) { return std::max<int64_t>(0, ms) * 11 / 10000; }

// How long a bound on a line's offset is believed, and how far the line may
// run ahead of the best bound as the time since it passes (a tenth of that
// time, at most this): a clock that runs a little fast moves the bound up.
constexpr int64_t kOffsetWindowMs = 60000;
constexpr int64_t kOffsetGrowMaxMs = 1000;
// A stream further behind its line's bound than this lags (a backlog), and
// it may lag no further than kBacklogMs (SecondJudgeLimits).
constexpr int64_t kLagMs = 3000;
constexpr int64_t kBacklogMs = static_cast<int64_t>(SecondJudge::kBacklogSeconds) * 1000;

int64_t FloorSeconds(int64_t ms) { return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000); }

// A pause in what a held run brings counts this much at most towards the time
// it is heard for.
constexpr int64_t kHeardGapMs = 1000;
// A run this far ahead of the line is the line catching up with records read
// late, not a clock set.
constexpr int64_t kReaderLateMs = 10000;
// How long a reader may be held up (a machine paused or swapping, past the
// stall rule): records read at once were sent up to this much earlier.
constexpr int64_t kReaderHeldUpMs = 60000;

// True when a record keeps to a clocked run: it keeps together with the run
// and the run moves no faster than the clock.
bool KeepsToRun(size_t count, uint32_t oldest, uint32_t newest, uint32_t first, int64_t sinceMs, uint32_t second,
                int64_t nowMs, const SecondJudgeLimits& limits) {
  return count > 0 && Diff(second, oldest) >= -static_cast<int64_t>(limits.back) &&
         Diff(second, newest) >= -static_cast<int64_t>(limits.back) &&
         Diff(second, first) <= ClockSeconds(nowMs - sinceMs) + limits.ahead;
}

}  // namespace

int64_t SecondJudge::Reach(int64_t nowMs) const {
  const Offset& best = offsets_.front();
  const int64_t grow = std::clamp<int64_t>((nowMs - best.atMs) / 10, 0, kOffsetGrowMaxMs);
  return FloorSeconds(nowMs + best.ms + grow);
}

void SecondJudge::Observe(uint32_t second, int64_t nowMs) {
  const int64_t ms = static_cast<int64_t>(second) * 1000 - nowMs;
  // An old bound goes once the stream has come back to it; while the stream
  // lags behind it (a backlog: a slow line, a reader held up), no further
  // than a backlog may fall, it stays, so the backlog's seconds keep to the
  // line when the line drains faster than the clock.
  while (!offsets_.empty() && offsets_.front().atMs < nowMs - kOffsetWindowMs &&
         (offsets_.front().ms - ms <= kLagMs || offsets_.front().ms - ms > kBacklogMs))
    offsets_.pop_front();
  while (!offsets_.empty() && offsets_.back().ms <= ms) offsets_.pop_back();
  offsets_.push_back({ms, nowMs});
}

bool SecondJudge::Near(uint32_t second, int64_t nowMs) const {
  if (!hasLine_) return false;
  if (Diff(second, line_) < -static_cast<int64_t>(limits_.back)) return false;
  // A clocked stream reaches no further than its anchor and the time passed.
  const int64_t reach = nowMs >= 0 && !offsets_.empty() ? Reach(nowMs) : line_;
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

void SecondJudge::DropRival(Ruling& r) {
  if (rival_.count == 0) return;
  r.rival = Held::kDrop;
  r.rivalCount = rival_.count;
  damaged_ += rival_.count;
  rival_ = Run{};
}

void SecondJudge::TakeLine(uint32_t second, int64_t nowMs, uint32_t firstSecond, int64_t firstMs) {
  hasLine_ = true;
  line_ = second;
  offsets_.clear();
  if (nowMs < 0) return;
  // Every record of the run was sent no later than it was read: the run's
  // first record, read before a reader held up read the rest at once, bounds
  // the offset better than its newest, read late.
  const int64_t newest = static_cast<int64_t>(second) * 1000 - nowMs;
  const int64_t first = static_cast<int64_t>(firstSecond) * 1000 - firstMs;
  if (firstMs >= 0 && firstMs <= nowMs && first > newest) {
    offsets_.push_back({first, firstMs});
  } else {
    offsets_.push_back({newest, nowMs});
  }
}

SecondJudge::Ruling SecondJudge::Judge(uint32_t second, int64_t nowMs) {
  if (Near(second, nowMs)) {
    // A live stream's held run this record keeps to was no jump: the stream's own seconds,
    // read while the line's reach lagged (its offset learned from records read
    // late). The stream comes back to the line only from another time.
    const bool heldAgrees = nowMs >= 0 && heldCount_ > 0 && Diff(second, heldOldest_) >= -static_cast<int64_t>(limits_.back) &&
                            Diff(second, heldNewest_) <= static_cast<int64_t>(limits_.ahead);
    Ruling r;
    if (heldAgrees) {
      r.held = Held::kKeep;
      r.heldCount = heldCount_;
      heldCount_ = 0;
      if (Diff(heldNewest_, line_) > 0) line_ = heldNewest_;
    } else {
      r = DropHeld(Verdict::kKeep);
    }
    if (Diff(second, line_) > 0) {
      // A new second within the line's reach teaches its offset; one ahead of
      // the reach does not, so seconds never outrun the clock.
      if (nowMs >= 0 && !offsets_.empty() && static_cast<int64_t>(second) <= Reach(nowMs)) Observe(second, nowMs);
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
  const bool agrees =
      KeepsToRun(heldCount_, heldOldest_, heldNewest_, heldFirst_, heldSinceMs_, second, nowMs, limits_);
  Ruling r;
  r.record = Verdict::kHold;
  if (agrees) {
    ++heldCount_;
    if (Diff(second, heldNewest_) > 0) heldNewest_ = second;
    if (Diff(second, heldOldest_) < 0) heldOldest_ = second;
  } else if (!hasLine_ && heldCount_ > 0) {
    // No line yet: which run is the stream's time is not known, so the held
    // run stays and this record joins (or begins) the rival run.
    r.record = Verdict::kHoldRival;
    if (KeepsToRun(rival_.count, rival_.oldest, rival_.newest, rival_.first, rival_.sinceMs, second, nowMs,
                   limits_)) {
      ++rival_.count;
      if (Diff(second, rival_.newest) > 0) rival_.newest = second;
      if (Diff(second, rival_.oldest) < 0) rival_.oldest = second;
    } else {
      DropRival(r);
      rival_ = Run{1, second, second, second, nowMs};
    }
    if (Diff(rival_.newest, rival_.first) < 1) return r;
    // The rival moved on with the clock first: it begins the line, and the
    // held run was damage.
    r.record = Verdict::kKeep;
    r.held = Held::kDrop;
    r.heldCount = heldCount_;
    damaged_ += heldCount_;
    heldCount_ = 0;
    r.rival = Held::kKeep;
    r.rivalCount = rival_.count - 1;
    TakeLine(rival_.newest, nowMs, rival_.first, rival_.sinceMs);
    rival_ = Run{};
    return r;
  } else {
    r = DropHeld(Verdict::kHold);
    BeginHeld(second, nowMs);
    return r;
  }
  // Time heard rather than time passed: a reader held up by a busy machine
  // reads nothing for a while, then seconds of records at once.
  heldHeardMs_ += std::clamp<int64_t>(nowMs - heldLastMs_, 0, kHeardGapMs);
  heldLastMs_ = nowMs;
  const int64_t lasted = heldHeardMs_;
  const int64_t advanced = Diff(heldNewest_, heldFirst_);
  if (hasLine_) {
    if (lasted < static_cast<int64_t>(limits_.followMs)) return r;
    if (advanced + static_cast<int64_t>(limits_.ahead) < lasted / 1000) {
      // Its time stood still while the clock ran: damage, and a new run begins here.
      --heldCount_;
      r = DropHeld(Verdict::kHold);
      BeginHeld(second, nowMs);
      return r;
    }
    // A run a few seconds ahead is the line catching up with a stream it had
    // learned from records read late: followed, but no clock was set.
    const int64_t ahead = Diff(heldOldest_, line_);
    if (ahead <= 0 || ahead > kReaderLateMs / 1000) {
      r.jumped = true;
      r.jumpFrom = line_;
      r.jumpTo = heldOldest_;
    }
  } else if (advanced < 1) {
    // A first line is a time that moves: one standing still is no clock.
    return r;
  }
  // The stream's time is the run's: it began a new line (a rival was damage).
  TakeLine(heldNewest_, nowMs, heldFirst_, heldFirstMs_);
  r.record = Verdict::kKeep;
  r.held = Held::kKeep;
  r.heldCount = heldCount_ - 1;
  heldCount_ = 0;
  DropRival(r);
  return r;
}

void SecondJudge::BeginHeld(uint32_t second, int64_t nowMs) {
  heldCount_ = 1;
  heldNewest_ = heldOldest_ = heldFirst_ = second;
  heldLastMs_ = nowMs;
  heldFirstMs_ = nowMs;
  heldHeardMs_ = 0;
  // Its pace is judged from when it may have been sent: a record read in a
  // burst after the reader was held up was sent earlier, no earlier than
  // where the line had come (the line keeps pace with the clock), and at most
  // as long before as a reader may be held up.
  heldSinceMs_ = nowMs;
  if (hasLine_ && !offsets_.empty()) {
    const int64_t lineMs = static_cast<int64_t>(line_) * 1000 - offsets_.front().ms;
    heldSinceMs_ = std::clamp(lineMs, nowMs - kReaderHeldUpMs, nowMs);
  }
}

void SecondJudge::DropOldestHeld() {
  if (heldCount_ == 0) return;
  --heldCount_;
  ++damaged_;
}

void SecondJudge::DropOldestRival() {
  if (rival_.count == 0) return;
  --rival_.count;
  ++damaged_;
}

SecondJudge::Ruling SecondJudge::Finish() {
  Ruling r;
  if (heldCount_ > 0 && (!hasLine_ || heldCount_ >= limits_.confirm)) {
    TakeLine(heldNewest_, -1);
    r.held = Held::kKeep;
    r.heldCount = heldCount_;
    heldCount_ = 0;
  } else {
    r = DropHeld(Verdict::kKeep);
  }
  DropRival(r);
  return r;
}

void SecondJudge::Reset() {
  hasLine_ = false;
  line_ = 0;
  offsets_.clear();
  heldCount_ = 0;
  heldSinceMs_ = -1;
  heldFirstMs_ = -1;
  rival_ = Run{};
}

SecondJudge::Ruling SecondJudge::Anchor(uint32_t second, int64_t nowMs) {
  Ruling r = DropHeld(Verdict::kKeep);
  DropRival(r);
  TakeLine(second, nowMs);
  return r;
}

}  // namespace orva
