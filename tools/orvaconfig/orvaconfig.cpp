// orvaconfig: ORVA's settings from the command line. Every run opens the
// store as ORVA's start-up does: first-run accounts, password migration,
// then the password key.
//
//   orvaconfig --dvr-add NAME HOST PORT USER PASSWORD CHANNELS [--hq] [--low-bandwidth]
//   orvaconfig --dvr-remove POS | --dvr-list
//   orvaconfig --account-add NAME PASSWORD RIGHTS | --login-enable 0|1
//   orvaconfig --account-check | --login NAME PASSWORD
//   orvaconfig --text ID [--language L] | --key-status | --reg-dump
//   orvaconfig --group-add NAME | --auto-connect N | --option KEY\NAME=VALUE
//
// Exit status: 0 done (what was written reads back), 1 failed (a write that
// did not reach its file is named with the system's reason; a settings
// database that is busy or read-only is named as such), 2 usage, 3 damaged
// (the accounts, a settings file, keys that --reg-dump passed over), 4 no
// login match.
#include <json/json.h>

#include <algorithm>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "config/accounts.h"
#include "config/credential_migration.h"
#include "config/tavqel_setting.h"
#include "core/util/text_util.h"
#include "platform/atomic_file.h"
#include "platform/registry.h"
#include "platform/text_codec.h"

using namespace orva;

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;
constexpr int kDamaged = 3;
constexpr int kNoMatch = 4;

int Usage() {
  std::cerr << "usage: orvaconfig ACTION\n"
               "  --dvr-add NAME HOST PORT USER PASSWORD CHANNELS [--hq] [--low-bandwidth]\n"
               "  --dvr-remove POS | --dvr-list\n"
               "  --account-add NAME PASSWORD RIGHTS | --login-enable 0|1\n"
               "  --account-check | --login NAME PASSWORD\n"
               "  --text ID [--language L] | --key-status | --reg-dump\n"
               "  --group-add NAME | --auto-connect N | --option KEY\\NAME=VALUE\n";
  return kUsage;
}

// The whole string must be a decimal number in [lo, hi]; *out is written only on success. strtol
// clamps a number that is too large, so errno has to be cleared first and tested after. Leading
// blanks and a plus sign get through, which is why Option tests the digits as well.
bool ParseInt(const std::string& s, long lo, long hi, long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  if (*end || errno || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// Strictly less, to leave room for the terminator: a char16_t[128] field takes 127 units.
template <size_t N>
bool Fits(const std::u16string& text, const char16_t (&)[N]) {
  return text.size() < N;
}

// Clears the whole field first, so the text is terminated and nothing old stays behind it. A
// longer text is cut at N - 1 without a word, so callers check the length before.
template <size_t N>
void Put(const std::u16string& text, char16_t (&field)[N]) {
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, text.data(), std::min(text.size(), N - 1) * sizeof(char16_t));
}

template <size_t N>
std::string Text(const char16_t (&field)[N]) {
  // Bounded by N as well as by the terminator, so a field filled to its last unit is not read past
  // its end.
  size_t n = 0;
  while (n < N && field[n]) ++n;
  return ToUtf8(std::u16string_view(field, n));
}

// A write that failed: its path and reason; nothing is reported done.
int WriteFailed(const WriteFault& f, const char* what) {
  std::cerr << "orvaconfig: " << f.path << " was not written: " << f.reason << "; " << what << "\n";
  return kFailed;
}

// The entry that was written did not read back as written.
int NotReadBack(const std::u16string& file, const char* what) {
  std::cerr << "orvaconfig: " << ToUtf8(file) << " does not read back what was written; " << what << "\n";
  return kFailed;
}

// A name as the dialogs take it: a line break at its end goes; false (said)
// when one is inside.
bool NameOneLine(std::u16string* name, const char* what) {
  // The name is changed in place. Callers do this before they test its length, store it or compare
  // it with what reads back.
  if (TakeNameLineBreaks(name)) return true;
  std::cerr << "orvaconfig: the " << what << " holds a line break; a name is one line\n";
  return false;
}

void PrintJson(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "  ";
  b["emitUTF8"] = true;
  std::cout << Json::writeString(b, v) << "\n";
}

// The accounts as the login step reads them.
std::vector<AccountRecord> ReadAccounts(CTAVQELSetting& store) {
  // The stored count is not relied on alone: the loop also stops at kMaxAccounts. Each record is
  // zeroed first, so a field GetValue does not fill reads as zero.
  int num = store.GetValue(SETTING_ACCOUNT_COUNT, 0, 0, nullptr);
  std::vector<AccountRecord> records;
  for (int i = 0; i < num && i < kMaxAccounts; ++i) {
    AccountRecord r;
    std::memset(&r, 0, sizeof(r));
    store.GetValue(SETTING_ACCOUNT, 0, i, &r);
    records.push_back(r);
  }
  return records;
}

// Computes the check again over the records and the login switch and compares it with the stored
// one. AccountAdd and LoginEnable must ask this before they write, because WriteAccounts stores a
// fresh check that would make damaged records look intact.
bool AccountsIntact(CTAVQELSetting& store) {
  std::vector<AccountRecord> records = ReadAccounts(store);
  uint32_t enable = static_cast<uint32_t>(store.GetValue(SETTING_LOGIN_ENABLE, 0, 0, nullptr));
  uint32_t check = static_cast<uint32_t>(store.GetValue(SETTING_ACCOUNT_CHECK, 0, 0, nullptr));
  return StoredCheck(records.data(), records.size(), enable) == check;
}

// Writes the accounts as the accounts dialog's OK does.
void WriteAccounts(CTAVQELSetting& store, const std::vector<AccountRecord>& records, uint32_t enable) {
  for (size_t i = 0; i < records.size(); ++i) store.SetValue(SETTING_ACCOUNT, 0, static_cast<int>(i), &records[i]);
  // Empties the slots behind the list, so no earlier account stays in one of them.
  for (int i = static_cast<int>(records.size()); i < kMaxAccounts; ++i) {
    store.SetValue(SETTING_ACCOUNT_DELETE, 0, i, 0);
  }
  // The check covers this switch too, so turning the login on or off needs a new check even when
  // no account changes.
  store.SetValue(SETTING_LOGIN_ENABLE, 0, 0, static_cast<int>(enable));
  store.SetValue(SETTING_ACCOUNT_CHECK, 0, 0,
                 static_cast<int>(StoredCheck(records.data(), records.size(), enable)));
  // The count decides how many records ReadAccounts loads and so what the check is compared with.
  // Records, switch, check and count must describe the same list.
  store.SetValue(SETTING_ACCOUNT_COUNT, 0, 0, static_cast<int>(records.size()));
}

int DvrAdd(CTAVQELSetting& store, const std::vector<std::string>& args) {
  // Arguments 0 to 5 are NAME HOST PORT USER PASSWORD CHANNELS, and flags follow from 6.
  // Everything is tested before SetValue, so a usage error leaves the list as it was.
  if (args.size() < 6) return Usage();
  long port = 0, channels = 0;
  if (!ParseInt(args[2], 1, 65535, &port)) {
    std::cerr << "orvaconfig: the port must be a number from 1 to 65535: " << args[2] << "\n";
    return kUsage;
  }
  if (!ParseInt(args[5], 0, 64, &channels)) return Usage();
  // A list file too large to read is not written either: say so.
  for (const CTAVQELSetting::FileDamage& d : store.CheckListFiles()) {
    // An empty reason means the file is damaged but its usable entries were read; that does not
    // stop the addition. A refusal of any list file does.
    if (d.why.empty()) continue;
    std::cerr << "orvaconfig: " << ToUtf8(d.file) << " was not read: " << d.why << "; nothing was added\n";
    return kFailed;
  }
  DvrEntry e;
  // Also sets HQ and LowBandwidth to 0, which is what a call without flags stores.
  std::memset(&e, 0, sizeof(e));
  std::u16string name = FromUtf8(args[0]), host = FromUtf8(args[1]), user = FromUtf8(args[3]),
                 password = FromUtf8(args[4]);
  if (!NameOneLine(&name, "name") || !NameOneLine(&user, "user name")) return kUsage;
  // Tested before Put, which would cut a long text and store something other than what was asked
  // for.
  if (!Fits(name, e.Name) || !Fits(host, e.Address) || !Fits(user, e.Username) ||
      !Fits(password, e.Password)) {
    std::cerr << "orvaconfig: a field is too long (name 127, host 254, user 8, password 15)\n";
    return kUsage;
  }
  Put(name, e.Name);
  Put(host, e.Address);
  Put(user, e.Username);
  Put(password, e.Password);
  e.Port = static_cast<uint16_t>(port);
  e.Channel = static_cast<int32_t>(channels);
  for (size_t i = 6; i < args.size(); ++i) {
    if (args[i] == "--hq") e.HQ = 1;
    else if (args[i] == "--low-bandwidth") e.LowBandwidth = 1;
    else return Usage();
  }
  if (store.GetValue(SETTING_DVR_COUNT, 0, 0, nullptr) >= kMaxDvrPositions) {
    std::cerr << "orvaconfig: the list holds " << kMaxDvrPositions << " DVRs already\n";
    return kFailed;
  }
  // Positions start at 0, so the old count is the position of the new entry. With three DVRs it
  // goes to position 3 and the count must become 4.
  const int before = store.GetValue(SETTING_DVR_COUNT, 0, 0, nullptr);
  // SetValue gets the address of e, so the request is kept apart from it. The fields read back are
  // compared with this copy; the section name is compared with e as it is after the call, and that
  // name is printed.
  const DvrEntry wanted = e;
  // Made before the write it watches; ok() is asked once the write is done.
  WriteCheck check;
  store.SetValue(SETTING_DVR_ADD, 0, 0, &e);
  if (!check.ok()) return WriteFailed(check.fault(), "the DVR was not added");
  // Read again: the new last position holds the entry as given.
  DvrEntry back;
  std::memset(&back, 0, sizeof(back));
  store.GetValue(SETTING_DVR, 0, before, &back);
  if (store.GetValue(SETTING_DVR_COUNT, 0, 0, nullptr) != before + 1 ||
      store.DvrSectionOfPosition(before) != FromUtf8(Text(e.Name)) || Text(back.Name) != Text(wanted.Name) ||
      Text(back.Address) != Text(wanted.Address) || back.Port != wanted.Port ||
      Text(back.Username) != Text(wanted.Username) || back.Channel != wanted.Channel ||
      Text(back.Password) != Text(wanted.Password)) {
    return NotReadBack(store.DvrFilePath(), "the DVR was not added");
  }
  std::cout << Text(e.Name) << "\n";
  return kOk;
}

int DvrList(CTAVQELSetting& store) {
  bool refused = false;
  for (const CTAVQELSetting::FileDamage& d : store.CheckListFiles()) {
    if (!d.why.empty()) std::cerr << "orvaconfig: " << ToUtf8(d.file) << " was not read: " << d.why << "\n";
    else std::cerr << "orvaconfig: " << ToUtf8(d.file) << " is damaged; entries used: " << d.kept << "\n";
    // Only a refusal of the DVR file itself ends the listing. Damage, or a refusal of another list
    // file, is told on stderr and the list still follows on stdout.
    refused |= !d.why.empty() && d.file == store.DvrFilePath();
  }
  // A list that was not read is not shown as an empty one.
  if (refused) return kFailed;
  Json::Value list(Json::arrayValue);
  int count = store.GetValue(SETTING_DVR_COUNT, 0, 0, nullptr);
  for (int p = 0; p < count; ++p) {
    DvrEntry e;
    std::memset(&e, 0, sizeof(e));
    store.GetValue(SETTING_DVR, 0, p, &e);
    Json::Value d;
    d["position"] = p;
    d["section"] = ToUtf8(store.DvrSectionOfPosition(p));
    // The number is separate from the position. GroupAdd uses the number, while --dvr-remove takes
    // the position.
    d["number"] = store.GetValue(SETTING_DVR_NUMBER, 0, p, nullptr);
    d["name"] = Text(e.Name);
    d["address"] = Text(e.Address);
    d["port"] = e.Port;
    d["username"] = Text(e.Username);
    d["password"] = Text(e.Password);
    d["channels"] = e.Channel;
    d["hq"] = e.HQ;
    d["lowBandwidth"] = e.LowBandwidth;
    Json::Value cameras(Json::arrayValue);
    // The array has the same length for every DVR, whatever its channel count.
    for (int c = 0; c < kCameraNamesPerDvr; ++c) {
      char16_t text[260] = {};
      // The camera index comes before the DVR position here. Swapping the two compiles and reads
      // another entry.
      store.GetValue(SETTING_CAMERA_NAME, c, p, text);
      cameras.append(ToUtf8(U16View(text)));
    }
    d["cameras"] = cameras;
    list.append(d);
  }
  PrintJson(list);
  return kOk;
}

int AccountAdd(CTAVQELSetting& store, const std::vector<std::string>& args) {
  long rights = 0;
  if (args.size() != 3 || !ParseInt(args[2], 0, kAllRights, &rights)) return Usage();
  // Has to come before the write: WriteAccounts would put a matching check over the damaged
  // records.
  if (!AccountsIntact(store)) {
    std::cerr << "orvaconfig: the account data is damaged\n";
    return kDamaged;
  }
  std::vector<AccountRecord> records = ReadAccounts(store);
  if (records.size() >= static_cast<size_t>(kMaxAccounts)) {
    std::cerr << "orvaconfig: " << kMaxAccounts << " accounts exist already\n";
    return kFailed;
  }
  AccountRecord r;
  std::memset(&r, 0, sizeof(r));
  std::u16string name = FromUtf8(args[0]), password = FromUtf8(args[1]);
  if (!NameOneLine(&name, "user name")) return kUsage;
  // Tested after NameOneLine, which can shorten the name.
  if (name.empty()) return Usage();
  // Whatever is stored can be typed at the login.
  switch (CheckAccountTexts(name, password)) {
    case AccountTexts::kFit: break;
    case AccountTexts::kNameTooLong:
      std::cerr << "orvaconfig: the user name has " << name.size() << " characters; the login takes at most "
                << kLoginTextChars << "\n";
      return kUsage;
    case AccountTexts::kPasswordTooLong:
      std::cerr << "orvaconfig: the password has " << password.size() << " characters; the login takes at most "
                << kLoginTextChars << "\n";
      return kUsage;
    // A second limit beside the character count. A password short enough to type can still need
    // too many bytes in its stored form.
    case AccountTexts::kPasswordTooManyBytes:
      std::cerr << "orvaconfig: the password takes " << StoredPasswordBytes(password)
                << " bytes when stored; at most " << kStoredPasswordBytes << " are kept\n";
      return kUsage;
  }
  // Both texts have passed CheckAccountTexts by now, so that Put does not cut a password the user
  // would later type in full.
  Put(name, r.Name);
  Put(password, r.Password);
  r.Option = static_cast<uint32_t>(rights);
  records.push_back(r);
  WriteCheck check;
  // The whole list is written again, with the login switch as it was, because one check covers
  // them all.
  WriteAccounts(store, records, static_cast<uint32_t>(store.GetValue(SETTING_LOGIN_ENABLE, 0, 0, nullptr)));
  if (!check.ok()) return WriteFailed(check.fault(), "the account was not added");
  // Read again: the accounts hold together and the new one logs in.
  std::vector<AccountRecord> back = ReadAccounts(store);
  // Three proofs: the count is right, the check matches the records, and MatchLogin finds an
  // account for the name and password as given. A negative result means no match.
  if (back.size() != records.size() || !AccountsIntact(store) ||
      MatchLogin(back.data(), back.size(), name, password) < 0) {
    std::cerr << "orvaconfig: the accounts do not read back as written; the account was not added\n";
    return kFailed;
  }
  return kOk;
}

int LoginEnable(CTAVQELSetting& store, const std::vector<std::string>& args) {
  long on = 0;
  if (args.size() != 1 || !ParseInt(args[0], 0, 1, &on)) return Usage();
  if (!AccountsIntact(store)) {
    std::cerr << "orvaconfig: the account data is damaged\n";
    return kDamaged;
  }
  WriteCheck check;
  // Only the switch changes, but the check depends on it, so the accounts go through WriteAccounts
  // as well.
  WriteAccounts(store, ReadAccounts(store), static_cast<uint32_t>(on));
  if (!check.ok()) return WriteFailed(check.fault(), "the login option was not changed");
  if (store.GetValue(SETTING_LOGIN_ENABLE, 0, 0, nullptr) != on || !AccountsIntact(store)) {
    std::cerr << "orvaconfig: the accounts do not read back as written; the login option was not changed\n";
    return kFailed;
  }
  return kOk;
}

int Login(CTAVQELSetting& store, const std::vector<std::string>& args) {
  if (args.size() != 2) return Usage();
  // Damage is told before any matching, so status 4 always means intact accounts and no match.
  if (!AccountsIntact(store)) {
    std::cerr << "orvaconfig: the account data is damaged\n";
    return kDamaged;
  }
  std::vector<AccountRecord> records = ReadAccounts(store);
  // The login switch is not asked: name and password are compared even when the login is turned
  // off.
  int match = MatchLogin(records.data(), records.size(), FromUtf8(args[0]), FromUtf8(args[1]));
  if (match < 0) {
    std::cerr << "orvaconfig: no account matches\n";
    return kNoMatch;
  }
  // Prints the account's rights as the decimal number --account-add took.
  std::cout << records[static_cast<size_t>(match)].Option << "\n";
  return kOk;
}

int TextOf(CTAVQELSetting& store, const std::vector<std::string>& args) {
  // -1 stands for no --language given, and GetString is then used. ParseInt takes no negative
  // number here, so the user cannot pass it.
  long id = 0, language = -1;
  if (args.empty() || !ParseInt(args[0], 0, 0x7FFFFFFF, &id)) return Usage();
  // A lone --language without its value makes two arguments and ends in the usage text.
  if (args.size() == 3 && args[1] == "--language") {
    if (!ParseInt(args[2], 0, 0x7FFFFFFF, &language)) return Usage();
  } else if (args.size() != 1) {
    return Usage();
  }
  std::u16string file;
  // Asked before the text is read, so a refused language file is a named failure and not an empty
  // line.
  if (const std::string why = store.LanguageFileRefusal(static_cast<int>(language), &file); !why.empty()) {
    std::cerr << "orvaconfig: " << ToUtf8(file) << " was not read: " << why << "\n";
    return kFailed;
  }
  char16_t text[260] = {};
  if (language >= 0) store.GetLanguageText(static_cast<int>(language), static_cast<int>(id), text);
  else store.GetString(static_cast<int>(id), text, 260);
  std::cout << ToUtf8(U16View(text)) << "\n";
  return kOk;
}

std::string Hex(const std::string& bytes) {
  static const char d[] = "0123456789abcdef";
  std::string out;
  // unsigned char matters: a plain char of 0x80 or more may be negative, and its shift would index
  // before the table. 0xAF gives "af".
  for (unsigned char c : bytes) {
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

int RegDump() {
  HKEY key = nullptr;
  const LSTATUS rc = RegOpenKeyExW(HKEY_CURRENT_USER, u"software\\oRVA", 0, KEY_READ, &key);
  // No key means no settings: the dump is empty and the run succeeds.
  if (rc == ERROR_FILE_NOT_FOUND) return kOk;
  if (rc != ERROR_SUCCESS) {
    std::cerr << "orvaconfig: the settings cannot be read (error " << rc << ")\n";
    return kFailed;
  }
  std::u16string first;
  // The walk goes on past damaged keys and counts them. The readable values are therefore on
  // stdout even when the status is kDamaged, and first is used only when the count is not 0.
  const uint32_t damaged = RegWalkKeys(
      key, u"software\\oRVA",
      [](const std::u16string& path, const RegValueInfo& v) {
        // Tab separated: key path, value name, type number, data. Hex keeps binary data and line
        // breaks on one line.
        std::cout << ToUtf8(path) << "\t" << ToUtf8(v.name) << "\t" << v.type << "\t" << Hex(v.data) << "\n";
      },
      &first);
  RegCloseKey(key);
  if (damaged == 0) return kOk;
  std::cerr << "orvaconfig: " << damaged << " damaged key(s) passed over, the first " << ToUtf8(first) << "\n";
  return kDamaged;
}

int GroupAdd(CTAVQELSetting& store, const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage();
  std::u16string name = FromUtf8(args[0]);
  if (!NameOneLine(&name, "group name")) return kUsage;
  if (name.size() >= 128) return Usage();
  // A group file too large to read is not written either: say so.
  for (const CTAVQELSetting::FileDamage& d : store.CheckListFiles()) {
    // Only the group file counts here; a refused file of another kind does not stop the addition.
    if (d.why.empty() || d.file != store.GroupFilePath()) continue;
    std::cerr << "orvaconfig: " << ToUtf8(d.file) << " was not read: " << d.why << "; nothing was added\n";
    return kFailed;
  }
  // Groups are numbered from 0, so the count is the index of the new one.
  int index = store.GetValue(SETTING_GROUP_COUNT, 0, 0, nullptr);
  WriteCheck check;
  if (index >= kMaxGroups) {
    std::cerr << "orvaconfig: " << kMaxGroups << " groups exist already\n";
    return kFailed;
  }
  store.SetValue(SETTING_GROUP_NAME, 0, index, name.c_str());
  std::string dvrs;
  int count = store.GetValue(SETTING_DVR_COUNT, 0, 0, nullptr);
  for (int p = 0; p < count; ++p) {
    int number = store.GetValue(SETTING_DVR_NUMBER, 0, p, nullptr);
    DvrEntry e;
    std::memset(&e, 0, sizeof(e));
    store.GetValue(SETTING_DVR, 0, p, &e);
    // A position without a section gives neither a number in the list nor a member value.
    if (store.DvrSectionOfPosition(p).empty()) continue;
    // The numbers are joined without a separator, two digits each below 100: DVRs 1, 2 and 12 give
    // "010212". The limit of 128 characters is 64 such numbers.
    if (dvrs.size() < 128) {
      char two[16];
      std::snprintf(two, sizeof(two), "%02d", number);
      dvrs += two;
    }
    // One bit per channel, with the count held to 0 to 16, so the new group has all channels of
    // the DVR. Four channels give (1 << 4) - 1 = 15 and sixteen give 65535, stored as decimal
    // text.
    int channels = std::min(std::max(e.Channel, 0), 16);
    uint32_t mask = channels >= 32 ? 0xFFFFFFFFu : (1u << channels) - 1;
    std::u16string value = FromUtf8(std::to_string(mask));
    store.SetValue(SETTING_GROUP_MEMBER, number, index, value.c_str());
  }
  std::u16string list = FromUtf8(dvrs);
  store.SetValue(SETTING_GROUP_DVRS, 0, index, list.c_str());
  if (!check.ok()) return WriteFailed(check.fault(), "the group was not added");
  char16_t back[260] = {}, backDvrs[260] = {};
  store.GetValue(SETTING_GROUP_NAME, 0, index, back);
  store.GetValue(SETTING_GROUP_DVRS, 0, index, backDvrs);
  // The count must have grown by one, and both texts must equal what was written.
  if (store.GetValue(SETTING_GROUP_COUNT, 0, 0, nullptr) != index + 1 || U16View(back) != name ||
      U16View(backDvrs) != list)
    return NotReadBack(store.GroupFilePath(), "the group was not added");
  std::cout << index << "\n";
  return kOk;
}

// Writes straight to the registry and not through the store, so any key and value name can be set.
int Option(const std::vector<std::string>& args) {
  if (args.size() != 1) return Usage();
  const std::string& a = args[0];
  // Split at the first '=' and then at the last backslash before it. A\B\Name=x=y is key A\B, name
  // Name, value x=y. Without a backslash the value goes directly under software\oRVA.
  size_t eq = a.find('=');
  if (eq == std::string::npos) return Usage();
  std::string path = a.substr(0, eq), value = a.substr(eq + 1);
  size_t slash = path.rfind('\\');
  std::string keyPath = slash == std::string::npos ? "" : path.substr(0, slash);
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (name.empty()) return Usage();
  WriteCheck check;
  HKEY key = nullptr;
  std::u16string full = u"software\\oRVA";
  if (!keyPath.empty()) full += u"\\" + FromUtf8(keyPath);
  // Creates the key when it is not there, so an option can be set before anything else has made
  // its key.
  if (RegCreateKeyExW(HKEY_CURRENT_USER, full.c_str(), KEY_ALL_ACCESS, &key, nullptr) != ERROR_SUCCESS) {
    std::cerr << "orvaconfig: cannot open " << ToUtf8(full);
    if (!check.ok()) std::cerr << ": " << check.fault().Text();
    std::cerr << "\n";
    return kFailed;
  }
  std::u16string wname = FromUtf8(name);
  // A record path is never cut on reading: one that leaves no room for a
  // recording and its side file is refused here.
  if (keyPath.empty() && strcasecmp(name.c_str(), "RecordPath") == 0 && FromUtf8(value).size() >= 3 &&
      !CTAVQELSetting::RecordPathFits(FromUtf8(value))) {
    // The key is open already, so this way out has to close it too.
    RegCloseKey(key);
    std::cerr << "orvaconfig: record path too long (" << FromUtf8(value).size()
              << " characters): a recording under it would have a path longer than "
              << CTAVQELSetting::kPathSize - 1 << " characters: " << value << "\n";
    return kFailed;
  }
  long number = 0;
  LSTATUS rc;
  // Plain digits up to 4294967295 become a REG_DWORD, anything else a REG_SZ. The digit test is
  // needed because ParseInt takes "+25" and " 25", which are kept as text. 4294967296 and an empty
  // value are text as well.
  if (ParseInt(value, 0, 0xFFFFFFFFL, &number) && value.find_first_not_of("0123456789") == std::string::npos) {
    uint32_t dword = static_cast<uint32_t>(number);
    rc = RegSetValueExW(key, wname.c_str(), REG_DWORD, &dword, sizeof(dword));
  } else {
    std::u16string text = FromUtf8(value);
    // REG_SZ data is measured in bytes and includes the terminator, hence the + 1 and the factor.
    rc = RegSetValueExW(key, wname.c_str(), REG_SZ, text.c_str(),
                        static_cast<uint32_t>((text.size() + 1) * sizeof(char16_t)));
  }
  // Closed before the result is looked at, so success and failure share the one call.
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    std::cerr << "orvaconfig: cannot write " << a;
    if (!check.ok()) std::cerr << ": " << check.fault().Text();
    std::cerr << "\n";
    return kFailed;
  }
  return kOk;
}

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit fails the write (EFBIG), which is told, instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  // Comes before anything touches the settings, so a call without an action changes nothing.
  if (argc < 2) return Usage();
  std::string action = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);

  // As at ORVA's start: a damaged settings file goes aside before anything
  // reads it, and is told. Nothing else is done in that run.
  const std::vector<RegistryHiveDamage> damaged = SetAsideDamagedHives();
  for (const RegistryHiveDamage& d : damaged) {
    // An empty movedTo means the file is still in its place, and error says why.
    if (d.movedTo.empty())
      std::cerr << "orvaconfig: the settings file " << d.file << " is damaged and could not be moved aside ("
                << d.error << ")\n";
    else
      std::cerr << "orvaconfig: the settings file " << d.file << " is damaged; it was moved to " << d.movedTo
                << " and new settings are made in its place\n";
  }
  if (!damaged.empty()) return kDamaged;

  // A settings database another program holds, or one that takes no writes,
  // is said as such at once: nothing is read from a busy one, nothing is
  // written into a read-only one, and neither is called damaged.
  const RegHiveStatus hive = RegCheckHive(HKEY_CURRENT_USER);
  // Must come before the store is opened, because opening it may write: accounts, migrated
  // passwords, the key.
  if (hive.use == RegHiveUse::kBusy || hive.use == RegHiveUse::kUnusable) {
    std::cerr << "orvaconfig: the settings database " << hive.file
              << (hive.use == RegHiveUse::kBusy ? " is busy: " : " cannot be used: ") << hive.reason
              << "; nothing was read or changed\n";
    return kFailed;
  }
  // The actions refused on a read-only database. A new action that writes the registry has to be
  // named here too. --group-add is not listed; what it failed to store is reported against the
  // group file.
  static const char* const kRegistryWriters[] = {"--dvr-add",    "--dvr-remove",   "--account-add", "--login-enable",
                                                 "--auto-connect", "--option"};
  const bool writesRegistry = std::find(std::begin(kRegistryWriters), std::end(kRegistryWriters), action) !=
                              std::end(kRegistryWriters);
  // The other actions go on with a read-only database, so lists and dumps still work.
  if (hive.use == RegHiveUse::kReadOnly && writesRegistry) {
    std::cerr << "orvaconfig: the settings database " << hive.file << " is read-only: " << hive.reason
              << "; nothing was changed\n";
    return kFailed;
  }

  // What opening the store could not write is said; the action then says
  // whether it stored what it was given.
  std::unique_ptr<CTAVQELSetting> opened;
  KeyStatus key;
  {
    // The block ends this WriteCheck before an action makes its own, so a start-up failure is not
    // taken for a failure of the action. It is told and the run goes on.
    WriteCheck opening;
    opened = std::make_unique<CTAVQELSetting>();
    // Runs before LoadCipherKey, the same order as in ORVA; key keeps the result for --key-status.
    MigrateStoredCredentials(*opened);
    key = opened->LoadCipherKey();
    if (!opening.ok()) std::cerr << "orvaconfig: " << opening.fault().path << " was not written: " << opening.fault().reason << "\n";
  }
  CTAVQELSetting& store = *opened;

  if (action == "--dvr-add") return DvrAdd(store, args);
  if (action == "--dvr-remove") {
    long pos = 0;
    if (args.size() != 1 || !ParseInt(args[0], 0, kMaxDvrPositions, &pos)) return Usage();
    // ParseInt only bounds the number. A position that is not in use is found here by its empty
    // section name.
    if (store.DvrSectionOfPosition(static_cast<int>(pos)).empty()) {
      std::cerr << "orvaconfig: no DVR at position " << pos << "\n";
      return kFailed;
    }
    const int before = store.GetValue(SETTING_DVR_COUNT, 0, 0, nullptr);
    WriteCheck check;
    store.SetValue(SETTING_DVR_DELETE, 0, static_cast<int>(pos), 0);
    if (!check.ok()) return WriteFailed(check.fault(), "the DVR may not have been removed");
    // Read again after the write: exactly one entry must have gone.
    if (store.GetValue(SETTING_DVR_COUNT, 0, 0, nullptr) != before - 1)
      return NotReadBack(store.DvrFilePath(), "the DVR was not removed");
    return kOk;
  }
  if (action == "--dvr-list") return args.empty() ? DvrList(store) : Usage();
  if (action == "--account-add") return AccountAdd(store, args);
  if (action == "--login-enable") return LoginEnable(store, args);
  if (action == "--account-check") {
    if (!args.empty()) return Usage();
    if (AccountsIntact(store)) return kOk;
    std::cerr << "orvaconfig: the account data is damaged\n";
    return kDamaged;
  }
  if (action == "--login") return Login(store, args);
  if (action == "--text") return TextOf(store, args);
  if (action == "--key-status") {
    if (!args.empty()) return Usage();
    // Tells the status found while the store was opened; the key is not loaded a second time.
    std::cout << KeyStatusName(key) << "\n";
    return kOk;
  }
  if (action == "--reg-dump") return args.empty() ? RegDump() : Usage();
  if (action == "--group-add") return GroupAdd(store, args);
  if (action == "--auto-connect") {
    long n = 0;
    if (args.size() != 1 || !ParseInt(args[0], 0, kMaxGroups, &n)) return Usage();
    WriteCheck check;
    store.SetValue(SETTING_AUTO_CONNECT, 0, 0, static_cast<int>(n));
    if (!check.ok()) return WriteFailed(check.fault(), "the start-up group was not changed");
    // Read back through the store. The value lives in the registry, so a mismatch is reported
    // against the settings database file.
    if (store.GetValue(SETTING_AUTO_CONNECT, 0, 0, nullptr) != n)
      return NotReadBack(FromUtf8(hive.file), "the start-up group was not changed");
    return kOk;
  }
  if (action == "--option") return Option(args);
  // An unknown action is noticed only here, after the store was opened, so the start-up writes
  // have been made by then.
  return Usage();
}
