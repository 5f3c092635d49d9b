/*
 * Copies what a session's callbacks report into two lists that a test can read or wait on. Attach
 * gives the session a plain pointer to the probe, so the probe must live as long as callbacks can
 * come. Both callbacks append under m_ and then wake the waits on cv_.
 */
#include "tests/e2e/support/session_probe.h"

namespace orva::e2e {

namespace {
// For the kinds listed, data is a number and not an address, even when length is positive, so it
// must not be read through.
bool CarriesBytes(int kind, int32_t length) {
  if (length <= 0) return false;
  switch (kind) {
    case DVR_EVT_SYSENVLOADED:
    case DVR_EVT_BACKUPSIZE:
    case DVR_EVT_RECORDSTATE0:
    case DVR_EVT_RECORDSTATE1:
    case DVR_EVT_DEVINFO250:
    case DVR_EVT_STREAMMODEACK:
      return false;
    default:
      return true;
  }
}
}  // namespace

void SessionProbe::Attach(CTavDVRHi35xx& session) {
  session.SetEventCallback(&SessionProbe::OnEvent, this);
  session.SetDataCallback(&SessionProbe::OnData, this);
}

void SessionProbe::OnEvent(int, void* ctx, int kind, const void* data, int32_t length,
                           int32_t value) {
  auto* self = static_cast<SessionProbe*>(ctx);
  SeenEvent e;
  e.kind = kind;
  e.length = length;
  e.value = value;
  if (data && CarriesBytes(kind, length)) {
    const auto* p = static_cast<const uint8_t*>(data);
    e.data.assign(p, p + length);
  } else {
    e.number = DvrEventNumber(data);
  }
  std::lock_guard<std::mutex> g(self->m_);
  self->events_.push_back(std::move(e));
  self->cv_.notify_all();
}

void SessionProbe::OnData(int, void* ctx, int kind, NetBuffer& buffer, uintptr_t number,
                          uint32_t length) {
  auto* self = static_cast<SessionProbe*>(ctx);
  SeenData d;
  d.kind = kind;
  d.number = number;
  d.length = length;
  d.hadBuffer = buffer != nullptr;
  // The bytes are copied and the buffer stays with the caller.
  if (buffer) d.file.assign(buffer.get(), buffer.get() + length);
  std::lock_guard<std::mutex> g(self->m_);
  self->data_.push_back(std::move(d));
  self->cv_.notify_all();
}

std::vector<SeenEvent> SessionProbe::Events(int kind) const {
  std::lock_guard<std::mutex> g(m_);
  std::vector<SeenEvent> out;
  for (const auto& e : events_)
    if (e.kind == kind) out.push_back(e);
  return out;
}

std::vector<SeenData> SessionProbe::Data() const {
  std::lock_guard<std::mutex> g(m_);
  return data_;
}

bool SessionProbe::WaitEvents(const std::function<bool(const std::vector<SeenEvent>&)>& pred,
                              std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> l(m_);
  // pred runs with m_ held, so it must not call Events, Data or another wait. On a timeout its
  // last result is returned.
  return cv_.wait_for(l, limit, [&] { return pred(events_); });
}

bool SessionProbe::WaitCount(int kind, size_t count, std::chrono::milliseconds limit) const {
  return WaitEvents(
      [&](const std::vector<SeenEvent>& all) {
        // Counts from the first event on: after one has been seen, waiting for another needs a
        // count of 2.
        size_t n = 0;
        for (const auto& e : all) n += e.kind == kind;
        return n >= count;
      },
      limit);
}

bool SessionProbe::WaitData(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> l(m_);
  return cv_.wait_for(l, limit, [&] { return data_.size() >= count; });
}

}  // namespace orva::e2e
