// The rules of the live wall that do not depend on a window: the DVR user index,
// the tool-row rights, the video channel request and what an ended connection does.
#pragma once

#include <cstdint>
#include <string_view>

namespace orva {

constexpr int kDvrUserTableEntries = 32;
constexpr int kDvrUserNameBytes = 9;
constexpr uint8_t kDvrUserAdmin = 0;
constexpr uint8_t kDvrUserUnknown = 255;

// 0 for "admin" in any letter case; i + 1 for the first entry i of the DVR's
// user table (32 names of 9 bytes) equal without regard to case; 255 otherwise.
uint8_t ResolveDvrUserIndex(std::string_view user, const uint8_t* table, size_t tableSize);

// The account right that governs tool button i of the row (1200, 1201, 1202,
// 1203, 1204, 1206, 1207, 1208, 1209, 1205): buttons 0 to 6 their own bit; the
// windows that play recordings the right to play those: the player (7) the
// local recordings' (bit 3), the smart search (8) playback by time's (bit 5).
// -1: not governed (the e-map editor, which plays nothing).
int ToolButtonRight(int index);
bool ToolButtonAllowed(uint32_t rights, int index);

// The parameter of TA_CMDPKG_SETVIDEOCHANNELS: the wanted channels cut to the
// rights; moved to the high 16 bits (sub-stream) when the DVR entry does not ask
// for HQ or when many tiles are shown.
uint32_t VideoChannelsParameter(uint32_t wanted, uint32_t rights, bool hq, bool many);
// "many": the grid holds more than 16 channels and the layout shows more than 16 tiles.
bool ManyTilesShown(int gridChannels, int tilesPerPage);

// What DVR_EVT_CONNECTION does to a slot: its reconnect entry and the language
// text shown across its tiles.
constexpr int kReconnectNone = -1;
constexpr int kReconnectStopped = -2;
struct ConnectionEnd {
  int entry;  // kReconnectStopped, or the slot (reconnect)
  int text;
};
ConnectionEnd EndOfConnection(int reason, int slot);

}  // namespace orva
