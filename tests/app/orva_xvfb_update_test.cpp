// The real orva on a private X server checks for an update at start, asks,
// and on Return downloads the signed updater with its progress window, starts
// it and closes.
#include <signal.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/app/support/orva_on_x.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/app/support/upd_server.h"
#include "tests/app/support/x_session.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

// Serves an update record, a shell script as the updater and its signature from a local server,
// then follows one accepted update from question to exit. The profile options must be written
// before orva is spawned, since they point its check at that server and give it the public key.
// Proof that the updater ran is a marker file the script writes.
class OrvaOnXUpdate : public OrvaOnXTest {
 protected:
  void SetUp() override {
    OrvaOnXTest::SetUp();
    // A skip in the base SetUp only returns from that function, so it has to be tested again here.
    if (IsSkipped()) return;
    poll = 100ms;
    ASSERT_TRUE(server.Start({"--rate", "150000"}));
    server.PutRecord("17,15,134,0", "/Updates/TAVQelUpdate");
    marker = profile.folder() + "/updater-ran";
    std::string updater = "#!/bin/sh\necho ran > '" + marker + "'\n";
    // The padding follows the script's last newline, so the shell reads it as one long comment.
    // 300000 bytes at 150000 a second keep the progress window up long enough to be found.
    updater.resize(updater.size() + 300000, '#');  // about two seconds at the server's rate
    server.Put("/Updates/TAVQelUpdate", updater);
    // Signed after the padding, because the signature must cover the exact bytes served.
    server.Put("/Updates/TAVQelUpdate.sig", key.Sign(updater));
    profile.SetOption("Option\\UpdateHost=127.0.0.1");
    profile.SetOption("Option\\UpdatePort=" + std::to_string(server.port()));
    profile.SetOption("Option\\UpdatePublicKey=" + key.PublicPem());
    profile.SetOption("Option\\AutoUpgrade=1");
  }
  std::string WindowNamed(const std::string& pattern) {
    std::string out;
    if (x.XdoTool({"search", "--name", pattern}, &out) != 0) return "";
    // xdotool prints one window id a line; the first match is taken.
    return out.substr(0, out.find('\n'));
  }

  ShellProfile profile;
  UpdServer server;
  UpdateKey key;
  std::string marker;
};

TEST_F(OrvaOnXUpdate, ReturnOnTheQuestionRunsTheSignedUpdaterAndCloses) {
  orva = x.Spawn(std::string(ORVA_BIN_DIR) + "/orva", {});
  ASSERT_GT(orva, 0);
  std::string question;
  ASSERT_TRUE(WaitFor([&] { return !(question = WindowNamed("^Update$")).empty(); }, 30s)) << "no update question";
  x.XdoTool({"windowfocus", "--sync", question});
  x.XdoTool({"key", "Return"});  // Yes is the default button
  EXPECT_TRUE(WaitFor([&] { return !WindowNamed("^Downloading the update$").empty(); }, 10s))
      << "no progress window";
  EXPECT_EQ(WaitExit(orva, 30s), 0);
  orva = -1;
  // The updater is a process of its own and may write the marker after orva has exited, hence the
  // wait.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(marker); }, 10s)) << "the updater did not run";
  std::vector<std::string> got;
  // Drops the last field of each logged request, leaving method, path and status to compare whole.
  for (const std::string& l : server.Requests()) got.push_back(l.substr(0, l.rfind(' ')));
  EXPECT_EQ(std::count(got.begin(), got.end(), "GET /Updates/TAVQelUpdate 200"), 1);
  EXPECT_EQ(std::count(got.begin(), got.end(), "GET /Updates/TAVQelUpdate.sig 200"), 1);
  EXPECT_TRUE(std::filesystem::exists(profile.folder() + "/tmp/TAVQelUpdate"));
}

}  // namespace
}  // namespace orva::testing
