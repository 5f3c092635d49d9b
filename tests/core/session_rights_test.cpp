/*
 * Checks, table by table, how a channel mask is cut to what a user may see and how a playback
 * command becomes a mode code and a plan to send. The rights cases share one made-up user table,
 * read once as it is and once with a channel withheld. The playback cases first fix the code for
 * each speed and direction, then compare a command with the one before it to decide whether it
 * goes out and whether its time goes along.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "core/device/channel_rights.h"
#include "core/device/playback_control.h"

using namespace orva;

namespace {

// Slot 2 is left unfilled between used ones, so a lookup must get past a gap to find "night". The
// names are copied without their terminating zero, so their end depends on what the slot already
// holds.
SysEnvChannelRights Table() {
  SysEnvChannelRights r;
  auto put = [&](int i, const char* name, uint32_t rights) {
    std::memcpy(r.userNames[i].data(), name, std::strlen(name));
    r.rights[i] = rights;
  };
  put(0, "admin", 0xFFFF0000u);
  put(1, "guard", 0);
  put(3, "night", 0x0004);          // denies channel 3
  put(4, "Night", 0xFFFF);          // a later entry of the same name (other case) is not used
  put(5, "partial", 0x04000000u | 0x8001);  // high bits are rights, low bits deny 1 and 16
  r.channelAllowed.fill(1);
  return r;
}

}  // namespace

TEST(SessionRights, CutTable) {
  SysEnvChannelRights table = Table();
  SysEnvChannelRights withheld = Table();
  // Index 5 stands for bits 5 and 21 of a mask. Guard loses both, while admin keeps them in spite
  // of this.
  withheld.channelAllowed[5] = 0;  // channel 6

  struct Case {
    const char* user;
    const SysEnvChannelRights* rights;
    // A denied channel is cleared in both 16-bit halves: partial's 0x8001 takes bits 0, 15, 16 and
    // 31 out of 0xFFFFFFFF, which leaves 0x7FFE7FFE.
    uint32_t mask, expected;
  } cases[] = {
      {"admin", &withheld, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"Admin", &withheld, 0x00070007u, 0x00070007u},
      {"ADMIN", &withheld, 0x12345678u, 0x12345678u},
      {"guard", &table, 0xFFFFFFFFu, 0xFFFFFFFFu},
      {"GUARD", &table, 0x000F000Fu, 0x000F000Fu},        // name compared without case
      {"night", &table, 0x00070007u, 0x00030003u},        // deny bit 2 in both halves
      {"NIGHT", &table, 0x00070007u, 0x00030003u},        // first match wins
      {"partial", &table, 0xFFFFFFFFu, 0x7FFE7FFEu},
      {"guard", &withheld, 0x00FF00FFu, 0x00DF00DFu},     // channel 6 (bits 5, 21) withheld
      {"stranger", &table, 0xFFFFFFFFu, 0u},              // not in the table: nothing
      {"", &table, 0xFFFFFFFFu, 0u},                      // never an unused slot
      {"admi", &table, 0xFFFFFFFFu, 0u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("user '") + c.user + "'");
    EXPECT_EQ(CutChannelMask(c.mask, c.user, *c.rights), c.expected);
  }
}

TEST(SessionPlayControl, ModeCodeTable) {
  struct Row {
    int speed, forward, backward;
  } rows[] = {{1, 0, 4}, {2, 12, 6}, {4, 13, 7}, {8, 14, 8}, {16, 15, 9}, {32, 16, 10}, {64, 17, 11}};
  for (const Row& r : rows) {
    SCOPED_TRACE("speed " + std::to_string(r.speed));
    EXPECT_EQ(PlaybackModeCode(r.speed, 1), r.forward);
    EXPECT_EQ(PlaybackModeCode(r.speed, 0), r.backward);
    EXPECT_EQ(PlaybackModeCode(r.speed, 2), r.backward);  // anything but 1 is backward
    EXPECT_EQ(PlaybackModeCode(r.speed, -1), r.backward);
  }
  // Speeds between the table's powers of two, or outside 1 to 64, get no code.
  for (int speed : {0, 3, 5, 128, -1}) EXPECT_FALSE(PlaybackModeCode(speed, 1)) << speed;
}

TEST(SessionPlayControl, TimeGoesOnlyWithNewCommandOrTimeAtSlowSpeeds) {
  // Fields are command, speed, direction and time.
  const PlaybackCommand start{PBCMD_PLAY, 1, 1, 0};
  struct Case {
    const char* name;
    PlaybackCommand last, cmd;
    bool send, withTime;
  } cases[] = {
      {"first play", start, {PBCMD_PLAY, 1, 1, 500}, true, true},
      {"repeat", {PBCMD_PLAY, 1, 1, 500}, {PBCMD_PLAY, 1, 1, 500}, true, false},
      {"repeat of the construction state", start, start, true, false},
      {"new time", {PBCMD_PLAY, 1, 1, 500}, {PBCMD_PLAY, 1, 1, 600}, true, true},
      {"new command at 2", {PBCMD_PLAY, 1, 1, 500}, {PBCMD_SPEED, 2, 0, 500}, true, true},
      {"speed 4 never", {PBCMD_PLAY, 1, 1, 0}, {PBCMD_SPEED, 4, 1, 900}, true, false},
      {"speed 3", start, {PBCMD_SPEED, 3, 1, 900}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto plan = PlanPlayControl(c.cmd, c.last);
    ASSERT_EQ(plan.has_value(), c.send);
    // A command that is not to be sent has no plan to look into.
    if (!plan) continue;
    EXPECT_EQ(plan->withTime, c.withTime);
    if (c.withTime) { EXPECT_EQ(plan->time, c.cmd.time); }
  }
}
