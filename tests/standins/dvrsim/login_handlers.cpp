// Replies the session needs to log in: the pair code and the device
// information items of the information sequence.
#include <cstring>
#include <string>
#include <vector>

#include "core/util/byte_reader.h"
#include "tests/standins/dvrsim/dvr_sim.h"

namespace orva::dvrsim {

namespace {
constexpr uint8_t kModelCode = 0x21;

// 32 bytes per channel: "CH01" ... as UTF-16LE, zero-filled.
std::vector<uint8_t> ChannelNames(int channels) {
  std::vector<uint8_t> block(32 * static_cast<size_t>(channels), 0);
  for (int ch = 0; ch < channels; ++ch) {
    // Pads to two digits: ch 8 gives "CH09", ch 9 gives "CH10".
    const std::string name = "CH" + std::string(ch + 1 < 10 ? "0" : "") + std::to_string(ch + 1);
    // Writes the low byte of a UTF-16 unit; the high byte stays zero from the fill. Channel index
    // 9 starts at byte 288, and its "CH10" takes 8 of the 32 bytes.
    for (size_t i = 0; i < name.size(); ++i) block[32 * ch + 2 * i] = static_cast<uint8_t>(name[i]);
  }
  return block;
}

// Chooses the reply by the item number in sub. Depending on the item, the value travels in the
// parameter or in the payload.
void AnswerDeviceInfo(SimConnection& c, const CommandHeader& h, const uint8_t*, uint32_t) {
  const SimConfig& cfg = c.Sim().Config();
  const uint16_t ack = cmd::TA_CMDPKG_QUERYDEVINFOACK;
  switch (h.sub) {
    case 0: {
      static const char kModel[] = "DVRSIM";
      c.SendCommand(ack, h.sub, 1, kModelCode, kModel, sizeof kModel - 1);
      break;
    }
    case 1:
      c.SendCommand(ack, h.sub, 1, 0, cfg.firmware.data(), static_cast<uint32_t>(cfg.firmware.size()));
      break;
    case 13: {
      uint8_t record[12] = {};
      // The standard sits in bytes 8 to 11, little-endian; the first 8 bytes stay zero.
      PutLe32(record + 8, cfg.fps == 25 ? 1 : 0);  // video standard 1: 25 frames per second
      c.SendCommand(ack, h.sub, 1, 0, record, sizeof record);
      break;
    }
    case 249:
      c.SendCommand(ack, h.sub, 1, cfg.fps);
      break;
    case 253: {
      auto names = ChannelNames(cfg.channels);
      c.SendCommand(ack, h.sub, 1, 0, names.data(), static_cast<uint32_t>(names.size()));
      break;
    }
    case 254:
    case 255:
      c.SendCommand(ack, h.sub, 1, cfg.channels);
      break;
    default:
      // Other items also get result 1, with parameter 0 and no payload, so the request does not go
      // unanswered.
      c.SendCommand(ack, h.sub, 1, 0);
  }
}

void AnswerPairCode(SimConnection& c, const CommandHeader&, const uint8_t*, uint32_t) {
  // A data link gets no reply, as IssuePairCode has no code to give it.
  if (c.IsDataLink()) return;
  c.SendCommand(cmd::TA_CMDPKG_QUERYPAIRCODEACK, 0, 1, c.Sim().IssuePairCode(c));
}
}  // namespace

void RegisterLoginHandlers(DvrSimulator& sim) {
  sim.SetHandler(cmd::TA_CMDPKG_QUERYDEVINFO, &AnswerDeviceInfo);
  sim.SetHandler(cmd::TA_CMDPKG_QUERYPAIRCODE, &AnswerPairCode);
}

}  // namespace orva::dvrsim
