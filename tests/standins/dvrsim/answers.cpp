/*
 * Keeps the settings of a simulated DVR and turns them into the reply packets a client would
 * receive. Most settings live in one flat byte store, where the schema gives the offset and size
 * of each parameter id; the setters write there and the login check reads back from it. Device
 * info replies use plain fields instead, so a channel name exists twice: the constructor fills
 * both, but a later title change reaches only the store. Legacy block and section records are
 * copied out of the store through field tables, and their checksum is added last.
 */
#include "tests/standins/dvrsim/answers.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "core/protocol/device_info.h"
#include "core/protocol/packet.h"
#include "core/protocol/sysenv_layout.h"
#include "core/protocol/sysenv_schema.h"
#include "core/util/byte_reader.h"

namespace orva::dvrsim {

namespace {

const SysEnvSchema& Schema() {
  // The simulator holds one reference for the life of the process.
  static const SysEnvSchema* s = AcquireSysEnvSchema();
  return *s;
}

// Common exit for the replies here. Result is 1 for an answer and 0 for a refusal, and without the
// last two arguments the packet carries no payload.
Packet Reply(uint16_t code, uint8_t sub, uint8_t result, int32_t param, const void* p = nullptr,
             size_t n = 0) {
  return BuildCommand(code, sub, result, param, p, static_cast<uint32_t>(n));
}

// The text goes out without a terminating zero, so its length is known only from the payload size.
Packet TextReply(int item, int32_t param, const std::string& text) {
  return Reply(cmd::TA_CMDPKG_QUERYDEVINFOACK, static_cast<uint8_t>(item), 1, param, text.data(),
               text.size());
}

// Lays the parameters of a field table into a record.
void WriteRuns(const std::vector<uint8_t>& store, std::span<const SysEnvFieldRun> runs,
               uint8_t* rec) {
  const SysEnvSchema& sc = Schema();
  // A run places consecutive ids side by side in slots of equal width. With offset 10, width 4 and
  // ids 5 to 7, the parameters land at 10, 14 and 18. The record must be large enough for all
  // runs, as its size is not passed in.
  for (const SysEnvFieldRun& run : runs) {
    size_t to = run.offset;
    for (int id = run.firstId; id <= run.lastId; ++id) {
      // A parameter longer than its slot is cut, and a shorter one leaves the rest of the slot as
      // the caller prepared it. The position still moves by the full width, so later ids stay
      // aligned.
      size_t n = std::min<size_t>(run.bytes, sc.Size(id));
      std::memcpy(rec + to, store.data() + sc.Offset(id), n);
      to += run.bytes;
    }
  }
}

}  // namespace

SimDvrSettings::SimDvrSettings(int ch, const std::string& adminPassword)
    : channels(std::clamp(ch, 1, sysenv::kChannelSlots)), store_(kSysEnvStoreSize, 0) {
  for (int i = 0; i < channels; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "CH%02d", i + 1);
    channelNames.emplace_back(name);
    SetChannelTitle(i, name);
  }
  // Covers all slots, not just the existing channels: with 4 channels, slots 0 to 3 are allowed
  // and the rest are denied.
  for (int c = 0; c < sysenv::kChannelSlots; ++c) SetChannelAllowed(c, c < channels);
  SetUser(0, "admin", adminPassword, 0xFFFF0000u);
}

// Returns the fourth number of the firmware text. The array starts at zero, so a number the parser
// does not fill in reads as 0.
int SimDvrSettings::ProtocolLevel() const {
  std::array<int32_t, 4> v{};
  ParseFirmwareVersion(firmware, v);
  return v[3];
}

// Data shorter than the parameter replaces only its front and keeps the old tail. Zero length
// succeeds without touching the store, so data may then be null.
bool SimDvrSettings::SetParam(int id, const void* data, size_t n) {
  if (!IsSysEnvId(id) || n > Schema().Size(id)) return false;
  if (n) std::memcpy(store_.data() + Schema().Offset(id), data, n);
  return true;
}

std::vector<uint8_t> SimDvrSettings::Param(int id) const {
  if (!IsSysEnvId(id)) return {};
  auto at = store_.begin() + Schema().Offset(id);
  return std::vector<uint8_t>(at, at + Schema().Size(id));
}

// Mixes id and byte position so that neighbouring bytes and parameters differ, wrapping at 256:
// seed 0, id 10, byte 2 gives 70 + 26 + 1 = 97. It overwrites what was stored under these ids, so
// call it before setting individual values.
void SimDvrSettings::FillPattern(uint8_t seed) {
  for (int id = kSysEnvFirstId; id <= kSysEnvLastId; ++id) {
    uint8_t* p = store_.data() + Schema().Offset(id);
    for (size_t i = 0; i < Schema().Size(id); ++i)
      p[i] = static_cast<uint8_t>(seed + id * 7 + i * 13 + 1);
  }
}

bool SimDvrSettings::SetUser(int index, const std::string& name, const std::string& password,
                             uint32_t rights, bool enabled) {
  if (index < 0 || index >= sysenv::kUserCount) return false;
  // Checked before anything is written, so a refused call changes nothing. Lengths must stay below
  // the slot size, which leaves at least one zero after the text.
  if (name.size() >= sysenv::kUserNameSize || password.size() >= sysenv::kUserPasswordSize)
    return false;
  const SysEnvSchema& sc = Schema();
  store_[sc.Offset(sysenv::kUserEnabled) + index] = enabled ? 1 : 0;
  uint8_t* n = store_.data() + sc.Offset(sysenv::kUserNames) + index * sysenv::kUserNameSize;
  // Clears the old text first; otherwise "bob" written over "admin" would read back as "bobin".
  std::memset(n, 0, sysenv::kUserNameSize);
  std::memcpy(n, name.data(), name.size());
  uint8_t* pw = store_.data() + sc.Offset(sysenv::kUserPasswords) + index * sysenv::kUserPasswordSize;
  std::memset(pw, 0, sysenv::kUserPasswordSize);
  std::memcpy(pw, password.data(), password.size());
  PutLe32(store_.data() + sc.Offset(sysenv::kUserRights) + 4 * index, rights);
  return true;
}

bool SimDvrSettings::SetChannelTitle(int channel, const std::string& utf8) {
  constexpr int kTitles = 2702;
  // Unlike user names, a title may fill its slot completely, and then no zero follows it.
  if (channel < 0 || channel >= sysenv::kChannelSlots || utf8.size() > kTitleSlot) return false;
  if (Schema().Size(kTitles) < kTitleSlot * sysenv::kChannelSlots) return false;
  uint8_t* slot = store_.data() + Schema().Offset(kTitles) + channel * kTitleSlot;
  std::memset(slot, 0, kTitleSlot);
  std::memcpy(slot, utf8.data(), utf8.size());
  return true;
}

bool SimDvrSettings::SetChannelAllowed(int channel, bool allowed) {
  if (channel < 0 || channel >= sysenv::kChannelSlots) return false;
  store_[Schema().Offset(sysenv::kChannelAllowed) + channel] = allowed ? 1 : 0;
  return true;
}

int SimDvrSettings::FindUser(const std::string& name) const {
  const SysEnvSchema& sc = Schema();
  // Disabled users are skipped even when the name matches, and of several enabled users with the
  // same name the lowest index wins. The bounded length keeps a read from running into the next
  // slot.
  for (int i = 0; i < sysenv::kUserCount; ++i) {
    if (!store_[sc.Offset(sysenv::kUserEnabled) + i]) continue;
    const char* n = reinterpret_cast<const char*>(store_.data() + sc.Offset(sysenv::kUserNames) +
                                                  i * sysenv::kUserNameSize);
    if (name == std::string(n, strnlen(n, sysenv::kUserNameSize))) return i;
  }
  return -1;
}

bool SimDvrSettings::CheckLogin(const std::string& name, const std::string& password) const {
  int i = FindUser(name);
  if (i < 0) return false;
  const char* pw = reinterpret_cast<const char*>(
      store_.data() + Schema().Offset(sysenv::kUserPasswords) + i * sysenv::kUserPasswordSize);
  return password == std::string(pw, strnlen(pw, sysenv::kUserPasswordSize));
}

std::vector<Packet> DevInfoReply(const SimDvrSettings& s, int item) {
  constexpr uint16_t kAck = cmd::TA_CMDPKG_QUERYDEVINFOACK;
  const uint8_t sub = static_cast<uint8_t>(item);
  switch (item) {
    case devinfo::kModel: {
      // Packs three values into one parameter: code 5, byte 2 and high part 1 give 5 + 512 + 65536
      // = 66053. The code has to fit in 8 bits or it would mix with the byte above it.
      uint32_t p = s.modelCode | (uint32_t(s.modelByte1) << 8) | (uint32_t(s.modelHigh) << 16);
      return {TextReply(item, static_cast<int32_t>(p), s.modelName)};
    }
    case devinfo::kFirmware: return {TextReply(item, 0, s.firmware)};
    case devinfo::kText2: return {TextReply(item, 0, s.macAddress)};
    case devinfo::kText3: return {TextReply(item, 0, s.serial)};
    case devinfo::kValue4: return {Reply(kAck, sub, 1, s.item4Value)};
    case devinfo::kVideoStandard: {
      // The value sits at offset 8; the eight bytes before it stay zero.
      uint8_t rec[12] = {};
      PutLe32(rec + 8, static_cast<uint32_t>(s.videoStandard));
      return {Reply(kAck, sub, 1, 0, rec, sizeof rec)};
    }
    case devinfo::kItem15: {
      uint8_t rec[6];
      PutLe32(rec, static_cast<uint32_t>(s.item15Value));
      PutLe16(rec + 4, static_cast<uint16_t>(s.item15Short));
      return {Reply(kAck, sub, 1, 0, rec, sizeof rec)};
    }
    case devinfo::kItem17:
      return {Reply(kAck, sub, 1, static_cast<int32_t>(s.item17.size()), s.item17.data(),
                    s.item17.size())};
    case devinfo::kItem18: return {Reply(kAck, sub, 1, 0)};
    case devinfo::kItem19: return {Reply(kAck, sub, 1, s.item19Value)};
    case devinfo::kFrameRates:
      // Only the low 16 bits choose the rate, so 0x00010001 also gives 25.
      return {Reply(kAck, sub, 1, (s.videoStandard & 0xFFFF) == 1 ? 25 : 30)};
    case devinfo::kChannelNames: {
      // 32 bytes per channel: the name as UTF-16LE (ASCII names), zero-terminated.
      std::vector<uint8_t> names(kChannelNameSize * s.channelNames.size(), 0);
      for (size_t i = 0; i < s.channelNames.size() && i < kChannelNamesSize / kChannelNameSize; ++i) {
        const std::string& n = s.channelNames[i];
        // Stops one unit short of the slot so the terminator survives. Only the low byte of each
        // unit is written, the high one being zero already: "CH" becomes 43 00 48 00.
        for (size_t k = 0; k < n.size() && k < kChannelNameSize / 2 - 1; ++k)
          names[i * kChannelNameSize + 2 * k] = static_cast<uint8_t>(n[k]);
      }
      names.resize(std::min(names.size(), kChannelNamesSize));
      return {Reply(kAck, sub, 1, 0, names.data(), names.size())};
    }
    case devinfo::kChannelCount:
    case devinfo::kMaxChannels: return {Reply(kAck, sub, 1, s.channels)};
    default: return {Reply(kAck, sub, 0, 0)};
  }
}

std::vector<Packet> SysEnvQueryReply(const SimDvrSettings& s, int32_t param,
                                     const uint8_t* payload, size_t n) {
  if (!payload) n = 0;
  // The request carries the byte sum of its payload in param. On a mismatch the client gets result
  // 0 and no items.
  if (SysEnvByteSum(payload, n) != static_cast<uint32_t>(param))
    return {Reply(cmd::TA_CMDPKG_QUERYSYSENVACK, 0, 0, 0)};
  std::vector<uint8_t> items;
  ByteReader r(payload, n);
  // The payload is a list of 16-bit ids, answered in request order with repeats kept. Unknown ids
  // are left out without failing the reply, and a single leftover byte ends the loop.
  while (r.Has(2)) {
    int id = r.U16();
    if (!IsSysEnvId(id)) continue;
    std::vector<uint8_t> v = s.Param(id);
    AppendSysEnvItem(items, static_cast<uint16_t>(id), v.data(), static_cast<uint16_t>(v.size()));
  }
  uint32_t sum = SysEnvByteSum(items.data(), items.size());
  return {Reply(cmd::TA_CMDPKG_QUERYSYSENVACK, 0, 1, static_cast<int32_t>(sum), items.data(),
                items.size())};
}

std::vector<uint8_t> EncodeLegacyBlock(const SimDvrSettings& s) {
  std::vector<uint8_t> block(kLegacyBlockSize, 0);
  WriteRuns(s.Store(), LegacyBlockLayout(), block.data());
  // Must follow the copying of the fields, because the CRC is computed from the filled block.
  PutLe16(block.data() + kLegacyCrcOffset, LegacyBlockCrc(block.data()));
  return block;
}

std::vector<Packet> SysEnvBlockReplies(const SimDvrSettings& s, size_t chunkSize) {
  std::vector<uint8_t> block = EncodeLegacyBlock(s);
  // A step of zero would keep the loop below from ever advancing, so zero means one chunk with the
  // whole block.
  if (chunkSize == 0) chunkSize = block.size();
  std::vector<Packet> out;
  // The first packet announces the total size, numbered chunks follow, and index -1 closes the
  // transfer. A 1000-byte block in chunks of 400 gives 400, 400 and 200 bytes as indexes 0 to 2,
  // five packets in all.
  out.push_back(Reply(cmd::TA_CMDPKG_QUERYSYSENVBLOCKACK, 15, 1, static_cast<int32_t>(block.size())));
  int index = 0;
  for (size_t at = 0; at < block.size(); at += chunkSize, ++index) {
    size_t n = std::min(chunkSize, block.size() - at);
    out.push_back(Reply(cmd::TA_CMDPKG_SYSENVBLOCKDATA, 15, 1, index, block.data() + at, n));
  }
  out.push_back(Reply(cmd::TA_CMDPKG_SYSENVBLOCKDATA, 15, 1, -1));
  return out;
}

std::vector<uint8_t> EncodeSysEnvSection(const SimDvrSettings& s, int sub) {
  size_t size = SysEnvSectionSize(sub);
  // A size of zero means there is no such section, and the early return also protects the size - 4
  // arithmetic below.
  if (!size) return {};
  std::vector<uint8_t> rec(size, 0);
  WriteRuns(s.Store(), SysEnvSectionLayout(sub), rec.data());
  // The last four bytes hold the sum of all bytes before them, so this step has to come after the
  // fields are in place.
  PutLe32(rec.data() + size - 4, SysEnvByteSum(rec.data(), size - 4));
  return rec;
}

Packet SysEnvSectionPacket(const SimDvrSettings& s, int sub) {
  std::vector<uint8_t> rec = EncodeSysEnvSection(s, sub);
  return Reply(cmd::TA_CMDPKG_SYSENVSECTION, static_cast<uint8_t>(sub), 1, 0, rec.data(), rec.size());
}

}  // namespace orva::dvrsim
