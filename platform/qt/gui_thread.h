// The one hand-over of work from any thread to the GUI thread.
#pragma once

#include <functional>
#include <optional>
#include <type_traits>
#include <utility>

class QObject;

namespace orva {

// True on the thread that runs the application's event loop.
bool IsGuiThread();

// Queues fn to run on the GUI thread and returns at once; runs it at once on the GUI thread.
// With a context object, the call is dropped when the context is deleted first.
void RunOnGuiThread(std::function<void()> fn, QObject* context = nullptr);

// Runs fn on the GUI thread and waits for it to finish (a question that needs the answer).
// Runs at once on the GUI thread. The caller must not hold a lock the GUI thread may wait for.
// False when it could not run (no application, or the context was deleted first).
bool RunOnGuiThreadAndWait(const std::function<void()>& fn, QObject* context = nullptr);

// The same, giving back fn's result; the fallback when it could not run.
template <class F, class R = std::invoke_result_t<F>>
R CallOnGuiThread(F&& fn, R fallback = R{}, QObject* context = nullptr) {
  std::optional<R> result;
  RunOnGuiThreadAndWait([&] { result.emplace(fn()); }, context);
  return result ? std::move(*result) : std::move(fallback);
}

}  // namespace orva
