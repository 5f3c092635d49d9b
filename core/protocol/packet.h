// DVR packets: magics, kinds, command and media headers, command codes, time values.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "core/util/byte_reader.h"

namespace orva {

enum PacketKind : int {
  PKT_QFH = 0,  // recording file header
  PKT_QCI = 1,  // channel information
  PKT_QVR = 2,  // video
  PKT_QAR = 3,  // audio
  PKT_QCM = 4,  // command
  PKT_QSP = 5,  // seek point
  PKT_QGP = 6,
  PKT_QRT = 7,  // reset marker
  PKT_QJF = 8,  // stream control
  PKT_NONE = 9,
};

constexpr uint32_t kMagicQFH = 0x514648FF;
constexpr uint32_t kMagicQCI = 0x514349FF;
constexpr uint32_t kMagicQVR = 0x515652FF;
constexpr uint32_t kMagicQAR = 0x514152FF;
constexpr uint32_t kMagicQCM = 0x51434DFF;
constexpr uint32_t kMagicQSP = 0x515350FF;
constexpr uint32_t kMagicQGP = 0x514750FF;
constexpr uint32_t kMagicQRT = 0x515254FF;
constexpr uint32_t kMagicQJF = 0x514A46FF;

// Kind 0..8 of the packet starting at p (at least four bytes), 9 for anything else.
int GetPacketKind(const uint8_t* p);
// Writes the big-endian magic of a kind.
void PutMagic(uint8_t* p, int kind);

constexpr size_t kCommandHeaderSize = 16;
constexpr size_t kMediaHeaderSize = 24;
constexpr uint32_t kMaxPacketLength = 0xFFFFFF;

// The smallest total length a packet of each kind may have; shorter ones are dropped.
// QVR/QAR 24, QSP 20, QCM/QJF/QFH 16, QCI 12, QRT 12, QGP 16.
uint32_t MinPacketLength(int kind);

inline uint32_t PacketLength(const uint8_t* p) { return GetLe24(p + 4); }
inline uint8_t PacketExt(const uint8_t* p) { return p[7]; }

// A command packet's header fields.
struct CommandHeader {
  uint16_t code = 0;
  uint8_t sub = 0;
  uint8_t result = 0;
  int32_t param = 0;
  uint8_t ext = 0;
  uint32_t length = 0;  // total length
};

// Parses a command packet of `size` bytes. False when it is no QCM packet or
// its length fields do not fit the buffer. payload/payloadLen point into p.
bool ParseCommand(const uint8_t* p, size_t size, CommandHeader* h,
                  const uint8_t** payload, uint32_t* payloadLen);
// A whole command packet: 16-byte header (ext 0) and payload.
std::vector<uint8_t> BuildCommand(uint16_t code, uint8_t sub, uint8_t result, int32_t param,
                                  const void* payload = nullptr, uint32_t payloadLen = 0);

// Video packet header fields this system reads.
struct VideoHeader {
  uint8_t fps = 0;
  uint8_t channel = 0;
  uint8_t flags = 0;
  bool keyFrame = false;
  int resolution = 0;
  uint32_t frameSize = 0;
  uint32_t seconds = 0;
  uint32_t stamp = 0;
  uint8_t ext = 0;
  int width = 0;
  int height = 0;
  const uint8_t* frame = nullptr;  // H.264 bytes
  uint32_t frameLen = 0;
};
// False when p is not a whole video packet of at most `size` bytes.
bool ParseVideo(const uint8_t* p, size_t size, VideoHeader* h);
// Picture size of a resolution code; codes without a fixed size take the extra
// header's width and height (0 width = 960, 0 height = 480).
void ResolutionSize(int code, int extWidth, int extHeight, int* width, int* height);

// The largest frame data a picture of this size can have: its uncompressed
// size and a margin (sizes taken within 16..4096).
uint64_t MaxPictureBytes(int width, int height);
// The largest sound packet: 16 channels of 1 kB and the largest extra header.
constexpr uint32_t kMaxSoundPacket = 24 + 255 + 16 * 1024;
// Whether the first `count` bytes of a media packet (at least its 24-byte
// header and up to four extra-header bytes) hold together: a video packet's
// length agrees with its frame size and is one a picture of its size can
// have, a sound packet's with its blocks' size. True for other kinds.
// *oversize tells a picture that agrees with its header but is larger than
// its size allows.
bool MediaHeaderHolds(const uint8_t* p, size_t count, bool* oversize = nullptr);

struct AudioHeader {
  uint16_t channelMask = 0;
  uint16_t blockSize = 0;
  uint16_t totalSize = 0;
  uint32_t seconds = 0;
  uint32_t stamp = 0;
  uint8_t ext = 0;
  const uint8_t* blocks = nullptr;
  uint32_t blocksLen = 0;
};
bool ParseAudio(const uint8_t* p, size_t size, AudioHeader* h);

// Seconds and millisecond stamp at offsets 16 and 20 of a media packet (0 when short).
inline uint32_t MediaSeconds(const uint8_t* p, size_t size) { return ByteReader::Le(p, size, 16, 4); }
inline uint32_t MediaStamp(const uint8_t* p, size_t size) { return ByteReader::Le(p, size, 20, 4); }

// Command codes.
namespace cmd {
constexpr uint16_t TA_CMDPKG_QUERYDEVINFO = 0x0101;
constexpr uint16_t TA_CMDPKG_QUERYDEVINFOACK = 0x0202;
constexpr uint16_t TA_CMDPKG_SYSENVSECTION = 0x4242;
constexpr uint16_t TA_CMDPKG_SAVESYSENVSECTION = 0x4343;
constexpr uint16_t TA_CMDPKG_SAVESYSENVSECTIONACK = 0x4444;
constexpr uint16_t TA_CMDPKG_QUERYSYSENVBLOCK = 0x5151;
constexpr uint16_t TA_CMDPKG_QUERYSYSENVBLOCKACK = 0x5252;
constexpr uint16_t TA_CMDPKG_SYSENVBLOCKDATA = 0x5454;
constexpr uint16_t TA_CMDPKG_SAVESYSENVBLOCK = 0x5555;
constexpr uint16_t TA_CMDPKG_SAVESYSENVBLOCKACK = 0x5656;
constexpr uint16_t TA_CMDPKG_SAVESYSENVBLOCKDATA = 0x5757;
constexpr uint16_t TA_CMDPKG_DOWNLOADFILE = 0x5959;
constexpr uint16_t TA_CMDPKG_DOWNLOADFILEACK = 0x5A5A;
constexpr uint16_t TA_CMDPKG_DOWNLOADFILEDATA = 0x5C5C;
constexpr uint16_t TA_CMDPKG_UPLOADFILE = 0x5D5D;
constexpr uint16_t TA_CMDPKG_UPLOADFILEACK = 0x5E5E;
constexpr uint16_t TA_CMDPKG_UPLOADFILEDATA = 0x5F5F;
constexpr uint16_t TA_CMDPKG_QUERYPAIRCODE = 0x6161;
constexpr uint16_t TA_CMDPKG_QUERYPAIRCODEACK = 0x6262;
constexpr uint16_t TA_CMDPKG_PAIRLINK = 0x6565;
constexpr uint16_t TA_CMDPKG_LOGINAUTHINFO = 0x6767;
constexpr uint16_t TA_CMDPKG_LOGINAUTHINFOACK = 0x6868;
constexpr uint16_t TA_CMDPKG_QUERYRECORDDAYS = 0x6969;
constexpr uint16_t TA_CMDPKG_QUERYRECORDDAYSACK = 0x6A6A;
constexpr uint16_t TA_CMDPKG_SETSTREAMMODE = 0x7171;
constexpr uint16_t TA_CMDPKG_SETSTREAMMODEACK = 0x7272;
constexpr uint16_t TA_CMDPKG_TALK = 0x7373;
constexpr uint16_t TA_CMDPKG_TALKACK = 0x7474;
constexpr uint16_t TA_CMDPKG_SETVIDEOCHANNELS = 0x7575;
constexpr uint16_t TA_CMDPKG_SETVIDEOCHANNELSACK = 0x7676;
constexpr uint16_t TA_CMDPKG_SETAUDIOCHANNELS = 0x7777;
constexpr uint16_t TA_CMDPKG_SETAUDIOCHANNELSACK = 0x7878;
constexpr uint16_t TA_CMDPKG_PLAYCTRL = 0x7979;
constexpr uint16_t TA_CMDPKG_DEVJOB = 0x8181;
constexpr uint16_t TA_CMDPKG_DEVJOBACK = 0x8282;
constexpr uint16_t TA_CMDPKG_SYSOP0 = 0x8383;
constexpr uint16_t TA_CMDPKG_SYSOP0ACK = 0x8484;
constexpr uint16_t TA_CMDPKG_SYSOP1 = 0x8585;
constexpr uint16_t TA_CMDPKG_SYSOP1ACK = 0x8686;
constexpr uint16_t TA_CMDPKG_SYSOP2 = 0x8787;
constexpr uint16_t TA_CMDPKG_SYSOP2ACK = 0x8888;
constexpr uint16_t TA_CMDPKG_SYSOP3 = 0x8989;
constexpr uint16_t TA_CMDPKG_SYSOP3ACK = 0x8A8A;
constexpr uint16_t TA_CMDPKG_DEVJOBBYNAME = 0x8B8B;
constexpr uint16_t TA_CMDPKG_DEVJOBBYNAMEACK = 0x8C8C;
constexpr uint16_t TA_CMDPKG_DEVNOTICE = 0x8E8E;
constexpr uint16_t TA_CMDPKG_QUERYBACKUPSIZE = 0x9191;
constexpr uint16_t TA_CMDPKG_QUERYBACKUPSIZEACK = 0x9292;
constexpr uint16_t TA_CMDPKG_BACKUPSTART = 0x9393;
constexpr uint16_t TA_CMDPKG_BACKUPSTOP = 0x9B9B;
constexpr uint16_t TA_CMDPKG_BANDWIDTH = 0xA1A1;
constexpr uint16_t TA_CMDPKG_SESSIONREADY = 0xA2A2;
constexpr uint16_t TA_CMDPKG_SESSIONNOTICE = 0xA4A4;
constexpr uint16_t TA_CMDPKG_ALARMSTATUS = 0xA6A6;
constexpr uint16_t TA_CMDPKG_STREAMRESET = 0xA7A7;
constexpr uint16_t TA_CMDPKG_AUXREQUEST = 0xA9A9;
constexpr uint16_t TA_CMDPKG_AUXREQUESTACK = 0xAAAA;
constexpr uint16_t TA_CMDPKG_RECORDSTATE = 0xACAC;
constexpr uint16_t TA_CMDPKG_PTZCTRL = 0xB1B1;
constexpr uint16_t TA_CMDPKG_B3CMD = 0xB3B3;
constexpr uint16_t TA_CMDPKG_QUERYSYSENV = 0xB7B7;
constexpr uint16_t TA_CMDPKG_QUERYSYSENVACK = 0xB8B8;
constexpr uint16_t TA_CMDPKG_SAVESYSENV = 0xB9B9;
constexpr uint16_t TA_CMDPKG_SAVESYSENVACK = 0xBABA;
constexpr uint16_t TA_CMDPKG_DEVSTATUS = 0xBEBE;
constexpr uint16_t TA_CMDPKG_PUSHMSGMANAGECMD = 0xCDCD;
constexpr uint16_t TA_CMDPKG_PUSHMSGMANAGECMDACK = 0xCECE;
}  // namespace cmd

constexpr int kStreamModeLive = 1;
constexpr int kStreamModePlayback = 2;
constexpr int kStreamModeBackup = 3;

// DVR time values: the DVR's wall-clock seconds since 1970 read as universal time.
// Breaks t down with the local-time conversion of t plus the time-zone offset,
// as the client always does (one hour more while the PC is in daylight saving).
std::tm BreakDownDvrTime(int64_t t);
// Seconds from 1970-01-01 to the given date and time counted as universal time.
int64_t MakeDvrTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// t shown as every program shows a DVR time: BreakDownDvrTime's fields as
// "YYYY/MM/DD hh:mm:ss" (dateSeparator between the date's parts, middle
// between date and time).
std::string FormatDvrTime(int64_t t, char dateSeparator = '/', char middle = ' ');
// The DVR time that BreakDownDvrTime shows as these fields; where two are (the
// repeated autumn hour), the earlier. False for fields it never shows (the
// skipped spring hour, a 31st of April) or a time outside 32 bits.
bool DvrTimeOfShown(int year, int month, int day, int hour, int minute, int second, int64_t* t);

}  // namespace orva
