// CDvrDeviceInfo: what a DVR reports about itself in its TA_CMDPKG_QUERYDEVINFOACK
// replies. The link thread fills it; other threads read copies under its lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/sync.h"

namespace orva {

// Information items (sub-codes of TA_CMDPKG_QUERYDEVINFO / ...ACK) the record keeps.
namespace devinfo {
constexpr int kModel = 0;
constexpr int kFirmware = 1;
constexpr int kText2 = 2;
constexpr int kText3 = 3;
constexpr int kValue4 = 4;
constexpr int kVideoStandard = 13;
constexpr int kItem15 = 15;
constexpr int kItem17 = 17;
constexpr int kItem18 = 18;
constexpr int kItem19 = 19;
constexpr int kFrameRates = 249;
constexpr int kChannelNames = 253;
constexpr int kChannelCount = 254;
constexpr int kMaxChannels = 255;
}  // namespace devinfo

constexpr size_t kChannelNamesSize = 512;
constexpr size_t kChannelNameSize = 32;
constexpr size_t kChannelFrameRateCount = 10;

class CDvrDeviceInfo {
 public:
  CDvrDeviceInfo() = default;
  CDvrDeviceInfo(const CDvrDeviceInfo&) = delete;
  CDvrDeviceInfo& operator=(const CDvrDeviceInfo&) = delete;

  // Stores what a successful reply for `item` carries; false for items the record
  // does not keep (the session raises their events itself).
  bool ApplyReply(int item, int32_t param, const uint8_t* payload, size_t n);

  // Items 0, 2, 3: a zero-terminated copy of exactly n bytes; n == 0 keeps the old text.
  void SetText(int item, const uint8_t* payload, size_t n);
  // As SetText for the firmware text, then "%d.%02d.%02d.%d" into `version`;
  // numbers the text does not supply keep their value.
  void SetFirmwareVersion(const uint8_t* payload, size_t n);
  // Item 17: the reply's parameter gives the length, cut to the bytes present.
  void SetItem17(const uint8_t* payload, size_t n, int32_t param);

  int GetProtocolLevel() const;
  int32_t GetMaxChannels() const;
  int32_t GetChannelCount() const;
  uint16_t GetModelCode() const;
  int32_t GetFrameRate() const;
  std::array<int32_t, 4> GetVersion() const;
  // The 512-byte channel-name block and the number of bytes the DVR sent.
  std::array<uint8_t, kChannelNamesSize> GetChannelNames(size_t* length = nullptr) const;
  // Name of channel i as UTF-8: its 32 bytes hold 16 UTF-16LE characters,
  // ending at the first zero character, so the text has at most 48 bytes.
  std::string GetChannelName(int i) const;
  std::optional<std::string> GetText(int item) const;  // items 0, 1, 2, 3
  std::array<uint8_t, kChannelFrameRateCount> GetChannelFrameRates() const;
  std::vector<uint8_t> GetItem17() const;

  struct Snapshot {
    std::array<int32_t, 4> version{};
    int32_t item19Value = 0;
    int32_t item15Value = 0;
    int16_t item15Short = 0;
    int32_t channelCount = 0;
    int32_t maxChannels = 0;
    int32_t frameRate = 30;
    std::array<uint8_t, kChannelFrameRateCount> channelFrameRates{30, 30, 30, 30, 30,
                                                                  30, 30, 30, 30, 30};
    std::array<uint8_t, 8> videoStandardRecord{};
    int32_t videoStandard = 0;
    uint16_t item0High = 0;
    uint16_t modelCode = 0;
    uint16_t item0Byte1 = 0;
    uint8_t item18Flag = 0;
    int32_t item4Value = 0;
  };
  // The scalar fields, read together.
  Snapshot GetSnapshot() const;

 private:
  std::optional<std::string>* TextSlot(int item);
  const std::optional<std::string>* TextSlot(int item) const;

  mutable CriticalSection lock_;
  Snapshot v_;
  std::optional<std::string> item0Text_, firmwareText_, item2Text_, item3Text_;
  std::array<uint8_t, kChannelNamesSize> channelNames_{};
  size_t channelNamesLength_ = 0;
  std::vector<uint8_t> item17Data_;
};

// Parses "%d.%02d.%02d.%d" like sscanf into v; returns how many numbers were read.
int ParseFirmwareVersion(const std::string& text, std::array<int32_t, 4>& v);

}  // namespace orva
