// The remote playback windows' logic without windows: the time edge, the
// playback bar's records, the day map and the event list with its filter.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "app/playback/playback_bar.h"
#include "app/playback/playback_lists.h"
#include "app/playback/playback_time.h"
#include "core/protocol/packet.h"
#include "tests/app/support/playback_files.h"

namespace orva::testing {
namespace {

struct Tz {
  explicit Tz(const char* tz) {
    if (const char* o = std::getenv("TZ")) old = o, had = true;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~Tz() {
    if (had) setenv("TZ", old.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }
  std::string old;
  bool had = false;
};

// ---- time edge ----------------------------------------------------------------------------

// A window's time is shown as every program shows a DVR time (the DVR clock,
// an hour more in daylight saving); every DVR second, across both changes,
// has its own window time and comes back unchanged.
TEST(PlaybackTime, EveryDvrSecondCrossesTheEdgeBothWaysAsShown) {
  for (const char* tz : {"UTC", "Europe/Berlin", "America/New_York", "Australia/Sydney"}) {
    Tz pin(tz);
    std::tm summer{};
    summer.tm_year = 2026 - 1900;
    summer.tm_mon = 6;
    summer.tm_mday = 1;
    summer.tm_hour = 12;
    summer.tm_isdst = -1;
    const std::time_t now = std::mktime(&summer);
    // The nights of both changes in Europe and America, and ordinary days.
    for (const int64_t day : {MakeDvrTime(2026, 3, 29), MakeDvrTime(2026, 10, 25), MakeDvrTime(2026, 3, 8),
                              MakeDvrTime(2026, 11, 1), MakeDvrTime(2026, 4, 5), MakeDvrTime(2026, 1, 15)}) {
      for (int64_t t = day; t < day + 5 * 3600; t += 7) {
        const int32_t rel = FromDvrTime(static_cast<uint32_t>(t), now);
        ASSERT_EQ(ToDvrTime(rel, now), static_cast<uint32_t>(t)) << tz << " " << t;
        const std::tm shown = LocalOfRelative(rel, now), dvr = BreakDownDvrTime(t);
        ASSERT_EQ(std::make_tuple(shown.tm_mday, shown.tm_hour, shown.tm_min, shown.tm_sec),
                  std::make_tuple(dvr.tm_mday, dvr.tm_hour, dvr.tm_min, dvr.tm_sec))
            << tz << " " << t;
      }
    }
    // Minute 75 is an hour and a quarter on; winter in the north, no saving.
    int32_t rel = 0;
    ASSERT_TRUE(RelativeOfShown(2026, 1, 10, 10, 75, 0, now, &rel));
    EXPECT_EQ(FormatDvrTime(ToDvrTime(rel, now)), "2026/01/10 11:15:00") << tz;
    // 0 is "no seek" and "no picture" on both sides.
    EXPECT_EQ(ToDvrTime(0, now), 0u);
    EXPECT_EQ(FromDvrTime(0, now), 0);
  }
  // Berlin: the hour the clocks skip is refused when typed; DVR hour 2 of
  // that night is shown and typed as 03:00 to 04:00.
  Tz pin("Europe/Berlin");
  const std::time_t now = PlaybackNow();
  int32_t rel = 0;
  EXPECT_FALSE(RelativeOfShown(2026, 3, 29, 2, 0, 0, now, &rel));
  EXPECT_FALSE(RelativeOfShown(2026, 3, 29, 2, 59, 59, now, &rel));
  ASSERT_TRUE(RelativeOfShown(2026, 3, 29, 3, 0, 16, now, &rel));
  EXPECT_EQ(ToDvrTime(rel, now), static_cast<uint32_t>(MakeDvrTime(2026, 3, 29, 2, 0, 16)));
  ASSERT_TRUE(RelativeOfShown(2026, 3, 29, 1, 59, 59, now, &rel));
  EXPECT_EQ(ToDvrTime(rel, now), static_cast<uint32_t>(MakeDvrTime(2026, 3, 29, 1, 59, 59)));
  // A day's files are asked of the DVR by its own date.
  ASSERT_TRUE(RelativeOfShown(2026, 7, 1, 0, 0, 0, now, &rel));
  EXPECT_EQ(DvrDayStart(rel, now), static_cast<uint32_t>(MakeDvrTime(2026, 7, 1)));
}

// ---- playback bar ----------------------------------------------------------------------------

struct Sink : IMediaFilter {
  bool Command(CommandPtr& c) override {
    sent.push_back(*c);
    c.reset();
    return true;
  }
  std::vector<PlaybackCommand> sent;
};

struct BarRig {
  BarRig() {
    bar.SetTimeSource([](void* c) { return *static_cast<int32_t*>(c); }, &playTime);
    bar.SetNotify([](void* c) { ++*static_cast<int*>(c); }, &notified);
  }
  CTAVQELPlaybackBar bar;
  Sink sink;
  int32_t playTime = 0;
  int notified = 0;
};

// Reverse, Play, step back and rewind pressed while DVR hour 2 of the spring
// night plays ask the DVR for the second playing, not an hour later.
TEST(PlaybackBar, ButtonsInTheSkippedHourAskForThePlayingSecond) {
  Tz pin("Europe/Berlin");
  BarRig r;
  r.bar.SetCommandSink(&r.sink);
  const uint32_t playing = static_cast<uint32_t>(MakeDvrTime(2026, 3, 29, 2, 0, 16));
  for (int id : {1038, 1040, 1042, 1039}) {  // rewind, reverse, play, step back
    r.playTime = FromDvrTime(playing, PlaybackNow());
    ASSERT_TRUE(r.bar.OnButton(id));
    ASSERT_FALSE(r.sink.sent.empty());
    EXPECT_NEAR(static_cast<double>(r.sink.sent.back().time), playing, 2.0) << id;
  }
}

TEST(PlaybackBar, EachButtonSendsItsRecord) {
  Tz pin("UTC");
  BarRig r;
  r.bar.SetCommandSink(&r.sink);
  const std::time_t now = PlaybackNow();
  r.playTime = -3600;  // the latest picture shown, an hour ago
  const uint32_t shown = ToDvrTime(-3600, now);
  struct Case {
    int id;
    PlaybackCommand sent;
    int speed;
    bool withTime;
  };
  const Case cases[] = {
      {1039, {PBCMD_STEP, 1, 0, 0}, 1, true},  {1040, {PBCMD_SPEED, 1, 0, 0}, 1, true},
      {1041, {PBCMD_STOP, 0, 0, 0}, 1, false}, {1042, {PBCMD_PLAY, 1, 1, 0}, 1, true},
      {1043, {PBCMD_STEP, 1, 1, 0}, 1, false}, {1044, {PBCMD_SPEED, 2, 1, 0}, 2, false},
      {1038, {PBCMD_SPEED, 2, 0, 0}, -2, true},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(r.bar.OnButton(c.id));
    const PlaybackCommand s = r.sink.sent.back();
    EXPECT_EQ(s.command, c.sent.command) << c.id;
    EXPECT_EQ(s.speed, c.sent.speed) << c.id;
    EXPECT_EQ(s.direction, c.sent.direction) << c.id;
    // The time crosses as a DVR time (a second may pass during the test).
    if (c.withTime) EXPECT_NEAR(static_cast<double>(s.time), shown, 2.0) << c.id;
    else EXPECT_EQ(s.time, 0u) << c.id;
    EXPECT_EQ(r.bar.GetSpeed(), c.speed) << c.id;
  }
  EXPECT_EQ(r.notified, 7);
  EXPECT_FALSE(r.bar.OnButton(1045));

  // No picture yet: play carries 0.
  r.playTime = 0;
  r.bar.PlayAt(0);
  EXPECT_EQ(r.sink.sent.back().time, 0u);
}

TEST(PlaybackBar, RewindAndFastForwardCycle) {
  BarRig r;
  r.bar.SetCommandSink(&r.sink);
  std::vector<int> speeds, states;
  for (int i = 0; i < 7; ++i) {
    r.bar.Rewind();
    speeds.push_back(r.sink.sent.back().speed);
    states.push_back(r.bar.GetSpeed());
    EXPECT_EQ(r.sink.sent.back().direction, 0);
  }
  EXPECT_EQ(speeds, (std::vector<int>{2, 4, 8, 16, 32, 64, 2}));
  EXPECT_EQ(states, (std::vector<int>{-2, -4, -8, -16, -32, -64, -2}));
  r.bar.FastForward();  // after a rewind: 2 forward
  EXPECT_EQ(r.sink.sent.back().speed, 2);
  EXPECT_EQ(r.sink.sent.back().direction, 1);
  speeds.clear();
  for (int i = 0; i < 6; ++i) {
    r.bar.FastForward();
    speeds.push_back(r.sink.sent.back().speed);
  }
  EXPECT_EQ(speeds, (std::vector<int>{4, 8, 16, 32, 64, 2}));
  r.bar.Rewind();  // after a fast forward: 2 backward
  EXPECT_EQ(r.sink.sent.back().speed, 2);
  EXPECT_EQ(r.sink.sent.back().direction, 0);
}

TEST(PlaybackBar, WithoutASinkNothingHappens) {
  BarRig r;
  for (int id = 1038; id <= 1044; ++id) r.bar.OnButton(id);
  r.bar.PlayAt(-100);
  EXPECT_EQ(r.notified, 0);
  EXPECT_EQ(r.bar.GetSpeed(), 1);
}

// ---- day map -----------------------------------------------------------------------------------

std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(DayTimeline, StampsFillTheirSlots) {
  struct Case {
    int32_t stamp;
    int slot;
  };
  const uint32_t midnight = static_cast<uint32_t>(MakeDvrTime(2024, 5, 10));
  for (uint32_t base : {0u, midnight})
    for (const Case& c : {Case{59, 0}, Case{119, 2}, Case{86399, 2878}}) {
      std::vector<uint32_t> map(kDaySlots, 0);
      const auto list = DayRecord(static_cast<int32_t>(base + c.stamp), 7, 9);
      BuildDayTimeline(map.data(), 0, list.data(), list.size());
      EXPECT_EQ(map[c.slot], 7u) << c.stamp;
      EXPECT_EQ(map[c.slot + 1], 9u) << c.stamp;
      int filled = 0;
      for (uint32_t v : map) filled += v != 0;
      EXPECT_EQ(filled, 2) << c.stamp;
    }
}

TEST(DayTimeline, WalkEndsAndSkips) {
  const uint32_t midnight = static_cast<uint32_t>(MakeDvrTime(2024, 5, 10));
  auto filled = [](const std::vector<uint32_t>& map) {
    std::vector<int> s;
    for (int i = 0; i < kDaySlots; ++i)
      if (map[i]) s.push_back(i);
    return s;
  };
  struct Case {
    const char* what;
    std::vector<uint8_t> list;
    uint32_t earliest;
    std::vector<int> expect;
  };
  const Case cases[] = {
      {"slot 2879 ends the walk",
       Join({DayRecord(midnight + 86399 + 30, 1, 1), DayRecord(midnight + 59, 1, 1)}), 0, {}},
      {"a wrong V ends the walk",
       Join({DayRecord(midnight + 119, 1, 1), DayRecord(midnight + 179, 1, 1, 'X'), DayRecord(midnight + 59, 1, 1)}),
       0, {2, 3}},
      {"below the earliest is skipped, the next one used",
       Join({DayRecord(midnight + 59, 1, 1), DayRecord(midnight + 3659, 1, 1)}), midnight + 60, {120, 121}},
      {"a torn last record is not read", Join({DayRecord(midnight + 59, 1, 1), std::vector<uint8_t>{'T', 'A', 0}}), 0, {0, 1}},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> map(kDaySlots, 0);
    BuildDayTimeline(map.data(), c.earliest, c.list.data(), c.list.size());
    EXPECT_EQ(filled(map), c.expect) << c.what;
  }
}

TEST(DayTimeline, HourRowsAscendNumberedFromOne) {
  std::vector<uint32_t> map(kDaySlots, 0);
  map[120 * 14 + 119] = 5;  // one slot of hour 14
  map[120 * 3] = 1;
  map[120 * 3 + 5] = 1;
  const auto rows = HourRows(map.data(), 2024, 5, 10);
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].number, 1);
  EXPECT_EQ(rows[0].hour, 3);
  EXPECT_EQ(rows[0].text, "2024/05/10 03:00:00");
  EXPECT_EQ(rows[1].number, 2);
  EXPECT_EQ(rows[1].hour, 14);
}

// ---- event list and filter ------------------------------------------------------------------------

TEST(EventList, RowsOfTheDayAsTheFilterLets) {
  const uint32_t day = static_cast<uint32_t>(MakeDvrTime(2024, 5, 10));
  const auto list = Join({EventBytes(0, 0, day - 100),                  // the day before: skipped
                          EventBytes(3, 1, day + 36000),                // Motion CH4
                          EventBytes(-1, 3, day + 36100),               // Reboot, no channel
                          EventBytes(2, 5, day + 37000, "0123456789"),  // text without a zero: 10 bytes
                          EventBytes(5, 2, day + 38000),                // Sensor CH6
                          EventBytes(1, 12, day + 39000),               // an unknown kind: empty texts
                          EventBytes(0, 1, day + 86400),                // the next day ends the walk
                          EventBytes(0, 1, day + 100)});
  IHi35xxEventFilter all;
  auto rows = EventRows(list.data(), list.size(), day, all);
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[0].number, 1);
  EXPECT_EQ(rows[0].record, 1u);
  EXPECT_EQ(rows[0].time, "2024/05/10 10:00:00");
  EXPECT_EQ(rows[0].kind, "Motion");
  EXPECT_EQ(rows[0].info, "CH4");
  EXPECT_EQ(rows[1].kind, "Reboot");
  EXPECT_EQ(rows[1].info, "");
  EXPECT_EQ(rows[2].kind, "End Record");
  EXPECT_EQ(rows[2].info, "0123456789");
  EXPECT_EQ(rows[4].kind, "");
  EXPECT_EQ(rows[4].info, "");

  IHi35xxEventFilter noMotion;
  noMotion.SetSwitch(1, 0);
  rows = EventRows(list.data(), list.size(), day, noMotion);
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].kind, "Reboot");
  EXPECT_EQ(rows[0].number, 1);

  // Channel switches: 10 + channel index; a record without a channel passes.
  IHi35xxEventFilter noChannels;
  for (int i = 10; i < 26; ++i) noChannels.SetSwitch(i, 0);
  noChannels.SetSwitch(26, 0);  // beyond the table: ignored
  rows = EventRows(list.data(), list.size(), day, noChannels);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].kind, "Reboot");

  // A list that starts after the day shows nothing; a broken record ends it.
  EXPECT_TRUE(EventRows(list.data(), list.size(), day - 86400 * 2, all).empty());
  auto broken = list;
  broken[20 * 2 + 19] = 'X';
  EXPECT_EQ(EventRows(broken.data(), broken.size(), day, all).size(), 1u);
}

TEST(EventList, CriteriaKeepTheirOrder) {
  IHi35xxEventFilter f;
  // Kind numbers map to the criteria's switch order (Motion first).
  f.SetSwitch(0, 0);  // Video Loss
  f.SetSwitch(4, 0);  // Start Record
  EventFilterCriteria c;
  f.GetCriteria(&c);
  const uint8_t expected[kEventKinds] = {1, 1, 0, 1, 1, 1, 1, 1, 0, 1};
  EXPECT_EQ(std::vector<uint8_t>(c.kinds, c.kinds + kEventKinds), std::vector<uint8_t>(expected, expected + kEventKinds));
  EXPECT_EQ(sizeof(EventFilterCriteria), 36u);
  c.useFrom = 1;
  c.from = 1000;
  f.SetCriteria(c);
  EventRecord r;
  r.kind = 1;
  r.time = 999;
  EXPECT_FALSE(f.Accept(r));
  r.time = 1000;
  EXPECT_TRUE(f.Accept(r));
  f.Reset();
  r.kind = 0;
  EXPECT_TRUE(f.Accept(r));
}

}  // namespace
}  // namespace orva::testing
