// The talk chain's view of a DVR slot's session. It is cut off when the slot's
// connection goes, so the chain never reaches a deleted session.
#pragma once

#include <mutex>

#include "media/audio/talk_audio_chain.h"

namespace orva {

struct ShellDvr;

class ShellTalkSession : public ITalkSession {
 public:
  explicit ShellTalkSession(ShellDvr* dvr) : dvr_(dvr) {}
  void SendCommand(uint16_t code, uint8_t subCode, uint8_t result, int32_t param, const void* payload,
                   uint32_t payloadLength) override;
  void SendPacket(const uint8_t* data, uint32_t length) override;
  // No more commands or audio reach the session.
  void Detach();
  ShellDvr* Dvr() const;

 private:
  mutable std::mutex lock_;
  ShellDvr* dvr_;
};

}  // namespace orva
