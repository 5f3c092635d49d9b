/*
 * Checks the two promises of Clear on a callback slot. Called from another thread, it waits until
 * a running callback has ended, so the context can be released afterwards; called from inside the
 * callback, it returns at once instead of waiting for itself.
 */
#include "core/util/callback_slot.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace orva {
namespace {

using Fn = void (*)(void* ctx, int value);

struct Gate {
  std::promise<void> entered;
  std::promise<void> release;
  // Initialised from the promise above, so it must stay declared after it.
  std::shared_future<void> releaseF{release.get_future().share()};
  std::atomic<bool> finished{false};
  std::atomic<int> calls{0};
};

void Blocking(void* ctx, int) {
  auto* g = static_cast<Gate*>(ctx);
  ++g->calls;
  // Tells the test that the callback is really running before Clear is tried.
  g->entered.set_value();
  g->releaseF.wait();
  g->finished = true;
}

TEST(CallbackSlot, ClearWaitsForACallRunningOnAnotherThread) {
  CallbackSlot<Fn> slot;
  Gate gate;
  slot.Set(&Blocking, &gate);
  std::thread caller([&] { slot.Call([](Fn fn, void* ctx) { fn(ctx, 1); }); });
  gate.entered.get_future().wait();

  // Returns the flag as seen right after Clear, which is true only if Clear waited for the
  // callback.
  auto cleared = std::async(std::launch::async, [&] { slot.Clear(); return gate.finished.load(); });
  // A timeout is the expected result: Clear is still blocked.
  EXPECT_EQ(cleared.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  gate.release.set_value();
  EXPECT_TRUE(cleared.get()) << "Clear returned while the old callback still ran";
  caller.join();

  EXPECT_FALSE(slot.Call([](Fn fn, void* ctx) { fn(ctx, 2); }));
  EXPECT_EQ(gate.calls, 1);
}

struct SelfClear {
  CallbackSlot<Fn>* slot;
  int calls = 0;
};

TEST(CallbackSlot, ACallbackMayClearItsOwnSlot) {
  CallbackSlot<Fn> slot;
  SelfClear s{&slot};
  slot.Set([](void* ctx, int) {
             auto* self = static_cast<SelfClear*>(ctx);
             ++self->calls;
             self->slot->Clear();
           },
           &s);
  auto done = std::async(std::launch::async, [&] { return slot.Call([](Fn fn, void* ctx) { fn(ctx, 0); }); });
  // The time limit turns a deadlock into a reported failure.
  ASSERT_EQ(done.wait_for(std::chrono::seconds(5)), std::future_status::ready) << "self-clear deadlocked";
  EXPECT_TRUE(done.get());
  EXPECT_FALSE(slot.IsSet());
  EXPECT_EQ(s.calls, 1);
}

}  // namespace
}  // namespace orva
