// Account check sums, the stored check, the login match and DVR user indexes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "config/accounts.h"
#include "config/tavqel_setting.h"
#include "core/util/registry_key.h"
#include "tests/config/support/settings_fixture.h"

using namespace orva;
using orva::testing::SettingsTest;

namespace {

// Checks the arithmetic that protects stored accounts, the login match, the lookup of DVR user
// names and the way the settings store applies the sums. The first three work on records and
// tables in memory; the last writes through the store, changes single registry values behind its
// back and reads them again. They hang together through the checksum, which the store compares
// when it reads an account. This helper zeroes the whole record first, because stray bytes after a
// terminator would count, and copies at most 259 units so that a terminator remains.
AccountRecord Account(const char16_t* name, const char16_t* password, uint32_t option,
                      const char16_t* description = u"") {
  AccountRecord r;
  std::memset(&r, 0, sizeof(r));
  std::u16string_view(name).copy(r.Name, 259);
  std::u16string_view(password).copy(r.Password, 259);
  std::u16string_view(description).copy(r.Description, 259);
  r.Option = option;
  return r;
}

TEST(AccountCheckTest, SumsOfNamePasswordAndRights) {
  AccountRecord admin = Account(u"admin", u"", 127);
  // The letters of admin add up to 97 + 100 + 109 + 105 + 110 = 521, and the rights 127 make 648.
  EXPECT_EQ(AccountChecksum(admin), 648u);
  EXPECT_EQ(StoredCheck(&admin, 1, 0), 648u);
  // The login switch is part of the stored check and adds 0x10000, so flipping it alone also
  // breaks the check.
  EXPECT_EQ(StoredCheck(&admin, 1, 1), 648u + 0x10000u);
  // Both bytes of a unit count, the description does not, bytes past the
  // terminator do.
  EXPECT_EQ(AccountChecksum(Account(u"\u0102", u"", 0)), 3u);
  // The rights are summed byte by byte: 1 + 2 + 3 + 4 = 10.
  EXPECT_EQ(AccountChecksum(Account(u"a", u"b", 0x01020304, u"ignored")), 97u + 98u + 10u);
  AccountRecord dirty = admin;
  dirty.Name[200] = 1;
  EXPECT_EQ(AccountChecksum(dirty), 649u);
}

TEST(AccountCheckTest, LoginMatchIsExactAndTheLastWins) {
  // Records 1 and 2 are the same but for their rights, so the expected match 2 shows that the
  // later one wins. The empty record at 3 matches an empty login, and -1 means no match.
  std::vector<AccountRecord> accounts = {Account(u"admin", u"", 127), Account(u"op", u"pw", 5),
                                         Account(u"op", u"pw", 3), Account(u"", u"", 1)};
  struct Row {
    const char16_t* name;
    const char16_t* password;
    int match;
  } rows[] = {
      {u"admin", u"", 0}, {u"Admin", u"", -1}, {u"op", u"pw", 2}, {u"op", u"PW", -1},
      {u"op", u"pw ", -1}, {u"", u"", 3},     {u"nobody", u"", -1},
  };
  for (const Row& r : rows) {
    EXPECT_EQ(MatchLogin(accounts.data(), accounts.size(), r.name, r.password), r.match)
        << ToUtf8(r.name) << "/" << ToUtf8(r.password);
  }
}

// A found name gives its position plus one, so guard in entry 4 gives 5. The name admin gives 0
// although it is in entry 0, the same result as an unknown name or a null table.
TEST(DvrUserIndexTest, TableLookup) {
  uint8_t table[kDvrUserCount * kDvrUserNameSize] = {};
  auto put = [&](int i, const char* name, size_t n) { std::memcpy(table + i * kDvrUserNameSize, name, n); };
  put(0, "admin", 5);
  put(4, "guard", 5);
  put(6, "abcdefghi", 9);  // fills its 9 bytes, no terminator
  // Directly follows the unterminated entry 6. A lookup that read past its nine bytes would see
  // abcdefghix, which is the row that must not match.
  put(7, "x", 1);
  struct Row {
    const char* name;
    int index;
  } rows[] = {{"admin", 0}, {"guard", 5}, {"Guard", 0}, {"abcdefghi", 7}, {"abcdefghix", 0},
              {"x", 8},     {"nobody", 0}};
  for (const Row& r : rows) EXPECT_EQ(LookupDvrUserIndex(table, r.name), r.index) << r.name;
  EXPECT_EQ(LookupDvrUserIndex(nullptr, "admin"), 0);
}

class AccountStoreTest : public SettingsTest {};

TEST_F(AccountStoreTest, StoredAccountsAndTheirChecks) {
  auto store = OpenStore();
  AccountRecord r;
  store->GetValue(SETTING_ACCOUNT, 0, 0, &r);
  EXPECT_EQ(std::u16string(r.Name), u"admin");
  EXPECT_EQ(r.Option, 127u);
  EXPECT_EQ(store->GetValue(SETTING_LOGIN_ENABLE, 0, 0, nullptr), 0);
  EXPECT_EQ(store->GetValue(SETTING_ACCOUNT_CHECK, 0, 0, nullptr), 648);

  AccountRecord op = Account(u"op", u"s3cret", 5, u"night shift");
  store->SetValue(SETTING_ACCOUNT, 0, 1, &op);
  AccountRecord back;
  store->GetValue(SETTING_ACCOUNT, 0, 1, &back);
  // Compares whole records, so the units after each terminator have to come back as zeros too.
  EXPECT_EQ(std::memcmp(&back, &op, sizeof(op)), 0);

  CRegistryKey account;
  ASSERT_TRUE(account.Open(HKEY_CURRENT_USER, u"software", u"oRVA", u"Account"));
  // A changed description leaves the record; changed rights clear it.
  account.SetString(u"Description01", u"day shift");
  store->GetValue(SETTING_ACCOUNT, 0, 1, &back);
  EXPECT_EQ(std::u16string(back.Name), u"op");
  // The rights go from 5 to 7 while CheckSum01 keeps the old sum, so the record no longer fits and
  // is read as all zeros.
  account.SetDword(u"Option01", 7);
  store->GetValue(SETTING_ACCOUNT, 0, 1, &back);
  AccountRecord zero;
  std::memset(&zero, 0, sizeof(zero));
  EXPECT_EQ(std::memcmp(&back, &zero, sizeof(zero)), 0);

  store->SetValue(SETTING_ACCOUNT_DELETE, 0, 1, 0);
  char16_t name[260] = {};
  EXPECT_FALSE(account.GetString(u"Name01", name, 260));
  // The default 99 comes back, which shows that the checksum value was deleted along with the
  // name.
  EXPECT_EQ(account.GetDword(u"CheckSum01", 99), 99u);
}

}  // namespace
