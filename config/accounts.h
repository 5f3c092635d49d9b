// Local accounts: check sums, the stored check, the login match and the DVR
// user index.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "config/setting_records.h"

namespace orva {

class CTavDVRHi35xx;

// Added to the stored check when the login is required ("Enable" 1).
constexpr uint32_t kLoginAddend = 0x10000;
// Rights bit i enables toolbar command kRightCommands[i].
constexpr int kRightCount = 7;
constexpr int kRightCommands[kRightCount] = {1200, 1201, 1202, 1203, 1204, 1206, 1207};
constexpr uint32_t kAllRights = 127;

// The longest user name or password the login box takes. Accounts are not
// stored with longer ones.
constexpr int kLoginTextChars = 127;
// The longest 8-bit form of a password the store keeps whole.
constexpr size_t kStoredPasswordBytes = 259;
// Whether a name and password can be stored as typed and then typed at the
// login; else what keeps them from it.
enum class AccountTexts { kFit, kNameTooLong, kPasswordTooLong, kPasswordTooManyBytes };
AccountTexts CheckAccountTexts(std::u16string_view name, std::u16string_view password);
// The length of the password's stored 8-bit form.
size_t StoredPasswordBytes(std::u16string_view password);
// What the login box must take so that every account can log in: the longest
// name or password of the records (accounts stored before the limit held may
// be longer), at least kLoginTextChars.
int LoginTextLimit(const AccountRecord* records, size_t count);

// Byte sum of the 520 bytes of Name, the 520 of Password (UTF-16LE, zeros
// after the text included) and the 4 of Option.
uint32_t AccountChecksum(const AccountRecord& record);

// Sum of the records' check sums plus enable times kLoginAddend.
uint32_t StoredCheck(const AccountRecord* records, size_t count, uint32_t enable);

// Index of the account whose Name and Password equal the entered texts,
// character for character; the last match wins. -1 when none matches.
int MatchLogin(const AccountRecord* records, size_t count, std::u16string_view name,
               std::u16string_view password);

// DVR user table: 32 names of 9 bytes (parameter 2836).
constexpr int kDvrUserCount = 32;
constexpr size_t kDvrUserNameSize = 9;
// 0 for "admin" without looking at the table; else the position + 1 of the
// first entry equal to name, each entry read within its 9 bytes; 0 when none.
int LookupDvrUserIndex(const uint8_t* table, std::string_view name);
int LookupDvrUserIndex(const CTavDVRHi35xx& session, std::string_view name);

}  // namespace orva
