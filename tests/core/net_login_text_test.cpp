/*
 * Checks the exact bytes that open a link and ask the first question: the login request for the
 * command link, its data-link form with a pair code, and one binary command packet. The builders
 * are called directly, with no socket.
 */
#include <gtest/gtest.h>

#include "core/protocol/login_text.h"
#include "core/protocol/packet.h"

using namespace orva;

TEST(LoginText, CommandAndDataLinkTexts) {
  EXPECT_EQ(BuildLoginText("admin", "740318"),
            "GET /uselink?tavdvr& HTTP/1.1\r\nAuthorization: Basic YWRtaW46NzQwMzE4\r\n\r\n");
  EXPECT_EQ(BuildLoginText("admin", ""),  // an empty password encodes "admin:"
            "GET /uselink?tavdvr& HTTP/1.1\r\nAuthorization: Basic YWRtaW46\r\n\r\n");
  EXPECT_EQ(BuildDataLinkText(-42, "admin", "740318"),
            "GET /uselink?tavdvr&paircode=-42 HTTP/1.1\r\nAuthorization: Basic YWRtaW46NzQwMzE4\r\n\r\n");
  EXPECT_EQ(BuildDataLinkText(123456, "admin", ""),
            "GET /uselink?tavdvr&paircode=123456 HTTP/1.1\r\nAuthorization: Basic YWRtaW46\r\n\r\n");
  // Names and passwords are cut to the DVR's field sizes (8 and 15 characters).
  EXPECT_EQ(LoginCredentials("administrator", "0123456789abcdefXYZ"),
            LoginCredentials("administ", "0123456789abcde"));
}

TEST(LoginText, FirstQueryOfTheInformationSequence) {
  auto b = BuildCommand(cmd::TA_CMDPKG_QUERYDEVINFO, 13, 0, 0);
  // The packet is 16 bytes long and says so in the field at offset 4 (0x10); the argument 13 shows
  // up as 0x0D at offset 10.
  const std::vector<uint8_t> want = {0x51, 0x43, 0x4D, 0xFF, 0x10, 0, 0, 0, 1, 1, 0x0D, 0, 0, 0, 0, 0};
  EXPECT_EQ(b, want);
}
