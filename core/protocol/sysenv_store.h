// CDvrSysEnv: one DVR's settings, the 10030-byte parameter item store laid out by
// the schema, and the last legacy block. The link thread writes it and other
// threads read it; every access takes the settings lock, so readers see whole
// batches, blocks and sections.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/protocol/sysenv_layout.h"
#include "core/protocol/sysenv_schema.h"
#include "platform/sync.h"

namespace orva {

// What a walk over parameter items met.
struct SysEnvItemStats {
  int applied = 0;      // items written into the store
  int skipped = 0;      // items with an id outside 2692..2903
  bool truncated = false;  // the walk ended on an item (or head) running past the payload
  bool hadFirst = false;   // an item for 2692 was among them
};

enum class SysEnvReplyResult {
  kBadChecksum,   // byte sum differs from the parameter; nothing applied
  kApplied,
  kAppliedFirst,  // applied, and 2692 was among the items
};

// The DVR's user table and channel flags, copied out together for the rights cut.
struct SysEnvChannelRights {
  std::array<std::array<uint8_t, sysenv::kUserNameSize>, sysenv::kUserCount> userNames{};  // 2836
  std::array<uint32_t, sysenv::kUserCount> rights{};                                         // 2838
  std::array<uint8_t, sysenv::kChannelSlots> channelAllowed{};                               // 2752

  // User name i as text, ending at the first zero byte or after 9 bytes.
  std::string UserName(int i) const;
};

class CDvrSysEnv {
 public:
  CDvrSysEnv();
  ~CDvrSysEnv();
  CDvrSysEnv(const CDvrSysEnv&) = delete;
  CDvrSysEnv& operator=(const CDvrSysEnv&) = delete;

  const SysEnvSchema& Schema() const { return *schema_; }

  // Writes the parameter items of a payload into the store. An item longer than
  // its parameter writes the parameter's size, a shorter one its own bytes; ids out
  // of range are skipped by their length; an item running past the payload ends
  // the walk. Returns whether an item for 2692 occurred.
  bool ApplySysEnvItems(const uint8_t* payload, size_t n, SysEnvItemStats* stats = nullptr);
  // A TA_CMDPKG_QUERYSYSENVACK: applies its items when the payload's byte sum
  // equals the packet's parameter.
  SysEnvReplyResult ApplyQueryReply(int32_t param, const uint8_t* payload, size_t n,
                                    SysEnvItemStats* stats = nullptr);

  // A complete legacy block: refused (false, nothing changes) unless it is exactly
  // 5280 bytes and its CRC matches. A good block is kept, and converted into the
  // item store when the protocol level is 48 or less.
  bool StoreLegacyBlock(const uint8_t* block, size_t n, int protocolLevel);
  // Copy of the last block kept; empty before one.
  std::vector<uint8_t> LegacyBlock() const;

  // A pushed settings section. Returns the section's size for sub-codes 35..41
  // (whether or not it was applied) and 0 otherwise. A section shorter than its
  // size or with a wrong byte sum changes nothing.
  int ApplySysEnvSection(const uint8_t* data, size_t n, int sub, bool* applied = nullptr);

  // Copies the parameter's bytes into dst and returns 0; -1 for an id outside
  // 2692..2903 or a destination smaller than the parameter.
  int GetSysEnvParam(int id, void* dst, size_t dstSize) const;
  // The parameter's bytes; empty for an unknown id.
  std::vector<uint8_t> GetParam(int id) const;
  SysEnvChannelRights GetChannelRights() const;
  std::vector<uint8_t> StoreSnapshot() const;

 private:
  void CopyRuns(const uint8_t* rec, std::span<const SysEnvFieldRun> runs);

  SysEnvSchemaRef schema_;
  mutable CriticalSection lock_;
  std::vector<uint8_t> store_;
  std::vector<uint8_t> block_;  // legacy block buffer
  bool hasBlock_ = false;
};

}  // namespace orva
