// CTAVQELSetting: the one settings store of ORVA. It keeps the DVR list with
// camera names, the groups, the local accounts, the options, the language
// choice, the record folder and the key of the stored passwords in the
// registry store and in UTF-16 ini files, reading and writing on every call.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "config/credential_cipher.h"
#include "config/multi_language.h"
#include "config/setting_records.h"
#include "core/util/registry_key.h"
#include "platform/sync.h"

namespace orva {

// What LoadCipherKey did with the stored session key.
enum class KeyStatus {
  kImported,  // the stored key was loaded
  kNew,       // there was none: a new key was made
  kCarried,   // made elsewhere: a new key; account passwords carried, DVR passwords deleted
  kReset,     // the stored key no longer loads: a new key; all passwords emptied
  kNone,      // no key could be had: passwords read empty and are not written
};
const char* KeyStatusName(KeyStatus status);
// The language text of the warning that a status calls for (9000 carried,
// 9001 reset, 9002 none); 0 when there is nothing to tell.
int KeyStatusTextId(KeyStatus status);

class CTAVQELSetting : public IMultiLanguage {
 public:
  static constexpr int kPathSize = 260;
  static constexpr uint32_t kCurrentVersion = 70;

  CTAVQELSetting();
  ~CTAVQELSetting() override;
  CTAVQELSetting(const CTAVQELSetting&) = delete;
  CTAVQELSetting& operator=(const CTAVQELSetting&) = delete;

  // out: int* for numbers, DvrEntry*, RecordInfo*, AccountRecord*, or a text
  // buffer of 260 units. Returns the number read for numeric kinds (also
  // stored through out when out is not null); 0 otherwise. No lock.
  int GetValue(int kind, int a, int b, void* out);
  // value: a record or text for the record and text kinds. Under the lock,
  // but for a recording's side file (written on the record disk).
  // False when a write it made failed (told to every WriteCheck open on the
  // calling thread, with the path and the reason).
  bool SetValue(int kind, int a, int b, const void* value);
  // The integer form for kinds 1, 7, 12, 15, 16 and 17.
  bool SetValue(int kind, int a, int b, int value);

  // Recording side files and snapshot indexes. Side files are read and
  // written outside the lock: a record disk that does not answer holds up
  // only the thread that reads or writes it.
  void ReadRecordInfo(const char16_t* path, RecordInfo* out);
  // The side file at path, of any length, read without remembering it.
  static void ReadRecordFile(const char16_t* path, RecordInfo* out);
  void WriteSnapshotIndex(const char16_t* path, int divide);                          // [View]
  void WriteSnapshotIndex(const char16_t* path, int n, const SnapshotInfo& picture);  // n >= 1
  int ReadSnapshotDivide(const char16_t* path);

  // The install folder (ends in '/'), 260 units / bytes.
  void GetInstallPath(char16_t* out);
  void GetInstallPathA(char* out);
  // "RecordPath", else the default; a stored path too long for the field is
  // never cut: out is left empty.
  void GetRecordPath(char16_t* out);
  // "RecordPath" as stored, whole (empty when none).
  std::u16string GetStoredRecordPath();
  // True when a recording and its side file in the folder of a DVR at address
  // under the record path have paths of at most kPathSize - 1 characters; the
  // address defaults to the longest dotted one.
  static bool RecordPathFits(std::u16string_view recordPath,
                             std::u16string_view address = u"255.255.255.255");
  void SetRecordPath(const char16_t* path);   // null deletes
  // The mount points record paths were seen on ("RecordMounts", one a line):
  // nothing is recorded into them while they are bare.
  std::u16string GetRecordMounts();
  void SetRecordMounts(const std::u16string& mounts);
  void GetDefaultRecordPath(char16_t* out);   // AppDataFolder() + "/Record"
  void GetEMapDefault(char16_t* out);
  void SetEMapDefault(const char16_t* name);
  bool GetAutoUpgrade();
  void SetAutoUpgrade(bool on);
  uint32_t GetRecCycleSize();
  void SetRecCycleSize(uint32_t gigabytes);   // at least 3
  // Start at log-on: the Run value and the autostart entry that stands for it.
  bool GetRunAtBoot();
  void SetRunAtBoot(bool on);
  uint32_t GetSettingsVersion();
  void SetSettingsVersion();                  // writes 70

  bool HasAccountKey();
  void WriteDefaultAccounts();
  void MigrateIniFiles();
  void ValidateDvrFile();
  KeyStatus LoadCipherKey();

  // Languages.
  void SetLanguage(int index) override;       // also writes "LanguageSel"
  int GetString(int id, char16_t* buffer, int length) override;
  int GetLanguageCount();
  int GetLanguageText(int language, int id, char16_t* out);  // out: 260 units

  // A list file whose stated count is not what it holds: the file, and how
  // many of its entries are used.
  struct FileDamage {
    std::u16string file;
    int kept = 0;
    std::string why;  // set when the file is not read at all (too large)
  };
  // The DVR list and the group file checked as they are; neither is changed.
  std::vector<FileDamage> CheckListFiles();
  // Why the language file of a language (-1: the one in use) is not read
  // ("" when it is read or missing); *file names it.
  std::string LanguageFileRefusal(int language, std::u16string* file);

  // The section name of the DVR at a position ([MAP] value); empty when the
  // position names no DVR.
  std::u16string DvrSectionOfPosition(int position);
  // SETTING_DVR_ADD giving the new entry none of the DVR numbers in `avoid`:
  // a number freed in the same edit is not handed to another DVR.
  void AddDvrAvoiding(DvrEntry* entry, const std::set<int>& avoid);
  // The section name of a group index; empty past "Count".
  std::u16string GroupSectionOfIndex(int index);

  // Places, for tools and tests.
  const char16_t* DvrFilePath() const { return dvrFile_; }
  const char16_t* GroupFilePath() const { return groupFile_; }
  std::u16string RecordInfoPath();
  // A recording's side file in the folder its recording is in (not the one
  // the record path names now). False when it could not be written.
  bool WriteRecordInfoIn(const std::string& dvrFolder, const RecordInfo& info);
  static std::string SettingsFolder();  // $XDG_CONFIG_HOME/oRVA
  CRegistryKey& RootKey() { return root_; }
  CredentialCipher& Cipher() { return cipher_; }
  CriticalSection& Lock() { return lock_; }

  // Password values in the root key or "Account", through the cipher.
  // Without a session key: a write keeps the stored value, a read gives "".
  bool WritePasswordValue(const char16_t* subKey, const char* valueName, std::u16string_view password);
  std::u16string ReadPasswordValue(const char16_t* subKey, const char* valueName);

 private:
  friend KeyStatus MigrateStoredCredentials(CTAVQELSetting& store);

  int GetNumber(int kind, int a, int b);
  void SetValueOf(int kind, int a, int b, const void* value);
  void SetNumberOf(int kind, int a, int b, int value);
  // The stated count of the DVR list or of the groups, bounded by what the
  // store holds and by the index entries the file really has.
  int ListCount(bool dvrs);
  void ReadDvr(const std::u16string& section, DvrEntry* out);
  void WriteDvr(const std::u16string& section, const DvrEntry& entry);
  void WriteDvrFields(const std::u16string& section, const DvrEntry& entry);  // all but Channel and the password
  void AddDvr(DvrEntry* entry, const std::set<int>& avoid = {});
  void DeleteDvr(int position);
  void ReadAccount(int index, AccountRecord* out);
  void WriteAccount(int index, const AccountRecord& record);
  void DeleteAccount(int index);
  void WriteRecordInfo(const RecordInfo& info);
  bool WriteRecordInfoAt(const std::string& dvrFolder, const std::u16string& address, const RecordInfo& info);
  void AddGroup(const char16_t* name);
  void DeleteGroup(int index);
  std::u16string LanguageFile(int language);
  // The file a language's texts are read from.
  std::u16string TextFile(int language);

  int32_t DwordOf(const char16_t* subKey, const char16_t* name, uint32_t def);
  void SetDwordOf(const char16_t* subKey, const char16_t* name, uint32_t value);

  CriticalSection lock_;
  CredentialCipher cipher_;
  CRegistryKey root_;
  char16_t dvrFile_[kPathSize] = {};
  char16_t recordFile_[kPathSize] = {};
  char16_t groupFile_[kPathSize] = {};
  char16_t installPath_[kPathSize] = {};
  // Set by the migration when it made the key LoadCipherKey then loads.
  KeyStatus migrationStatus_ = KeyStatus::kImported;
  bool migrated_ = false;
};

}  // namespace orva
