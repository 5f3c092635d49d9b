// The settings the main window reads, through the one settings store.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "config/tavqel_setting.h"

namespace orva::shell {

CTAVQELSetting* Store();

int DvrCount();
bool ReadDvr(int position, DvrEntry* out);
bool ReadDvrByNumber(int number, DvrEntry* out);
// The DVR number of a list position (its section "DVR%d"), or -1.
int DvrNumberAt(int position);
// The list position of a DVR number ([MAP] key whose value names its section), or -1.
int PositionOfDvrNumber(int number);
QString CameraName(int position, int camera);
int GroupCount();
QString GroupName(int group);
std::string GroupDvrs(int group);
uint32_t GroupMember(int dvrNumber, int group);
int AutoConnect();
bool AutoUpgrade();
QString EMapDefault();
QString LangText(int number);
// What Qt's own widgets show in the selected language: month and weekday names
// (the default locale) and the empty list's notice. At start and after the
// language was switched.
void ApplyInterfaceLanguage();
// The P2P tunnel account and the key-query service, from the sub-key "P2P"
// ("Account", "Password", "KeyQueryHost", "KeyQueryPort"); absent values keep
// the tunnel's defaults, no host leaves the key query unconfigured.
void ApplyP2PSettings();

// UTF-16 text of a fixed field, to its first zero.
std::u16string Field(const char16_t* field, size_t capacity);
// The runtime's wide-to-8-bit conversion (the configured 8-bit set), cut to max bytes.
std::string To8Bit(const std::u16string& text, size_t max);

}  // namespace orva::shell
