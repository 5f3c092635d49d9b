#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/util/base64.h"

using namespace orva;

TEST(Base64, EncodeVectors) {
  // RFC 4648 section 10, plus octets above 127 and the login credentials.
  struct Row { std::string in, out; } rows[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xFF", "/w=="}, {"\xFB\xFF", "+/8="},
      {"admin:", "YWRtaW46"}, {"admin:740318", "YWRtaW46NzQwMzE4"}};
  for (const auto& r : rows) EXPECT_EQ(Base64Encode(r.in), r.out) << r.in;

  char out[16];
  size_t n = 99;
  Base64Encode(reinterpret_cast<const uint8_t*>("ab"), 2, out, &n);
  EXPECT_EQ(n, 4u);
  EXPECT_STREQ(out, "YWI=");
}

TEST(Base64, LenientDecode) {
  struct Row { std::string in, out; } rows[] = {
      {"Zm9vYmFy", "foobar"},
      {"Zm9vYmE=", "fooba"},   // one "=": two bytes from the last group
      {"Zm9vYg==", "foob"},    // "==": one byte
      {"Zm9vYg", "foob"},      // short last group: missing characters are padding
      {"Zm9vY", "foo"},        // three missing: nothing from that group
      {"Zg==Zg==", "ff"},      // padding inside the text: groups go on
      {"Zm*v", "f`"},          // "*" stands for 0 and counts as padding
      {"====", ""},            // four padding characters give no bytes
      {"/w==", "\xFF"},
      {"", ""}};
  for (const auto& r : rows) {
    auto got = Base64Decode(r.in);
    EXPECT_EQ(std::string(got.begin(), got.end()), r.out) << r.in;
  }
  // Raw form: zero-terminated, length reported, never beyond the capacity.
  uint8_t out[Base64DecodedCapacity(8) + 1];
  std::memset(out, 0xAA, sizeof out);
  size_t n = 0;
  Base64Decode("YWRtaW46", 8, out, &n);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "admin:");
}

TEST(Base64, RoundTripAllOctets) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (size_t len = 0; len <= all.size(); len += 37) {
    auto text = Base64Encode(all.data(), len);
    EXPECT_EQ(text.size(), Base64EncodedLength(len));
    auto back = Base64Decode(text);
    EXPECT_EQ(std::string(back.begin(), back.end()), all.substr(0, len)) << len;
  }
}
