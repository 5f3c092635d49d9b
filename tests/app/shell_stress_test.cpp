// Many DVRs, link drops, notices, group switches, layout and page clicks and
// disconnect-all while sessions log in, then a close during logins. Built with
// ThreadSanitizer it runs 30 s and must end without a report or a hang.
#include <gtest/gtest.h>

#include <array>
#include <random>

#include "tests/app/support/shell_fixture.h"

#if defined(__SANITIZE_THREAD__)
#define ORVA_STRESS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVA_STRESS_TSAN 1
#endif
#endif

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

#ifdef ORVA_STRESS_TSAN
constexpr auto kStressSpan = 30s;
#else
constexpr auto kStressSpan = 5s;
#endif

TEST(ShellStress, DropsNoticesSwitchesAndCloseDuringLogins) {
  ShellProfile profile;
  std::vector<std::unique_ptr<SimDvr>> sims;
  for (int i = 0; i < 4; ++i) {
    dvrsim::SimConfig c;
    c.channels = 4;
    c.fps = 5;  // small pictures, few frames: the load is in the links, not the decoders
    c.width = 176;
    c.height = 144;
    sims.push_back(std::make_unique<SimDvr>(c));
  }
  // 16 DVRs, four on each simulator.
  for (int d = 0; d < 16; ++d)
    ASSERT_EQ(profile.AddDvr("DVR " + std::to_string(d), "127.0.0.1", sims[d % 4]->sim.Port(), "admin", "", 4), 0);
  ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
  profile.SetAutoConnect(1);

  ShellWindow w;
  // A small window: the wall composes with GDI here, and the load is meant for the links.
  ASSERT_TRUE(w.Start(QSize(640, 480)));
  std::mt19937 rng(24);
  const auto end = std::chrono::steady_clock::now() + kStressSpan;
  int actions = 0;
  while (std::chrono::steady_clock::now() < end) {
    SimDvr& sim = *sims[rng() % 4];
    switch (rng() % 8) {
      case 0: sim.sim.CloseAll(); break;
      case 1:
        sim.session->PushSessionNotice(static_cast<uint8_t>(std::array<int, 4>{0, 1, 12, 3}[rng() % 4]));
        sim.sim.CloseAll();
        break;
      case 2: w.dlg().OpenGroup(0); break;
      case 3: w.dlg().Wall().OnLayoutButton(std::array<int, 6>{4, 9, 16, 25, 36, 64}[rng() % 6]); break;
      case 4: w.dlg().Wall().ShowWallPage(static_cast<int>(rng() % 4)); break;
      case 5: w.dlg().OnDisconnectAll(); break;
      case 6: w.dlg().Slots().SendVideoChannels(); break;
      default: w.dlg().Wall().ShowDvrChannels(static_cast<int>(rng() % 65)); break;
    }
    ++actions;
    Pump(std::chrono::milliseconds(20 + rng() % 120));
  }
  // Logins under way, then the close.
  w.dlg().OpenGroup(0);
  Pump(300ms);
  const auto closeStart = std::chrono::steady_clock::now();
  w.dlg().OnClose();
  EXPECT_LT(std::chrono::steady_clock::now() - closeStart, 5s);
#ifndef ORVA_STRESS_TSAN
  EXPECT_GT(actions, 10);  // instrumented, each wall change waits for slow composing passes
#endif
  for (auto& s : sims) EXPECT_TRUE(PumpUntil([&] { return s->sim.OpenConnections() == 0; }));
}

}  // namespace
}  // namespace orva::testing
