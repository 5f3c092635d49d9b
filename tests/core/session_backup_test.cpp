/*
 * Checks that a session passes its login, address and backup range to the backup link it creates,
 * and relays the link's progress to its own callback. A factory in the session options supplies a
 * fake link that writes what it receives into a log held by the test.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/device/dvr_session.h"

using namespace orva;

namespace {

// Lives outside the link because the session owns the link through a unique_ptr; the test can
// still read the log whatever becomes of the link.
struct FakeBackupLog {
  std::string user, password, folder, address;
  uint32_t start = 0, end = 0, size = 0;
  uint16_t port = 0;
  // A count, not a flag, so that a repeated stop would show.
  int stops = 0;
  BackupProgressCallback progress = nullptr;
  void* progressContext = nullptr;
};

class FakeBackupLink : public IDvrBackupLink {
 public:
  explicit FakeBackupLink(FakeBackupLog* log) : log_(log) {}
  void SetProgressCallback(BackupProgressCallback fn, void* ctx) override {
    log_->progress = fn;
    log_->progressContext = ctx;
  }
  void SetLogin(const std::string& u, const std::string& p) override {
    log_->user = u;
    log_->password = p;
  }
  void SetFolder(const std::string& f) override { log_->folder = f; }
  void PrepareBackup(uint32_t s, uint32_t e, uint32_t n) override {
    log_->start = s;
    log_->end = e;
    log_->size = n;
  }
  bool Connect(const char* a, uint16_t p) override {
    log_->address = a;
    log_->port = p;
    return true;
  }
  void Stop() override { ++log_->stops; }

 private:
  FakeBackupLog* log_;
};

// Global so that the plain callback function can reach it without a context.
std::vector<std::pair<int, int>> progress;
void OnProgress(int, void*, int state, int32_t value) { progress.emplace_back(state, value); }

}  // namespace

TEST(SessionBackup, HandsTheSessionsLinkDataToTheBackupStreamer) {
  {
    CTavDVRHi35xx plain;
    EXPECT_FALSE(plain.StartBackup(1, 2, "/tmp", 10));  // no DVR address
  }

  FakeBackupLog log;
  SessionOptions options;
  options.backupLinkFactory = [&] { return std::make_unique<FakeBackupLink>(&log); };
  CTavDVRHi35xx s(options);
  // The factory belongs to this session only.
  CTavDVRHi35xx other;
  EXPECT_FALSE(other.StartBackup(1, 2, "/tmp", 10));
  EXPECT_TRUE(log.folder.empty());
  s.SetProgressCallback(&OnProgress, nullptr);
  s.SetLogin("operator1", "secret");
  EXPECT_FALSE(s.StartBackup(1, 2, "/tmp", 10));  // no DVR address yet
  // The connect fails, yet the backup below can start, because it needs the stored address and not
  // a live session.
  EXPECT_FALSE(s.Connect("127.0.0.1", 1));        // nothing listens; the address is kept

  ASSERT_TRUE(s.StartBackup(1000, 2000, "/backup", 4096));
  EXPECT_EQ(log.user, "operator");  // cut to 8 characters like the session's own
  EXPECT_EQ(log.password, "secret");
  EXPECT_EQ(log.folder, "/backup");
  EXPECT_EQ(log.start, 1000u);
  EXPECT_EQ(log.end, 2000u);
  EXPECT_EQ(log.size, 4096u);
  EXPECT_EQ(log.address, "127.0.0.1");
  EXPECT_EQ(log.port, 1);

  progress.clear();
  ASSERT_NE(log.progress, nullptr);
  // Plays the link's part: its bare value 42 must reach the session's callback tagged
  // kProgressBackup.
  log.progress(log.progressContext, 42);
  EXPECT_EQ(progress, (std::vector<std::pair<int, int>>{{kProgressBackup, 42}}));

  s.StopBackup();
  EXPECT_EQ(log.stops, 1);
  // A second stop must not reach the link again.
  s.StopBackup();
  EXPECT_EQ(log.stops, 1);
}
