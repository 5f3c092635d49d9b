// The one rule for the seconds of a stream of records (a DVR's live or backup
// packets, a recording's records, a DVR disk's frames): a record keeps to the
// stream's line when its second lies within a few seconds of the newest second
// kept; one that jumps away is held until the records after it agree with it
// (a recording gap, a clock that was set: the stream moves to the new second)
// or return to the line (damage: the held records are left out).
//
// A live stream's seconds advance with real time: its line moves no faster
// than the clock (and a margin for a DVR clock that runs a little fast), and a
// jump is followed only once the held records have agreed with the new time
// for several seconds of the clock, advancing as it does; a run that outruns
// the clock or stands still is damage, however many records it holds. A
// reader held up by a busy machine (nothing for seconds, then seconds of
// records at once) neither outruns the clock nor stands still.
// Before a live stream has a line, a record that disagrees with the held run
// starts a rival run rather than ending it (a wrong second after every packet
// would otherwise end every run): the first run to move on with the clock
// begins the line and the other is damage.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>

namespace orva {

struct SecondJudgeLimits {
  // Seconds a record may lie behind the newest second kept (channels and sound
  // of one stream interleave a little out of step).
  uint32_t back = 2;
  // Seconds it may lie ahead of it. With a clock, ahead of the second the line
  // has reached by the time passed since it was last confirmed: a live stream
  // never runs faster than the clock.
  uint32_t ahead = 2;
  // Records in a row, agreeing with each other, that move the stream to a new
  // second (a stream without a clock).
  uint32_t confirm = 4;
  // With a clock: the milliseconds a held run must agree with the new time
  // before a stream with a line follows it.
  // With a clock, a stream's first line is taken once its held run has moved
  // on by a second.
  uint32_t followMs = 4000;
};

class SecondJudge {
 public:
  enum class Verdict {
    kKeep,    // the record keeps to the line: use it
    kHold,    // jumped away: keep it aside until a later record decides
    kHoldRival,  // no line yet, and it disagrees with the held run: keep it
                 // aside in the rival run
    kDamage,  // never returned (only Finish gives it for held records)
  };
  // What became of the records held before this one.
  enum class Held {
    kNone,  // nothing held, or still held
    kKeep,  // they began the stream's new line: use them, in order, before this record
    kDrop,  // they were damage: leave them out
  };
  struct Ruling {
    Verdict record = Verdict::kKeep;
    Held held = Held::kNone;
    size_t heldCount = 0;  // how many records the held fate covers
    // What became of the oldest rivalCount records of the rival run (decided
    // after the held run's).
    Held rival = Held::kNone;
    size_t rivalCount = 0;
    // A clocked stream's line jumped to the held run's time (a clock set):
    // from the newest second kept before to the held run's oldest.
    bool jumped = false;
    uint32_t jumpFrom = 0, jumpTo = 0;
  };

  // How far a live stream's seconds may lag behind the time they were sent
  // and still be kept when the lag drains (a slow line, a reader held up):
  // the bytes of such a backlog wait in the DVR and the network, and a line
  // slower than its stream for minutes falls minutes behind.
  static constexpr uint32_t kBacklogSeconds = 300;

  explicit SecondJudge(SecondJudgeLimits limits = {}) : limits_(limits) {}

  // Judges a record's second. nowMs is a steady millisecond clock, or a
  // negative value where the stream has no real-time pace (files, backups).
  Ruling Judge(uint32_t second, int64_t nowMs = -1);
  // The end of the stream: held records begin a line when no line was found
  // before them (they are all there is) or when enough of them agree;
  // else they are damage.
  Ruling Finish();
  // Forgets the line (a new connection, another file, a seek).
  void Reset();
  // Lets go of the oldest held record as damage (a bound on what is held).
  void DropOldestHeld();
  // The same for the rival run.
  void DropOldestRival();
  // Sets the line to a second known to be right (a whole seek point, a
  // position the reader moved to), dropping what is held.
  Ruling Anchor(uint32_t second, int64_t nowMs = -1);

  bool HasLine() const { return hasLine_; }
  // The newest second kept.
  uint32_t Line() const { return line_; }
  size_t HeldCount() const { return heldCount_; }
  size_t RivalCount() const { return rival_.count; }
  // Records left out so far.
  uint64_t Damaged() const { return damaged_; }
  // True when the second would keep to the line now.
  bool Near(uint32_t second, int64_t nowMs = -1) const;

 private:
  Ruling DropHeld(Verdict record);
  // Adds the rival run's fate to r (it was damage), emptying it.
  void DropRival(Ruling& r);
  // firstSecond/firstMs: the taken run's first record and when it was read
  // (firstMs < 0: none): a bound on the offset older than the run's newest.
  void TakeLine(uint32_t second, int64_t nowMs, uint32_t firstSecond = 0, int64_t firstMs = -1);
  // A clocked held run begins with this record.
  void BeginHeld(uint32_t second, int64_t nowMs);
  // The second a clocked line may have reached by nowMs.
  int64_t Reach(int64_t nowMs) const;
  // Judges the held run of a clocked stream with this record in it.
  Ruling JudgeClocked(uint32_t second, int64_t nowMs);

  SecondJudgeLimits limits_;
  // A clocked line's offset to the clock learned from a kept record: its
  // second's start less when it was read (it was sent no later).
  void Observe(uint32_t second, int64_t nowMs);

  bool hasLine_ = false;
  uint32_t line_ = 0;
  // What a clocked line has taught of its offset to the clock: each record
  // that reached a new second within the line's reach gives a bound from below.
  // The greatest of the last minute is the offset, so records read late (a
  // reader held up) never lower it; older ones stay while the stream lags
  // behind them (kBacklogSeconds at most); greatest first, newest last.
  struct Offset {
    int64_t ms;
    int64_t atMs;
  };
  std::deque<Offset> offsets_;
  // The held run: its newest second, oldest second, and size.
  size_t heldCount_ = 0;
  uint32_t heldNewest_ = 0;
  uint32_t heldOldest_ = 0;
  int64_t heldSinceMs_ = -1;  // when the held run's first record may have been sent (clocked)
  int64_t heldLastMs_ = -1;   // when its newest record came
  int64_t heldHeardMs_ = 0;   // how long it has been heard, pauses cut short
  uint32_t heldFirst_ = 0;    // that record's second
  int64_t heldFirstMs_ = -1;  // when it was read
  // The rival run of a clocked stream without a line.
  struct Run {
    size_t count = 0;
    uint32_t newest = 0, oldest = 0, first = 0;
    int64_t sinceMs = -1;  // when its first record was read
  };
  Run rival_;
  uint64_t damaged_ = 0;
};

// SecondJudge over records of type T that it holds itself: Push hands each
// record to keep(T&&) or drop(T&&) once its fate is known, in arrival order.
template <typename T>
class SecondFilter {
 public:
  explicit SecondFilter(SecondJudgeLimits limits = {}) : judge_(limits) {}

  // At most this many records are held: beyond, the oldest are damage.
  static constexpr size_t kMaxHeld = 8192;

  template <typename Keep, typename Drop>
  SecondJudge::Ruling Push(uint32_t second, T record, Keep&& keep, Drop&& drop, int64_t nowMs = -1) {
    SecondJudge::Ruling r = judge_.Judge(second, nowMs);
    jumpPending_ = r.jumped;
    Settle(r, keep, drop);
    if (r.record == SecondJudge::Verdict::kKeep) {
      keep(std::move(record));
    } else if (r.record == SecondJudge::Verdict::kHold) {
      jumpPending_ = false;
      held_.push_back(std::move(record));
      if (held_.size() > kMaxHeld) {
        judge_.DropOldestHeld();
        T oldest = std::move(held_.front());
        held_.pop_front();
        drop(std::move(oldest));
      }
    } else if (r.record == SecondJudge::Verdict::kHoldRival) {
      jumpPending_ = false;
      rival_.push_back(std::move(record));
      if (rival_.size() > kMaxHeld) {
        judge_.DropOldestRival();
        T oldest = std::move(rival_.front());
        rival_.pop_front();
        drop(std::move(oldest));
      }
    } else {
      drop(std::move(record));
    }
    return r;
  }
  template <typename Keep, typename Drop>
  void Finish(Keep&& keep, Drop&& drop) {
    Settle(judge_.Finish(), keep, drop);
  }
  template <typename Keep, typename Drop>
  void Anchor(uint32_t second, Keep&& keep, Drop&& drop, int64_t nowMs = -1) {
    Settle(judge_.Anchor(second, nowMs), keep, drop);
  }
  // Forgets the line and whatever is held (without deciding on it).
  void Reset() {
    judge_.Reset();
    held_.clear();
    rival_.clear();
    jumpPending_ = false;
  }
  const SecondJudge& judge() const { return judge_; }
  // Inside keep: true for the first record kept after a jump was followed.
  bool FirstAfterJump() { return std::exchange(jumpPending_, false); }

 private:
  template <typename Keep, typename Drop>
  void Settle(const SecondJudge::Ruling& r, Keep& keep, Drop& drop) {
    Settle(held_, r.held, r.heldCount, keep, drop);
    Settle(rival_, r.rival, r.rivalCount, keep, drop);
  }
  template <typename Keep, typename Drop>
  static void Settle(std::deque<T>& run, SecondJudge::Held fate, size_t count, Keep& keep, Drop& drop) {
    if (fate == SecondJudge::Held::kNone) return;
    for (size_t i = 0; i < count && !run.empty(); ++i) {
      T item = std::move(run.front());
      run.pop_front();
      if (fate == SecondJudge::Held::kKeep) {
        keep(std::move(item));
      } else {
        drop(std::move(item));
      }
    }
  }

  SecondJudge judge_;
  std::deque<T> held_;
  std::deque<T> rival_;
  bool jumpPending_ = false;
};

}  // namespace orva
