/*
 * Turns a DVR's information replies into one record guarded by a lock. ApplyReply picks the item
 * and stores its parameter, its payload or both, using the setters for texts, the firmware version
 * and item 17; the firmware text is also split into four numbers. The getters return copies, so a
 * reader keeps consistent data while a later reply changes the record. A known item whose payload
 * has the wrong length is still reported as handled, but its fixed-size fields stay as they were.
 */
#include "core/protocol/device_info.h"

#include "platform/text_codec.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
#include <utility>

#include "core/util/byte_reader.h"

namespace orva {

namespace {

// One sscanf "%d" (width 0 = unlimited): leading blanks, sign, digits. Values out
// of range saturate instead of overflowing.
bool ScanInt(const std::string& s, size_t& pos, int width, int32_t* out) {
  while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
  // The width counts from the first non-blank and includes the sign, so "-12" with width 2 reads
  // as -1.
  size_t limit = width > 0 ? std::min(s.size(), pos + width) : s.size();
  size_t i = pos;
  bool neg = false;
  if (i < limit && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  size_t digits = i;
  int64_t v = 0;
  while (i < limit && std::isdigit(static_cast<unsigned char>(s[i]))) {
    // Capping at INT32_MAX + 1 after each digit keeps v * 10 within 64 bits and still lets
    // -2147483648 through; 9999999999 ends as 2147483647.
    v = std::min<int64_t>(v * 10 + (s[i] - '0'), int64_t(INT32_MAX) + 1);
    ++i;
  }
  if (i == digits) return false;
  if (neg) v = -v;
  *out = static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX));
  pos = i;
  return true;
}

}  // namespace

int ParseFirmwareVersion(const std::string& text, std::array<int32_t, 4>& v) {
  static constexpr int kWidth[4] = {0, 2, 2, 0};
  size_t pos = 0;
  for (int k = 0; k < 4; ++k) {
    if (k > 0) {
      if (pos >= text.size() || text[pos] != '.') return k;
      ++pos;
    }
    if (!ScanInt(text, pos, kWidth[k], &v[k])) return k;
  }
  return 4;
}

std::optional<std::string>* CDvrDeviceInfo::TextSlot(int item) {
  // Casting const away is allowed because this overload is called only on a non-const object.
  return const_cast<std::optional<std::string>*>(std::as_const(*this).TextSlot(item));
}

const std::optional<std::string>* CDvrDeviceInfo::TextSlot(int item) const {
  switch (item) {
    case devinfo::kModel: return &item0Text_;
    case devinfo::kFirmware: return &firmwareText_;
    case devinfo::kText2: return &item2Text_;
    case devinfo::kText3: return &item3Text_;
    default: return nullptr;
  }
}

void CDvrDeviceInfo::SetText(int item, const uint8_t* payload, size_t n) {
  if (n == 0 || !payload) return;
  AutoLock g(lock_);
  if (auto* slot = TextSlot(item)) slot->emplace(reinterpret_cast<const char*>(payload), n);
}

void CDvrDeviceInfo::SetFirmwareVersion(const uint8_t* payload, size_t n) {
  if (n == 0 || !payload) return;
  AutoLock g(lock_);
  firmwareText_.emplace(reinterpret_cast<const char*>(payload), n);
  // Parse up to the terminator, as the zero-terminated copy would be read.
  std::string text(firmwareText_->c_str());
  ParseFirmwareVersion(text, v_.version);
}

void CDvrDeviceInfo::SetItem17(const uint8_t* payload, size_t n, int32_t param) {
  // The parameter may be negative or exceed what arrived: 100 with 40 bytes present keeps 40, and
  // -1 keeps none. The earlier data is replaced either way.
  size_t len = param > 0 ? std::min<size_t>(static_cast<size_t>(param), payload ? n : 0) : 0;
  AutoLock g(lock_);
  item17Data_.assign(payload, payload + len);
}

bool CDvrDeviceInfo::ApplyReply(int item, int32_t param, const uint8_t* payload, size_t n) {
  // A null payload counts as empty, so the length checks below also cover the reads through the
  // pointer.
  if (!payload) n = 0;
  switch (item) {
    case devinfo::kModel: {
      SetText(item, payload, n);
      AutoLock g(lock_);
      // The parameter packs three values: 0x00021A05 gives model code 0x05, second byte 0x1A and
      // high half 2.
      uint32_t p = static_cast<uint32_t>(param);
      v_.modelCode = p & 0xFF;
      v_.item0Byte1 = (p >> 8) & 0xFF;
      v_.item0High = static_cast<uint16_t>(p >> 16);
      return true;
    }
    case devinfo::kFirmware:
      SetFirmwareVersion(payload, n);
      return true;
    case devinfo::kText2:
    case devinfo::kText3:
      SetText(item, payload, n);
      return true;
    case devinfo::kValue4: {
      AutoLock g(lock_);
      v_.item4Value = param;
      return true;
    }
    case devinfo::kVideoStandard: {
      if (n != 12) return true;
      AutoLock g(lock_);
      std::memcpy(v_.videoStandardRecord.data(), payload, 8);
      v_.videoStandard = static_cast<int32_t>(GetLe32(payload + 8));
      // Only the low 16 bits decide, so 0x00010001 also sets 25. Other values leave the frame rate
      // alone.
      if ((v_.videoStandard & 0xFFFF) == 1) v_.frameRate = 25;
      return true;
    }
    case devinfo::kItem15: {
      if (n != 6) return true;
      AutoLock g(lock_);
      v_.item15Value = static_cast<int32_t>(GetLe32(payload));
      v_.item15Short = static_cast<int16_t>(GetLe16(payload + 4));
      return true;
    }
    case devinfo::kItem17:
      SetItem17(payload, n, param);
      return true;
    case devinfo::kItem18: {
      AutoLock g(lock_);
      v_.item18Flag = 1;
      return true;
    }
    case devinfo::kItem19: {
      AutoLock g(lock_);
      v_.item19Value = param;
      return true;
    }
    case devinfo::kFrameRates: {
      AutoLock g(lock_);
      v_.frameRate = param;
      // The table starts again at 30 with each reply and takes the payload only when the parameter
      // is 0: four bytes then set the first four channels and the other six stay at 30.
      v_.channelFrameRates.fill(30);
      if (param == 0 && n > 0)
        std::memcpy(v_.channelFrameRates.data(), payload, std::min(n, kChannelFrameRateCount));
      return true;
    }
    case devinfo::kChannelNames: {
      AutoLock g(lock_);
      // Zeroed first, so a shorter block leaves no names from an earlier reply; after 64 bytes,
      // channels 2 to 15 read as empty.
      channelNames_.fill(0);
      channelNamesLength_ = std::min(n, kChannelNamesSize);
      if (channelNamesLength_) std::memcpy(channelNames_.data(), payload, channelNamesLength_);
      return true;
    }
    case devinfo::kChannelCount: {
      AutoLock g(lock_);
      v_.channelCount = param;
      return true;
    }
    case devinfo::kMaxChannels: {
      AutoLock g(lock_);
      v_.maxChannels = param;
      return true;
    }
    default:
      return false;
  }
}

int CDvrDeviceInfo::GetProtocolLevel() const {
  AutoLock g(lock_);
  return v_.version[3];
}

int32_t CDvrDeviceInfo::GetMaxChannels() const {
  AutoLock g(lock_);
  return v_.maxChannels;
}

int32_t CDvrDeviceInfo::GetChannelCount() const {
  AutoLock g(lock_);
  return v_.channelCount;
}

uint16_t CDvrDeviceInfo::GetModelCode() const {
  AutoLock g(lock_);
  return v_.modelCode;
}

int32_t CDvrDeviceInfo::GetFrameRate() const {
  AutoLock g(lock_);
  return v_.frameRate;
}

std::array<int32_t, 4> CDvrDeviceInfo::GetVersion() const {
  AutoLock g(lock_);
  return v_.version;
}

std::array<uint8_t, kChannelNamesSize> CDvrDeviceInfo::GetChannelNames(size_t* length) const {
  AutoLock g(lock_);
  if (length) *length = channelNamesLength_;
  return channelNames_;
}

std::string CDvrDeviceInfo::GetChannelName(int i) const {
  // The block holds 512 / 32 = 16 names, so i runs from 0 to 15; channel 3 starts at byte 96.
  if (i < 0 || static_cast<size_t>(i) >= kChannelNamesSize / kChannelNameSize) return {};
  AutoLock g(lock_);
  // 16 UTF-16LE characters, ending at the first zero character.
  return ToUtf8(FromUtf16Le(channelNames_.data() + i * kChannelNameSize, kChannelNameSize));
}

std::optional<std::string> CDvrDeviceInfo::GetText(int item) const {
  AutoLock g(lock_);
  const auto* slot = TextSlot(item);
  // An item without a text slot and a text not yet received both give an empty optional.
  return slot ? *slot : std::nullopt;
}

std::array<uint8_t, kChannelFrameRateCount> CDvrDeviceInfo::GetChannelFrameRates() const {
  AutoLock g(lock_);
  return v_.channelFrameRates;
}

std::vector<uint8_t> CDvrDeviceInfo::GetItem17() const {
  AutoLock g(lock_);
  return item17Data_;
}

CDvrDeviceInfo::Snapshot CDvrDeviceInfo::GetSnapshot() const {
  AutoLock g(lock_);
  return v_;
}

}  // namespace orva
