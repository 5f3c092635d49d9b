/*
 * Feeds device-info replies into CDvrDeviceInfo and reads the stored fields back. The first tests
 * hand-build payloads to pin down lengths, byte order, defaults and which earlier values survive a
 * reply. The last one takes whole packets from the simulated DVR, parses them and applies them, so
 * both sides have to agree on the layout.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/protocol/device_info.h"
#include "core/protocol/packet.h"
#include "tests/standins/dvrsim/answers.h"

using namespace orva;

namespace {

const uint8_t* U(const char* s) { return reinterpret_cast<const uint8_t*>(s); }

void Apply(CDvrDeviceInfo& info, int item, int32_t param, std::vector<uint8_t> payload) {
  info.ApplyReply(item, param, payload.data(), payload.size());
}

}  // namespace

TEST(DeviceInfo, FirmwareVersionParsing) {
  // The start values show which parts the parser leaves alone: "3.10" sets two numbers and keeps
  // the other two, and a text that fails at once changes nothing.
  struct Row {
    const char* text;
    std::array<int32_t, 4> start, want;
  } rows[] = {
      {"1.2.3.4", {9, 9, 9, 9}, {1, 2, 3, 4}},
      {"3.10", {9, 9, 9, 9}, {3, 10, 9, 9}},
      {"2.01.05.52", {0, 0, 0, 0}, {2, 1, 5, 52}},
      {"1.123.4.5", {0, 0, 0, 7}, {1, 12, 0, 7}},       // %02d takes two digits, then '3' stops it
      {" 7. 8.9.-1", {0, 0, 0, 0}, {7, 8, 9, -1}},      // blanks before numbers, signs
      {"V1.2.3.4", {5, 5, 5, 5}, {5, 5, 5, 5}},
      {"99999999999.1.1.1", {0, 0, 0, 0}, {2147483647, 1, 1, 1}},
      {"", {1, 1, 1, 1}, {1, 1, 1, 1}},
  };
  for (const Row& r : rows) {
    std::array<int32_t, 4> v = r.start;
    ParseFirmwareVersion(r.text, v);
    EXPECT_EQ(v, r.want) << r.text;
  }
  CDvrDeviceInfo info;
  info.SetFirmwareVersion(U("1.2.3.4"), 7);
  // The protocol level is the fourth number of the version.
  EXPECT_EQ(info.GetProtocolLevel(), 4);
  info.SetFirmwareVersion(U("3.10"), 4);
  // Only two numbers are given, so 3 and 4 remain from the version set before.
  EXPECT_EQ(info.GetVersion(), (std::array<int32_t, 4>{3, 10, 3, 4}));
  EXPECT_EQ(info.GetText(devinfo::kFirmware), std::string("3.10"));
  // The text is cut at the length given, not read to a terminator.
  info.SetFirmwareVersion(U("5.06.07.80garbage"), 10);
  EXPECT_EQ(info.GetProtocolLevel(), 80);
  EXPECT_EQ(info.GetText(devinfo::kFirmware), std::string("5.06.07.80"));
}

TEST(DeviceInfo, ItemsFillTheirFields) {
  CDvrDeviceInfo info;
  auto s0 = info.GetSnapshot();
  EXPECT_EQ(s0.frameRate, 30);
  EXPECT_FALSE(info.GetText(devinfo::kModel).has_value());

  // The parameter is split up: the low byte 0x78 is the model code, the next byte is 0x56 and the
  // upper half is 0x1234.
  Apply(info, 0, 0x12345678, {'M', 'o', 'd'});
  Apply(info, 0, 0x12345678, {'X'});  // replaces the first copy
  Apply(info, 2, 0, {});               // empty: nothing kept
  Apply(info, 3, 0, {'s', 0, 'n'});    // exactly these bytes
  Apply(info, 4, -5, {});
  Apply(info, 18, 0, {});
  Apply(info, 19, 77, {});
  Apply(info, 254, 0x108, {});
  Apply(info, 255, 9, {});
  // Little-endian: four bytes give 1, then 0xFFFE read as a signed 16-bit number gives -2.
  Apply(info, 15, 0, {1, 0, 0, 0, 0xFE, 0xFF});
  Apply(info, 15, 0, {9, 9, 9, 9, 9});  // wrong length: unchanged
  // Items that are not handled are reported by returning false.
  EXPECT_FALSE(info.ApplyReply(16, 0, nullptr, 0));
  EXPECT_FALSE(info.ApplyReply(250, 0, nullptr, 0));

  auto s = info.GetSnapshot();
  EXPECT_EQ(info.GetText(0), std::string("X"));
  EXPECT_FALSE(info.GetText(2).has_value());
  // The explicit length keeps the zero byte, which a plain C string would end at.
  EXPECT_EQ(info.GetText(3), std::string("s\0n", 3));
  EXPECT_EQ(s.modelCode, 0x78);
  EXPECT_EQ(s.item0Byte1, 0x56);
  EXPECT_EQ(s.item0High, 0x1234);
  EXPECT_EQ(s.item4Value, -5);
  // The flag is set although the parameter of the reply was 0.
  EXPECT_EQ(s.item18Flag, 1);
  EXPECT_EQ(s.item19Value, 77);
  EXPECT_EQ(info.GetChannelCount(), 0x108);
  EXPECT_EQ(info.GetMaxChannels(), 9);
  EXPECT_EQ(s.item15Value, 1);
  EXPECT_EQ(s.item15Short, -2);
}

TEST(DeviceInfo, VideoStandardAndFrameRates) {
  // The standard is the 16-bit number at offset 8, so the 5 in byte 10 has no effect. A value of 1
  // gives 25 frames and 0 gives 30; a payload of 11 bytes is too short and leaves the default of
  // 30.
  struct Row { const char* what; std::vector<uint8_t> payload; int32_t rate; } rows[] = {
      {"standard 1", {1, 2, 3, 4, 5, 6, 7, 8, 1, 0, 0, 0}, 25},
      {"standard 1 in low half", {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 5, 0}, 25},
      {"standard 0", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 30},
      {"11 bytes", {0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, 30},
  };
  for (const Row& r : rows) {
    CDvrDeviceInfo info;
    Apply(info, 13, 0, r.payload);
    EXPECT_EQ(info.GetFrameRate(), r.rate) << r.what;
  }
  CDvrDeviceInfo info;
  Apply(info, 13, 0, {1, 2, 3, 4, 5, 6, 7, 8, 1, 0, 0, 0});
  EXPECT_EQ(info.GetSnapshot().videoStandardRecord, (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));

  // With parameter 0 the payload holds rates per channel. Channels beyond the four bytes get 30,
  // and the common rate becomes 0.
  Apply(info, 249, 0, {10, 11, 12, 13});
  EXPECT_EQ(info.GetChannelFrameRates(),
            (std::array<uint8_t, 10>{10, 11, 12, 13, 30, 30, 30, 30, 30, 30}));
  EXPECT_EQ(info.GetFrameRate(), 0);
  Apply(info, 249, 15, {1, 2, 3});  // non-zero parameter: payload ignored
  // The channel rates do not keep their earlier values but return to 30.
  EXPECT_EQ(info.GetChannelFrameRates(), (std::array<uint8_t, 10>{30, 30, 30, 30, 30, 30, 30, 30, 30, 30}));
  EXPECT_EQ(info.GetFrameRate(), 15);
  Apply(info, 249, 0, std::vector<uint8_t>(40, 7));  // at most ten bytes taken
  EXPECT_EQ(info.GetChannelFrameRates()[9], 7);
}

TEST(DeviceInfo, ChannelNamesAndItem17AreBounded) {
  CDvrDeviceInfo info;
  std::vector<uint8_t> names(600, 'n');
  Apply(info, 253, 0, names);
  size_t len = 0;
  auto block = info.GetChannelNames(&len);
  // The name block holds 512 bytes, so the last 88 of the 600 are dropped.
  EXPECT_EQ(len, 512u);
  EXPECT_EQ(block[511], 'n');
  std::string full;  // 16 UTF-16 characters U+6E6E and no terminator
  for (int i = 0; i < 16; ++i) full += "\xE6\xB9\xAE";
  // Each name takes 32 bytes, so name 15 fills bytes 480 to 511, the very end of the block. It has
  // no terminator, and reading must stop after 16 characters.
  EXPECT_EQ(info.GetChannelName(15), full);
  // 512 / 32 gives 16 names, so index 16 is out of range and yields an empty text.
  EXPECT_EQ(info.GetChannelName(16), "");
  Apply(info, 253, 0, {'A', 'B'});  // zero-filled before each copy
  block = info.GetChannelNames(&len);
  EXPECT_EQ(len, 2u);
  EXPECT_EQ(block[2], 0);
  EXPECT_EQ(block[100], 0);

  // The parameter names the length; a payload shorter than that is all there is.
  Apply(info, 17, 1000, {1, 2, 3});
  EXPECT_EQ(info.GetItem17(), (std::vector<uint8_t>{1, 2, 3}));
  Apply(info, 17, 2, {1, 2, 3});
  EXPECT_EQ(info.GetItem17(), (std::vector<uint8_t>{1, 2}));
  // A negative length counts as nothing and also clears what was stored before.
  Apply(info, 17, -1, {1, 2, 3});
  EXPECT_TRUE(info.GetItem17().empty());
}

TEST(DeviceInfo, RoundTripThroughSimulator) {
  dvrsim::SimDvrSettings sim(9, "pw");
  sim.firmware = "1.02.03.47";
  sim.videoStandard = 1;
  sim.item17 = {5, 6, 7};
  CDvrDeviceInfo info;
  // Item 249 comes last and sets the common frame rate as well, so the 25 checked below has to
  // hold after both it and item 13.
  const int items[] = {13, 0, 1, 2, 3, 4, 15, 253, 254, 255, 17, 18, 19, 249};
  for (int item : items) {
    // The simulator answers with a list of packets, and each one is parsed and applied on its own.
    for (const auto& pkt : dvrsim::DevInfoReply(sim, item)) {
      CommandHeader h;
      const uint8_t* p;
      uint32_t n;
      ASSERT_TRUE(ParseCommand(pkt.data(), pkt.size(), &h, &p, &n));
      ASSERT_EQ(h.code, cmd::TA_CMDPKG_QUERYDEVINFOACK);
      ASSERT_EQ(h.sub, item);
      ASSERT_EQ(h.result, 1) << item;
      EXPECT_TRUE(info.ApplyReply(h.sub, h.param, p, n)) << item;
    }
  }
  EXPECT_EQ(info.GetProtocolLevel(), 47);
  EXPECT_EQ(sim.ProtocolLevel(), 47);
  EXPECT_EQ(info.GetMaxChannels(), 9);
  EXPECT_EQ(info.GetChannelCount(), 9);
  EXPECT_EQ(info.GetFrameRate(), 25);
  EXPECT_EQ(info.GetModelCode(), sim.modelCode);
  EXPECT_EQ(info.GetText(0), sim.modelName);
  EXPECT_EQ(info.GetText(2), sim.macAddress);
  EXPECT_EQ(info.GetItem17(), sim.item17);
  size_t len = 0;
  info.GetChannelNames(&len);
  // Nine channels at 32 bytes each, so the length follows the channel count and not the block
  // size.
  EXPECT_EQ(len, 9u * 32);
  EXPECT_EQ(info.GetChannelName(0), "CH01");
  EXPECT_EQ(info.GetChannelName(8), "CH09");

  // Items the simulated DVR does not know are refused.
  auto refused = dvrsim::DevInfoReply(sim, 77);
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0][11], 0);
}
