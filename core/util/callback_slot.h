// A callback (function and context) that threads call while the owner may
// replace or clear it. Set waits until every call of the old callback that
// runs on another thread has returned, so once Set(nullptr) returns the old
// context is never used again and may be deleted. A call running on the
// setting thread itself (a callback that clears its own slot) is not waited for.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace orva {

template <typename Fn>
class CallbackSlot {
 public:
  using Function = Fn;
  CallbackSlot() = default;
  CallbackSlot(const CallbackSlot&) = delete;
  CallbackSlot& operator=(const CallbackSlot&) = delete;

  void Set(Fn fn, void* context) {
    std::unique_lock<std::mutex> l(m_);
    fn_ = fn;
    context_ = fn ? context : nullptr;
    const uint64_t before = ++generation_;
    const std::thread::id self = std::this_thread::get_id();
    cv_.wait(l, [&] {
      return std::none_of(running_.begin(), running_.end(), [&](const Running& c) {
        return c.generation < before && c.thread != self;
      });
    });
  }
  void Clear() { Set(nullptr, nullptr); }

  bool IsSet() const {
    std::lock_guard<std::mutex> g(m_);
    return fn_ != nullptr;
  }

  // Calls fn(args..., context-first as the caller arranges): invoke receives
  // (fn, context) and makes the call. False when no callback is set.
  template <typename Invoke>
  bool Call(Invoke&& invoke) {
    Fn fn;
    void* ctx;
    uint64_t gen;
    const std::thread::id self = std::this_thread::get_id();
    {
      std::lock_guard<std::mutex> g(m_);
      if (!fn_) return false;
      fn = fn_;
      ctx = context_;
      gen = generation_;
      running_.push_back({gen, self});
    }
    struct Done {
      CallbackSlot* s;
      uint64_t gen;
      std::thread::id self;
      ~Done() {
        std::lock_guard<std::mutex> g(s->m_);
        auto it = std::find_if(s->running_.begin(), s->running_.end(),
                               [&](const Running& c) { return c.generation == gen && c.thread == self; });
        if (it != s->running_.end()) s->running_.erase(it);
        s->cv_.notify_all();
      }
    } done{this, gen, self};
    invoke(fn, ctx);
    return true;
  }

 private:
  struct Running {
    uint64_t generation;
    std::thread::id thread;
  };
  mutable std::mutex m_;
  std::condition_variable cv_;
  Fn fn_ = nullptr;
  void* context_ = nullptr;
  uint64_t generation_ = 0;
  std::vector<Running> running_;
};

}  // namespace orva
