// Records and setting kinds that cross the settings store's interface. Text
// fields are UTF-16 and zero-terminated within their width; callers clear a
// record to zero before filling it.
#pragma once

#include <cstdint>

namespace orva {

struct DvrEntry {
  char16_t Name[128];
  char16_t Address[255];  // IPv4 address, host name, or a P2P identifier (no dot)
  uint16_t Port;
  char16_t Username[9];
  char16_t Password[16];
  int32_t Channel;  // 4, 8 or 16
  int32_t HQ;
  int32_t LowBandwidth;
};

struct RecordInfo {
  char16_t Name[128];
  char16_t Address[255];  // also the name of the recording's folder
  int32_t Port;
  int32_t StartTime;  // also the side file's name
  int32_t EndTime;
  uint8_t Channels;
};

struct AccountRecord {
  char16_t Name[260];
  char16_t Password[260];
  char16_t Description[260];
  uint32_t Option;  // rights bits 0 to 6
};

struct SnapshotInfo {
  char16_t File[260];
  char16_t DvrName[128];
  char16_t DvrAddress[255];
  int32_t Channel;  // counted from 0
};

// What GetValue and SetValue read or write. "position" is an index in the DVR
// list, "DVR number" the n of its section "DVR%d", "group index" counts groups
// from 0.
enum SettingKind : int {
  SETTING_DVR_COUNT = 1,            // int
  SETTING_DVR_NUMBER = 2,           // get: b position -> DVR number
  SETTING_DVR = 3,                  // DvrEntry; get: a != 0 makes b a DVR number
  SETTING_DVR_DELETE = 4,           // set: b position
  SETTING_DVR_ADD = 5,              // set: DvrEntry; its Name becomes the section name
  SETTING_RECORD_INFO = 6,          // RecordInfo
  SETTING_GROUP_COUNT = 7,          // int
  SETTING_GROUP_NAME = 8,           // text of 260 units; set at or past the count adds
  SETTING_GROUP_DVRS = 9,           // text of 260 units
  SETTING_GROUP_MEMBER = 10,        // a DVR number, b group; get int, set decimal text
  SETTING_GROUP_DELETE = 11,        // b group index
  SETTING_AUTO_CONNECT = 12,        // int: 0 none, else group index + 1
  SETTING_ACCOUNT = 13,             // AccountRecord, b account index
  SETTING_ACCOUNT_DELETE = 14,      // b account index
  SETTING_LOGIN_ENABLE = 15,        // int
  SETTING_ACCOUNT_CHECK = 16,       // int
  SETTING_ACCOUNT_COUNT = 17,       // int
  SETTING_SENSOR_POPUP = 18,        // set: value in a
  SETTING_SENSOR_POPUP_TIME = 19,   // set: value in a
  SETTING_MOTION_POPUP = 20,        // set: value in a
  SETTING_BUZZER_ALARM = 21,        // set: value in a
  SETTING_CAMERA_NAME = 22,         // a camera 0..15, b position; text of 260 units
  SETTING_CAMERA_NAMES_DELETE = 23, // b position
  SETTING_POPUP_MODE = 24,          // set: value in a
};

// List sizes bounded by the dialogs that edit them.
constexpr int kMaxDvrPositions = 512;
constexpr int kMaxGroups = 64;
constexpr int kMaxAccounts = 32;
constexpr int kCameraNamesPerDvr = 16;

}  // namespace orva
