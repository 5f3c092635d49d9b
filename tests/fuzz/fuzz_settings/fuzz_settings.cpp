// Feeds DVR bytes into the settings store and the device information record.
// Byte 0 picks the path, byte 1 steers it, the rest is the DVR's data.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/protocol/device_info.h"
#include "core/protocol/packet.h"
#include "core/protocol/sysenv_block_transfer.h"
#include "core/protocol/sysenv_store.h"
#include "core/util/byte_reader.h"

using namespace orva;

namespace {

// An abort ends the run as a crash on that input, and unlike assert it stays in builds with
// NDEBUG.
void Check(bool ok) {
  if (!ok) std::abort();
}

void ReadBack(const CDvrSysEnv& env) {
  uint8_t buf[2048];
  // One id past each end of the range is asked for too; an id IsSysEnvId refuses must give -1, not
  // data.
  for (int id = kSysEnvFirstId - 1; id <= kSysEnvLastId + 1; ++id) {
    int rc = env.GetSysEnvParam(id, buf, sizeof buf);
    Check(rc == (IsSysEnvId(id) ? 0 : -1));
  }
  SysEnvChannelRights r = env.GetChannelRights();
  for (int i = 0; i < sysenv::kUserCount; ++i) Check(r.UserName(i).size() <= 9);
}

// The same bytes go into two fresh stores, once directly and once as a query reply carrying their
// own sum. Both ways must leave identical snapshots.
void Items(const uint8_t* p, size_t n) {
  CDvrSysEnv env;
  SysEnvItemStats st;
  env.ApplySysEnvItems(p, n, &st);
  ReadBack(env);
  CDvrSysEnv env2;
  SysEnvReplyResult res = env2.ApplyQueryReply(static_cast<int32_t>(SysEnvByteSum(p, n)), p, n);
  Check(res != SysEnvReplyResult::kBadChecksum);
  Check((res == SysEnvReplyResult::kAppliedFirst) == st.hadFirst);
  Check(env2.StoreSnapshot() == env.StoreSnapshot());
}

void Section(uint8_t steer, const uint8_t* p, size_t n) {
  // Gives 33 to 43. Steer 0x85 (133) gives 133 % 11 = 1, so section 34, and its top bit also asks
  // for a good sum.
  int sub = 33 + steer % 11;
  std::vector<uint8_t> data(p, p + n);
  size_t size = SysEnvSectionSize(sub);
  // The sum fills the section's last four bytes and covers those before it. A size of 0 must be
  // left out, or size - 4 would wrap; n >= size keeps the write inside data.
  if ((steer & 0x80) && size && n >= size)  // give it a good sum
    PutLe32(data.data() + size - 4, SysEnvByteSum(data.data(), size - 4));
  CDvrSysEnv env;
  bool applied = false;
  int rc = env.ApplySysEnvSection(data.data(), data.size(), sub, &applied);
  // The section's size comes back whether or not it was applied, so only the flag tells a refusal,
  // which must leave the store all zero.
  Check(rc == static_cast<int>(size));
  if (!applied) Check(env.StoreSnapshot() == std::vector<uint8_t>(kSysEnvStoreSize, 0));
  ReadBack(env);
}

void Block(uint8_t steer, const uint8_t* p, size_t n) {
  std::vector<uint8_t> data(p, p + n);
  // Bit 0 asks for a matching CRC, written only into a block of exact length; the other seven bits
  // become the store call's last argument.
  if ((steer & 1) && n == kLegacyBlockSize)
    PutLe16(data.data() + kLegacyCrcOffset, LegacyBlockCrc(data.data()));
  CDvrSysEnv env;
  bool ok = env.StoreLegacyBlock(data.data(), data.size(), steer >> 1);
  Check(ok == CheckLegacyBlock(data.data(), data.size()));
  if (!ok) Check(env.LegacyBlock().empty());
  ReadBack(env);
}

void DevInfo(uint8_t item, const uint8_t* p, size_t n) {
  ByteReader r(p, n);
  int32_t param = r.I32();
  CDvrDeviceInfo info;
  info.ApplyReply(item, param, r.cur(), r.remaining());
  // The repeat runs on the state the first reply left.
  info.ApplyReply(item, param, r.cur(), r.remaining());
  size_t len = 0;
  info.GetChannelNames(&len);
  Check(len <= kChannelNamesSize);
  // 16 UTF-16 units become at most 3 UTF-8 bytes each (a pair takes 4 for
  // two), never a zero byte.
  for (int i = 0; i < 17; ++i) {
    const std::string name = info.GetChannelName(i);
    Check(name.size() <= kChannelNameSize / 2 * 3);
    Check(name.find('\0') == std::string::npos);
  }
  info.GetProtocolLevel();
  info.GetItem17();
}

// A command packet as the session would see it on the command link.
void Packet(const uint8_t* p, size_t n) {
  CommandHeader h;
  const uint8_t* pl;
  uint32_t pn;
  if (!ParseCommand(p, n, &h, &pl, &pn)) return;
  CDvrSysEnv env;
  CDvrDeviceInfo info;
  switch (h.code) {
    case cmd::TA_CMDPKG_QUERYSYSENVACK: env.ApplyQueryReply(h.param, pl, pn); break;
    case cmd::TA_CMDPKG_SYSENVSECTION: env.ApplySysEnvSection(pl, pn, h.sub); break;
    case cmd::TA_CMDPKG_QUERYDEVINFOACK: info.ApplyReply(h.sub, h.param, pl, pn); break;
    default: break;
  }
  // For a device information reply or an unhandled code this reads a store nothing was applied to.
  ReadBack(env);
}

// A block transfer: records of {kind, result, 32-bit parameter, 16-bit length, bytes}.
void Transfer(const uint8_t* p, size_t n) {
  ByteReader r(p, n);
  SysEnvBlockTransfer t;
  CDvrSysEnv env;
  // A record's head is 1 + 1 + 4 + 2 = 8 bytes.
  while (r.Has(8)) {
    uint8_t kind = r.U8();
    uint8_t result = r.U8();
    int32_t param = r.I32();
    // A length of 500 with 20 bytes left takes 20, and the loop then ends.
    size_t len = std::min<size_t>(r.U16(), r.remaining());
    const uint8_t* data = r.cur();
    r.Skip(len);
    if (kind & 1) {
      t.OnAck(result, param);
    } else if (t.OnData(param, data, len) == SysEnvBlockTransfer::Step::kComplete) {
      Check(t.Block().size() == kLegacyBlockSize);
      env.StoreLegacyBlock(t.Block().data(), t.Block().size(), 40);
    }
    // Must hold after each record, including those that follow a completed block.
    Check(t.Block().size() <= kLegacyBlockSize);
  }
  ReadBack(env);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const uint8_t* p = data + 2;
  size_t n = size - 2;
  // A first byte of 8 picks case 2. With only two input bytes, n is 0 and the chosen path runs on
  // empty data.
  switch (data[0] % 6) {
    case 0: Items(p, n); break;
    case 1: Section(data[1], p, n); break;
    case 2: Block(data[1], p, n); break;
    case 3: DevInfo(data[1], p, n); break;
    case 4: Packet(p, n); break;
    case 5: Transfer(p, n); break;
  }
  return 0;
}
