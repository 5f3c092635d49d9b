/*
 * Assembles the settings block as a small state machine: an accepted acknowledgement starts a
 * transfer, data packets fill the buffer, and a parameter of -1 ends it. While a transfer runs,
 * the buffer never holds more than size_ bytes.
 */
#include "core/protocol/sysenv_block_transfer.h"

#include "core/protocol/sysenv_layout.h"
#include "platform/trace.h"

namespace orva {

void SysEnvBlockTransfer::Drop() {
  running_ = false;
  size_ = 0;
  buf_.clear();
  buf_.shrink_to_fit();
}

SysEnvBlockTransfer::Step SysEnvBlockTransfer::OnAck(uint8_t result, int32_t param) {
  // Tested before running_, so a failed acknowledgement also ends a transfer in progress.
  if (result != 1) {
    Drop();
    return Step::kRefused;
  }
  if (running_ || param <= 0) return Step::kIgnored;
  // The block has one size; any other announcement is not a block this client reads.
  if (static_cast<size_t>(param) != kLegacyBlockSize) {
    ORVA_TRACE("sysenv: block of %d bytes announced, %zu expected\n", param, kLegacyBlockSize);
    return Step::kRefused;
  }
  buf_.clear();
  buf_.reserve(kLegacyBlockSize);
  size_ = kLegacyBlockSize;
  running_ = true;
  return Step::kStarted;
}

SysEnvBlockTransfer::Step SysEnvBlockTransfer::OnData(int32_t param, const uint8_t* payload,
                                                      size_t n) {
  if (!running_) return Step::kIgnored;
  if (!payload) n = 0;
  // With 5000 of 5280 bytes held, a chunk of 300 exceeds the 280 left. The end packet's payload is
  // measured too, though it is not appended.
  if (n > size_ - buf_.size()) {
    Drop();
    return Step::kAbandoned;
  }
  if (param != -1) {
    buf_.insert(buf_.end(), payload, payload + n);
    return Step::kAppended;
  }
  if (buf_.size() != size_) {
    Drop();
    return Step::kIncomplete;
  }
  running_ = false;
  return Step::kComplete;
}

}  // namespace orva
