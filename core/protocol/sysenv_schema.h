// The DVR's parameter schema (ids 2692..2903), the parameter items of the
// QUERYSYSENV exchange and the batch query.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orva {

constexpr int kSysEnvFirstId = 2692;
constexpr int kSysEnvLastId = 2903;
constexpr int kSysEnvParamCount = kSysEnvLastId - kSysEnvFirstId + 1;  // 212
constexpr size_t kSysEnvStoreSize = 10030;
constexpr size_t kSysEnvItemHeadSize = 6;

// Parameters the client itself reads.
namespace sysenv {
constexpr int kFirst = 2692;          // its reply completes the settings read
constexpr int kChannelAllowed = 2752;  // 16 bytes, 0 withholds a channel from non-admin users
constexpr int kPtzFlag = 2816;  // 16 bytes, 1 = the channel has a PTZ camera
constexpr int kPtz1 = 2817;
constexpr int kPtz2 = 2818;
constexpr int kPtz3 = 2819;
constexpr int kUserEnabled = 2835;  // 32 x 1 byte
constexpr int kUserNames = 2836;    // 32 x 9 bytes
constexpr int kUserPasswords = 2837;  // 32 x 16 bytes
constexpr int kUserRights = 2838;   // 32 x 32-bit words
constexpr int kUserCount = 32;
constexpr int kUserNameSize = 9;
constexpr int kUserPasswordSize = 16;
constexpr int kChannelSlots = 16;
}  // namespace sysenv

inline bool IsSysEnvId(int id) { return id >= kSysEnvFirstId && id <= kSysEnvLastId; }

// Size, element length (A), second dimension (B) and store offset of each parameter,
// indexed by id - 2692.
struct SysEnvSchema {
  std::array<uint16_t, kSysEnvParamCount> size{};
  std::array<uint8_t, kSysEnvParamCount> elementLength{};
  std::array<uint8_t, kSysEnvParamCount> secondDim{};
  std::array<uint32_t, kSysEnvParamCount> offset{};

  uint16_t Size(int id) const { return size[id - kSysEnvFirstId]; }
  uint32_t Offset(int id) const { return offset[id - kSysEnvFirstId]; }
};

// Reference-counted access to the process-wide schema: the first acquire builds
// it, the last release frees it. A pointer stays valid until its release.
const SysEnvSchema* AcquireSysEnvSchema();
void ReleaseSysEnvSchema();

// Holds one schema reference for its lifetime.
class SysEnvSchemaRef {
 public:
  SysEnvSchemaRef() : s_(AcquireSysEnvSchema()) {}
  ~SysEnvSchemaRef() { ReleaseSysEnvSchema(); }
  SysEnvSchemaRef(const SysEnvSchemaRef&) = delete;
  SysEnvSchemaRef& operator=(const SysEnvSchemaRef&) = delete;
  const SysEnvSchema* operator->() const { return s_; }
  const SysEnvSchema& operator*() const { return *s_; }

 private:
  const SysEnvSchema* s_;
};

// Sum of all bytes, each taken as 0..255.
uint32_t SysEnvByteSum(const uint8_t* p, size_t n);

// One TA_CMDPKG_QUERYSYSENV request: the ids as 16-bit numbers in ascending order
// and the byte sum that goes into the parameter.
struct SysEnvQuery {
  std::vector<uint16_t> ids;
  std::vector<uint8_t> payload;
  uint32_t byteSum = 0;
};
// The batches in sending order (the one holding 2692 last).
std::vector<SysEnvQuery> BuildSysEnvQueries();
// The same as whole command packets (sub-code 0, result 0, parameter = byte sum).
std::vector<std::vector<uint8_t>> BuildSysEnvQueryPackets();

// Appends one parameter item (id, two zero bytes, length, data).
void AppendSysEnvItem(std::vector<uint8_t>& out, uint16_t id, const uint8_t* data, uint16_t n);

}  // namespace orva
