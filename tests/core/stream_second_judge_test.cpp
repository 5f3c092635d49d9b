#include <gtest/gtest.h>

#include <algorithm>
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
  for (int i = 0; i < 4; ++i) j.Judge(T, 0);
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

}  // namespace
}  // namespace orva
