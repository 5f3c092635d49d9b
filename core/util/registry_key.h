// A base registry key with up to two sub-key names below it; each value
// operation opens (creating when missing) base\first\second, does one call
// and closes that key again.
#pragma once

#include <cstdint>

#include "platform/registry.h"

namespace orva {

class CRegistryKey {
 public:
  static constexpr uint32_t kAccess = 0x2001F;
  static constexpr int kNameSize = 255;  // characters, terminator included

  CRegistryKey() = default;
  ~CRegistryKey() { CloseKey(); }
  CRegistryKey(const CRegistryKey&) = delete;
  CRegistryKey& operator=(const CRegistryKey&) = delete;

  // Opens root\path as the base key (access plus the extra access bits). On
  // failure nothing changes; a name too long for its field is a failure.
  bool Open(HKEY root, const char16_t* path, const char16_t* first, const char16_t* second);
  // The working key, or null; the caller closes it.
  HKEY OpenSubKey();

  bool SetString(const char16_t* name, const char16_t* text);  // null text deletes
  bool SetStringA(const char* name, const char* text);
  // Cut to capacity - 1 characters and terminated.
  bool GetString(const char16_t* name, char16_t* buffer, int capacity);
  bool GetStringA(const char* name, char* buffer, int capacity);
  bool SetDword(const char16_t* name, uint32_t value);
  uint32_t GetDword(const char16_t* name, uint32_t def);
  LSTATUS QueryInfo(char16_t* className, uint32_t* classLength, uint32_t* subKeys,
                    uint32_t* maxSubKeyLength, uint32_t* maxClassLength, uint32_t* values,
                    uint32_t* maxValueNameLength, uint32_t* maxValueLength,
                    uint32_t* securityDescriptorSize, uint64_t* lastWriteTime);

  void Reset();
  void CloseKey();

  // ORed into the access of Open (the settings store sets KEY_WOW64_32KEY).
  void SetExtraAccess(uint32_t bits) { extraAccess_ = bits; }
  uint32_t extraAccess() const { return extraAccess_; }
  HKEY key() const { return key_; }

 private:
  HKEY key_ = nullptr;
  char16_t first_[kNameSize] = {};
  char16_t second_[kNameSize] = {};
  uint32_t extraAccess_ = 0;
};

}  // namespace orva
