// Calls that a disk may hold in the kernel for good (a frozen file system, a
// stalled share, a dying disk retrying): a thread waiting inside one of them
// cannot be ended, and the kernel keeps the whole process alive until it
// wakes. OffProcess runs such a call in a helper process of the calling
// thread instead: the helper shares the process's memory, open files, working
// folder and the calling thread's thread-local state, and the thread waits for
// it where an exit can end it. The helper dies with its thread (a helper that
// the disk holds then ends once the disk answers, without running on).
//
// What runs there must start no thread (it would belong to the helper) and
// must not ask for the kernel's id of its thread or process. Calls nest (an
// inner one runs in place). Under the sanitizers, and when no helper can be
// made, the call runs on the calling thread.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

namespace orva {

namespace off_process_detail {
void Run(void (*call)(void* context), void* context);
}  // namespace off_process_detail

template <class F>
auto OffProcess(F&& fn) -> decltype(fn()) {
  using R = decltype(fn());
  if constexpr (std::is_void_v<R>) {
    off_process_detail::Run([](void* c) { (*static_cast<std::remove_reference_t<F>*>(c))(); }, &fn);
  } else {
    struct Call {
      std::remove_reference_t<F>* fn;
      std::optional<R> result;
    } call{&fn, std::nullopt};
    off_process_detail::Run(
        [](void* c) {
          auto* k = static_cast<Call*>(c);
          k->result.emplace((*k->fn)());
        },
        &call);
    return std::move(*call.result);
  }
}

// Calls run in a helper only in a program that asks for it once at its start
// (ORVA, for its record disk); elsewhere, and before, they run in place.
void AllowOffProcess();

// Whether calls of this thread run in a helper (false under the sanitizers or
// when none could be made).
bool OffProcessActive();

// The process id of the calling thread's helper, 0 when it has none.
int OffProcessHelperPid();

}  // namespace orva
