// A remote backup through the night the clocks go back (Berlin, 2026-10-25),
// typed 01:30 to 03:30 as the window shows times: DVR 00:30 to 03:30, where
// DVR 01:00-02:00 and 02:00-03:00 are both shown as 02:00-03:00. Every DVR
// second is saved once, the typed end included, no name is reused, and the files in name order are
// the recording in the order recorded.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "core/protocol/packet.h"
#include "core/util/byte_reader.h"
#include "tests/e2e/support/playview_fixture.h"
#include "tests/e2e/support/sim_fixture.h"
#include "tests/e2e/support/stream_fixture.h"

using namespace orva;
using namespace orva::e2e;

TEST(RepeatedHourBackup, EverySecondOnceInFilesThatSortInTheOrderRecorded) {
  PlayviewProfile profile;
  orva::testing::ScopedEnv berlin("TZ", "Europe/Berlin");
  SimProcess sim;
  ASSERT_TRUE(sim.Start({"--port", "0", "--channels", "4", "--fps", "1", "--size", "176x144"}));
  TempDir out;
  const ProbeResult r = RunProgram("playview",
                                   PlayviewArgs(sim.port, {"backup", "--from", "2026-10-25 01:30:00", "--to",
                                                           "2026-10-25 03:30:00", "--out", out.path}),
                                   240000);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto files = out.Files();
  ASSERT_EQ(files.size(), 19u) << "three hours of the DVR in ten-minute files, and the end second";
  ExpectWholeRecordings(files, 3);

  // Each file's video seconds, read record by record, in name order.
  const uint32_t from = static_cast<uint32_t>(MakeDvrTime(2026, 10, 25, 0, 30, 0));
  const uint32_t to = static_cast<uint32_t>(MakeDvrTime(2026, 10, 25, 3, 30, 0));
  std::map<uint32_t, int> saved;  // second: files holding it
  uint32_t previous = 0;
  for (const std::string& f : files) {
    std::set<uint32_t> own;
    for (const Record& rec : ReadRecords(f)) {
      if (rec.kind != PKT_QVR || rec.bytes.size() < 24) continue;
      const uint32_t second = GetLe32(rec.bytes.data() + 16);
      EXPECT_GE(second, previous) << f << " holds a second recorded before the previous file's";
      previous = second;
      own.insert(second);
    }
    for (uint32_t s : own) ++saved[s];
  }
  ASSERT_FALSE(saved.empty());
  EXPECT_EQ(saved.begin()->first, from);
  // The range runs up to its end second, included.
  EXPECT_EQ(saved.rbegin()->first, to);
  for (uint32_t s = from; s <= to; ++s) EXPECT_EQ(saved[s], 1) << "DVR second " << s;
  // The two hours shown alike: the first named by summer time, the second
  // after them.
  EXPECT_EQ(files[3], out.path + "/20261025-020000.rvw");
  EXPECT_EQ(files[8], out.path + "/20261025-025000.rvw");
  EXPECT_EQ(files[9], out.path + "/20261025-025001.rvw");
  EXPECT_EQ(files[15], out.path + "/20261025-030000.rvw");
}
