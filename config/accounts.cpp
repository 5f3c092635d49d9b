/*
 * Sums stored accounts into one check value, matches a typed login against them and finds a user's
 * position in the DVR's own name table. Name and Password are fixed fields of 260 UTF-16 units:
 * the check sum covers whole fields, while comparisons and length limits stop at the first zero.
 * The functions keep no state; the session overload of the DVR lookup fetches the table and hands
 * it to the other.
 */
#include "config/accounts.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/device/dvr_session.h"
#include "platform/text_codec.h"

namespace orva {

namespace {

// Adding the low and high byte of each unit equals a byte sum of the UTF-16LE memory on any byte
// order: 0x0416 adds 0x16 + 0x04 = 0x1A.
uint32_t UnitSum(const char16_t* text, size_t units) {
  uint32_t sum = 0;
  for (size_t i = 0; i < units; ++i) sum += (text[i] & 0xFFu) + (static_cast<uint32_t>(text[i]) >> 8);
  return sum;
}

// A field filled to its full width has no terminating zero, so the width also ends the scan.
std::u16string_view FieldView(const char16_t* f, size_t width) {
  size_t n = 0;
  while (n < width && f[n]) ++n;
  return std::u16string_view(f, n);
}

constexpr int kUserTableParam = 2836;

}  // namespace

uint32_t AccountChecksum(const AccountRecord& r) {
  uint32_t sum = UnitSum(r.Name, 260) + UnitSum(r.Password, 260);
  for (int i = 0; i < 4; ++i) sum += (r.Option >> (8 * i)) & 0xFFu;
  return sum;
}

uint32_t StoredCheck(const AccountRecord* records, size_t count, uint32_t enable) {
  uint32_t sum = enable * kLoginAddend;
  for (size_t i = 0; i < count; ++i) sum += AccountChecksum(records[i]);
  return sum;
}

int MatchLogin(const AccountRecord* records, size_t count, std::u16string_view name,
               std::u16string_view password) {
  int match = -1;
  for (size_t i = 0; i < count; ++i) {
    if (FieldView(records[i].Name, 260) == name && FieldView(records[i].Password, 260) == password) {
      match = static_cast<int>(i);
    }
  }
  return match;
}

size_t StoredPasswordBytes(std::u16string_view password) {
  return EncodeCodePage(password, kCodePageAnsi).size();
}

AccountTexts CheckAccountTexts(std::u16string_view name, std::u16string_view password) {
  if (name.size() > static_cast<size_t>(kLoginTextChars)) return AccountTexts::kNameTooLong;
  // This counts UTF-16 units, not stored bytes: 127 characters of three bytes each would take 381,
  // hence the separate byte test below.
  if (password.size() > static_cast<size_t>(kLoginTextChars)) return AccountTexts::kPasswordTooLong;
  // A longer stored form would be cut, and the account then read as damaged.
  if (StoredPasswordBytes(password) > kStoredPasswordBytes) return AccountTexts::kPasswordTooManyBytes;
  return AccountTexts::kFit;
}

int LoginTextLimit(const AccountRecord* records, size_t count) {
  size_t longest = kLoginTextChars;
  for (size_t i = 0; i < count; ++i) {
    longest = std::max({longest, FieldView(records[i].Name, 260).size(), FieldView(records[i].Password, 260).size()});
  }
  return static_cast<int>(longest);
}

int LookupDvrUserIndex(const uint8_t* table, std::string_view name) {
  if (name == "admin") return 0;
  if (!table) return 0;
  for (int i = 0; i < kDvrUserCount; ++i) {
    const char* entry = reinterpret_cast<const char*>(table + i * kDvrUserNameSize);
    size_t n = 0;
    while (n < kDvrUserNameSize && entry[n]) ++n;
    if (std::string_view(entry, n) == name) return i + 1;
  }
  return 0;
}

int LookupDvrUserIndex(const CTavDVRHi35xx& session, std::string_view name) {
  if (name == "admin") return 0;
  uint8_t table[kDvrUserCount * kDvrUserNameSize] = {};
  // A failed read gives 0, the same result as for an unknown name.
  if (session.GetSysEnvParam(kUserTableParam, table, sizeof(table)) != 0) return 0;
  return LookupDvrUserIndex(table, name);
}

}  // namespace orva
