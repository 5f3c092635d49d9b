#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "core/stream/second_judge.h"

namespace orva {
namespace {

constexpr uint32_t T = 1'765'000'000;  // a second of 2025
constexpr uint32_t kWrong = 0xFFFFFFFFu;

struct Outcome {
  std::vector<uint32_t> kept;
  std::vector<uint32_t> dropped;
};

// Feeds seconds (each a record) through a filter without a clock and returns
// what was kept and dropped, in the order the filter handed them out.
Outcome Judged(const std::vector<uint32_t>& seconds, SecondJudgeLimits limits = {}) {
  SecondFilter<uint32_t> f(limits);
  Outcome o;
  auto keep = [&](uint32_t s) { o.kept.push_back(s); };
  auto drop = [&](uint32_t s) { o.dropped.push_back(s); };
  for (uint32_t s : seconds) f.Push(s, s, keep, drop);
  f.Finish(keep, drop);
  EXPECT_EQ(f.judge().Damaged(), o.dropped.size());
  return o;
}

std::vector<uint32_t> Steady(uint32_t from, int seconds, int perSecond) {
  std::vector<uint32_t> v;
  for (int i = 0; i < seconds; ++i)
    for (int k = 0; k < perSecond; ++k) v.push_back(from + i);
  return v;
}

std::vector<uint32_t> Cat(std::vector<uint32_t> a, const std::vector<uint32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(SecondJudge, StreamsKeepWhatAgreesAndLeaveOutWhatJumpsAway) {
  struct Case {
    const char* name;
    std::vector<uint32_t> in;
    std::vector<uint32_t> dropped;
  };
  std::vector<uint32_t> oneWrong = Steady(T, 5, 8);
  oneWrong.insert(oneWrong.begin() + 17, kWrong);
  std::vector<uint32_t> hourAhead = Steady(T, 5, 8);
  hourAhead.insert(hourAhead.begin() + 9, T + 3600);
  hourAhead.insert(hourAhead.begin() + 30, T + 3603);
  std::vector<uint32_t> backInTime = Steady(T, 5, 8);
  backInTime.insert(backInTime.begin() + 20, T - 86400);
  std::vector<uint32_t> twoSideBySide = Steady(T, 5, 8);
  twoSideBySide.insert(twoSideBySide.begin() + 12, {kWrong, 0});
  std::vector<uint32_t> wrongFirst = Cat({kWrong}, Steady(T, 3, 8));
  std::vector<uint32_t> wrongLast = Cat(Steady(T, 3, 8), {T + 7200});
  std::vector<uint32_t> audioLagging = Steady(T, 4, 4);
  audioLagging.insert(audioLagging.begin() + 9, T);  // sound a second behind its picture
  const Case cases[] = {
      {"clean", Steady(T, 6, 5), {}},
      {"one packet at 0xFFFFFFFF", oneWrong, {kWrong}},
      {"isolated packets an hour ahead", hourAhead, {T + 3600, T + 3603}},
      {"a packet a day back", backInTime, {T - 86400}},
      {"two damaged packets side by side", twoSideBySide, {kWrong, 0}},
      {"the first packet wrong", wrongFirst, {kWrong}},
      {"the last packet wrong", wrongLast, {T + 7200}},
      {"sound a second behind", audioLagging, {}},
  };
  for (const Case& c : cases) {
    Outcome o = Judged(c.in);
    EXPECT_EQ(o.dropped, c.dropped) << c.name;
    std::vector<uint32_t> want;
    for (uint32_t s : c.in)
      if (std::find(c.dropped.begin(), c.dropped.end(), s) == c.dropped.end()) want.push_back(s);
    EXPECT_EQ(o.kept, want) << c.name << ": kept in arrival order";
  }
}

TEST(SecondJudge, AGapOrAClockSetMovesTheLineWithoutLosingARecord) {
  // A recording gap of five minutes, a clock set back an hour, and a stream
  // too short to hold a line: each is kept whole.
  const std::vector<uint32_t> streams[] = {
      Cat(Steady(T, 3, 6), Steady(T + 300, 3, 6)),
      Cat(Steady(T, 3, 6), Steady(T - 3600, 3, 6)),
      {T + 50, T + 50},
  };
  for (const auto& in : streams) {
    Outcome o = Judged(in);
    EXPECT_TRUE(o.dropped.empty());
    EXPECT_EQ(o.kept, in);
  }
}

TEST(SecondJudge, ARunTooShortToConfirmAfterALineIsDamage) {
  Outcome o = Judged(Cat(Steady(T, 3, 4), {T + 900, T + 900, T + 900}));
  EXPECT_EQ(o.dropped, (std::vector<uint32_t>{T + 900, T + 900, T + 900}));
  EXPECT_EQ(o.kept, Steady(T, 3, 4));
}

TEST(SecondJudge, AClockedStreamIsJudgedAgainstTheClock) {
  SecondJudge j;
  // The first line is taken once the stream's second has moved on.
  EXPECT_EQ(j.Judge(T, 0).record, SecondJudge::Verdict::kHold);
  EXPECT_EQ(j.Judge(T, 50).record, SecondJudge::Verdict::kHold);
  EXPECT_EQ(j.Judge(T + 1, 100).held, SecondJudge::Held::kKeep);
  ASSERT_TRUE(j.HasLine());
  // Half a second on: two seconds ahead is slack, five ahead has outrun the clock.
  EXPECT_EQ(j.Judge(T + 2, 500).record, SecondJudge::Verdict::kKeep);
  EXPECT_EQ(j.Judge(T + 5, 500).record, SecondJudge::Verdict::kHold);
  EXPECT_EQ(j.Judge(T + 2, 600).held, SecondJudge::Held::kDrop);
  // After a stall of 20 s the real second is near at once; one far beyond is not.
  EXPECT_EQ(j.Judge(T + 20, 20'000).record, SecondJudge::Verdict::kKeep);
  EXPECT_EQ(j.Judge(T + 90, 21'000).record, SecondJudge::Verdict::kHold);
  // Without a clock the same seconds step by the limits alone.
  SecondJudge k;
  for (int i = 0; i < 4; ++i) k.Judge(T);
  EXPECT_EQ(k.Judge(T + 20).record, SecondJudge::Verdict::kHold);
}

// A live stream: records of a DVR whose seconds are given by a function of
// the PC's milliseconds, judged with the clock.
struct Clocked {
  std::vector<uint32_t> kept, dropped;
  size_t total = 0;  // records fed
  int jumps = 0;
  uint32_t jumpFrom = 0, jumpTo = 0;
  int64_t firstJumpMs = -1;
};
// Records every `stepMs` for `spanMs`; second(ms) gives each record's second
// (several records a second, as a DVR's channels send them).
// arrive(ms): when a record sent at ms is read (a receiver held up by a busy
// machine reads in bursts); by default at once.
template <typename SecondOf>
Clocked Live(int64_t spanMs, int64_t stepMs, SecondOf secondOf, int64_t (*arrive)(int64_t) = nullptr) {
  SecondFilter<uint32_t> f;
  Clocked c;
  auto keep = [&](uint32_t s) { c.kept.push_back(s); };
  auto drop = [&](uint32_t s) { c.dropped.push_back(s); };
  for (int64_t ms = 0; ms < spanMs; ms += stepMs) {
    for (uint32_t s : secondOf(ms)) {
      ++c.total;
      const SecondJudge::Ruling r = f.Push(s, s, keep, drop, arrive ? arrive(ms) : ms);
      if (r.jumped && c.jumps++ == 0) {
        c.jumpFrom = r.jumpFrom;
        c.jumpTo = r.jumpTo;
        c.firstJumpMs = ms;
      }
    }
  }
  return c;
}
uint32_t RealSecond(int64_t ms) { return T + static_cast<uint32_t>(ms / 1000); }

// A wrong second in any number of packets is left out, never followed: four
// or forty in a row, an hour or a year ahead, or a stream that stays at
// 0xFFFFFFFF for ten seconds; so are copies of one picture each a second later
// (a clock that runs away), however many there are. A copy at 0xFFFFFFFF after
// every packet from login on (before the stream has a line), even when the
// copies come first, costs nothing but the copies.
TEST(SecondJudge, ALiveStreamFollowsNoTimeThatDoesNotAdvanceWithTheClock) {
  struct Case {
    const char* name;
    std::function<std::vector<uint32_t>(int64_t)> at;
    size_t wrong;  // records that are damage
  };
  auto runOf = [](int n, uint32_t second) {
    return [n, second](int64_t ms) {
      std::vector<uint32_t> v{RealSecond(ms)};
      if (ms == 33 * 151) v.insert(v.end(), n, second);
      return v;
    };
  };
  const Case cases[] = {
      {"four at 0xFFFFFFFF", runOf(4, kWrong), 4},
      {"forty an hour ahead", runOf(40, T + 5 + 3600), 40},
      {"forty a year ahead", runOf(40, T + 5 + 365 * 86400), 40},
      {"ten seconds at 0xFFFFFFFF",
       [](int64_t ms) { return std::vector<uint32_t>{ms >= 5000 && ms < 15000 ? kWrong : RealSecond(ms)}; }, 303},
      {"a picture repeated, each copy a second later",
       [](int64_t ms) {
         std::vector<uint32_t> v{RealSecond(ms)};
         if (ms >= 5000 && ms % 60 < 33) v.push_back(T + 5 + static_cast<uint32_t>((ms - 5000) / 60));
         return v;
       },
       0},
      {"0xFFFFFFFF after every packet from login on",
       [](int64_t ms) {
         if (ms >= 59'000) return std::vector<uint32_t>{RealSecond(ms)};
         return std::vector<uint32_t>{RealSecond(ms), kWrong};
       },
       1788},
      {"0xFFFFFFFF first, then after every packet",
       [](int64_t ms) {
         if (ms < 100) return std::vector<uint32_t>{kWrong, kWrong};
         if (ms >= 59'000) return std::vector<uint32_t>{RealSecond(ms)};
         return std::vector<uint32_t>{RealSecond(ms), kWrong};
       },
       1792},
      {"the stream replaced by a picture whose second runs away",
       [](int64_t ms) {
         return std::vector<uint32_t>{ms < 5000 ? RealSecond(ms) : T + 5 + static_cast<uint32_t>((ms - 5000) / 60)};
       },
       0},
  };
  for (const Case& c : cases) {
    const Clocked o = Live(60'000, 33, c.at);
    EXPECT_EQ(o.jumps, 0) << c.name << ": followed to " << o.jumpTo;
    if (c.wrong) {
      EXPECT_EQ(o.dropped.size(), c.wrong) << c.name;
      EXPECT_EQ(o.kept.size(), o.total - c.wrong) << c.name << ": real packets lost";
    }
    for (uint32_t s : o.kept) {
      EXPECT_GE(s, T) << c.name;
      ASSERT_LE(s, T + 60) << c.name << ": a kept second outruns the clock";
    }
    if (c.wrong) {
      for (uint32_t s : o.dropped) EXPECT_TRUE(s == kWrong || s > T + 600) << c.name;
    }
  }
}

// A clock set back or forward, and a clock that drifts 2 s a minute: the jump
// is followed once the new time has advanced with the clock for several
// seconds (never sooner), no record is lost, and the drift is no jump at all.
TEST(SecondJudge, ALiveStreamFollowsAClockSetAfterSecondsOfTheClock) {
  struct Case {
    const char* name;
    int64_t shift;  // seconds, from 20 s on
  };
  for (const Case c : {Case{"back an hour", -3600}, Case{"back a day", -86400}, Case{"back a year", -365 * 86400},
                       Case{"forward an hour", 3600}, Case{"back 240 s", -240}}) {
    const Clocked o = Live(60'000, 33, [&](int64_t ms) {
      return std::vector<uint32_t>{static_cast<uint32_t>(RealSecond(ms) + (ms >= 20'000 ? c.shift : 0))};
    });
    EXPECT_EQ(o.jumps, 1) << c.name;
    EXPECT_TRUE(o.dropped.empty()) << c.name;
    EXPECT_EQ(o.jumpFrom, T + 19) << c.name;
    EXPECT_EQ(int64_t{o.jumpTo}, int64_t{T} + 20 + c.shift) << c.name;
    EXPECT_GE(o.firstJumpMs, 24'000) << c.name << ": followed before it agreed with the clock";
    EXPECT_LE(o.firstJumpMs, 26'000) << c.name;
  }
  // Read as a busy machine reads (in bursts, held up for seconds across the
  // set, falling behind, or stopped past the stall rule just after it): a
  // clock set back a year is followed once, and nothing is lost.
  int variant = 0;
  for (int64_t (*arrive)(int64_t) : {+[](int64_t ms) { return (ms / 3000 + 1) * 3000; },
                                     +[](int64_t ms) { return ms >= 19'000 && ms < 24'500 ? int64_t{24'500} : ms; },
                                     +[](int64_t ms) { return ms >= 21'000 && ms < 27'000 ? int64_t{27'000} : ms; },
                                     +[](int64_t ms) { return ms < 20'000 ? ms : 20'000 + (ms - 20'000) * 3 / 2; },
                                     +[](int64_t ms) { return ms <= 20'000 ? ms : std::max<int64_t>(ms, 34'000); },
                                     +[](int64_t ms) { return ms <= 20'000 ? ms : std::max<int64_t>(ms, 45'000); }}) {
    const Clocked o = Live(60'000, 33, [](int64_t ms) {
      return std::vector<uint32_t>{static_cast<uint32_t>(RealSecond(ms) - (ms >= 20'000 ? 365 * 86400 : 0))};
    }, arrive);
    ++variant;
    EXPECT_EQ(o.jumps, 1) << "reader " << variant;
    EXPECT_TRUE(o.dropped.empty()) << "reader " << variant << ": " << o.dropped.size() << " dropped";
  }
  const Clocked drift = Live(600'000, 33, [](int64_t ms) { return std::vector<uint32_t>{T + static_cast<uint32_t>(ms * 62 / 60'000)}; });
  EXPECT_EQ(drift.jumps, 0);
  EXPECT_TRUE(drift.dropped.empty());
}

TEST(SecondJudge, AnchorAndResetPlaceTheLine) {
  SecondJudge j;
  EXPECT_EQ(j.Judge(T).record, SecondJudge::Verdict::kHold);
  SecondJudge::Ruling r = j.Anchor(T + 10);
  EXPECT_EQ(r.held, SecondJudge::Held::kDrop);
  EXPECT_EQ(r.heldCount, 1u);
  EXPECT_EQ(j.Judge(T + 11).record, SecondJudge::Verdict::kKeep);
  j.Reset();
  EXPECT_FALSE(j.HasLine());
  EXPECT_EQ(j.Damaged(), 1u);
}

// A healthy stream read as a machine under heavy load reads it: the reader
// stopped for seconds again and again, then reading what waited at once, or
// falling behind and catching up. Nothing is left out and no clock set is
// seen, however the delays come.
TEST(SecondJudge, AHealthyStreamReadByAReaderHeldUpAgainAndAgainLosesNothing) {
  struct Reader {
    const char* name;
    int64_t (*arrive)(int64_t);
  };
  const Reader readers[] = {
      {"stopped 3 s of every 5", [](int64_t ms) { return ms % 5000 < 3000 ? ms / 5000 * 5000 + 3000 : ms; }},
      {"stopped 1.5 s of every 2", [](int64_t ms) { return ms % 2000 < 1500 ? ms / 2000 * 2000 + 1500 : ms; }},
      {"stopped 4 s of every 4.5", [](int64_t ms) { return ms % 4500 < 4000 ? ms / 4500 * 4500 + 4000 : ms; }},
      {"behind by 3 s, caught up every 7", [](int64_t ms) { return ms + 3000 - ms % 7000 * 3000 / 7000; }},
      {"held up 3 s at the start", [](int64_t ms) { return std::max<int64_t>(ms, 3000); }},
      {"behind by 5 s for 30 s", [](int64_t ms) { return ms < 30'000 ? ms + 5000 : std::max<int64_t>(ms, 35'000); }},
  };
  for (const Reader& r : readers) {
    const Clocked o = Live(120'000, 33, [](int64_t ms) { return std::vector<uint32_t>{RealSecond(ms)}; }, r.arrive);
    EXPECT_EQ(o.jumps, 0) << r.name << ": followed to " << o.jumpTo;
    EXPECT_TRUE(o.dropped.empty()) << r.name << ": " << o.dropped.size() << " dropped";
  }
}

// When a record sent at `sentMs` is read over a line that, from `fromMs` on
// for `spanMs`, carries the stream at `pace` of its rate (the rest waits in the
// DVR and the network), then drains at four times the stream's rate until it
// has caught up.
int64_t SlowLine(int64_t sentMs, int64_t fromMs, int64_t spanMs, double pace) {
  const double carried = fromMs + pace * static_cast<double>(spanMs);  // sent by then, read by the spell's end
  if (sentMs < fromMs) return sentMs;
  if (sentMs <= carried) return fromMs + static_cast<int64_t>(static_cast<double>(sentMs - fromMs) / pace);
  return std::max<int64_t>(sentMs, fromMs + spanMs + static_cast<int64_t>((static_cast<double>(sentMs) - carried) / 4));
}

// A line slower than the stream for minutes (an uplink over ADSL or 3G), then
// drained, and a reader stopped for 25 s: a backlog, not a clock set. Every
// second is kept, however fast the backlog drains, up to the backlog bound.
TEST(SecondJudge, ABacklogThatDrainsIsKeptAndNoClockWasSet) {
  struct Line {
    const char* name;
    int64_t (*arrive)(int64_t);
    int64_t spanMs;
  };
  const Line lines[] = {
      {"half the stream's rate for 2 minutes", [](int64_t ms) { return SlowLine(ms, 10'000, 120'000, 0.5); }, 240'000},
      {"0.43 of it for 2.5 minutes", [](int64_t ms) { return SlowLine(ms, 5'000, 150'000, 0.43); }, 280'000},
      {"0.3 of it for 5 minutes (3.5 minutes behind)", [](int64_t ms) { return SlowLine(ms, 10'000, 300'000, 0.3); },
       420'000},
      {"a reader stopped for 25 s", [](int64_t ms) { return ms >= 10'000 && ms < 35'000 ? int64_t{35'000} : ms; },
       60'000},
  };
  for (const Line& l : lines) {
    const Clocked o = Live(l.spanMs, 40, [](int64_t ms) { return std::vector<uint32_t>{RealSecond(ms)}; }, l.arrive);
    EXPECT_EQ(o.jumps, 0) << l.name << ": followed from " << o.jumpFrom << " to " << o.jumpTo;
    EXPECT_TRUE(o.dropped.empty()) << l.name << ": " << o.dropped.size() << " dropped, the first "
                                   << (o.dropped.empty() ? 0 : o.dropped.front() - T) << " s in";
    EXPECT_EQ(o.kept.size(), o.total) << l.name;
  }
}

// When a record sent at `sentMs` is read by a reader stopped from `fromMs` for
// `stopMs`, then slowed by a busy machine: it reads the backlog at `pace`
// times the stream's rate until it has caught up.
int64_t StoppedThenSlow(int64_t sentMs, int64_t fromMs, int64_t stopMs, double pace) {
  if (sentMs < fromMs) return sentMs;
  return std::max<int64_t>(
      sentMs, fromMs + stopMs + static_cast<int64_t>(static_cast<double>(sentMs - fromMs) / pace));
}

// A reader stopped for 8.7 s that reads its backlog slowly (a loaded machine
// after SIGCONT), or stopped for 14-25 s just after the stream's first record,
// before its line was found: whether the stream began seconds or minutes
// before the stop, and however slowly the backlog drains, every second is
// kept, none is taken for a far time and no clock set is seen.
TEST(SecondJudge, ABacklogDrainedSlowlyAfterAStopIsKept) {
  struct Reader {
    const char* name;
    int64_t (*arrive)(int64_t);
  };
  const Reader readers[] = {
      {"stopped 20 s in, drained at 1.1x",
       [](int64_t ms) { return StoppedThenSlow(ms, 20'000, 8'700, 1.1); }},
      {"stopped 20 s in, drained at 1.5x",
       [](int64_t ms) { return StoppedThenSlow(ms, 20'000, 8'700, 1.5); }},
      {"stopped 50 s in, drained at 1.2x",
       [](int64_t ms) { return StoppedThenSlow(ms, 50'000, 8'700, 1.2); }},
      {"stopped 70 s in, drained at 1.1x",
       [](int64_t ms) { return StoppedThenSlow(ms, 70'000, 8'700, 1.1); }},
      {"stopped 70 s in, drained at 1.3x",
       [](int64_t ms) { return StoppedThenSlow(ms, 70'000, 8'700, 1.3); }},
      {"stopped 70 s in, drained at 2x",
       [](int64_t ms) { return StoppedThenSlow(ms, 70'000, 8'700, 2.0); }},
      {"stopped 100 s in, drained at 1.05x",
       [](int64_t ms) { return StoppedThenSlow(ms, 100'000, 8'700, 1.05); }},
      // Stopped just after the stream's first record, before it has a line
      // (its first picture shown): the line is found in the backlog.
      {"stopped after the first record for 13.9 s, drained at once",
       [](int64_t ms) { return ms < 20 ? ms : std::max<int64_t>(ms, 13'900); }},
      {"stopped after the first record for 25 s, drained at once",
       [](int64_t ms) { return ms < 20 ? ms : std::max<int64_t>(ms, 25'000); }},
      {"stopped after the first record for 13.9 s, drained at 1.5x",
       [](int64_t ms) { return ms < 20 ? ms : StoppedThenSlow(ms, 20, 13'880, 1.5); }},
      {"stopped 0.6 s in for 13.9 s, drained at once",
       [](int64_t ms) { return ms < 600 ? ms : std::max<int64_t>(ms, 14'500); }},
  };
  for (const Reader& r : readers) {
    // Two channels, one sending its second 0.3 s late.
    const Clocked o = Live(
        240'000, 20,
        [](int64_t ms) {
          return std::vector<uint32_t>{RealSecond(ms), RealSecond(ms - 300)};
        },
        r.arrive);
    EXPECT_EQ(o.jumps, 0) << r.name << ": followed from " << o.jumpFrom << " to " << o.jumpTo;
    EXPECT_TRUE(o.dropped.empty()) << r.name << ": " << o.dropped.size() << " dropped, the first "
                                   << (o.dropped.empty() ? 0 : o.dropped.front() - T) << " s in";
    EXPECT_EQ(o.kept.size(), o.total) << r.name;
  }
}

}  // namespace
}  // namespace orva
