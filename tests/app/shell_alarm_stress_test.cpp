// Alarms every 100 ms on four DVRs while record all toggles, snapshots are
// taken, links drop and talk starts and ends. Built with ThreadSanitizer it
// must end without a report or a hang.
#include <gtest/gtest.h>

#include <QMouseEvent>
#include <atomic>
#include <random>
#include <thread>

#include "controls/html_list_ctrl.h"
#include "platform/text_codec.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/media/support/media_fake_audio.h"

#if defined(__SANITIZE_THREAD__)
// GCC announces ThreadSanitizer with a macro, Clang answers through __has_feature. The Clang query
// sits in its own nested #if because a compiler without __has_feature could not parse it on the
// #elif line.
#define ORVA_ALARM_STRESS_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ORVA_ALARM_STRESS_TSAN 1
#endif
#endif

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

#ifdef ORVA_ALARM_STRESS_TSAN
constexpr auto kSpan = 20s;
#else
constexpr auto kSpan = 6s;
#endif

// Sends one half of a click 8 pixels inside the row's left edge and does nothing when the row is
// missing. sendEvent runs the list's handler before it returns. Press and release are separate so
// that the stress loop can send either without the other.
void ListMouse(CHTMLListCtrl* list, int row, QEvent::Type type) {
  HTMLLIST_ITEM* item = list->GetItem(row);
  if (!item) return;
  const QPointF at(item->rect.left() + 8, item->rect.center().y());
  QMouseEvent e(type, at, list->viewport()->mapToGlobal(at), Qt::LeftButton,
                type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(list->viewport(), &e);
}

TEST(ShellAlarmStress, AlarmsWhileRecordingSnapshotsDropsAndTalk) {
  ShellProfile profile;
  std::vector<std::unique_ptr<SimDvr>> sims;
  for (int i = 0; i < 4; ++i) {
    dvrsim::SimConfig c;
    c.channels = 4;
    c.fps = 5;
    c.width = 176;
    c.height = 144;
    sims.push_back(std::make_unique<SimDvr>(c));
    ASSERT_EQ(profile.AddDvr("DVR " + std::to_string(i), "127.0.0.1", sims[i]->sim.Port(), "admin", "", 4), 0);
  }
  ASSERT_EQ(profile.AddGroupOfAll("All"), 0);
  profile.SetAutoConnect(1);
  test::FakeAudioBackend audio;
  ShellWindow w(u"", u"", [&](ShellNeighbours& n) { n.audio = &audio; });
  ASSERT_TRUE(w.Start(QSize(640, 480)));
  CTAVQELSetting* store = w.dlg().Setting();
  const std::u16string root = FromUtf8(profile.folder() + "/rec");
  store->SetRecordPath(root.c_str());
  store->SetValue(SETTING_SENSOR_POPUP, 1, 0, nullptr);
  store->SetValue(SETTING_MOTION_POPUP, 1, 0, nullptr);
  store->SetValue(SETTING_SENSOR_POPUP_TIME, 1, 0, nullptr);
  store->SetValue(SETTING_BUZZER_ALARM, 1, 0, nullptr);

  std::atomic<bool> stop{false};
  // Pushes from a second thread until stop is set. It borrows sims and stop by reference, so
  // nothing may return from the test before the join below: destroying a joinable std::thread ends
  // the process.
  std::thread alarms([&] {
    // The thread has its own generator because std::mt19937 may not be shared between threads
    // without a lock.
    std::mt19937 rng(17);
    while (!stop) {
      // The mask runs from 1 to 15, so at least one of the four channels is always alarmed; a
      // remainder of 14 gives 0xF, all four.
      for (auto& s : sims) s->session->PushAlarm(1 + static_cast<int>(rng() % 2), 1u + rng() % 15);
      std::this_thread::sleep_for(100ms);
    }
  });

  std::mt19937 rng(56);
  const auto end = std::chrono::steady_clock::now() + kSpan;
  int actions = 0;
  while (std::chrono::steady_clock::now() < end) {
    switch (rng() % 6) {
      case 0: w.dlg().Recorder().OnRecordAll(); break;
      case 1: w.dlg().Recorder().OnSnapshotAll(); break;
      case 2: sims[rng() % 4]->sim.CloseAll(); break;
      case 3: ListMouse(w.dlg().DeviceList(), static_cast<int>(rng() % 4), QEvent::MouseButtonPress); break;
      case 4: ListMouse(w.dlg().DeviceList(), static_cast<int>(rng() % 4), QEvent::MouseButtonRelease); break;
      default: store->SetValue(SETTING_POPUP_MODE, static_cast<int>(rng() % 3), 0, nullptr); break;
    }
    ++actions;
    Pump(std::chrono::milliseconds(20 + rng() % 150));
  }
  // Talk and recording under way, then the close.
  ListMouse(w.dlg().DeviceList(), 0, QEvent::MouseButtonPress);
  // OnRecordAll toggles, so it is called only when recording is off; otherwise it would stop what
  // the close has to meet.
  if (!w.dlg().Recorder().RecordingAll()) w.dlg().Recorder().OnRecordAll();
  Pump(300ms);
  const auto closeStart = std::chrono::steady_clock::now();
  // The alarm thread is still pushing here and is stopped only after the close, so the window must
  // shut down within the limit while alarms come in.
  w.dlg().OnClose();
  EXPECT_LT(std::chrono::steady_clock::now() - closeStart, 5s);
  EXPECT_FALSE(w.dlg().Talk().TalkActive());
  stop = true;
  alarms.join();
#ifndef ORVA_ALARM_STRESS_TSAN
  // Each round pumps at most 169 ms, so six seconds leave room for about 35 actions; 20 allows for
  // slow ones.
  EXPECT_GT(actions, 20);
#endif
  for (auto& s : sims) EXPECT_TRUE(PumpUntil([&] { return s->sim.OpenConnections() == 0; }));
}

}  // namespace
}  // namespace orva::testing
