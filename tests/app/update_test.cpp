// The update check against updsrv: the version record and its comparison, the
// download in 1500-byte steps, cancel and stop, the signature and the start
// of the updater.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/update/update_downloader.h"
#include "tests/app/support/upd_server.h"
#include "tests/platform/support/wait_for.h"

namespace orva::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Tests how a version record is read and compared with the running program, and how the updater is
// downloaded, checked and started. The record table needs no server. The other tests share a
// fixture that starts a local server, publishes a record for 17,15,134,0 and builds a service
// holding the server's port and, by default, the public key. Serve therefore has to come before
// Service, and PutUpdater before a download that should succeed. A download fetches the record
// first and then writes into a temporary folder, whose file count shows what was left behind. The
// constant here is the version the records are compared with.
constexpr ProgramVersion kOwn{17, 15, 133, 531};

// Builds a well-formed record from its fields, so a table row can spoil one field and leave the
// rest valid. The fields are taken as they are, without checks.
std::string Record(const std::string& version, const std::string& host = "127.0.0.1",
                   const std::string& port = "8080", const std::string& path = "/u/TAVQelUpdate") {
  return version + ";\r\n" + host + ";\r\n" + port + ";\r\n" + path + ";\r\nTAVVersionCheck\r\n";
}

// The second number has to equal the program's 15, which is why 18,16,0,0 is not newer. After that
// the first number decides before the third: 18,15,0,0 beats 17,15,133 although 0 is below 133,
// and 16,15,200,0 loses although 200 is above it.
TEST(UpdateRecord, ParseAndCompareTable) {
  struct Row {
    std::string text;
    bool parsed;
    bool newer;
  } rows[] = {
      {Record("17,15,134,0"), true, true},
      {Record("18,15,0,0"), true, true},
      {Record("17,15,133,999"), true, false},  // the revision takes no part
      {Record("18,16,0,0"), true, false},      // another minor number
      {Record("16,15,200,0"), true, false},
      {Record("17,14,200,0"), true, false},
      {"17,15,134,0;\r\n127.0.0.1;\r\n8080;\r\n/u/x;\r\n", false, false},  // no marker
      {"17,15,134,0;;;;TAVVersionCheck", false, false},                    // fields too close
      {"17,15,134,0;\r\n;;\r\n/x;TAVVersionCheck", false, false},
      {"17,15,134,0;\r\n127.0.0.1;\r\n8080;TAVVersionCheck", false, false},  // a semicolon missing
      {"17;\r\n127.0.0.1;\r\n80;\r\n/x;\r\nTAVVersionCheck", false, false},   // no commas
      {Record("17,15,134,0", "evil.host/x?"), false, false},
      {Record("17,15,134,0", "a b"), false, false},
      {Record("17,15,134,0", "127.0.0.1", "0"), false, false},
      {Record("17,15,134,0", "127.0.0.1", "70000"), false, false},
      {Record("17,15,134,0", "127.0.0.1", "8080", "u/x"), false, false},
      {Record("17,15,134,0", "127.0.0.1", "8080", "/u/a b"), false, false},
      {Record("17,15,134,0", "127.0.0.1", "8080", "/u/a\tb"), false, false},
  };
  for (const Row& r : rows) {
    VersionRecord rec;
    EXPECT_EQ(ParseVersionRecord(r.text, &rec), r.parsed) << r.text;
    // A refused text gives no record to compare, so the newer column of those rows has no meaning.
    if (r.parsed) { EXPECT_EQ(IsNewerVersion(rec, kOwn), r.newer) << r.text; }
  }
  VersionRecord rec;
  // The port is given with a leading space and still has to parse as 8080. The revision is kept in
  // the record even though the comparison ignores it.
  ASSERT_TRUE(ParseVersionRecord(Record("17,15,134,7", "upd.example-host.com", " 8080", "/u/TAVQelUpdate"), &rec));
  EXPECT_EQ(rec.major, 17);
  EXPECT_EQ(rec.revision, 7);
  EXPECT_EQ(rec.host, "upd.example-host.com");
  EXPECT_EQ(rec.port, 8080);
  EXPECT_EQ(rec.path, "/u/TAVQelUpdate");
}

class UpdateDownload : public ::testing::Test {
 protected:
  // Downloads get a folder of their own, so that FilesInTemp counts nothing but what a download
  // put there.
  void SetUp() override {
    temp = folder.File("tmp");
    std::filesystem::create_directories(temp);
  }
  // Starts the server with extra switches and publishes a record whose path is the one PutUpdater
  // fills. When the server does not start, no record is written and the caller's ASSERT ends the
  // test.
  bool Serve(const std::vector<std::string>& args = {}) {
    if (!server.Start(args)) return false;
    server.PutRecord("17,15,134,0", "/Updates/TAVQelUpdate");
    return true;
  }
  // Reads the port from the running server, so a service built before Serve, or kept across a
  // restart, may point at the wrong port. Without the key, publicKeyPem stays at its default.
  UpdateService Service(bool withKey = true) {
    UpdateService s;
    s.host = "127.0.0.1";
    s.port = server.port();
    if (withKey) s.publicKeyPem = key.PublicPem();
    return s;
  }
  // The signature covers the whole content and lies beside it under the same name plus .sig. With
  // sign false an earlier .sig is left in place, so a test that needs none has to remove it.
  void PutUpdater(const std::string& content, bool sign = true) {
    server.Put("/Updates/TAVQelUpdate", content);
    if (sign) server.Put("/Updates/TAVQelUpdate.sig", key.Sign(content));
  }
  size_t FilesInTemp() const {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(temp), {}));
  }
  // Goes through both steps in the order they need: the record supplies the path that the download
  // then asks for. A null percents drops the progress values.
  UpdateOutcome Download(UpdateDownloader& d, std::vector<int>* percents, std::string* path) {
    if (!d.FetchVersionRecord()) return UpdateOutcome::kNoRecord;
    return DownloadSignedUpdater(d, temp, [&](int p) { if (percents) percents->push_back(p); }, path);
  }

  UpdServer server;
  UpdateKey key;
  ScratchFolder folder;
  std::string temp;
};

TEST_F(UpdateDownload, VersionQuestionAgainstTheServer) {
  ASSERT_TRUE(Serve());
  EXPECT_TRUE(IsNewerVersionAvailable(Service(), kOwn));
  // Replaces the record from Serve. The third number now equals the program's 133, and the
  // revision 999 does not make it newer.
  server.PutRecord("17,15,133,999", "/Updates/TAVQelUpdate");
  EXPECT_FALSE(IsNewerVersionAvailable(Service(), kOwn));
  // No record at all, and no host set.
  std::filesystem::remove(server.root() + "/UpdateData/QELVersionLinux64.dat");
  EXPECT_FALSE(IsNewerVersionAvailable(Service(), kOwn));
  EXPECT_FALSE(IsNewerVersionAvailable(UpdateService{}, kOwn));
  const auto log = server.Requests();
  ASSERT_FALSE(log.empty());
  // rfind with position 0 compares at the start of the line only, so this is a prefix test, and
  // whatever the log adds after the status does not matter.
  EXPECT_EQ(log.front().rfind("GET /UpdateData/QELVersionLinux64.dat 200", 0), 0u) << log.front();
  EXPECT_EQ(log.back().rfind("GET /UpdateData/QELVersionLinux64.dat 404", 0), 0u) << log.back();
}

TEST_F(UpdateDownload, AStatusOtherThan200IsNoRecord) {
  ASSERT_TRUE(Serve({"--status", "500"}));
  EXPECT_FALSE(IsNewerVersionAvailable(Service(), kOwn));
}

TEST_F(UpdateDownload, AStalledServerEndsWithinTheLimit) {
  ASSERT_TRUE(Serve({"--stall"}));
  TransferLimits limits;
  limits.stallSeconds = 2;
  const auto t0 = Clock::now();
  EXPECT_FALSE(IsNewerVersionAvailable(Service(), kOwn, nullptr, limits));
  const auto took = Clock::now() - t0;
  // The lower bound shows that the request really waited for its two-second limit instead of
  // failing early, for example on a refused connection. The upper bound leaves room for a slow
  // machine.
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 6s);
  // The stop flag ends a stalled request at once.
  std::atomic<bool> stop{false};
  std::thread raise([&] {
    std::this_thread::sleep_for(300ms);
    stop = true;
  });
  const auto t1 = Clock::now();
  // EXPECT is needed while the thread runs: a failing ASSERT would return and destroy a joinable
  // std::thread, which terminates the whole test program.
  EXPECT_FALSE(IsNewerVersionAvailable(Service(), kOwn, &stop));
  raise.join();
  EXPECT_LT(Clock::now() - t1, 2500ms);
}

TEST_F(UpdateDownload, ProgressRisesFromOneToAHundredAndAGoodSignatureRenames) {
  ASSERT_TRUE(Serve());
  std::string updater(1 << 20, '\0');
  // The term i / 977 shifts the repeating byte pattern as the file goes on, which helps a lost or
  // swapped block show up in the comparison below.
  for (size_t i = 0; i < updater.size(); ++i) updater[i] = static_cast<char>(i * 7 + i / 977);
  PutUpdater(updater);
  UpdateDownloader d(Service());
  std::vector<int> percents;
  std::string path;
  ASSERT_EQ(Download(d, &percents, &path), UpdateOutcome::kReady);
  // One megabyte is 1048576 bytes, or 700 steps of 1500 bytes, about seven for each percent.
  // Exactly 100 values therefore means that a percent is reported once, not once per step.
  ASSERT_EQ(percents.size(), 100u);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(percents[static_cast<size_t>(i)], i + 1);
  EXPECT_EQ(path, temp + "/TAVQelUpdate");
  struct stat st = {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The owner needs the execute bit to start the file; group and others get no access.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  std::ifstream in(path, std::ios::binary);
  const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compared as a bool so that a mismatch does not print two megabytes of binary data.
  EXPECT_TRUE(got == updater);
  // Just the renamed updater remains: neither a partial file nor the signature stays beside it.
  EXPECT_EQ(FilesInTemp(), 1u);
}

// A percentage needs the total size. When the server does not announce it, the callback is not
// called at all, but the download still completes and is verified.
TEST_F(UpdateDownload, WithoutALengthNoProgress) {
  ASSERT_TRUE(Serve({"--no-length"}));
  PutUpdater(std::string(100000, 'x'));
  UpdateDownloader d(Service());
  std::vector<int> percents;
  std::string path;
  EXPECT_EQ(Download(d, &percents, &path), UpdateOutcome::kReady);
  EXPECT_TRUE(percents.empty());
}

TEST_F(UpdateDownload, UnsignedUpdatersAreDeletedAndNotReady) {
  ASSERT_TRUE(Serve());
  UpdateKey other;
  struct Row {
    const char* what;
    bool withKey;
    std::string sig;  // empty: no .sig file
    UpdateOutcome outcome;
  } rows[] = {
      {"no key", false, key.Sign("#!/bin/sh\n"), UpdateOutcome::kNoKey},
      {"no signature", true, "", UpdateOutcome::kBadSignature},
      {"another key", true, other.Sign("#!/bin/sh\n"), UpdateOutcome::kBadSignature},
      {"other content", true, key.Sign("#!/bin/sh\nx"), UpdateOutcome::kBadSignature},
      {"short", true, key.Sign("#!/bin/sh\n").substr(0, 63), UpdateOutcome::kBadSignature},
  };
  for (const Row& r : rows) {
    PutUpdater("#!/bin/sh\n", false);
    // Removes the signature of the row before; otherwise the row without a signature would find
    // the valid one of the first row. On the first pass there is nothing to remove, which is not
    // an error.
    std::filesystem::remove(server.root() + "/Updates/TAVQelUpdate.sig");
    if (!r.sig.empty()) server.Put("/Updates/TAVQelUpdate.sig", r.sig);
    UpdateDownloader d(Service(r.withKey));
    std::string path;
    EXPECT_EQ(Download(d, nullptr, &path), r.outcome) << r.what;
    EXPECT_TRUE(path.empty()) << r.what;
    EXPECT_EQ(FilesInTemp(), 0u) << r.what;
  }
}

TEST_F(UpdateDownload, CancelAndStopLeaveNoFile) {
  // The limited rate keeps the megabyte under way long enough for both the cancel at 10 percent
  // and the stop after 500 ms to hit a running download.
  ASSERT_TRUE(Serve({"--rate", "200000"}));
  PutUpdater(std::string(1 << 20, 'u'));
  {
    UpdateDownloader d(Service());
    std::vector<int> percents;
    std::string path;
    ASSERT_TRUE(d.FetchVersionRecord());
    const UpdateOutcome o = DownloadSignedUpdater(d, temp, [&](int p) {
      percents.push_back(p);
      // Cancel is called from inside the progress callback, so it has to work while the download
      // call is still on the stack.
      if (p == 10) d.Cancel();
    }, &path);
    EXPECT_EQ(o, UpdateOutcome::kCancelled);
    ASSERT_FALSE(percents.empty());
    EXPECT_EQ(percents.back(), 10);  // stopped at the next step
    EXPECT_EQ(FilesInTemp(), 0u);
  }
  std::atomic<bool> stop{false};
  UpdateDownloader d(Service(), &stop);
  // Fetched before the thread is created, so that this ASSERT can return without leaving a thread
  // unjoined. The stop flag is declared before the downloader and so outlives it.
  ASSERT_TRUE(d.FetchVersionRecord());
  std::thread raise([&] {
    std::this_thread::sleep_for(500ms);
    stop = true;
  });
  const auto t0 = Clock::now();
  std::string path;
  EXPECT_EQ(DownloadSignedUpdater(d, temp, {}, &path), UpdateOutcome::kCancelled);
  raise.join();
  EXPECT_LT(Clock::now() - t0, 2500ms);
  EXPECT_EQ(FilesInTemp(), 0u);
}

// Peak and current resident memory of this process in kB (VmHWM, VmRSS).
std::pair<long, long> ResidentKb() {
  std::ifstream in("/proc/self/status");
  std::string line;
  long peak = -1, now = -1;
  while (std::getline(in, line)) {
    // The label is six characters long; stol skips the blanks after it and stops before the unit.
    // A label that does not occur leaves its value at -1.
    if (line.rfind("VmHWM:", 0) == 0) peak = std::stol(line.substr(6));
    if (line.rfind("VmRSS:", 0) == 0) now = std::stol(line.substr(6));
  }
  return {peak, now};
}

TEST_F(UpdateDownload, AnUpdaterOfFourHundredMegabytesIsRefusedWithoutBeingHeld) {
  // Sparse on disk: 400 MB of zeros, signed or not it never gets that far.
  const std::string big = server.root() + "/Updates/TAVQelUpdate";
  for (const bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "size announced" : "no size announced");
    ASSERT_TRUE(Serve(announced ? std::vector<std::string>{} : std::vector<std::string>{"--no-length"}));
    // The big file is written straight into the server's folder and not through Put, so its folder
    // has to be made here.
    std::filesystem::create_directories(server.root() + "/Updates");
    { std::ofstream(big, std::ios::binary | std::ios::trunc); }
    std::filesystem::resize_file(big, 400ull << 20);
    // The peak from here on: the kernel's high-water mark is reset first.
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    // Without the reset, a higher peak from an earlier test would remain the high-water mark and
    // hide the growth of this download.
    const auto before = ResidentKb();
    UpdateDownloader d(Service());
    std::string path;
    EXPECT_EQ(Download(d, nullptr, &path), UpdateOutcome::kTooLarge);
    EXPECT_TRUE(d.TooLarge());
    EXPECT_TRUE(path.empty());
    EXPECT_EQ(FilesInTemp(), 0u) << "the temporary file stays";
    const auto after = ResidentKb();
    // The allowance is 20480 kB, while holding the whole body would add about 409600 kB. The
    // larger of peak and current size is the base, so the difference is not overstated when the
    // two disagree.
    EXPECT_LT(after.first - std::max(before.first, before.second), 20 * 1024)
        << "peak " << after.first << " kB, before " << before.first << " kB";
    // Stopped here so that the next pass can start the server with other switches.
    server.Stop();
  }
  // Within the limit and its announced size, the same path takes it.
  ASSERT_TRUE(Serve());
  // Overwrites the 400 MB file at the same path and signs the new content.
  PutUpdater(std::string(300000, 'u'));
  UpdateDownloader d(Service());
  std::string path;
  EXPECT_EQ(Download(d, nullptr, &path), UpdateOutcome::kReady);
}

TEST_F(UpdateDownload, TheUpdaterStartsWithoutAShell) {
  ASSERT_TRUE(Serve());
  const std::string marker = folder.File("marker");
  // The script writes its argument count to the marker file. Its first line lets the system run it
  // directly once it is executable.
  PutUpdater("#!/bin/sh\necho \"ran $#\" > '" + marker + "'\n");
  UpdateDownloader d(Service());
  std::string path;
  ASSERT_EQ(Download(d, nullptr, &path), UpdateOutcome::kReady);
  ASSERT_TRUE(StartUpdaterProcess(path));
  // The updater runs on its own, so the test has to poll. The shell creates the marker before echo
  // fills it, hence the size check, and exists comes first because file_size throws on a missing
  // file.
  ASSERT_TRUE(WaitFor([&] { return std::filesystem::exists(marker) && std::filesystem::file_size(marker) > 0; },
                      10s));
  std::ifstream in(marker);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "ran 0");  // no arguments
  // A program that cannot be started has to be reported to the caller, not just fail in a child
  // process.
  EXPECT_FALSE(StartUpdaterProcess(temp + "/missing"));
}

}  // namespace
}  // namespace orva::testing
