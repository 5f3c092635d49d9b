// What a device session reports to its owner: event kinds and callback types.
#pragma once

#include <cstdint>

#include "core/net/net_client.h"

namespace orva {

// Kinds of DvrEventCallback. Kinds 0..41 are settings sections and batches
// (kind = section id); the rest are named here.
enum DvrEventKind : int {
  DVR_EVT_SYSENVSECTION_LAST = 41,
  DVR_EVT_RELAYSTATE = 43,
  DVR_EVT_SYSENVLOADED = 44,
  DVR_EVT_DEVINFO10 = 45,
  DVR_EVT_DEVINFO11 = 46,
  DVR_EVT_DEVINFO12 = 47,
  DVR_EVT_BACKUPSIZE = 48,
  DVR_EVT_RECORDSTATE1 = 49,
  DVR_EVT_RECORDSTATE0 = 50,
  DVR_EVT_CONNECTION = 51,
  DVR_EVT_DEVNOTICE = 52,
  DVR_EVT_DEVINFO16 = 53,
  DVR_EVT_DEVINFO250 = 54,
  DVR_EVT_DEVINFO251 = 55,
  DVR_EVT_TALKACK = 56,
  DVR_EVT_SENSORALARM = 57,
  DVR_EVT_STREAMMODEACK = 58,
  DVR_EVT_MOTIONALARM = 59,
  DVR_EVT_ALARM3 = 60,
  DVR_EVT_STREAMDRAINED = 61,
  DVR_EVT_DEVINFO248 = 62,
  DVR_EVT_DEVSTATUS = 63,
  // The live stream brought the first data that no camera sends since the
  // connection began (left out; the session counts it): value = its kind.
  DVR_EVT_STREAMDAMAGE = 64,
};

// DVR_EVT_SYSENVLOADED carries number 1 when the settings were read and
// checked, else 0 with one of these reasons as its value.
enum SysEnvLoadFailure : int32_t {
  SYSENV_LOAD_OK = 0,
  SYSENV_LOAD_BAD_CRC = 1,         // legacy block failed its check
  SYSENV_LOAD_BAD_BATCH_SUM = 2,   // a parameter batch with a wrong byte sum
  SYSENV_LOAD_BLOCK_REFUSED = 3,   // the DVR refused the block or announced a wrong size
  SYSENV_LOAD_BLOCK_INCOMPLETE = 4,  // the block ended short or overran its size
};
// "bad CRC", "bad batch sum", ...
const char* SysEnvLoadFailureText(int32_t reason);

// Values of DVR_EVT_CONNECTION when the DVR sent no notice before closing.
constexpr int kConnectionLost = 11;
constexpr int kConnectionRefused = 12;
// The session itself ended a login that brought no answer in time.
constexpr int kConnectionTimedOut = 13;

// fn(device id, context, kind, data, length, value). Where a kind carries a
// number in data, read it with DvrEventNumber. Data is valid during the call only.
using DvrEventCallback = void (*)(int deviceId, void* context, int kind, const void* data,
                                  int32_t length, int32_t value);

inline const void* DvrEventData(intptr_t number) { return reinterpret_cast<const void*>(number); }
inline intptr_t DvrEventNumber(const void* data) { return reinterpret_cast<intptr_t>(data); }

// Data of DVR_EVT_CONNECTION after a TA_CMDPKG_SESSIONNOTICE.
struct DvrCloseNotice {
  int32_t deviceId = 0;
  int32_t payloadLength = 0;
  const uint8_t* payload = nullptr;
  int32_t reserved0 = 0;
  void* reserved1 = nullptr;
};
static_assert(sizeof(DvrCloseNotice) == 32);

// Kinds of DvrDataCallback.
enum DvrDataKind : int {
  DVR_DATA_RECORDDAYS = 0,   // number = the asked day, length = day mask; failure: 0, 0
  DVR_DATA_DAYEVENTS = 1,    // fetched day event list: buffer, length
  DVR_DATA_EVENTSTATS = 2,   // fetched event statistics: buffer, length
  DVR_DATA_EARLIESTTIME = 3, // length = a DVR time whose year starts the backup date fields
};

// fn(device id, context, kind, buffer, number, length). For fetched files the
// buffer holds the file (null on failure); the callback may move it out and
// keep it, otherwise it is freed after the call.
using DvrDataCallback = void (*)(int deviceId, void* context, int kind, NetBuffer& buffer,
                                 uintptr_t number, uint32_t length);

// Progress state 0: the DVR's own progress (percent, -1 failure); 4: backup.
constexpr int kProgressDvr = 0;
constexpr int kProgressBackup = 4;
using DvrProgressCallback = void (*)(int deviceId, void* context, int state, int32_t value);

// A recording was closed: its first second (the one its name took) and the
// second of its last video or audio record.
using DvrRecordFileClosedCallback = void (*)(int deviceId, void* context, uint32_t firstSecond,
                                             uint32_t lastSecond);
using DvrRecordFileOpenedCallback = void (*)(int deviceId, void* context, uint32_t time);
// The open recording has grown: its first second (the one its name took) and
// its last complete second, about every kRecordProgressSeconds.
using DvrRecordFileProgressCallback = void (*)(int deviceId, void* context, uint32_t firstSecond,
                                               uint32_t lastCompleteSecond);
// A recording could not be written (errno): the file was cut back to its last
// whole record and closed. ENOENT: the recording was removed with its folder
// while being written; the folder was made again and recording goes on in a
// new file. kRecordDiskAway (core/stream/record_disk.h): the record folder no
// longer lies on the record disk; nothing is recorded until the next start.
using DvrRecordWriteErrorCallback = void (*)(int deviceId, void* context, int error);
constexpr uint32_t kRecordProgressSeconds = 30;
using DvrAuxReplyCallback = void (*)(int deviceId, void* context, int sub, int32_t param,
                                     int result);
using DvrSysOpCallback = void (*)(int deviceId, void* context, int kind, int result);
using DvrUploadCallback = void (*)(int deviceId, void* context, int uploadKind, int result);

}  // namespace orva
