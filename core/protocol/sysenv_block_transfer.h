// Collects the legacy settings block from TA_CMDPKG_QUERYSYSENVBLOCKACK and the
// TA_CMDPKG_SYSENVBLOCKDATA chunks that follow it. Used on the command link's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orva {

class SysEnvBlockTransfer {
 public:
  enum class Step {
    kIgnored,     // no transfer runs, or an acknowledgement while one runs
    kStarted,     // acknowledgement taken, buffer ready
    kRefused,     // failed acknowledgement, or an announced size other than 5280
    kAppended,    // chunk taken
    kAbandoned,   // chunk past the announced size: transfer dropped
    kIncomplete,  // end packet before the whole block arrived: transfer dropped
    kComplete,    // end packet after the whole block: Block() holds it until the next acknowledgement
  };

  // TA_CMDPKG_QUERYSYSENVBLOCKACK with its result and parameter (the size).
  Step OnAck(uint8_t result, int32_t param);
  // TA_CMDPKG_SYSENVBLOCKDATA with its parameter (-1 ends) and payload.
  Step OnData(int32_t param, const uint8_t* payload, size_t n);

  bool Running() const { return running_; }
  const std::vector<uint8_t>& Block() const { return buf_; }

 private:
  void Drop();

  bool running_ = false;
  size_t size_ = 0;
  std::vector<uint8_t> buf_;
};

}  // namespace orva
