/*
 * Takes a DVR's settings in three wire forms and copies them into one flat byte store that the
 * getters read. Parameter items are walked one by one, while legacy blocks and pushed sections
 * share the table-driven CopyRuns. The schema gives the offset and size for writing and reading
 * alike. Checks on a whole reply, block or section come before the lock, so a refused one leaves
 * the store as it was.
 */
#include "core/protocol/sysenv_store.h"

#include <algorithm>
#include <cstring>

#include "core/util/byte_reader.h"
#include "platform/trace.h"

namespace orva {

std::string SysEnvChannelRights::UserName(int i) const {
  if (i < 0 || i >= sysenv::kUserCount) return {};
  const auto& n = userNames[i];
  size_t len = 0;
  while (len < n.size() && n[len]) ++len;
  // A name filling all nine bytes has no zero to end it, so the length is passed.
  return std::string(reinterpret_cast<const char*>(n.data()), len);
}

// Zero-filled, so a parameter not yet received reads as zeros.
CDvrSysEnv::CDvrSysEnv() : store_(kSysEnvStoreSize, 0), block_(kLegacyBlockSize, 0) {}

CDvrSysEnv::~CDvrSysEnv() = default;

bool CDvrSysEnv::ApplySysEnvItems(const uint8_t* payload, size_t n, SysEnvItemStats* stats) {
  SysEnvItemStats st;
  ByteReader r(payload, payload ? n : 0);
  AutoLock g(lock_);
  while (r.remaining() > 0) {
    if (!r.Has(kSysEnvItemHeadSize)) {
      st.truncated = true;
      break;
    }
    int id = r.U16();
    r.Skip(2);
    uint16_t len = r.U16();
    if (!r.Has(len)) {
      // Items copied before this point stay in the store; only the stats tell of the cut.
      st.truncated = true;
      break;
    }
    const uint8_t* data = r.cur();
    // Stepping past the data before the id check lets an unknown id be skipped without losing the
    // next item's start.
    r.Skip(len);
    if (!IsSysEnvId(id)) {
      ++st.skipped;
      continue;
    }
    // The cap keeps a long item out of the neighbouring parameter; a short one leaves the old tail
    // bytes in place.
    size_t copy = std::min<size_t>(len, schema_->Size(id));
    std::memcpy(store_.data() + schema_->Offset(id), data, copy);
    ++st.applied;
    if (id == sysenv::kFirst) st.hadFirst = true;
  }
  if (st.truncated) ORVA_TRACE("sysenv: item runs past the payload at %zu of %zu\n", r.pos(), n);
  if (stats) *stats = st;
  return st.hadFirst;
}

SysEnvReplyResult CDvrSysEnv::ApplyQueryReply(int32_t param, const uint8_t* payload, size_t n,
                                              SysEnvItemStats* stats) {
  if (SysEnvByteSum(payload, payload ? n : 0) != static_cast<uint32_t>(param)) {
    if (stats) *stats = SysEnvItemStats{};
    return SysEnvReplyResult::kBadChecksum;
  }
  return ApplySysEnvItems(payload, n, stats) ? SysEnvReplyResult::kAppliedFirst
                                             : SysEnvReplyResult::kApplied;
}

// Callers hold lock_ and have checked the record's length, which is not known here.
void CDvrSysEnv::CopyRuns(const uint8_t* rec, std::span<const SysEnvFieldRun> runs) {
  for (const SysEnvFieldRun& run : runs) {
    size_t from = run.offset;
    for (int id = run.firstId; id <= run.lastId; ++id) {
      size_t copy = std::min<size_t>(run.bytes, schema_->Size(id));
      std::memcpy(store_.data() + schema_->Offset(id), rec + from, copy);
      // The record advances by the run's width even when less was copied: with 16-byte fields, the
      // third id is read at run.offset + 32.
      from += run.bytes;
    }
  }
}

bool CDvrSysEnv::StoreLegacyBlock(const uint8_t* block, size_t n, int protocolLevel) {
  if (!CheckLegacyBlock(block, n)) {
    ORVA_TRACE("sysenv: legacy block of %zu bytes refused\n", n);
    return false;
  }
  AutoLock g(lock_);
  std::memcpy(block_.data(), block, kLegacyBlockSize);
  hasBlock_ = true;
  // At higher levels the block is kept but the item store stays unchanged.
  if (protocolLevel <= kLegacyMaxProtocolLevel) CopyRuns(block_.data(), LegacyBlockLayout());
  return true;
}

std::vector<uint8_t> CDvrSysEnv::LegacyBlock() const {
  AutoLock g(lock_);
  return hasBlock_ ? block_ : std::vector<uint8_t>{};
}

int CDvrSysEnv::ApplySysEnvSection(const uint8_t* data, size_t n, int sub, bool* applied) {
  if (applied) *applied = false;
  size_t size = SysEnvSectionSize(sub);
  if (size == 0) return 0;
  if (!data || n < size) {
    ORVA_TRACE("sysenv: section %d of %zu bytes, %zu expected\n", sub, n, size);
    return static_cast<int>(size);
  }
  // The last four bytes hold the little-endian sum of those before them.
  size_t sumAt = size - 4;
  if (SysEnvByteSum(data, sumAt) != GetLe32(data + sumAt)) {
    ORVA_TRACE("sysenv: section %d checksum fail\n", sub);
    return static_cast<int>(size);
  }
  AutoLock g(lock_);
  CopyRuns(data, SysEnvSectionLayout(sub));
  if (applied) *applied = true;
  return static_cast<int>(size);
}

int CDvrSysEnv::GetSysEnvParam(int id, void* dst, size_t dstSize) const {
  if (!IsSysEnvId(id) || !dst || dstSize < schema_->Size(id)) return -1;
  AutoLock g(lock_);
  std::memcpy(dst, store_.data() + schema_->Offset(id), schema_->Size(id));
  return 0;
}

std::vector<uint8_t> CDvrSysEnv::GetParam(int id) const {
  if (!IsSysEnvId(id)) return {};
  AutoLock g(lock_);
  auto at = store_.begin() + schema_->Offset(id);
  return std::vector<uint8_t>(at, at + schema_->Size(id));
}

SysEnvChannelRights CDvrSysEnv::GetChannelRights() const {
  SysEnvChannelRights r;
  // One lock spans all three copies, so names, rights and flags belong to the same state.
  AutoLock g(lock_);
  const uint8_t* names = store_.data() + schema_->Offset(sysenv::kUserNames);
  const uint8_t* rights = store_.data() + schema_->Offset(sysenv::kUserRights);
  for (int i = 0; i < sysenv::kUserCount; ++i) {
    std::memcpy(r.userNames[i].data(), names + i * sysenv::kUserNameSize, sysenv::kUserNameSize);
    // User 3 has name bytes 27..35 and rights bytes 12..15.
    r.rights[i] = GetLe32(rights + 4 * i);
  }
  std::memcpy(r.channelAllowed.data(), store_.data() + schema_->Offset(sysenv::kChannelAllowed),
              sysenv::kChannelSlots);
  return r;
}

std::vector<uint8_t> CDvrSysEnv::StoreSnapshot() const {
  AutoLock g(lock_);
  return store_;
}

}  // namespace orva
