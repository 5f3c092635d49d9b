/*
 * Reads the main window's settings through the one store that Store() hands out, and turns its
 * UTF-16 buffers and integer results into Qt and standard strings. The store may be null, and its
 * readers then answer with a neutral value: 0, -1, false or empty text. A DVR is addressed either
 * by list position or by DVR number; DvrNumberAt and PositionOfDvrNumber convert between the two.
 * ApplyInterfaceLanguage and ApplyP2PSettings work the other way and push settings into Qt, the
 * list control and the P2P classes.
 */
#include "app/shell/shell_settings.h"

#include "app/emap/emap_file.h"

#include <cstring>

#include <QLocale>

#include "config/multi_language.h"
#include "controls/x_list_ctrl.h"
#include "core/p2p/p2p_key_query.h"
#include "core/p2p/p2p_tunnel_manager.h"
#include "core/util/registry_key.h"
#include "platform/text_codec.h"

namespace orva::shell {

CTAVQELSetting* Store() { return GetSettingStore(); }

int DvrCount() {
  CTAVQELSetting* s = Store();
  return s ? s->GetValue(SETTING_DVR_COUNT, 0, 0, nullptr) : 0;
}

// The entry is zeroed before the store is looked at, so a false return still leaves it blank. True
// says only that a store exists, not that the position holds a DVR.
bool ReadDvr(int position, DvrEntry* out) {
  std::memset(out, 0, sizeof *out);
  CTAVQELSetting* s = Store();
  if (!s) return false;
  s->GetValue(SETTING_DVR, 0, position, out);
  return true;
}

bool ReadDvrByNumber(int number, DvrEntry* out) {
  std::memset(out, 0, sizeof *out);
  CTAVQELSetting* s = Store();
  if (!s) return false;
  // The second argument picks the key: 1 looks up by DVR number, 0 in ReadDvr by list position.
  s->GetValue(SETTING_DVR, 1, number, out);
  return true;
}

int DvrNumberAt(int position) {
  CTAVQELSetting* s = Store();
  // A position without a section is turned away first, so -1 marks an empty place.
  if (!s || s->DvrSectionOfPosition(position).empty()) return -1;
  int number = -1;
  s->GetValue(SETTING_DVR_NUMBER, 0, position, &number);
  return number;
}

int PositionOfDvrNumber(int number) {
  CTAVQELSetting* s = Store();
  if (!s) return -1;
  const int count = s->GetValue(SETTING_DVR_COUNT, 0, 0, nullptr);
  // Bounded by the stored count and by kMaxDvrPositions. Empty positions are skipped, and of two
  // equal numbers the lower position wins.
  for (int p = 0; p < count && p < kMaxDvrPositions; ++p)
    if (!s->DvrSectionOfPosition(p).empty() && s->GetValue(SETTING_DVR_NUMBER, 0, p, nullptr) == number) return p;
  return -1;
}

namespace {
QString TextOf(int kind, int a, int b) {
  CTAVQELSetting* s = Store();
  if (!s) return {};
  char16_t buffer[CTAVQELSetting::kPathSize] = {};
  s->GetValue(kind, a, b, buffer);
  // Forces a terminator, so building the string stops inside the buffer even when the text fills
  // it.
  buffer[CTAVQELSetting::kPathSize - 1] = 0;
  return QString::fromStdU16String(std::u16string(buffer));
}
}  // namespace

QString CameraName(int position, int camera) {
  if (position < 0) return {};
  // The store takes the camera first and the position second, the reverse of this function's
  // parameters.
  return TextOf(SETTING_CAMERA_NAME, camera, position);
}

int GroupCount() {
  CTAVQELSetting* s = Store();
  return s ? s->GetValue(SETTING_GROUP_COUNT, 0, 0, nullptr) : 0;
}

QString GroupName(int group) { return TextOf(SETTING_GROUP_NAME, 0, group); }

std::string GroupDvrs(int group) { return TextOf(SETTING_GROUP_DVRS, 0, group).toStdString(); }

uint32_t GroupMember(int dvrNumber, int group) {
  CTAVQELSetting* s = Store();
  return s ? static_cast<uint32_t>(s->GetValue(SETTING_GROUP_MEMBER, dvrNumber, group, nullptr)) : 0;
}

int AutoConnect() {
  CTAVQELSetting* s = Store();
  return s ? s->GetValue(SETTING_AUTO_CONNECT, 0, 0, nullptr) : 0;
}

bool AutoUpgrade() {
  CTAVQELSetting* s = Store();
  return s && s->GetAutoUpgrade();
}

QString EMapDefault() {
  CTAVQELSetting* s = Store();
  if (!s) return {};
  char16_t buffer[CTAVQELSetting::kPathSize] = {};
  s->GetEMapDefault(buffer);
  buffer[CTAVQELSetting::kPathSize - 1] = 0;
  // A name that cannot be a map's file name counts as no default.
  const std::u16string name(buffer);
  return IsValidMapName(name) ? QString::fromStdU16String(name) : QString();
}

QString LangText(int number) {
  const char16_t* text = GetLangText(number);
  return text ? QString::fromStdU16String(std::u16string(text)) : QString();
}

void ApplyInterfaceLanguage() {
  CXListCtrl::SetEmptyNotice(LangText(9537));
  // English keeps the locale ORVA started with when that is English (its
  // first day of the week included), so a switch there and back changes nothing.
  static const QLocale started = QLocale();
  // The start locale is captured on the first call only, so that call must come before anything
  // else changes the default. Started under en_GB, English gives en_GB again; started under de_DE,
  // it gives en_US.
  const bool englishStart = started.language() == QLocale::English || started.language() == QLocale::C;
  const CTAVQELSetting* store = Store();
  if (store && store->language() == 1)
    QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::TraditionalChineseScript, QLocale::Taiwan));
  else
    QLocale::setDefault(englishStart ? started : QLocale(QLocale::English, QLocale::UnitedStates));
}

void ApplyP2PSettings() {
  CRegistryKey key;
  if (!key.Open(HKEY_CURRENT_USER, u"software", u"oRVA", u"P2P")) return;
  char16_t account[128] = {}, password[128] = {}, host[256] = {};
  key.GetString(u"Account", account, 128);
  key.GetString(u"Password", password, 128);
  key.GetString(u"KeyQueryHost", host, 256);
  P2PTunnelManager* tunnels = P2PTunnelManager::GetInstance();
  // One of the two is enough to set the account; with both empty the tunnel manager is left
  // untouched.
  if (account[0] || password[0]) {
    const std::string a = ToUtf8(Field(account, 128)), p = ToUtf8(Field(password, 128));
    tunnels->SetAuthentication(a, p);
  }
  P2PKeyQueryService service;
  service.host = ToUtf8(Field(host, 256));
  service.port = static_cast<uint16_t>(key.GetDword(u"KeyQueryPort", 80));
  SetP2PKeyQueryService(service);
}

// Never reads past capacity, so a field filled to its end needs no zero: with capacity 4, "abcd"
// gives all four characters.
std::u16string Field(const char16_t* field, size_t capacity) {
  size_t n = 0;
  while (n < capacity && field[n]) ++n;
  return std::u16string(field, n);
}

std::string To8Bit(const std::u16string& text, size_t max) {
  // One byte of max is kept back, so 32 gives a limit of 31; a max of 0 stays 0 instead of
  // wrapping to a huge size.
  return EncodeCodePage(text, kCodePageAnsi, max > 0 ? max - 1 : 0);
}

}  // namespace orva::shell
