// A DVR time as ORVA's programs show it, in zones with and without daylight
// saving: playview's event list (the remote event window), its backup typed as
// shown (the file's name) and the record manager's list. Each zone's expected text is the DVR clock plus the hour
// its daylight saving adds, as rvw2avi, dvrdisk and Reelview print it.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>

#include "app/local/record_catalog.h"
#include "config/tavqel_setting.h"
#include "core/protocol/packet.h"
#include "core/stream/recording_format.h"
#include "tests/app/support/playback_files.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/platform/support/run_shell.h"

namespace fs = std::filesystem;

namespace orva::testing {
namespace {

struct ZoneCase {
  const char* tz;
  int year, month, day;
  int shownAhead;  // seconds the shown time lies ahead of the DVR clock
};

const ZoneCase kZones[] = {
    {"UTC", 2026, 7, 1, 0},
    {"Europe/Berlin", 2026, 7, 1, 3600},
    {"Europe/Berlin", 2026, 1, 15, 0},
    {"Australia/Sydney", 2026, 12, 15, 3600},
    {"America/New_York", 2026, 7, 1, 3600},
};

std::string Spelled(uint32_t t, int ahead) {
  const time_t v = static_cast<time_t>(t) + ahead;
  std::tm tm{};
  gmtime_r(&v, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y/%m/%d %H:%M:%S", &tm);
  return buf;
}

TEST(DvrTimeZonesInOrva, EventListAndRecordManagerShowTheTimeAsEveryProgram) {
  for (const ZoneCase& z : kZones) {
    SCOPED_TRACE(std::string(z.tz) + " " + std::to_string(z.month));
    ShellProfile profile;
    // An event at 15:26:34 on the DVR's clock that day.
    const auto midnight = static_cast<uint32_t>(MakeDvrTime(z.year, z.month, z.day));
    const uint32_t at = midnight + 15 * 3600 + 26 * 60 + 34;
    dvrsim::SimConfig cfg;
    cfg.channels = 4;
    SimDvr dvr(cfg);
    dvr.session->SetRecordDays(1u << (z.day - 1));
    dvr.session->SetDayFile(z.year, z.month, z.day, DayFile(midnight, {15}));
    dvr.session->SetEventFile(EventBytes(2, 1, at));
    char day[16];
    std::snprintf(day, sizeof day, "%04d-%02d-%02d", z.year, z.month, z.day);
    const std::string out = RunShell(std::string("TZ=") + z.tz + " " + ORVA_BIN_DIR + "/playview --offscreen --dvr 127.0.0.1:" +
                                std::to_string(dvr.sim.Port()) + ":admin: --seconds 0 event --day " + day +
                                " 2>/dev/null");
    EXPECT_EQ(out, "1\t" + Spelled(at, z.shownAhead) + "\tMotion\tCH3\n");

    // playview's backup of ten seconds typed as that event is shown: a file
    // named as shown whose first record is the event's second.
    {
      const std::string into = profile.folder() + "/backup";
      std::string from = Spelled(at, z.shownAhead), to = Spelled(at + 9, z.shownAhead);
      for (std::string* t : {&from, &to}) std::replace(t->begin(), t->begin() + 10, '/', '-');
      const std::string said = RunShell(std::string("TZ=") + z.tz + " " + ORVA_BIN_DIR +
                                          "/playview --offscreen --dvr 127.0.0.1:" + std::to_string(dvr.sim.Port()) +
                                          ":admin: backup --from \"" + from + "\" --to \"" + to +
                                          "\" --out " + into + " 2>&1; echo \"exit $?\"");
      EXPECT_NE(said.find("exit 0\n"), std::string::npos) << said;
      std::vector<std::string> names;
      if (fs::is_directory(into))
        for (const auto& e : fs::directory_iterator(into)) names.push_back(e.path().filename().string());
      const std::string shown = Spelled(at, z.shownAhead);
      const std::string name = shown.substr(0, 4) + shown.substr(5, 2) + shown.substr(8, 2) + "-" +
                               shown.substr(11, 2) + shown.substr(14, 2) + shown.substr(17, 2) + ".rvw";
      ASSERT_EQ(names, std::vector<std::string>{name}) << said;
      uint32_t got = 0;
      ASSERT_TRUE(ReadRecordingFirstSecond(into + "/" + name, &got));
      EXPECT_EQ(got, at);
    }

    // The record manager's list of a recording that started then.
    ScopedEnv tz("TZ", z.tz);
    tzset();
    const std::string folder = profile.folder() + "/rec/10.0.0.1";
    fs::create_directories(folder);
    std::string rvw;
    const int fd = CreateRecordingFile(folder, at, &rvw);
    ASSERT_GE(fd, 0);
    ::close(fd);
    CTAVQELSetting store;
    RecordInfo info{};
    std::copy_n(u"10.0.0.1", 8, info.Address);
    info.StartTime = static_cast<int32_t>(at);
    info.EndTime = static_cast<int32_t>(at + 300);
    info.Channels = 4;
    store.WriteRecordInfoIn(folder, info);
    const std::vector<RecordingRow> rows = ListRecordings(folder, &store);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].rvw, rvw);
    EXPECT_EQ(rows[0].start, Spelled(at, z.shownAhead));
    EXPECT_EQ(rows[0].end, Spelled(at + 300, z.shownAhead));
    EXPECT_EQ(fs::path(rvw).filename().string().substr(9, 6),
              Spelled(at, z.shownAhead).substr(11, 2) + Spelled(at, z.shownAhead).substr(14, 2) +
                  Spelled(at, z.shownAhead).substr(17, 2));
  }
  tzset();
}

}  // namespace
}  // namespace orva::testing
