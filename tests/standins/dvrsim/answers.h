// The simulated DVR's side of the device information and settings exchange:
// its settings and identity, and the reply packets it sends. Pure functions over
// bytes; the simulator's framework does the sockets and the dispatch.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orva::dvrsim {

using Packet = std::vector<uint8_t>;

// One simulated DVR: identity, channel names and the full parameter store.
class SimDvrSettings {
 public:
  // A DVR of `channels` channels (1..16) whose account 0 is "admin" with the given
  // password and all rights. Every channel is allowed (parameter 2752).
  SimDvrSettings(int channels, const std::string& adminPassword);

  int channels = 0;
  std::string firmware = "2.01.05.52";  // the fourth number is the protocol level
  uint8_t modelCode = 0x21;
  uint8_t modelByte1 = 0x01;
  uint16_t modelHigh = 0x0001;
  std::string modelName = "DVR-SIM";        // item 0
  std::string macAddress = "00:1A:2B:3C:4D:5E";  // item 2
  std::string serial = "SIM0000001";        // item 3
  int32_t item4Value = 1;
  int32_t videoStandard = 0;  // 1 = 25 frames per second
  int32_t item15Value = 0;
  int16_t item15Short = 0;
  std::vector<uint8_t> item17;
  int32_t item19Value = 0;
  std::vector<std::string> channelNames;  // "CH01", "CH02", ...

  int ProtocolLevel() const;

  // Parameter bytes; a shorter value leaves the parameter's other bytes as they are.
  bool SetParam(int id, const void* data, size_t n);
  std::vector<uint8_t> Param(int id) const;
  const std::vector<uint8_t>& Store() const { return store_; }
  // Fills every parameter with a pattern that differs per id and byte.
  void FillPattern(uint8_t seed);

  // The DVR's user table (parameters 2835 to 2838): index 0..31.
  bool SetUser(int index, const std::string& name, const std::string& password, uint32_t rights,
               bool enabled = true);
  // Parameter 2702: channel 0..15's title, UTF-8 in a slot of 91 bytes; a title of
  // 91 bytes has no terminator. Longer titles are refused.
  static constexpr size_t kTitleSlot = 91;
  bool SetChannelTitle(int channel, const std::string& utf8);
  // Parameter 2752: channel 0..15 allowed to users other than "admin".
  bool SetChannelAllowed(int channel, bool allowed);
  // Index of the enabled user of that name, -1 when there is none.
  int FindUser(const std::string& name) const;
  bool CheckLogin(const std::string& name, const std::string& password) const;

 private:
  std::vector<uint8_t> store_;
};

// Replies to TA_CMDPKG_QUERYDEVINFO for one item; items the DVR does not know get
// a reply with result 0.
std::vector<Packet> DevInfoReply(const SimDvrSettings& s, int item);

// Reply to a TA_CMDPKG_QUERYSYSENV request (its parameter and payload): the items
// asked for, with the byte sum in the parameter; a request whose byte sum does not
// match gets result 0.
std::vector<Packet> SysEnvQueryReply(const SimDvrSettings& s, int32_t param,
                                     const uint8_t* payload, size_t n);

// The legacy 5280-byte block with its CRC.
std::vector<uint8_t> EncodeLegacyBlock(const SimDvrSettings& s);
// Reply to TA_CMDPKG_QUERYSYSENVBLOCK: the acknowledgement with the size, the
// TA_CMDPKG_SYSENVBLOCKDATA chunks (parameter = chunk index) and the end packet.
std::vector<Packet> SysEnvBlockReplies(const SimDvrSettings& s, size_t chunkSize = 1024);

// Settings section 35..41 with its byte sum; empty for other ids.
std::vector<uint8_t> EncodeSysEnvSection(const SimDvrSettings& s, int sub);
// The section pushed as TA_CMDPKG_SYSENVSECTION.
Packet SysEnvSectionPacket(const SimDvrSettings& s, int sub);

}  // namespace orva::dvrsim
