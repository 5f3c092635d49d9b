/*
 * Stores and reads the program's persistent settings: registry values under the user's
 * software\oRVA key, the DVR and group lists as ini files in a per-user folder, and small side
 * files kept with recordings. Requests arrive mostly through GetValue and SetValue, where a kind
 * number picks the store and a and b pick the item; what they mean depends on the kind. A DVR is
 * split between two stores: its fields sit in the list file, its encrypted password in a registry
 * value named after its section. The constructor opens the root key and works out the file paths
 * the other methods rely on. SetValue changes settings under lock_, but side files on the record
 * disk are read and written outside it.
 */
#include "config/tavqel_setting.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "config/accounts.h"
#include "config/program_files.h"
#include "core/stream/recording_format.h"
#include "core/util/ini_file.h"
#include "platform/atomic_file.h"
#include "platform/desktop_entry.h"
#include "platform/profile.h"
#include "platform/text_codec.h"
#include "platform/trace.h"
#include "platform/xdg_paths.h"

namespace orva {

namespace {

constexpr char16_t kSoftware[] = u"software";
constexpr char16_t kOrva[] = u"oRVA";
constexpr char16_t kAccount[] = u"Account";
constexpr char16_t kOption[] = u"Option";
constexpr char16_t kRunKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr char16_t kAppPathKey[] = u"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\oRVA";
constexpr char kRunValue[] = "oRVA";
// Size in characters, terminator included, so a text read with the default capacity has at most
// 259 characters. Callers of GetLanguageText and of the text kinds of GetValue must pass buffers
// of at least this size.
constexpr int kTextSize = 260;
constexpr size_t kStoredValueSize = 2048;

std::u16string U16(const std::string& s) { return FromUtf8(s); }
std::u16string Num(long v) { return U16(std::to_string(v)); }

// The text of a fixed field: up to its first zero or its width.
template <size_t N>
std::u16string Field(const char16_t (&f)[N]) {
  size_t n = 0;
  while (n < N && f[n]) ++n;
  return std::u16string(f, n);
}

// Copies a text into a fixed field, cut at a character boundary, terminated.
void CopyField(std::u16string_view text, char16_t* out, size_t width) {
  // The width must be at least 1, since width - 1 wraps at zero. A 20-character text put into a
  // field of 16 keeps 15 characters and a zero.
  size_t n = std::min(text.size(), width - 1);
  if (n > 0 && IsHighSurrogate(text[n - 1])) --n;  // never half a character
  std::copy_n(text.data(), n, out);
  // Clears the whole tail and not just one terminator, so nothing of a longer earlier text stays
  // in the field.
  std::fill(out + n, out + width, u'\0');
}

// The format must take exactly one int, and the result is cut at 31 characters. "DVR%d" with 7
// gives DVR7, and "%02d" with 3 gives 03.
std::u16string Printf(const char* fmt, int v) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), fmt, v);
  return U16(buf);
}

std::string PrintfA(const char* fmt, int v) {
  char buf[32];
  std::snprintf(buf, sizeof(buf), fmt, v);
  return buf;
}

std::u16string ReadText(const char16_t* file, const std::u16string& section, const char16_t* key,
                        uint32_t capacity = kTextSize) {
  std::u16string buf(capacity, u'\0');
  uint32_t n = ReadIniString(file, section.c_str(), key, buf.data(), capacity);
  // Callers treat an empty result as "not there", so a key with an empty value counts the same as
  // a missing key. The list code relies on this: it ends a list by writing an empty index entry.
  buf.resize(std::min<uint32_t>(n, capacity - 1));
  return buf;
}

// Reads into a caller's field; a missing file leaves the field as it was.
void ReadInto(const char16_t* file, const std::u16string& section, const char16_t* key, char16_t* out,
              uint32_t capacity) {
  ReadIniString(file, section.c_str(), key, out, capacity);
}

// A folder name taken from a DVR address: one plain path component.
bool IsFolderName(std::u16string_view name) {
  // Keeps a folder joined from the record path and the address exactly one level below the record
  // path: "../x" holds a slash and is refused, and ".." is refused by name.
  return !name.empty() && name != u"." && name != u".." && name.find(u'/') == name.npos;
}

// A path that does not fit its buffer is refused (left empty), never cut.
void AssignPath(const std::string& path, char16_t* out) {
  std::u16string p = FromUtf8(path);
  // The comparison is >= because the terminator needs a place too. A cut path would name some
  // other file, so callers get an empty text instead; out must hold kPathSize characters.
  if (p.size() >= static_cast<size_t>(CTAVQELSetting::kPathSize)) {
    ORVA_TRACE("settings: path %s is too long, not used", path.c_str());
    out[0] = 0;
    return;
  }
  CopyField(p, out, CTAVQELSetting::kPathSize);
}

// A borrowed pointer: nothing here deletes it, and neither the constructor nor the destructor of
// the store touches it. Whoever publishes a store must publish null before destroying it.
std::atomic<CTAVQELSetting*> g_store{nullptr};

// The index entries "0", "1", ... of a section up to the first missing one, at most limit + 1.
int IndexEntries(const char16_t* file, const char16_t* section, int limit) {
  // Counting one past the limit lets the caller tell a full list from an overlong one: with limit
  // 3 and entries 0 to 5 the loop stops at n = 4.
  int n = 0;
  while (n <= limit && !ReadText(file, section, Num(n).c_str()).empty()) ++n;
  return n;
}

// A count as written by the store: optional sign and decimal digits only.
bool PlainNumber(const std::u16string& text, long* out) {
  std::string digits = ToUtf8(text);
  // Eleven characters are enough for -2147483648, the longest 32-bit number in decimal.
  if (digits.empty() || digits.size() > 11) return false;
  char* end = nullptr;
  *out = std::strtol(digits.c_str(), &end, 10);
  // Parsing must reach the end of the text: "12a" stops at the a, and a lone "-" converts nothing,
  // so both are refused.
  return end && *end == 0 && end != digits.c_str();
}

}  // namespace

const char* KeyStatusName(KeyStatus status) {
  switch (status) {
    case KeyStatus::kImported: return "imported";
    case KeyStatus::kNew: return "new";
    case KeyStatus::kCarried: return "carried";
    case KeyStatus::kReset: return "reset";
    case KeyStatus::kNone: return "none";
  }
  return "none";
}

// Returns 0, meaning no text, for kImported and kNew.
int KeyStatusTextId(KeyStatus status) {
  switch (status) {
    case KeyStatus::kCarried: return 9000;
    case KeyStatus::kReset: return 9001;
    case KeyStatus::kNone: return 9002;
    default: return 0;
  }
}

void PublishSettingStore(CTAVQELSetting* store) { g_store.store(store); }
CTAVQELSetting* GetSettingStore() { return g_store.load(); }

const char16_t* GetLangText(int id) {
  // One buffer per thread: the returned pointer is good until the next call on the same thread, so
  // a caller that needs two texts at once must copy the first.
  thread_local char16_t buffer[kTextSize];
  CTAVQELSetting* store = GetSettingStore();
  if (!store) return nullptr;
  // Clears the previous text, so an id that cannot be read gives an empty text and not the one
  // asked for before.
  std::fill(std::begin(buffer), std::end(buffer), u'\0');
  store->GetString(id, buffer, kTextSize);
  return buffer;
}

std::string CTAVQELSetting::SettingsFolder() { return ConfigHome() + "/oRVA"; }

CTAVQELSetting::CTAVQELSetting() {
  cipher_.Init();
  root_.Open(HKEY_CURRENT_USER, kSoftware, kOrva, nullptr);
  // Runs before the list paths are set, so files still lying in the install folder are in place
  // before anything reads the lists.
  MigrateIniFiles();
  GetInstallPath(installPath_);
  language_ = static_cast<int>(DwordOf(kAccount, u"LanguageSel", 0));
  // The stored index may be out of range for the languages installed now: with three languages, 0
  // to 2 are accepted and a stored 3 falls back to 0.
  if (language_ < 0 || language_ >= GetLanguageCount()) language_ = 0;
  std::string folder = SettingsFolder();
  AssignPath(folder + "/DVRSetting.ini", dvrFile_);
  AssignPath(folder + "/QELRecord.ini", recordFile_);
  AssignPath(folder + "/Group.ini", groupFile_);
}

CTAVQELSetting::~CTAVQELSetting() {
  cipher_.Release();
  root_.CloseKey();
}

// A null subKey uses the root key that is already open; a named one is opened for this call alone,
// and SetDwordOf chooses the same way. The default also stands in when the subkey does not open.
// The cast keeps the bits, so a stored 0xFFFFFFFF comes back as -1.
int32_t CTAVQELSetting::DwordOf(const char16_t* subKey, const char16_t* name, uint32_t def) {
  if (!subKey) return static_cast<int32_t>(root_.GetDword(name, def));
  CRegistryKey k;
  if (!k.Open(HKEY_CURRENT_USER, kSoftware, kOrva, subKey)) return static_cast<int32_t>(def);
  return static_cast<int32_t>(k.GetDword(name, def));
}

void CTAVQELSetting::SetDwordOf(const char16_t* subKey, const char16_t* name, uint32_t value) {
  if (!subKey) {
    root_.SetDword(name, value);
    return;
  }
  CRegistryKey k;
  if (k.Open(HKEY_CURRENT_USER, kSoftware, kOrva, subKey)) k.SetDword(name, value);
}

// ---- passwords ----

bool CTAVQELSetting::WritePasswordValue(const char16_t* subKey, const char* valueName,
                                        std::u16string_view password) {
  // Without a session key the value already stored is left alone. The fault is noted only for a
  // password that has text, so saving an entry with no password still succeeds; SetValue and
  // AddDvr see the fault through their WriteCheck.
  if (!cipher_.HasSessionKey()) {
    ORVA_TRACE("settings: no session key, password value %s kept", valueName);
    if (!password.empty()) NoteWriteFault(BaseKeyFilePath(), "no key protects stored passwords: the password was not stored");
    return false;
  }
  std::string plain = EncodeCodePage(password, kCodePageAnsi, 259);
  std::string stored;
  bool ok = cipher_.Encrypt(plain, &stored);
  // Wiped before the result is looked at, so the clear text is gone on the failing path as well.
  std::fill(plain.begin(), plain.end(), '\0');
  if (!ok) {
    ORVA_TRACE("settings: password value %s not encrypted, kept", valueName);
    NoteWriteFault(BaseKeyFilePath(), "the password could not be encrypted: it was not stored");
    return false;
  }
  CRegistryKey k;
  if (!k.Open(HKEY_CURRENT_USER, kSoftware, kOrva, subKey)) return false;
  return k.SetStringA(valueName, stored.c_str());
}

std::u16string CTAVQELSetting::ReadPasswordValue(const char16_t* subKey, const char* valueName) {
  CRegistryKey k;
  // A missing key, a missing value, no session key and a failed decryption all give an empty text,
  // so the caller cannot tell them from an empty password; the last two leave a trace line.
  if (!k.Open(HKEY_CURRENT_USER, kSoftware, kOrva, subKey)) return {};
  std::string stored(kStoredValueSize, '\0');
  if (!k.GetStringA(valueName, stored.data(), static_cast<int>(stored.size()))) return {};
  // Decrypt takes the string at its full size, so the unused rest of the 2048-byte buffer has to
  // go first.
  stored.resize(std::strlen(stored.c_str()));
  if (!cipher_.HasSessionKey()) {
    ORVA_TRACE("settings: no session key, password value %s reads empty", valueName);
    return {};
  }
  std::string plain;
  if (!cipher_.Decrypt(stored, &plain)) {
    ORVA_TRACE("settings: password value %s does not decrypt", valueName);
    return {};
  }
  std::u16string text = DecodeCodePage(plain, kCodePageAnsi);
  std::fill(plain.begin(), plain.end(), '\0');
  return text;
}

// ---- DVR list ----

int CTAVQELSetting::ListCount(bool dvrs) {
  // The usable length of a list is the smaller of its stated count, held within the limits, and
  // its unbroken run of index entries. A count of 5 with entries 0, 1 and 2 gives 3; a count of 2
  // with five entries gives 2; a negative count gives 0.
  const char16_t* file = dvrs ? dvrFile_ : groupFile_;
  const int stated = dvrs ? ReadIniInt(dvrFile_, u"DVR", u"COUNT") : ReadIniInt(groupFile_, u"GLOBAL", u"Count");
  const int n = std::clamp(stated, 0, dvrs ? kMaxDvrPositions : kMaxGroups);
  int held = 0;
  while (held < n && !ReadText(file, dvrs ? u"MAP" : u"GLOBAL", Num(held).c_str()).empty()) ++held;
  return held;
}

// Reports list files that cannot be taken as they are, without changing them. A refused file comes
// back with its reason and 0 entries; a damaged one comes back with an empty reason and the number
// of entries that ListCount can still reach.
std::vector<CTAVQELSetting::FileDamage> CTAVQELSetting::CheckListFiles() {
  std::vector<FileDamage> found;
  for (const bool dvrs : {true, false}) {
    const char16_t* file = dvrs ? dvrFile_ : groupFile_;
    struct stat st {};
    // A list that does not exist yet, or has no bytes, is not damage.
    if (::stat(ToUtf8(Field(dvrs ? dvrFile_ : groupFile_)).c_str(), &st) != 0 || st.st_size == 0) continue;
    if (std::string why = ProfileRefusal(file); !why.empty()) {
      found.push_back({Field(dvrs ? dvrFile_ : groupFile_), 0, std::move(why)});
      continue;
    }
    const int limit = dvrs ? kMaxDvrPositions : kMaxGroups;
    const int kept = ListCount(dvrs);
    bool damaged = false;
    // The list file starts with its layout's section.
    std::vector<char16_t> names(65536);
    const uint32_t namesLength = ReadIniSectionNames(file, names.data(), static_cast<uint32_t>(names.size()));
    // The buffer holds the names one after another, each ended by a zero, so a view of its start
    // sees the first name alone.
    if (std::u16string_view(names.data()) != u"Version 1") damaged = true;
    const std::u16string text = dvrs ? ReadText(file, u"DVR", u"COUNT") : ReadText(file, u"GLOBAL", u"Count");
    // Too few entries for the count are damage, but extra ones are not: with a count of 3, two
    // entries are reported and four are accepted.
    const int entries = IndexEntries(file, dvrs ? u"MAP" : u"GLOBAL", limit);
    long stated = 0;
    if (text.empty()) {
      damaged |= entries > 0;  // entries without their count
    } else if (!PlainNumber(text, &stated) || stated < 0 || stated > limit || entries < stated) {
      damaged = true;
    }
    // The group file holds its layout's section, [GLOBAL] and the sections of
    // the groups it lists; anything else (groups without a count too) is damage.
    if (!dvrs && !damaged) {
      // Section names match without regard to case, so both sides of the comparison are folded
      // first.
      std::set<std::u16string> known = {FoldCase(u"Version 1"), FoldCase(u"GLOBAL")};
      for (int g = 0; g < kept; ++g) known.insert(FoldCase(ReadText(file, u"GLOBAL", Num(g).c_str())));
      // A result this close to the buffer's size may have been cut, and unknown sections could
      // hide in the lost part, so it counts as damage.
      if (namesLength + 2 >= names.size()) damaged = true;
      // Steps over a name and its zero to the next one; an empty name ends the list.
      for (const char16_t* n = names.data(); !damaged && *n; n += std::char_traits<char16_t>::length(n) + 1)
        if (!known.count(FoldCase(n))) damaged = true;
    }
    // A DVR's section ends with its channel count: one without it was cut short.
    for (int p = 0; dvrs && !damaged && p < kept; ++p) {
      const std::u16string section = ReadText(file, u"MAP", Num(p).c_str());
      if (ReadText(file, section, u"Channel").empty()) damaged = true;
    }
    if (damaged) found.push_back({Field(dvrs ? dvrFile_ : groupFile_), kept, {}});
  }
  return found;
}

// A position is an index into [MAP], not the number in the section's name: after deletions
// position 0 may well hold DVR4. Outside the stated count the result is empty, which callers take
// as "no such DVR".
std::u16string CTAVQELSetting::DvrSectionOfPosition(int position) {
  int count = std::min(ReadIniInt(dvrFile_, u"DVR", u"COUNT"), kMaxDvrPositions);
  if (position < 0 || position >= count) return {};
  return ReadText(dvrFile_, u"MAP", Num(position).c_str());
}

// The group counterpart of DvrSectionOfPosition; here [GLOBAL] holds both the count and the index
// entries.
std::u16string CTAVQELSetting::GroupSectionOfIndex(int index) {
  int count = std::min(ReadIniInt(groupFile_, u"GLOBAL", u"Count"), kMaxGroups);
  if (index < 0 || index >= count) return {};
  return ReadText(groupFile_, u"GLOBAL", Num(index).c_str());
}

void CTAVQELSetting::ReadDvr(const std::u16string& section, DvrEntry* out) {
  ReadInto(dvrFile_, section, u"Name", out->Name, 128);
  ReadInto(dvrFile_, section, u"IP", out->Address, 255);
  out->Port = static_cast<uint16_t>(ReadIniInt(dvrFile_, section.c_str(), u"Port"));
  // Capacities include the terminator, so a user name has at most 8 characters and the password
  // below at most 15. They must match the widths of the DvrEntry fields.
  ReadInto(dvrFile_, section, u"Username", out->Username, 9);
  // The password value carries the section's name and not the position, so it stays with its DVR
  // when other entries are deleted and the positions shift.
  std::string valueName = EncodeCodePage(section, kCodePageAnsi);
  CopyField(ReadPasswordValue(nullptr, valueName.c_str()), out->Password, 16);
  out->Channel = ReadIniInt(dvrFile_, section.c_str(), u"Channel");
  out->HQ = ReadIniInt(dvrFile_, section.c_str(), u"HQ");
  out->LowBandwidth = ReadIniInt(dvrFile_, section.c_str(), u"LowBandwidth");
}

void CTAVQELSetting::WriteDvr(const std::u16string& section, const DvrEntry& e) {
  WriteDvrFields(section, e);
  std::string valueName = EncodeCodePage(section, kCodePageAnsi);
  WritePasswordValue(nullptr, valueName.c_str(), Field(e.Password));
  // Written last on purpose: CheckListFiles takes a section without a channel count for one that
  // was cut short.
  WriteIniInt(dvrFile_, section.c_str(), u"Channel", e.Channel);
}

// Leaves out the password and the channel count, because its two callers store them at different
// moments: WriteDvr writes the password before the count, AddDvr only after the list file is
// committed.
void CTAVQELSetting::WriteDvrFields(const std::u16string& section, const DvrEntry& e) {
  const char16_t* s = section.c_str();
  WriteIniString(dvrFile_, s, u"Name", Field(e.Name).c_str());
  WriteIniString(dvrFile_, s, u"IP", Field(e.Address).c_str());
  WriteIniInt(dvrFile_, s, u"Port", e.Port);
  WriteIniString(dvrFile_, s, u"Username", Field(e.Username).c_str());
  WriteIniInt(dvrFile_, s, u"HQ", e.HQ);
  WriteIniInt(dvrFile_, s, u"LowBandwidth", e.LowBandwidth);
}

void CTAVQELSetting::AddDvrAvoiding(DvrEntry* entry, const std::set<int>& avoid) { AddDvr(entry, avoid); }

void CTAVQELSetting::AddDvr(DvrEntry* entry, const std::set<int>& avoid) {
  if (!entry) return;
  // The list file is read and written once, not once a key (a large or
  // damaged file would take long at every key).
  WriteCheck check;
  ProfileWriteBatch batch;
  int count = ListCount(true);
  std::set<std::u16string> used;
  for (int p = 0; p < count; ++p) used.insert(FoldCase(ReadText(dvrFile_, u"MAP", Num(p).c_str())));
  // Numbers to avoid count as taken even if no entry in the list uses them.
  for (int n : avoid) used.insert(FoldCase(Printf("DVR%d", n)));
  std::u16string section;
  // Tries the number equal to the list's length first and then goes down to fill gaps. With DVR0,
  // DVR1 and DVR3 in the list, count is 3: DVR3 is taken, so the new entry becomes DVR2.
  for (int n = count; n >= 0 && section.empty(); --n) {
    std::u16string name = Printf("DVR%d", n);
    if (!used.count(FoldCase(name))) section = name;
  }
  // The numbers in avoid can use up all the names tried above: with DVR0 alone in the list and 1
  // to be avoided, DVR1 and DVR0 are both taken and the result is DVR2.
  for (int n = count + 1; section.empty(); ++n) {  // only when [MAP] was edited by hand
    std::u16string name = Printf("DVR%d", n);
    if (!used.count(FoldCase(name))) section = name;
  }
  WriteIniString(dvrFile_, u"MAP", Num(count).c_str(), section.c_str());
  WriteDvrFields(section, *entry);
  WriteIniInt(dvrFile_, section.c_str(), u"Channel", entry->Channel);
  WriteIniInt(dvrFile_, u"DVR", u"COUNT", count + 1);
  // The password is stored once the list holds the entry; a list that was not
  // written leaves no password behind, and a password that was not stored
  // takes the entry out again.
  if (!batch.Commit()) return;
  std::string valueName = EncodeCodePage(section, kCodePageAnsi);
  WritePasswordValue(nullptr, valueName.c_str(), Field(entry->Password));
  if (!check.ok()) {
    // The new entry sits at position count, the length the list had before it was added.
    DeleteDvr(count);
    return;
  }
  // Reached only when both the entry and its password are stored. The caller's Name now holds the
  // section, such as DVR2, in place of the display name; after a failure it is unchanged.
  CopyField(section, entry->Name, 128);
}

void CTAVQELSetting::DeleteDvr(int position) {
  ProfileWriteBatch batch;  // one read and one write of the list file
  std::u16string section = DvrSectionOfPosition(position);
  if (section.empty()) return;
  std::string valueName = EncodeCodePage(section, kCodePageAnsi);
  // Null text removes the value. AddDvr may give the same section name to another DVR later, and
  // the old password must not turn up there.
  root_.SetStringA(valueName.c_str(), nullptr);
  DeleteIniSection(dvrFile_, section.c_str());
  int count = ListCount(true);
  // Moves the later entries down by one and blanks the last. Deleting position 1 of DVR0, DVR1,
  // DVR2 writes DVR2 at 1 and an empty text at 2, and the count becomes 2. The sections keep their
  // names; only the index changes.
  for (int p = position; p < count; ++p) {
    std::u16string next = ReadText(dvrFile_, u"MAP", Num(p + 1).c_str());
    WriteIniString(dvrFile_, u"MAP", Num(p).c_str(), next.c_str());
  }
  if (count != 0) WriteIniInt(dvrFile_, u"DVR", u"COUNT", count - 1);
}

// ---- groups ----

void CTAVQELSetting::AddGroup(const char16_t* name) {
  int count = ListCount(false);
  std::set<std::u16string> used;
  for (int i = 0; i < count; ++i) used.insert(FoldCase(ReadText(groupFile_, u"GLOBAL", Num(i).c_str())));
  std::u16string section;
  // Takes the lowest free number, unlike AddDvr: with GROUP0 and GROUP2 in use the new section is
  // GROUP1. The index entry still goes to the end of the list.
  for (int i = 0; section.empty(); ++i) {
    std::u16string candidate = Printf("GROUP%d", i);
    if (!used.count(FoldCase(candidate))) section = candidate;
  }
  WriteIniString(groupFile_, u"GLOBAL", Num(count).c_str(), section.c_str());
  WriteIniInt(groupFile_, u"GLOBAL", u"Count", count + 1);
  WriteIniString(groupFile_, section.c_str(), u"Name", name ? name : u"");
}

void CTAVQELSetting::DeleteGroup(int index) {
  std::u16string section = GroupSectionOfIndex(index);
  if (section.empty()) return;
  DeleteIniSection(groupFile_, section.c_str());
  int count = ListCount(false);
  // Closes the gap as DeleteDvr does. A group's name, DVR text and members are keys of its own
  // section, so they have already gone with it.
  for (int p = index; p < count; ++p) {
    std::u16string next = ReadText(groupFile_, u"GLOBAL", Num(p + 1).c_str());
    WriteIniString(groupFile_, u"GLOBAL", Num(p).c_str(), next.c_str());
  }
  WriteIniInt(groupFile_, u"GLOBAL", u"Count", count - 1);
}

// ---- accounts ----

void CTAVQELSetting::ReadAccount(int index, AccountRecord* out) {
  // Clearing first means that an index out of range or a key that does not open gives an all-zero
  // record, never leftovers of the caller's.
  std::memset(out, 0, sizeof(*out));
  if (index < 0 || index >= kMaxAccounts) return;
  CRegistryKey k;
  if (!k.Open(HKEY_CURRENT_USER, kSoftware, kOrva, kAccount)) return;
  uint32_t stored = k.GetDword(Printf("CheckSum%02d", index).c_str(), 0);
  k.GetString(Printf("Name%02d", index).c_str(), out->Name, 260);
  k.GetString(Printf("Description%02d", index).c_str(), out->Description, 260);
  out->Option = k.GetDword(Printf("Option%02d", index).c_str(), 0);
  CopyField(ReadPasswordValue(kAccount, PrintfA("PW%02d", index).c_str()), out->Password, 260);
  // The checksum can be compared only now that all the fields, the password included, are filled
  // in. On a mismatch the caller gets a zeroed record and not a partly believable one.
  if (AccountChecksum(*out) != stored) std::memset(out, 0, sizeof(*out));
}

void CTAVQELSetting::WriteAccount(int index, const AccountRecord& r) {
  if (index < 0 || index >= kMaxAccounts) return;
  CRegistryKey k;
  if (!k.Open(HKEY_CURRENT_USER, kSoftware, kOrva, kAccount)) return;
  // ReadAccount returns the account only if this matches the checksum of the fields it reads back,
  // so code that changes one stored field must store a new checksum too. Index 3 uses the values
  // CheckSum03, Name03 and so on.
  k.SetDword(Printf("CheckSum%02d", index).c_str(), AccountChecksum(r));
  k.SetString(Printf("Name%02d", index).c_str(), Field(r.Name).c_str());
  k.SetString(Printf("Description%02d", index).c_str(), Field(r.Description).c_str());
  k.SetDword(Printf("Option%02d", index).c_str(), r.Option);
  WritePasswordValue(kAccount, PrintfA("PW%02d", index).c_str(), Field(r.Password));
}

void CTAVQELSetting::DeleteAccount(int index) {
  if (index < 0 || index >= kMaxAccounts) return;
  CRegistryKey k;
  if (!k.Open(HKEY_CURRENT_USER, kSoftware, kOrva, kAccount)) return;
  // Null text removes a value whatever its type, so the numeric values go the same way as the
  // texts. The account count in Num is not changed here; callers set it through
  // SETTING_ACCOUNT_COUNT.
  k.SetString(Printf("CheckSum%02d", index).c_str(), nullptr);
  k.SetString(Printf("Name%02d", index).c_str(), nullptr);
  k.SetString(Printf("Description%02d", index).c_str(), nullptr);
  k.SetString(Printf("Option%02d", index).c_str(), nullptr);
  k.SetString(Printf("PW%02d", index).c_str(), nullptr);
}

// True as soon as the root key or the Account key holds at least one value. A key that exists but
// is empty counts as nothing stored.
bool CTAVQELSetting::HasAccountKey() {
  uint32_t values = 0;
  if (root_.QueryInfo(nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                      nullptr) == ERROR_SUCCESS &&
      values > 0) {
    return true;
  }
  CRegistryKey k;
  if (!k.Open(HKEY_CURRENT_USER, kSoftware, kOrva, kAccount)) return false;
  values = 0;
  return k.QueryInfo(nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                     nullptr) == ERROR_SUCCESS &&
         values > 0;
}

void CTAVQELSetting::WriteDefaultAccounts() {
  CRegistryKey k;
  if (!k.Open(HKEY_CURRENT_USER, kSoftware, kOrva, kAccount)) return;
  k.SetDword(u"Check", 648);
  // ReadAccount checks account 0 against this number, so it must be changed together with Name00,
  // Description00, Option00 and PW00, or the default account reads as empty.
  k.SetDword(u"CheckSum00", 648);
  k.SetDword(u"Enable", 0);
  k.SetDword(u"MotionPopup", 0);
  k.SetDword(u"Num", 1);
  k.SetDword(u"Option00", 127);
  k.SetDword(u"SensorPopup", 0);
  k.SetDword(u"SensorPopupTime", 3);
  k.SetString(u"Description00", u"");
  k.SetString(u"Name00", u"admin");
  k.SetString(u"PW00", u"");
}

// ---- recording side files and snapshots ----

void CTAVQELSetting::WriteRecordInfo(const RecordInfo& info) {
  std::u16string address = Field(info.Address);
  if (!IsFolderName(address)) {
    ORVA_TRACE("settings: record info with address \"%s\" not written", ToUtf8(address).c_str());
    return;
  }
  char16_t folder[kPathSize];
  GetRecordPath(folder);
  WriteRecordInfoAt(ToUtf8(Field(folder) + u"/" + address), address, info);
}

bool CTAVQELSetting::WriteRecordInfoIn(const std::string& dvrFolder, const RecordInfo& info) {
  // The folder comes ready from the caller, but the address is still checked, and it is written
  // into the side file as the DVR's IP.
  std::u16string address = Field(info.Address);
  if (!IsFolderName(address)) {
    ORVA_TRACE("settings: record info with address \"%s\" not written", ToUtf8(address).c_str());
    return false;
  }
  return WriteRecordInfoAt(dvrFolder, address, info);
}

// Runs without the lock: a record disk that hangs holds up its writer alone,
// never a caller of the settings (the window's).
bool CTAVQELSetting::WriteRecordInfoAt(const std::string& dvrFolder, const std::u16string& address,
                                       const RecordInfo& info) {
  const std::u16string path = FromUtf8(RecordingFilesOf(dvrFolder, static_cast<uint32_t>(info.StartTime)).side);
  // Checked before recordFile_ is touched, so a path that does not fit leaves the remembered file
  // as it was.
  if (path.size() >= kPathSize) {
    ORVA_TRACE("settings: record info path too long, not written");
    return false;
  }
  {
    AutoLock g(lock_);
    // This becomes the current side file, the one that GetValue reads for SETTING_RECORD_INFO and
    // RecordInfoPath returns.
    CopyField(path, recordFile_, kPathSize);
  }
  const char16_t* f = path.c_str();
  // The keys reach the file together, in one replacement; a new side file
  // appears with them, never empty first.
  static const char kHeader[] = "\xFF\xFE[\0V\0e\0r\0s\0i\0o\0n\0 \0001\0]\0\0\0";
  ProfileWriteBatch batch;
  // The header is UTF-16 with its byte order mark and so is full of zero bytes; its length must
  // come from sizeof, less the literal's own terminator.
  batch.Create(f, std::string_view(kHeader, sizeof(kHeader) - 1));
  auto put = [f](const char16_t* section, const char16_t* key, std::u16string_view text) {
    WritePrivateProfileStringW(section, key, IniQuoted(text).c_str(), f);
  };
  auto number = [](int32_t n) { return FromUtf8(std::to_string(n)); };
  put(u"RecordData", u"StartTime", number(info.StartTime));
  put(u"RecordData", u"EndTime", number(info.EndTime));
  put(u"DVR", u"IP", address);
  put(u"DVR", u"Name", Field(info.Name));
  put(u"DVR", u"Port", number(info.Port));
  put(u"DVR", u"Channels", number(info.Channels));
  return batch.Commit();
}

void CTAVQELSetting::ReadRecordFile(const char16_t* f, RecordInfo* out) {
  out->StartTime = ReadIniInt(f, u"RecordData", u"StartTime");
  out->EndTime = ReadIniInt(f, u"RecordData", u"EndTime");
  ReadIniString(f, u"DVR", u"IP", out->Address, 255);
  ReadIniString(f, u"DVR", u"Name", out->Name, 128);
  out->Port = ReadIniInt(f, u"DVR", u"Port");
  out->Channels = static_cast<uint8_t>(ReadIniInt(f, u"DVR", u"Channels"));
}

// Besides reading, this makes the path the current side file for later SETTING_RECORD_INFO reads.
// A null or overlong path changes neither out nor the remembered path.
void CTAVQELSetting::ReadRecordInfo(const char16_t* path, RecordInfo* out) {
  if (!path || !out) return;
  if (U16Len(path) >= static_cast<size_t>(kPathSize)) return;
  {
    AutoLock g(lock_);
    CopyField(U16View(path), recordFile_, kPathSize);
  }
  // Read without the lock: the record disk may not answer.
  ReadRecordFile(path, out);
}

std::u16string CTAVQELSetting::RecordInfoPath() {
  AutoLock g(lock_);
  return Field(recordFile_);
}

void CTAVQELSetting::WriteSnapshotIndex(const char16_t* path, int divide) {
  AutoLock g(lock_);
  if (path) WriteIniInt(path, u"View", u"Divide", divide);
}

void CTAVQELSetting::WriteSnapshotIndex(const char16_t* path, int n, const SnapshotInfo& picture) {
  AutoLock g(lock_);
  // Pictures are numbered from 1, so the first section is Snapshot01.
  if (!path || n < 1) return;
  std::u16string section = Printf("Snapshot%02d", n);
  WriteIniString(path, section.c_str(), u"File", Field(picture.File).c_str());
  WriteIniString(path, section.c_str(), u"DVR-Name", Field(picture.DvrName).c_str());
  WriteIniString(path, section.c_str(), u"DVR-IP", Field(picture.DvrAddress).c_str());
  WriteIniInt(path, section.c_str(), u"DVR-Channel", picture.Channel);
}

int CTAVQELSetting::ReadSnapshotDivide(const char16_t* path) {
  return path ? ReadIniInt(path, u"View", u"Divide") : 0;
}

// ---- GetValue / SetValue ----

int CTAVQELSetting::GetNumber(int kind, int a, int b) {
  switch (kind) {
    case SETTING_DVR_COUNT: return ListCount(true);
    case SETTING_GROUP_COUNT: return ListCount(false);
    case SETTING_AUTO_CONNECT: return DwordOf(nullptr, u"AutoConnect", 0);
    // A missing value means login is on, while WriteDefaultAccounts stores 0, so the two states
    // differ.
    case SETTING_LOGIN_ENABLE: return DwordOf(kAccount, u"Enable", 1);
    case SETTING_ACCOUNT_CHECK: return DwordOf(kAccount, u"Check", 0);
    case SETTING_ACCOUNT_COUNT: return DwordOf(kAccount, u"Num", 0);
    case SETTING_SENSOR_POPUP: return DwordOf(kAccount, u"SensorPopup", 0);
    case SETTING_SENSOR_POPUP_TIME: return DwordOf(kAccount, u"SensorPopupTime", 0);
    case SETTING_MOTION_POPUP: return DwordOf(kAccount, u"MotionPopup", 0);
    case SETTING_BUZZER_ALARM: return DwordOf(kAccount, u"BuzzerAlarm", 0);
    case SETTING_POPUP_MODE: return DwordOf(kAccount, u"PopupMode", 0);
    case SETTING_GROUP_MEMBER: {
      // Here b is the group's index and a the member's number, used as a two-digit key: a = 5
      // reads the key 05.
      std::u16string section = GroupSectionOfIndex(b);
      if (section.empty()) return 0;
      return ReadIniInt(groupFile_, section.c_str(), Printf("%02d", a).c_str());
    }
  }
  return 0;
}

// The kind decides what out must point to: an int, a DvrEntry, a RecordInfo, an AccountRecord or a
// text buffer of kTextSize characters; nothing checks it. The record and text kinds return 0
// whether or not something was found, so callers must look at out.
int CTAVQELSetting::GetValue(int kind, int a, int b, void* out) {
  switch (kind) {
    case SETTING_DVR_COUNT:
    case SETTING_GROUP_COUNT:
    case SETTING_AUTO_CONNECT:
    case SETTING_LOGIN_ENABLE:
    case SETTING_ACCOUNT_CHECK:
    case SETTING_ACCOUNT_COUNT:
    case SETTING_SENSOR_POPUP:
    case SETTING_SENSOR_POPUP_TIME:
    case SETTING_MOTION_POPUP:
    case SETTING_BUZZER_ALARM:
    case SETTING_POPUP_MODE:
    case SETTING_GROUP_MEMBER: {
      int v = GetNumber(kind, a, b);
      if (out) *static_cast<int*>(out) = v;
      return v;
    }
    case SETTING_DVR_NUMBER: {
      std::u16string section = DvrSectionOfPosition(b);
      int v = -1;
      // Skips the three letters of the name, so DVR12 gives 12. With no such position out receives
      // -1 but the return value is 0, so only out tells a missing entry from DVR0.
      if (section.size() >= 3) {
        std::string digits = ToUtf8(section.substr(3));
        v = static_cast<int>(std::strtol(digits.c_str(), nullptr, 10));
      }
      if (out) *static_cast<int*>(out) = v;
      return v < 0 ? 0 : v;
    }
    case SETTING_DVR: {
      if (!out) return 0;
      auto* e = static_cast<DvrEntry*>(out);
      // A nonzero a makes b the number in the section's name; otherwise b is a position in the
      // list. With b = 4 the first reads DVR4, the second whatever entry 4 of [MAP] names.
      std::u16string section = a != 0 ? Printf("DVR%d", b) : DvrSectionOfPosition(b);
      if (section.empty()) {
        std::memset(e, 0, sizeof(*e));
        return 0;
      }
      ReadDvr(section, e);
      return 0;
    }
    case SETTING_RECORD_INFO:
      if (out) {
        char16_t path[kPathSize];
        {
          AutoLock g(lock_);
          // The path is copied under the lock and the file is read after it is released, so a slow
          // record disk does not block other users of the settings.
          CopyField(Field(recordFile_), path, kPathSize);
        }
        ReadRecordFile(path, static_cast<RecordInfo*>(out));
      }
      return 0;
    case SETTING_GROUP_NAME:
    case SETTING_GROUP_DVRS: {
      if (!out) return 0;
      auto* text = static_cast<char16_t*>(out);
      std::u16string section = GroupSectionOfIndex(b);
      if (section.empty()) {
        text[0] = 0;
        return 0;
      }
      ReadIniString(groupFile_, section.c_str(), kind == SETTING_GROUP_NAME ? u"Name" : u"DVR", text,
                    kTextSize);
      return 0;
    }
    case SETTING_ACCOUNT:
      if (out) ReadAccount(b, static_cast<AccountRecord*>(out));
      return 0;
    case SETTING_CAMERA_NAME: {
      if (!out) return 0;
      auto* text = static_cast<char16_t*>(out);
      std::u16string section = DvrSectionOfPosition(b);
      if (section.empty() || a < 0 || a >= kCameraNamesPerDvr) {
        text[0] = 0;
        return 0;
      }
      // Camera names have a section of their own beside the DVR's: camera 0 of DVR2 is the key
      // Camera0 in [DVR2-CameraName].
      ReadIniString(dvrFile_, (section + u"-CameraName").c_str(), Printf("Camera%d", a).c_str(), text,
                    kTextSize);
      return 0;
    }
  }
  return 0;
}

// The check is set up before the write, so that faults noted on the way down, such as a password
// that was not stored, turn the result false. A literal 0 as value selects this overload and not
// the pointer one.
bool CTAVQELSetting::SetValue(int kind, int a, int b, int value) {
  WriteCheck check;
  SetNumberOf(kind, a, b, value);
  return check.ok();
}

bool CTAVQELSetting::SetValue(int kind, int a, int b, const void* value) {
  WriteCheck check;
  SetValueOf(kind, a, b, value);
  return check.ok();
}

void CTAVQELSetting::SetNumberOf(int kind, int a, int b, int value) {
  // This method and SetValueOf call each other while holding lock_, so the lock has to let the
  // same thread in again.
  AutoLock g(lock_);
  // These kinds must stay the same as the ones SetValueOf sends here with zero; a kind missing
  // from this list would bounce between the two methods without end.
  switch (kind) {
    case SETTING_DVR_COUNT: WriteIniInt(dvrFile_, u"DVR", u"COUNT", value); return;
    case SETTING_GROUP_COUNT: WriteIniInt(groupFile_, u"GLOBAL", u"Count", value); return;
    case SETTING_AUTO_CONNECT: SetDwordOf(nullptr, u"AutoConnect", static_cast<uint32_t>(value)); return;
    case SETTING_LOGIN_ENABLE: SetDwordOf(kAccount, u"Enable", static_cast<uint32_t>(value)); return;
    case SETTING_ACCOUNT_CHECK: SetDwordOf(kAccount, u"Check", static_cast<uint32_t>(value)); return;
    case SETTING_ACCOUNT_COUNT: SetDwordOf(kAccount, u"Num", static_cast<uint32_t>(value)); return;
  }
  // Kinds that carry no number in value, such as SETTING_DVR_DELETE or SETTING_SENSOR_POPUP, come
  // this way when called with a literal 0; their arguments are in a and b, and value is dropped.
  SetValueOf(kind, a, b, static_cast<const void*>(nullptr));
}

void CTAVQELSetting::SetValueOf(int kind, int a, int b, const void* value) {
  // A side file is written on the record disk, outside the lock.
  if (kind == SETTING_RECORD_INFO) {
    if (value) WriteRecordInfo(*static_cast<const RecordInfo*>(value));
    return;
  }
  AutoLock g(lock_);
  switch (kind) {
    case SETTING_DVR_COUNT:
    case SETTING_GROUP_COUNT:
    case SETTING_AUTO_CONNECT:
    case SETTING_LOGIN_ENABLE:
    case SETTING_ACCOUNT_CHECK:
    case SETTING_ACCOUNT_COUNT:
      // Integer kinds given a pointer-sized value of zero.
      if (!value) SetNumberOf(kind, a, b, 0);
      return;
    case SETTING_DVR: {
      if (!value) return;
      std::u16string section = DvrSectionOfPosition(b);
      // Only a position already in the list is overwritten; new entries come in through
      // SETTING_DVR_ADD.
      if (!section.empty()) WriteDvr(section, *static_cast<const DvrEntry*>(value));
      return;
    }
    case SETTING_DVR_DELETE: DeleteDvr(b); return;
    case SETTING_DVR_ADD:
      // The caller learns the new section through the record's Name.
      AddDvr(const_cast<DvrEntry*>(static_cast<const DvrEntry*>(value)));
      return;
    case SETTING_GROUP_NAME: {
      auto* text = static_cast<const char16_t*>(value);
      std::u16string section = GroupSectionOfIndex(b);
      if (section.empty()) {
        // An index past the end adds one group at the end, whatever its size: with two groups,
        // naming group 7 creates group 2.
        if (b >= 0) AddGroup(text);
        return;
      }
      WriteIniString(groupFile_, section.c_str(), u"Name", text ? text : u"");
      return;
    }
    case SETTING_GROUP_DVRS:
    case SETTING_GROUP_MEMBER: {
      std::u16string section = GroupSectionOfIndex(b);
      if (section.empty()) return;
      auto* text = static_cast<const char16_t*>(value);
      // Both kinds store a text in the group's section, under DVR or under a two-digit member
      // number; GetNumber reads the member back as a number. Null stores an empty text.
      std::u16string key = kind == SETTING_GROUP_DVRS ? std::u16string(u"DVR") : Printf("%02d", a);
      WriteIniString(groupFile_, section.c_str(), key.c_str(), text ? text : u"");
      return;
    }
    case SETTING_GROUP_DELETE: DeleteGroup(b); return;
    case SETTING_ACCOUNT:
      if (value) WriteAccount(b, *static_cast<const AccountRecord*>(value));
      return;
    case SETTING_ACCOUNT_DELETE: DeleteAccount(b); return;
    // The popup and buzzer kinds take their new value from a; b and value are not used.
    case SETTING_SENSOR_POPUP: SetDwordOf(kAccount, u"SensorPopup", static_cast<uint32_t>(a)); return;
    case SETTING_SENSOR_POPUP_TIME: SetDwordOf(kAccount, u"SensorPopupTime", static_cast<uint32_t>(a)); return;
    case SETTING_MOTION_POPUP: SetDwordOf(kAccount, u"MotionPopup", static_cast<uint32_t>(a)); return;
    case SETTING_BUZZER_ALARM: SetDwordOf(kAccount, u"BuzzerAlarm", static_cast<uint32_t>(a)); return;
    case SETTING_POPUP_MODE: SetDwordOf(kAccount, u"PopupMode", static_cast<uint32_t>(a)); return;
    case SETTING_CAMERA_NAME: {
      std::u16string section = DvrSectionOfPosition(b);
      if (section.empty() || a < 0 || a >= kCameraNamesPerDvr) return;
      auto* text = static_cast<const char16_t*>(value);
      WriteIniString(dvrFile_, (section + u"-CameraName").c_str(), Printf("Camera%d", a).c_str(),
                     text ? text : u"");
      return;
    }
    case SETTING_CAMERA_NAMES_DELETE: {
      // The section is looked up by position, so the names must be deleted before the DVR itself:
      // DeleteDvr leaves this section behind, and afterwards the position belongs to another
      // entry.
      std::u16string section = DvrSectionOfPosition(b);
      if (!section.empty()) DeleteIniSection(dvrFile_, (section + u"-CameraName").c_str());
      return;
    }
  }
}

// ---- options and places ----

void CTAVQELSetting::GetInstallPath(char16_t* out) {
  if (!out) return;
  out[0] = 0;
  CRegistryKey k;
  // Callers append names straight to this path, as in "Language/", so the stored value has to end
  // with a slash. If the key does not open, the path stays empty.
  if (k.Open(HKEY_LOCAL_MACHINE, kAppPathKey, nullptr, nullptr)) k.GetString(u"Path", out, kPathSize);
}

void CTAVQELSetting::GetInstallPathA(char* out) {
  if (!out) return;
  char16_t wide[kPathSize];
  GetInstallPath(wide);
  // Limited to kPathSize - 1 bytes so that the text and its terminator fit the caller's buffer,
  // which must hold kPathSize bytes.
  std::string narrow = EncodeCodePage(Field(wide), kCodePageAnsi, kPathSize - 1);
  std::memcpy(out, narrow.c_str(), narrow.size() + 1);
}

void CTAVQELSetting::GetDefaultRecordPath(char16_t* out) {
  if (out) AssignPath(AppDataFolder() + "/Record", out);
}

void CTAVQELSetting::GetRecordPath(char16_t* out) {
  if (!out) return;
  const std::u16string stored = GetStoredRecordPath();
  // Anything shorter than three characters counts as not set and gives the default folder. A
  // stored path that is too long gives an empty result, not the default.
  if (stored.size() >= 3) {
    AssignPath(ToUtf8(stored), out);
    return;
  }
  GetDefaultRecordPath(out);
}

std::u16string CTAVQELSetting::GetStoredRecordPath() {
  // Room for any path the file system takes, so a long one is seen whole.
  std::vector<char16_t> stored(8192, 0);
  if (!root_.GetString(u"RecordPath", stored.data(), static_cast<int>(stored.size()))) return {};
  return stored.data();
}

bool CTAVQELSetting::RecordPathFits(std::u16string_view recordPath, std::u16string_view address) {
  // The .rvw name is the longer of the pair ("<StartTime>.ini" has at most 14).
  const size_t name = std::max<size_t>(RecordingFileName(0).size(), 14);
  // Counts the record path, the address and the file name with a slash between them: 8 + 1 + 8 + 1
  // + 20 = 38 characters for a name of 20. The limit leaves room for the terminator, in line with
  // the check in WriteRecordInfoAt.
  return recordPath.size() + 1 + address.size() + 1 + name <= static_cast<size_t>(kPathSize - 1);
}

void CTAVQELSetting::SetRecordPath(const char16_t* path) { root_.SetString(u"RecordPath", path); }

std::u16string CTAVQELSetting::GetRecordMounts() {
  std::vector<char16_t> stored(16384, 0);
  if (!root_.GetString(u"RecordMounts", stored.data(), static_cast<int>(stored.size()))) return {};
  return stored.data();
}

void CTAVQELSetting::SetRecordMounts(const std::u16string& mounts) { root_.SetString(u"RecordMounts", mounts.c_str()); }

void CTAVQELSetting::GetEMapDefault(char16_t* out) {
  if (out) root_.GetString(u"EMapDefault", out, kPathSize);
}

void CTAVQELSetting::SetEMapDefault(const char16_t* name) { root_.SetString(u"EMapDefault", name); }

bool CTAVQELSetting::GetAutoUpgrade() { return DwordOf(kOption, u"AutoUpgrade", 0) == 1; }

void CTAVQELSetting::SetAutoUpgrade(bool on) { SetDwordOf(kOption, u"AutoUpgrade", on ? 1 : 0); }

uint32_t CTAVQELSetting::GetRecCycleSize() {
  return static_cast<uint32_t>(DwordOf(kOption, u"RecCycleEnSize", 10));
}

void CTAVQELSetting::SetRecCycleSize(uint32_t gigabytes) {
  // Sizes of 0 to 2 are raised to 3 here, when they are stored; GetRecCycleSize returns what it
  // finds, or 10 if nothing was stored.
  SetDwordOf(kOption, u"RecCycleEnSize", std::max<uint32_t>(gigabytes, 3));
}

bool CTAVQELSetting::GetRunAtBoot() {
  CRegistryKey run;
  // The access flag must be set before the key is opened. SetRunAtBoot uses the same flag, so both
  // work on the same view of the registry.
  run.SetExtraAccess(KEY_WOW64_32KEY);
  if (!run.Open(HKEY_LOCAL_MACHINE, kRunKey, nullptr, nullptr)) return false;
  char16_t text[kPathSize] = {};
  if (!run.GetString(u"oRVA", text, kPathSize)) return false;
  return U16Len(text) >= 4;
}

void CTAVQELSetting::SetRunAtBoot(bool on) {
  CRegistryKey run;
  run.SetExtraAccess(KEY_WOW64_32KEY);
  if (!run.Open(HKEY_LOCAL_MACHINE, kRunKey, nullptr, nullptr)) return;
  std::string entryPath = AutostartEntryPath(kRunValue);
  // Autostart is held in two places, the run value and the desktop entry, and switching it off
  // removes both.
  if (!on) {
    run.SetStringA(kRunValue, nullptr);
    ::unlink(entryPath.c_str());
    return;
  }
  char install[kPathSize];
  GetInstallPathA(install);
  std::string program = std::string(install) + kOrvaProgramFile;
  // The run value is a command line, so the quotes keep a path with blanks in one piece; the
  // desktop entry below takes the program as a list element and gets it unquoted.
  std::string quoted = "\"" + program + "\"";
  run.SetStringA(kRunValue, quoted.c_str());
  DesktopEntry entry;
  entry.name = "oRVA";
  entry.exec = {program};
  entry.autostart = true;
  if (int err = WriteDesktopEntry(entryPath, entry)) {
    ORVA_TRACE("settings: autostart entry %s not written (%d)", entryPath.c_str(), err);
  }
}

uint32_t CTAVQELSetting::GetSettingsVersion() { return root_.GetDword(u"Version", 0); }

void CTAVQELSetting::SetSettingsVersion() { root_.SetDword(u"Version", kCurrentVersion); }

void CTAVQELSetting::MigrateIniFiles() {
  std::string folder = SettingsFolder();
  if (!MakeFolders(folder, 0700)) {
    ORVA_TRACE("settings: cannot create %s", folder.c_str());
    return;
  }
  std::string install = InstallFolder();
  for (const char* name : {"DVRSetting.ini", "QELRecord.ini", "Group.ini"}) {
    std::string from = install + name;
    std::string to = folder + "/" + name;
    // Files are moved one by one, and a file that is not in the install folder is simply passed
    // over, as on later starts once the move is done.
    if (::access(from.c_str(), F_OK) != 0) continue;
    // Never over an existing file.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
      // The move fails if the target exists or lies on another file system. The old file then
      // stays where it is, and the next start tries again.
      ORVA_TRACE("settings: %s not moved", from.c_str());
    }
  }
}

void CTAVQELSetting::ValidateDvrFile() {
  // Only the first section name matters, so a short buffer will do even for a long list.
  char16_t names[64] = {};
  // A missing file is left alone. One that exists without any section goes on, fails the
  // comparison below and is removed.
  if (ReadIniSectionNames(dvrFile_, names, 64) == 0 && !PathFileExists(dvrFile_)) return;
  if (std::u16string_view(names) != u"Version 1") {
    ::unlink(ToUtf8(Field(dvrFile_)).c_str());
  }
}

// ---- languages ----

std::u16string CTAVQELSetting::LanguageFile(int language) {
  char16_t install[kPathSize];
  GetInstallPath(install);
  std::u16string folder = Field(install) + u"Language/";
  std::u16string base = ReadText((folder + u"Lang.ini").c_str(), u"LANGUAGE", Num(language).c_str());
  // The name from Lang.ini must be a single path component, so the result stays inside the
  // Language folder. An empty result means there is no such language.
  if (base.empty() || base.find(u'/') != base.npos || base == u"." || base == u"..") return {};
  return folder + base + u".ini";
}

// A negative language means the current one. An empty result has two meanings, no refusal or no
// file at all, and the caller tells them apart by looking at *file.
std::string CTAVQELSetting::LanguageFileRefusal(int language, std::u16string* file) {
  *file = LanguageFile(language < 0 ? language_.load() : language);
  return file->empty() ? std::string() : ProfileRefusal(file->c_str());
}

int CTAVQELSetting::GetLanguageCount() {
  char16_t install[kPathSize];
  GetInstallPath(install);
  std::u16string list = Field(install) + u"Language/Lang.ini";
  return ReadIniInt(list.c_str(), u"LANGUAGE", u"NUM");
}

std::u16string CTAVQELSetting::TextFile(int language) {
  std::u16string file = LanguageFile(language);
  if (language == 0 || file.empty() || !PathFileExists(file.c_str())) return file;
  // A file that is there but gives no texts (damaged, refused, or holding an
  // empty [STRING] section) is passed over for the first language, English.
  char16_t keys[4] = {};
  // A null key asks for the names of the section's keys. Four characters are enough, since only
  // zero or nonzero matters.
  if (GetPrivateProfileStringW(u"STRING", nullptr, u"", keys, 4, file.c_str()) > 0) return file;
  ORVA_TRACE("settings: language file %s holds no texts; the first language's are used", ToUtf8(file).c_str());
  // The fallback is for the whole file: an id missing from a file that does hold other texts is
  // not looked up in the first language.
  return LanguageFile(0);
}

int CTAVQELSetting::GetLanguageText(int language, int id, char16_t* out) {
  if (!out) return 0;
  std::u16string file = TextFile(language);
  // With no file the function returns 0 and leaves out as it was, so callers should clear the
  // buffer first, as GetLangText does for GetString.
  if (file.empty()) return 0;
  return static_cast<int>(ReadIniString(file.c_str(), u"STRING", Num(id).c_str(), out, kTextSize));
}

int CTAVQELSetting::GetString(int id, char16_t* buffer, int length) {
  if (!buffer || length <= 0) return 0;
  std::u16string file = TextFile(language_);
  if (file.empty()) return 0;
  return static_cast<int>(
      ReadIniString(file.c_str(), u"STRING", Num(id).c_str(), buffer, static_cast<uint32_t>(length)));
}

void CTAVQELSetting::SetLanguage(int index) {
  // Takes effect at once for GetString, which works out the file anew at each call. The index is
  // not checked here and should be below GetLanguageCount; the constructor checks the stored one
  // at the next start.
  language_ = index;
  SetDwordOf(kAccount, u"LanguageSel", static_cast<uint32_t>(index));
}

}  // namespace orva
