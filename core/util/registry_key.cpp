/*
 * Keeps one registry base key open and does each value operation on a short-lived working key
 * below it. Open stores the base key with up to two sub-key names; OpenSubKey walks down from
 * there, and WorkingKey closes what it returned when the operation ends. The walk creates missing
 * sub-keys, so even a read can add an empty key. Until Open has succeeded, and again after Reset
 * or CloseKey, the operations fail or give back their default.
 */
#include "core/util/registry_key.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/text_codec.h"

namespace orva {

namespace {

// Closes the working key when the operation is done.
struct WorkingKey {
  explicit WorkingKey(HKEY k) : key(k) {}
  ~WorkingKey() {
    if (key) RegCloseKey(key);
  }
  // Two copies would close the same handle twice.
  WorkingKey(const WorkingKey&) = delete;
  WorkingKey& operator=(const WorkingKey&) = delete;
  HKEY key;
};

}  // namespace

bool CRegistryKey::Open(HKEY root, const char16_t* path, const char16_t* first,
                        const char16_t* second) {
  // The limit counts the terminator, so the longest name taken has 254 units and at least one zero
  // follows it in its field.
  if (U16Len(first) >= kNameSize || U16Len(second) >= kNameSize) return false;
  HKEY opened = nullptr;
  if (RegOpenKeyExW(root, path, 0, kAccess | extraAccess_, &opened) != ERROR_SUCCESS) return false;
  // The old base key goes only once the new one is open, which is what leaves the object usable
  // after a failed Open.
  CloseKey();
  key_ = opened;
  // Clearing first also supplies the terminators, as the copies below leave them out. A null name
  // stays all zero, which OpenSubKey reads as a missing level.
  std::memset(first_, 0, sizeof(first_));
  std::memset(second_, 0, sizeof(second_));
  if (first) std::memcpy(first_, first, U16Len(first) * sizeof(char16_t));
  if (second) std::memcpy(second_, second, U16Len(second) * sizeof(char16_t));
  return true;
}

HKEY CRegistryKey::OpenSubKey() {
  if (!key_) return nullptr;
  HKEY k = nullptr;
  // Without a first name the base key is opened a second time instead of being returned: the
  // caller closes its result, and that must not be key_. The second name is then ignored.
  if (!first_[0]) return RegOpenKeyExW(key_, nullptr, 0, kAccess, &k) == ERROR_SUCCESS ? k : nullptr;
  if (RegCreateKeyExW(key_, first_, kAccess, &k, nullptr) != ERROR_SUCCESS) return nullptr;
  if (!second_[0]) return k;
  HKEY k2 = nullptr;
  LSTATUS rc = RegCreateKeyExW(k, second_, kAccess, &k2, nullptr);
  // The middle key only serves to reach the second level, so it is closed whether or not that step
  // worked.
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? k2 : nullptr;
}

bool CRegistryKey::SetString(const char16_t* name, const char16_t* text) {
  WorkingKey k(OpenSubKey());
  if (!k.key) return false;
  if (!text) return RegDeleteValueW(k.key, name) == ERROR_SUCCESS;
  // The size is in bytes and includes the terminator: "ab" gives (2 + 1) * 2 = 6.
  uint32_t bytes = static_cast<uint32_t>((U16Len(text) + 1) * sizeof(char16_t));
  return RegSetValueExW(k.key, name, REG_SZ, text, bytes) == ERROR_SUCCESS;
}

bool CRegistryKey::SetStringA(const char* name, const char* text) {
  WorkingKey k(OpenSubKey());
  if (!k.key) return false;
  if (!text) return RegDeleteValueA(k.key, name) == ERROR_SUCCESS;
  return RegSetValueExA(k.key, name, REG_SZ, text, static_cast<uint32_t>(std::strlen(text) + 1)) ==
         ERROR_SUCCESS;
}

bool CRegistryKey::GetString(const char16_t* name, char16_t* buffer, int capacity) {
  if (!buffer || capacity <= 0) return false;
  WorkingKey k(OpenSubKey());
  if (!k.key) return false;
  uint32_t size = 0;
  if (RegQueryValueExW(k.key, name, nullptr, nullptr, &size) != ERROR_SUCCESS) return false;
  // The first query only yields the size in bytes. One extra unit covers an odd size: 5 bytes get
  // 5 / 2 + 1 = 3 units, or 6 bytes.
  std::unique_ptr<char16_t[]> data(new char16_t[size / 2 + 1]());
  if (RegQueryValueExW(k.key, name, nullptr, data.get(), &size) != ERROR_SUCCESS) return false;
  // Bounded by the value's own length: a value need not hold a terminator.
  size_t units = size / 2, n = 0;
  while (n < units && n < static_cast<size_t>(capacity - 1) && data[n]) {
    buffer[n] = data[n];
    ++n;
  }
  buffer[n] = 0;
  return true;
}

bool CRegistryKey::GetStringA(const char* name, char* buffer, int capacity) {
  if (!buffer || capacity <= 0) return false;
  WorkingKey k(OpenSubKey());
  if (!k.key) return false;
  uint32_t size = 0;
  if (RegQueryValueExA(k.key, name, nullptr, nullptr, &size) != ERROR_SUCCESS) return false;
  std::unique_ptr<char[]> data(new char[size + 1]());
  if (RegQueryValueExA(k.key, name, nullptr, data.get(), &size) != ERROR_SUCCESS) return false;
  // The last byte copied becomes the terminator. "abc" stored with its zero is 4 bytes: capacity 8
  // gives "abc", capacity 3 gives "ab". An empty value gives an empty string.
  size_t n = std::min<size_t>(size, static_cast<size_t>(capacity));
  std::memcpy(buffer, data.get(), n);
  buffer[n ? n - 1 : 0] = 0;
  return true;
}

bool CRegistryKey::SetDword(const char16_t* name, uint32_t value) {
  WorkingKey k(OpenSubKey());
  if (!k.key) return false;
  return RegSetValueExW(k.key, name, REG_DWORD, &value, sizeof(value)) == ERROR_SUCCESS;
}

uint32_t CRegistryKey::GetDword(const char16_t* name, uint32_t def) {
  WorkingKey k(OpenSubKey());
  if (!k.key) return def;
  uint32_t value = 0, size = sizeof(value);
  if (RegQueryValueExW(k.key, name, nullptr, &value, &size) != ERROR_SUCCESS) return def;
  return value;
}

LSTATUS CRegistryKey::QueryInfo(char16_t* className, uint32_t* classLength, uint32_t* subKeys,
                                uint32_t* maxSubKeyLength, uint32_t* maxClassLength,
                                uint32_t* values, uint32_t* maxValueNameLength,
                                uint32_t* maxValueLength, uint32_t* securityDescriptorSize,
                                uint64_t* lastWriteTime) {
  WorkingKey k(OpenSubKey());
  // Here the caller gets a status code, so a missing working key is reported as one too.
  if (!k.key) return ERROR_INVALID_HANDLE;
  return RegQueryInfoKeyW(k.key, className, classLength, subKeys, maxSubKeyLength, maxClassLength,
                          values, maxValueNameLength, maxValueLength, securityDescriptorSize,
                          lastWriteTime);
}

void CRegistryKey::Reset() {
  CloseKey();
  key_ = nullptr;
}

void CRegistryKey::CloseKey() {
  // Nulling the key afterwards makes a repeated call harmless, including the one from the
  // destructor.
  if (key_) RegCloseKey(key_);
  key_ = nullptr;
}

}  // namespace orva
