#include "config/credential_migration.h"

#include <cstring>
#include <string>

#include "config/accounts.h"
#include "platform/text_codec.h"
#include "platform/trace.h"

namespace orva {

namespace {

constexpr uint32_t kMigrateUpTo = 68;
constexpr size_t kStoredValueSize = 2048;

std::string PrintfA(const char* fmt, int v) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), fmt, v);
  return buf;
}

std::u16string Printf(const char* fmt, int v) { return FromUtf8(PrintfA(fmt, v)); }

// The stored key text of "Info", cut to "Len"; empty when there is none.
std::string ReadStoredKey(CRegistryKey& root) {
  uint32_t len = root.GetDword(u"Len", 0);
  if (len == 0) return {};
  std::string info(kStoredValueSize, '\0');
  if (!root.GetStringA("Info", info.data(), static_cast<int>(info.size()))) return {};
  info.resize(std::strlen(info.c_str()));
  if (info.size() > len) info.resize(len);
  return info;
}

// Loads the key of a stored "Info" into cipher. tagMatches tells whether it
// was made on this file system.
bool ImportStoredKey(const std::string& info, CredentialCipher& cipher, bool* tagMatches) {
  *tagMatches = false;
  uint32_t tag = 0;
  size_t tagLength = 0;
  if (info.empty() || !ReadVolumeTag(info, &tag, &tagLength) || tagLength > info.size()) return false;
  *tagMatches = tag == CurrentVolumeTag();
  return cipher.ImportSessionKey(std::string_view(info).substr(0, info.size() - tagLength));
}

bool WriteStoredKey(CRegistryKey& root, const CredentialCipher& cipher) {
  std::string blob = cipher.ExportSessionKey();
  if (blob.empty()) return false;
  std::string info = AppendVolumeTag(blob, CurrentVolumeTag());
  root.SetStringA("Info", nullptr);
  root.SetString(u"Len", nullptr);
  return root.SetStringA("Info", info.c_str()) && root.SetDword(u"Len", static_cast<uint32_t>(info.size()));
}

std::string ReadRaw(CRegistryKey& key, const char* name, bool* present) {
  std::string v(kStoredValueSize, '\0');
  *present = key.GetStringA(name, v.data(), static_cast<int>(v.size()));
  v.resize(*present ? std::strlen(v.c_str()) : 0);
  return v;
}

// Decrypts a stored value with the old key; false when it cannot.
bool DecryptOld(const CredentialCipher* old, bool unsalted, const std::string& stored, std::string* plain) {
  if (!old) return false;
  return unsalted ? old->DecryptUnsalted(stored, plain) : old->Decrypt(stored, plain);
}

}  // namespace

// Puts every stored password under the store's (new) session key. old is null
// when the old key did not load; DVR passwords are kept only with keepDvr.
// True when a stored password was lost.
bool RekeyStoredPasswords(CTAVQELSetting& store, const CredentialCipher* old, bool unsalted, bool keepDvr) {
  CredentialCipher& cipher = store.Cipher();
  CRegistryKey& root = store.RootKey();
  bool lost = false;
  // DVR passwords: the values named after the [MAP] sections.
  int count = store.GetValue(SETTING_DVR_COUNT, 0, 0, nullptr);
  for (int p = 0; p < count; ++p) {
    std::u16string section = store.DvrSectionOfPosition(p);
    if (section.empty()) continue;
    std::string name = EncodeCodePage(section, kCodePageAnsi);
    bool present = false;
    std::string stored = ReadRaw(root, name.c_str(), &present);
    if (!present) continue;
    std::string plain, fresh;
    if (keepDvr && !stored.empty() && DecryptOld(old, unsalted, stored, &plain) &&
        cipher.Encrypt(plain, &fresh)) {
      root.SetStringA(name.c_str(), fresh.c_str());
    } else {
      root.SetStringA(name.c_str(), nullptr);
      lost = lost || !stored.empty();
    }
    std::fill(plain.begin(), plain.end(), '\0');
  }
  // Account passwords: carried when the old key loads, else emptied with
  // their check sums and the overall check moved by the same amount.
  CRegistryKey account;
  if (!account.Open(HKEY_CURRENT_USER, u"software", u"oRVA", u"Account")) return lost;
  uint32_t num = account.GetDword(u"Num", 0);
  uint32_t check = account.GetDword(u"Check", 0);
  bool checkChanged = false;
  for (int i = 0; i < kMaxAccounts; ++i) {
    std::string name = PrintfA("PW%02d", i);
    bool present = false;
    std::string stored = ReadRaw(account, name.c_str(), &present);
    if (!present || stored.empty()) continue;
    std::string plain, fresh;
    if (DecryptOld(old, unsalted, stored, &plain) && cipher.Encrypt(plain, &fresh)) {
      account.SetStringA(name.c_str(), fresh.c_str());
      std::fill(plain.begin(), plain.end(), '\0');
      continue;
    }
    AccountRecord r;
    std::memset(&r, 0, sizeof(r));
    account.GetString(Printf("Name%02d", i).c_str(), r.Name, 260);
    r.Option = account.GetDword(Printf("Option%02d", i).c_str(), 0);
    uint32_t oldSum = account.GetDword(Printf("CheckSum%02d", i).c_str(), 0);
    uint32_t newSum = AccountChecksum(r);
    account.SetStringA(name.c_str(), "");
    account.SetDword(Printf("CheckSum%02d", i).c_str(), newSum);
    lost = true;
    if (static_cast<uint32_t>(i) < num) {
      check = check - oldSum + newSum;
      checkChanged = true;
    }
  }
  if (checkChanged) account.SetDword(u"Check", check);
  return lost;
}

KeyStatus MigrateStoredCredentials(CTAVQELSetting& store) {
  CRegistryKey& root = store.RootKey();
  uint32_t version = store.GetSettingsVersion();
  if (!store.HasAccountKey()) store.WriteDefaultAccounts();
  if (version > kMigrateUpTo) return KeyStatus::kImported;
  AutoLock g(store.Lock());
  if (!store.Cipher().HasBaseKey()) {
    ORVA_TRACE("settings: no base key, stored passwords not migrated");
    store.migrationStatus_ = KeyStatus::kNone;
    store.migrated_ = true;
    return KeyStatus::kNone;
  }
  std::string info = ReadStoredKey(root);
  CredentialCipher old;
  bool tagMatches = false;
  bool oldLoaded = !info.empty() && old.Init() && ImportStoredKey(info, old, &tagMatches);
  KeyStatus status = info.empty()  ? KeyStatus::kNew
                     : !oldLoaded  ? KeyStatus::kReset
                     : tagMatches  ? KeyStatus::kImported
                                   : KeyStatus::kCarried;
  if (!store.Cipher().GenerateSessionKey() || !WriteStoredKey(root, store.Cipher())) {
    ORVA_TRACE("settings: no new session key, stored passwords not migrated");
    store.migrationStatus_ = KeyStatus::kNone;
    store.migrated_ = true;
    return KeyStatus::kNone;
  }
  bool lost = RekeyStoredPasswords(store, oldLoaded ? &old : nullptr, true, oldLoaded && tagMatches);
  // Passwords stored without a key to read them: as for a key that no longer loads.
  if (status == KeyStatus::kNew && lost) status = KeyStatus::kReset;
  store.SetSettingsVersion();
  store.migrationStatus_ = status;
  store.migrated_ = true;
  return status;
}

KeyStatus CTAVQELSetting::LoadCipherKey() {
  AutoLock g(lock_);
  if (!cipher_.HasBaseKey()) {
    ORVA_TRACE("settings: no base key, passwords are not available");
    return KeyStatus::kNone;
  }
  std::string info = ReadStoredKey(root_);
  bool tagMatches = false;
  bool loaded = !info.empty() && ImportStoredKey(info, cipher_, &tagMatches);
  if (loaded && tagMatches) return migrated_ ? migrationStatus_ : KeyStatus::kImported;
  // Made elsewhere, damaged or missing: a new key replaces it.
  CredentialCipher old;
  bool oldLoaded = loaded && old.Init() && ImportStoredKey(info, old, &tagMatches);
  KeyStatus status = info.empty() ? KeyStatus::kNew : oldLoaded ? KeyStatus::kCarried : KeyStatus::kReset;
  if (!cipher_.GenerateSessionKey() || !WriteStoredKey(root_, cipher_)) {
    ORVA_TRACE("settings: no session key could be stored");
    cipher_.Release();
    cipher_.Init();
    return KeyStatus::kNone;
  }
  bool lost = RekeyStoredPasswords(*this, oldLoaded ? &old : nullptr, false, false);
  if (status == KeyStatus::kNew && lost) status = KeyStatus::kReset;
  return status;
}

}  // namespace orva
