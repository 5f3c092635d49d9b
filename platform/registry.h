// A registry of hierarchical keys and typed values, kept in one SQLite database
// per hive in the user's config folder. Every write is one committed
// transaction. Safe for several threads and several processes.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orva {

using LSTATUS = int32_t;

struct RegKeyObject;
using HKEY = RegKeyObject*;

// The predefined roots; closing them does nothing.
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t{0x80000001u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t{0x80000002u});

constexpr LSTATUS ERROR_SUCCESS = 0;
constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
constexpr LSTATUS ERROR_INVALID_HANDLE = 6;
constexpr LSTATUS ERROR_WRITE_FAULT = 29;
constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
constexpr LSTATUS ERROR_MORE_DATA = 234;
constexpr LSTATUS ERROR_NO_MORE_ITEMS = 259;
constexpr LSTATUS ERROR_REGISTRY_IO_FAILED = 1016;

constexpr uint32_t REG_NONE = 0;
constexpr uint32_t REG_SZ = 1;
constexpr uint32_t REG_BINARY = 3;
constexpr uint32_t REG_DWORD = 4;

constexpr uint32_t KEY_QUERY_VALUE = 0x0001;
constexpr uint32_t KEY_SET_VALUE = 0x0002;
constexpr uint32_t KEY_CREATE_SUB_KEY = 0x0004;
constexpr uint32_t KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr uint32_t KEY_NOTIFY = 0x0010;
constexpr uint32_t KEY_WOW64_32KEY = 0x0200;  // accepted; there is one view
constexpr uint32_t KEY_READ = 0x20019;
constexpr uint32_t KEY_ALL_ACCESS = 0xF003F;

constexpr uint32_t REG_CREATED_NEW_KEY = 1;
constexpr uint32_t REG_OPENED_EXISTING_KEY = 2;

// Key paths are '\\'-separated; names compare without regard to letter case.
LSTATUS RegOpenKeyExW(HKEY key, const char16_t* subKey, uint32_t options, uint32_t access,
                      HKEY* result);
LSTATUS RegCreateKeyExW(HKEY key, const char16_t* subKey, uint32_t access, HKEY* result,
                        uint32_t* disposition);
LSTATUS RegCloseKey(HKEY key);

// The run-at-logon value is a value like any other: the settings store writes
// the autostart entry that stands for it.
// A REG_SZ value set through the 8-bit form keeps its bytes; read through the
// UTF-16 form it is converted from the ANSI code page, and the other way round.
LSTATUS RegSetValueExW(HKEY key, const char16_t* name, uint32_t type, const void* data,
                       uint32_t size);
LSTATUS RegSetValueExA(HKEY key, const char* name, uint32_t type, const void* data,
                       uint32_t size);
// data null: *size receives the size. Too small: ERROR_MORE_DATA and the size.
LSTATUS RegQueryValueExW(HKEY key, const char16_t* name, uint32_t* type, void* data,
                         uint32_t* size);
LSTATUS RegQueryValueExA(HKEY key, const char* name, uint32_t* type, void* data,
                         uint32_t* size);
LSTATUS RegDeleteValueW(HKEY key, const char16_t* name);
LSTATUS RegDeleteValueA(HKEY key, const char* name);

// Enumeration by index, in name order (letter case folded); ERROR_NO_MORE_ITEMS
// past the last. A value comes with its stored bytes: 8-bit strings (narrow)
// as written through the 8-bit form, others as stored.
struct RegValueInfo {
  std::u16string name;
  uint32_t type = REG_NONE;
  bool narrow = false;
  std::string data;
};
LSTATUS RegEnumValue(HKEY key, uint32_t index, RegValueInfo* out);
LSTATUS RegEnumKey(HKEY key, uint32_t index, std::u16string* name);

// Name lengths in UTF-16 units without the terminator, data lengths in bytes;
// lastWriteTime in 100-ns units since 1601. Keys carry no class.
LSTATUS RegQueryInfoKeyW(HKEY key, char16_t* className, uint32_t* classLength,
                         uint32_t* subKeys, uint32_t* maxSubKeyLength, uint32_t* maxClassLength,
                         uint32_t* values, uint32_t* maxValueNameLength,
                         uint32_t* maxValueLength, uint32_t* securityDescriptorSize,
                         uint64_t* lastWriteTime);

// The deepest key path a registry holds (levels below the hive's root).
constexpr int kMaxKeyDepth = 512;
// Walks the keys below key once, key first, children in name order: every
// key at most once and none deeper than kMaxKeyDepth; path names key (its
// depth is counted from the parts of path). value(path, info) gets each
// value of each key. A sub-key that names no key of its own (an empty name,
// one with a backslash), is met a second time or lies too deep is passed
// over and counted; the first such path goes to *firstDamaged.
using RegValueVisitor = std::function<void(const std::u16string& path, const RegValueInfo& value)>;
uint32_t RegWalkKeys(HKEY key, const std::u16string& path, const RegValueVisitor& value,
                     std::u16string* firstDamaged = nullptr);

// Closes this process's connections to the hive files; the next use opens
// them again (the files may have been replaced meanwhile).
void RegCloseHives();

// A hive file found damaged (not a database, or failing its integrity check):
// its path, where it was moved (empty when it could not be) and why not.
struct RegistryHiveDamage {
  std::string file;
  std::string movedTo;
  std::string error;
};
// Checks both hive files. A damaged one is renamed beside itself with its
// journal files ("user.db.damaged-YYYYMMDD-HHMMSS"), so that a fresh hive is
// made in its place and the old one stays for recovery. Files that are sound,
// missing, or cannot be checked now (busy, unreadable) are left alone.
std::vector<RegistryHiveDamage> SetAsideDamagedHives();

// Whether a hive can be used now. A file another program keeps locked is
// busy and one on a read-only file system or folder is read-only: neither is
// damaged, and neither is reset. Known within seconds.
enum class RegHiveUse { kUsable, kBusy, kReadOnly, kUnusable /* cannot be read: full, I/O error */ };
struct RegHiveStatus {
  RegHiveUse use = RegHiveUse::kUsable;
  std::string file;
  std::string reason;  // the system's words, set unless usable
};
RegHiveStatus RegCheckHive(HKEY root);

}  // namespace orva
