/*
 * Passes the dialogs' reads and writes on to the published settings store. The store is looked up
 * at each call; while there is none, reads give 0 or empty text and writes do nothing, so callers
 * need no check of their own. Texts cross in zeroed 260-unit buffers. The functions that touch the
 * group file or the password values directly hold the store's lock while they do so.
 */
#include "config/dialogs/store_access.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "core/util/ini_file.h"

namespace orva {

CTAVQELSetting* Store() { return GetSettingStore(); }

int StoreGetInt(int kind, int a, int b) {
  CTAVQELSetting* s = Store();
  return s ? s->GetValue(kind, a, b, nullptr) : 0;
}

void StoreSetInt(int kind, int value) {
  CTAVQELSetting* s = Store();
  if (!s) return;
  // These kinds take their number in a, the others as the last argument: 2 for SETTING_POPUP_MODE
  // goes out as a = 2, but for SETTING_AUTO_CONNECT as the final value.
  switch (kind) {
    case SETTING_SENSOR_POPUP:
    case SETTING_SENSOR_POPUP_TIME:
    case SETTING_MOTION_POPUP:
    case SETTING_BUZZER_ALARM:
    case SETTING_POPUP_MODE:
      s->SetValue(kind, value, 0, nullptr);
      break;
    default:
      s->SetValue(kind, 0, 0, value);
  }
}

QString StoreGetText(int kind, int a, int b) {
  CTAVQELSetting* s = Store();
  if (!s) return {};
  char16_t buf[260] = {};
  s->GetValue(kind, a, b, buf);
  return FieldText(buf, 260);
}

void StoreSetText(int kind, int a, int b, const QString& text) {
  CTAVQELSetting* s = Store();
  if (!s) return;
  char16_t buf[260] = {};
  PutField(buf, 260, text);
  // The cast picks the pointer form of SetValue over the one that takes a number.
  s->SetValue(kind, a, b, static_cast<const void*>(buf));
}

void StoreGet(int kind, int a, int b, void* record) {
  // Without a store the record stays untouched, so callers clear it beforehand.
  if (CTAVQELSetting* s = Store()) s->GetValue(kind, a, b, record);
}

void StoreSet(int kind, int a, int b, void* record) {
  if (CTAVQELSetting* s = Store()) s->SetValue(kind, a, b, static_cast<const void*>(record));
}

void StoreDo(int kind, int a, int b) {
  if (CTAVQELSetting* s = Store()) s->SetValue(kind, a, b, static_cast<const void*>(nullptr));
}

std::u16string DvrListPath() {
  CTAVQELSetting* s = Store();
  return s ? std::u16string(s->DvrFilePath()) : std::u16string();
}

QString InstallFolder() {
  CTAVQELSetting* s = Store();
  if (!s) return {};
  char16_t buf[260] = {};
  s->GetInstallPath(buf);
  return FieldText(buf, 260);
}

void DeleteGroupMember(int group, int number) {
  CTAVQELSetting* s = Store();
  if (!s) return;
  const std::u16string section = s->GroupSectionOfIndex(group);
  // A group without a section has no key to remove.
  if (section.empty()) return;
  char key[16];
  // Keys have at least two digits: 7 becomes "07", 123 stays "123".
  std::snprintf(key, sizeof key, "%02d", number);
  const std::u16string key16(key, key + std::char_traits<char>::length(key));
  AutoLock g(s->Lock());
  // The null value deletes the key instead of writing an empty one.
  WriteIniString(s->GroupFilePath(), section.c_str(), key16.c_str(), nullptr);
}

namespace {
std::string PasswordValueName(int number) {
  char name[32];
  std::snprintf(name, sizeof name, "DVR%d", number);
  return name;
}
}  // namespace

void DeleteDvrPassword(int number) {
  CTAVQELSetting* s = Store();
  if (!s) return;
  AutoLock g(s->Lock());
  s->RootKey().SetStringA(PasswordValueName(number).c_str(), nullptr);
}

void WriteDvrPassword(int number, const char16_t* password) {
  CTAVQELSetting* s = Store();
  if (!s) return;
  AutoLock g(s->Lock());
  // A null password is stored as an empty one; removing the value is left to DeleteDvrPassword.
  s->WritePasswordValue(nullptr, PasswordValueName(number).c_str(), password ? password : u"");
}

void PutField(char16_t* field, int capacity, const QString& text) {
  int n = std::min<int>(text.size(), capacity - 1);
  // A cut (a field's own length limit too) never keeps half a character.
  if (n > 0 && text.at(n - 1).isHighSurrogate()) --n;
  std::copy(text.utf16(), text.utf16() + n, field);
  // Zeroing the whole rest terminates the text and leaves nothing of a longer earlier one: 12
  // plain characters into a field of 9 keep 8 and one zero.
  std::fill(field + n, field + capacity, u'\0');
}

// Stops at capacity too, so a field filled to its last unit without a zero is not read past its
// end.
QString FieldText(const char16_t* field, int capacity) {
  int n = 0;
  while (n < capacity && field[n]) ++n;
  return QString::fromUtf16(field, n);
}

}  // namespace orva
