// The night the clocks go back (Berlin, 2026-10-25: DVR 01:00 to 02:00 and
// 02:00 to 03:00 are both shown as 02:00 to 03:00): ORVA's recorder writes
// through it with its side files, then the record manager's list and recclean
// take the recordings in the order recorded and each with its own side file.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/local/record_catalog.h"
#include "app/local/record_space_guard.h"
#include "config/tavqel_setting.h"
#include "core/protocol/packet.h"
#include "core/stream/dvr_file_recorder.h"
#include "core/stream/recording_format.h"
#include "core/util/byte_reader.h"
#include "tests/app/support/recording_reader.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/platform/support/run_shell.h"

namespace fs = std::filesystem;

namespace orva::testing {
namespace {

SamplePtr Frame(uint32_t second) {
  std::vector<uint8_t> v(24 + 64, 0);
  PutMagic(v.data(), PKT_QVR);
  PutLe24(v.data() + 4, static_cast<uint32_t>(v.size()));
  v[10] = 0x80;
  PutLe24(v.data() + 12, 64);
  PutLe32(v.data() + 16, second);
  return MakeSample(v.data(), static_cast<uint32_t>(v.size()));
}

// The recorder as ORVA's session drives it: a file every five minutes, each
// opened at its first record; the side file written at the open and at the
// close, for the second the file took, as the main window writes it.
struct NightRecorder {
  NightRecorder(std::string folder, CTAVQELSetting* store) : folder(std::move(folder)), store(store) {
    rec.SetRollLength(kLiveRollLength);
    rec.SetRollOverCallback([](void* c, uint32_t t) { static_cast<NightRecorder*>(c)->Open(t); }, this);
    rec.SetFileClosedCallback(
        [](void* c, uint32_t first, uint32_t last) { static_cast<NightRecorder*>(c)->Side(first, last); }, this);
    rec.OpenAtFirstRecord();
  }
  void Open(uint32_t t) {
    uint32_t used = 0;
    std::string path;
    ASSERT_TRUE(rec.CreateInFolder(folder, t, nullptr, nullptr, nullptr, 0, &path, &used));
    // As the main window notes the open file at its open notice.
    opened.push_back(RecordingFilesOf(folder, used).rvw);
    EXPECT_EQ(opened.back(), path);
    Side(used, used);
  }
  void Side(uint32_t first, uint32_t last) {
    // Beside its recording only, as the main window does.
    if (!fs::exists(RecordingFilesOf(folder, first).rvw)) return;
    RecordInfo info{};
    std::copy_n(u"10.0.0.1", 8, info.Address);
    info.StartTime = static_cast<int32_t>(first);
    info.EndTime = static_cast<int32_t>(std::max(first, last));
    info.Channels = 4;
    store->WriteRecordInfoIn(folder, info);
  }
  std::string folder;
  CTAVQELSetting* store;
  CTavDVRFileRecorder rec;
  std::vector<std::string> opened;
};

TEST(RepeatedHour, RecordManagerAndRecleanTakeTheNightInTheOrderRecorded) {
  ShellProfile profile;
  ScopedEnv tz("TZ", "Europe/Berlin");
  tzset();
  const std::string root = profile.folder() + "/rec";
  const std::string folder = root + "/10.0.0.1";
  fs::create_directories(folder);
  auto store = std::make_unique<CTAVQELSetting>();
  const uint32_t from = static_cast<uint32_t>(MakeDvrTime(2026, 10, 25, 0, 40, 0));
  const uint32_t to = static_cast<uint32_t>(MakeDvrTime(2026, 10, 25, 3, 20, 0));
  {
    NightRecorder night(folder, store.get());
    for (uint32_t t = from; t < to; t += 5) {
      SamplePtr s = Frame(t);
      night.rec.Receive(s, MEDIA_STREAM_PACKET);
    }
    night.rec.Close();
  }

  // No name reused: every recording is there, its own records whole, and in
  // name order they were recorded one after the other.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().extension() == ".rvw") names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_GE(names.size(), 30u);
  uint32_t previousLast = 0;
  std::vector<uint32_t> firsts;
  for (const std::string& n : names) {
    const reader::RvwSeconds v = reader::ReadRvwSeconds(folder + "/" + n);
    ASSERT_TRUE(v.any) << n;
    // (a file ends with the seek point of the next one's first second)
    EXPECT_GE(v.first, previousLast) << n << " sorts after a later recording";
    if (!firsts.empty()) {
      EXPECT_GT(v.first, firsts.back()) << n;
    }
    previousLast = v.last;
    firsts.push_back(v.first);
  }
  EXPECT_EQ(firsts.front(), from);
  EXPECT_GE(previousLast, to - 5);
  // Both hours shown as 02:xx were recorded.
  EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::string& n) { return n.rfind("20261025-02", 0) == 0; }));

  // The record manager: one row per recording, in the order recorded, each
  // row's recording its own and its start shown as every program shows it.
  const std::vector<RecordingRow> rows = ListRecordings(folder, store.get());
  ASSERT_EQ(rows.size(), names.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].rvw, folder + "/" + names[i]) << i;
    EXPECT_EQ(static_cast<uint32_t>(rows[i].info.StartTime), firsts[i]) << rows[i].rvw;
    EXPECT_EQ(rows[i].start, FormatDvrTime(firsts[i])) << rows[i].rvw;
  }

  // recclean in the same zone deletes the oldest first, each with its own side
  // file (a recycle size within reach while anything is left, so all may go).
  int status = 0;
  const std::string out = RunShell("ORVA_FREE_SPACE=0 " + std::string(ORVA_BIN_DIR) + "/recclean --path " + root +
                                       " --keep-free 0.000000001 --passes 1000 2>/dev/null",
                                   &status);
  std::string expected;
  for (size_t i = 0; i < names.size(); ++i)
    expected += "deleted " + folder + "/" + std::to_string(firsts[i]) + ".ini " + folder + "/" + names[i] + "\n";
  EXPECT_EQ(out, expected);
  EXPECT_EQ(status, 1) << "nothing more to delete";
  EXPECT_TRUE(fs::is_empty(folder));
}

// A recording of the repeated hour closed for a full disk, named later than
// its first second's own name, is kept by the space guard, under whatever
// spelling of its folder the recorder was given.
TEST(RepeatedHour, TheSpaceGuardKeepsARenamedRecordingClosedForAFullDisk) {
  ShellProfile profile;
  ScopedEnv tz("TZ", "Europe/Berlin");
  tzset();
  const std::string root = profile.folder() + "/rec";
  fs::create_directories(root + "/10.0.0.1");
  auto store = std::make_unique<CTAVQELSetting>();
  const uint32_t from = static_cast<uint32_t>(MakeDvrTime(2026, 10, 25, 1, 40, 0));
  const uint32_t to = static_cast<uint32_t>(MakeDvrTime(2026, 10, 25, 2, 40, 0));
  std::string kept;
  {
    NightRecorder night(root + "/./10.0.0.1/", store.get());
    for (uint32_t t = from; t < to; t += 5) {
      SamplePtr s = Frame(t);
      night.rec.Receive(s, MEDIA_STREAM_PACKET);
    }
    night.rec.Close();
    // One of the second copy of the hour, not the newest.
    for (size_t i = 0; i + 1 < night.opened.size() && kept.empty(); ++i) {
      const reader::RvwSeconds v = reader::ReadRvwSeconds(night.opened[i]);
      ASSERT_TRUE(v.any) << night.opened[i];
      if (fs::path(night.opened[i]).filename() != RecordingFileName(v.first)) kept = night.opened[i];
    }
  }
  ASSERT_FALSE(kept.empty()) << "no recording of the second hour took a later name";
  KeepRecordingClosedForFullDisk(kept);

  // No room at all: everything goes but the newest and the kept one.
  SetFreeSpaceSource([](const std::string&, float* out) {
    *out = 0;
    return true;
  });
  for (int pass = 0; pass < 20 && RunRecordSpaceGuard(root, 10, {}, 5, store.get()).deleted > 0; ++pass) {
  }
  SetFreeSpaceSource({});
  std::set<std::string> left;
  for (const auto& e : fs::directory_iterator(root + "/10.0.0.1"))
    if (e.path().extension() == ".rvw") left.insert(e.path().filename().string());
  EXPECT_EQ(left.size(), 2u);
  EXPECT_TRUE(left.count(fs::path(kept).filename().string())) << kept << " was deleted";
}

}  // namespace
}  // namespace orva::testing
