// The shell's tables: start-up group, layouts, rights, geometry, mouse mapping,
// channel requests and what an ended connection does.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/shell/live_rules.h"
#include "app/shell/main_layout.h"
#include "app/shell/startup.h"

namespace orva {
namespace {

TEST(ShellStartup, GroupNumberFromTheCommandLine) {
  const struct {
    const char* line;
    int group;
  } cases[] = {
      {"/opt/orva/bin/orva Group3", 3},
      {"/opt/orva/bin/orva Group 3", 3},     // leading white space skipped
      {"/opt/orva/bin/orva Group\t+12x", 12},
      {"/opt/orva/bin/orva Group0", 0},
      {"/opt/orva/bin/orva Group", 0},
      {"/opt/orva/bin/orva GroupA", 0},
      {"/opt/orva/bin/orva group3", 0},      // case-sensitive
      {"/opt/orva/bin/orva", 0},
      {"/home/u/Group7/orva Group2", 7},     // the first occurrence decides
      {"/opt/orva/bin/orva Group-1", -1},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseStartupGroup(c.line), c.group) << c.line;
}

TEST(ShellStartup, SmallestLayoutHoldingTheChannels) {
  const int expected[][2] = {{0, 1},   {1, 1},   {2, 4},   {4, 4},   {5, 9},   {9, 9},  {10, 16},
                             {16, 16}, {17, 25}, {25, 25}, {26, 36}, {36, 36}, {37, 64}, {64, 64}};
  for (const auto& e : expected) EXPECT_EQ(LayoutForChannels(e[0]), e[1]) << e[0] << " channels";
}

TEST(ShellStartup, TitleFromTheProgramVersion) {
  const ProgramVersion v = GetProgramVersion();
  EXPECT_EQ(MakeWindowTitle(true, v), "QEL V1.15 DX Mode V.17.15.133.531");
  EXPECT_EQ(MakeWindowTitle(false, v), "QEL V1.15 DC Mode V.17.15.133.531");
}

TEST(ShellRights, ToolRowFollowsTheAccountRights) {
  // The windows that play recordings follow the right to play them: the
  // player the local recordings' (bit 3), the smart search playback by time's
  // (bit 5); the e-map editor plays nothing and is free.
  const struct {
    uint32_t rights;
    const char* enabled;
  } cases[] = {{0, "1205 "},
               {5, "1200 1202 1205 "},
               {1u << 3, "1203 1208 1205 "},
               {1u << 5, "1206 1209 1205 "},
               {1u << 6, "1207 1205 "},
               {127, "1200 1201 1202 1203 1204 1206 1207 1208 1209 1205 "}};
  for (const auto& c : cases) {
    std::string enabled;
    for (int i = 0; i < 10; ++i)
      if (ToolButtonAllowed(c.rights, i)) enabled += std::to_string(kToolRowIds[i]) + " ";
    EXPECT_EQ(enabled, c.enabled) << c.rights;
  }
}

TEST(ShellRights, DvrUserIndex) {
  uint8_t table[kDvrUserTableEntries * kDvrUserNameBytes] = {};
  std::strcpy(reinterpret_cast<char*>(table + 0 * 9), "guard");
  std::strcpy(reinterpret_cast<char*>(table + 3 * 9), "Night");
  std::strcpy(reinterpret_cast<char*>(table + 5 * 9), "night");
  const struct {
    const char* user;
    int index;
  } cases[] = {{"admin", 0}, {"ADMIN", 0}, {"AdMiN", 0}, {"guard", 1},
               {"NIGHT", 4},  // first match, without regard to case
               {"nobody", 255}, {"", 255}};
  for (const auto& c : cases) EXPECT_EQ(ResolveDvrUserIndex(c.user, table, sizeof table), c.index) << c.user;
}

TEST(ShellRequests, VideoChannelsParameter) {
  const struct {
    uint32_t wanted, rights;
    bool hq, many;
    uint32_t param;
  } cases[] = {
      {0x000F, 0xFFFF, true, false, 0x0000000F},   // HQ, 16 tiles or fewer: main stream
      {0x000F, 0xFFFF, false, false, 0x000F0000},  // no HQ: sub-stream
      {0x000F, 0xFFFF, true, true, 0x000F0000},    // HQ but many tiles: sub-stream
      {0x000F, 0x0005, true, false, 0x00000005},   // cut to the rights
      {0xFFFF, 0x0000, true, false, 0x00000000},   // unknown user: nothing
  };
  for (const auto& c : cases)
    EXPECT_EQ(VideoChannelsParameter(c.wanted, c.rights, c.hq, c.many), c.param)
        << std::hex << c.wanted << " " << c.rights << " hq " << c.hq << " many " << c.many;
  // "many": more than 16 channels in the grid and more than 16 tiles shown.
  EXPECT_TRUE(ManyTilesShown(20, 25));
  EXPECT_FALSE(ManyTilesShown(20, 16));
  EXPECT_FALSE(ManyTilesShown(16, 25));
}

TEST(ShellEvents, ConnectionEndByReason) {
  const struct {
    int reason, entry, text;
  } cases[] = {{12, kReconnectStopped, 86}, {1, kReconnectStopped, 84}, {0, kReconnectStopped, 85},
               {11, 7, 85}, {3, 7, 85}, {-1, 7, 85}};
  for (const auto& c : cases) {
    const ConnectionEnd end = EndOfConnection(c.reason, 7);
    EXPECT_EQ(end.entry, c.entry) << "reason " << c.reason;
    EXPECT_EQ(end.text, c.text) << "reason " << c.reason;
  }
}

TEST(ShellLayout, PlacesForTwoClientSizes) {
  for (QSize client : {QSize(1024, 738), QSize(1920, 1050)}) {
    const int W = client.width(), H = client.height();
    EXPECT_EQ(ButtonPlace(1003, client), QPoint(20, H - 72));
    EXPECT_EQ(ButtonPlace(1009, client), QPoint(296, H - 72));
    EXPECT_EQ(ButtonPlace(1200, client), QPoint(W - 636, H - 76));
    EXPECT_EQ(ButtonPlace(1206, client), QPoint(W - 406, H - 76));
    EXPECT_EQ(ButtonPlace(1205, client), QPoint(W - 222, H - 76));
    EXPECT_EQ(ButtonPlace(1220, client), QPoint(W - 115, 20));
    EXPECT_EQ(ButtonPlace(1221, client), QPoint(W - 115, H - 66));
    EXPECT_EQ(ButtonPlace(1222, client), QPoint(W - 115, H - 116));
    EXPECT_EQ(ButtonPlace(1223, client), QPoint(W - 115, H - 158));
    EXPECT_EQ(ButtonPlace(1250, client), QPoint(W - 130, H - 380));
    EXPECT_EQ(ButtonPlace(1257, client), QPoint(W - 130, H - 380 + 7 * 24));
    EXPECT_EQ(ButtonPlace(1258, client), QPoint(W - 70, H - 380));
    EXPECT_EQ(DeviceListRect(client), QRect(W - 155, 72, 140, H - 410 - 72));
    const QRect frame = LiveFrameRect(client);
    EXPECT_EQ(frame.topLeft(), QPoint(10, 10));
    EXPECT_EQ(frame.left() + frame.width(), W - 166);
    EXPECT_EQ(frame.top() + frame.height(), H - 96);
  }
}

TEST(ShellLayout, ButtonTable) {
  EXPECT_EQ(MainButtons().size(), 37u);
  // Page 11 (1260) has bitmap 1 as its pressed and disabled picture.
  const MainButton* page11 = FindMainButton(1260);
  ASSERT_NE(page11, nullptr);
  EXPECT_EQ(page11->pressed, 1);
  EXPECT_EQ(page11->disabled, 1);
  EXPECT_EQ(page11->normal, 185);
  EXPECT_EQ(page11->focus, 274);
  // Page buttons come in pairs.
  const auto& all = MainButtons();
  EXPECT_EQ(all[21].id, 1250);
  EXPECT_EQ(all[22].id, 1258);
  EXPECT_EQ(all[36].id, 1265);
}

TEST(ShellMouse, ClientPointToCanvas) {
  const QRect frame(10, 10, 800, 600);  // right 810, bottom 610
  const QSize canvas(1440, 960);
  const struct {
    QPoint p;
    bool on;
    QPoint c;
  } cases[] = {
      {{11, 11}, true, {1, 1}},          // (1 * 1440 / 800, 1 * 960 / 600)
      {{410, 310}, true, {720, 480}},
      {{809, 609}, true, {1438, 958}},
      {{10, 300}, false, {}},            // on the left edge: strictly inside only
      {{810, 300}, false, {}},
      {{300, 610}, false, {}},
  };
  for (const auto& c : cases) {
    QPoint out;
    EXPECT_EQ(MapToCanvas(frame, canvas, c.p, &out), c.on) << c.p.x() << "," << c.p.y();
    if (c.on) { EXPECT_EQ(out, c.c) << c.p.x() << "," << c.p.y(); }
  }
  // A double click within the last 10 pixels at the right or bottom is off the wall.
  QPoint out;
  EXPECT_FALSE(MapDoubleClick(frame, canvas, {805, 300}, &out));
  EXPECT_FALSE(MapDoubleClick(frame, canvas, {300, 605}, &out));
  ASSERT_TRUE(MapDoubleClick(frame, canvas, {405, 305}, &out));
  EXPECT_EQ(out, QPoint(395 * 1440 / 790, 295 * 960 / 590));
}

}  // namespace
}  // namespace orva
