// playview as the acceptance checks run it: the time and event modes against
// the simulator, their output, the DVR's command log and the exit status.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "core/protocol/packet.h"
#include "core/util/byte_reader.h"
#include "tests/app/support/playback_files.h"
#include "tests/app/support/shell_fixture.h"

namespace orva::testing {
namespace {

constexpr uint32_t kDay = kRecordedDay;

struct ToolRun {
  int status = -1;
  std::string out, err;
};

class Playview : public ::testing::Test {
 protected:
  Playview() {
    dvrsim::SimConfig cfg;
    cfg.channels = 4;
    cfg.fps = 10;
    dvr_ = std::make_unique<SimDvr>(cfg);
    SeedRecordedDay(*dvr_->session);
  }
  // playview with the DVR and the arguments, in the time zone.
  ToolRun Start(const std::string& args, const std::string& tz = "UTC", uint16_t port = 0,
            const std::string& password = "") {
    const std::string err = profile_.folder() + "/err.txt";
    const std::string command = "TZ=" + tz + " " + ORVA_BIN_DIR + "/playview --offscreen --dvr 127.0.0.1:" +
                                std::to_string(port ? port : dvr_->sim.Port()) + ":admin:" + password + " " +
                                args + " 2>" + err;
    ToolRun r;
    FILE* p = ::popen(command.c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) r.out.append(buf, n);
    const int s = ::pclose(p);
    r.status = WIFEXITED(s) ? WEXITSTATUS(s) : -1;
    std::ifstream in(err);
    std::stringstream ss;
    ss << in.rdbuf();
    r.err = ss.str();
    return r;
  }
  std::vector<uint32_t> PlayTimes() const {
    std::vector<uint32_t> out;
    for (const auto& c : dvr_->Logged(cmd::TA_CMDPKG_PLAYCTRL))
      if (c.payload.size() >= 12) out.push_back(GetLe32(c.payload.data() + 4));
    return out;
  }
  static bool HasLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
  }

  ShellProfile profile_;
  std::unique_ptr<SimDvr> dvr_;
};

TEST_F(Playview, TimeModePlaysTheHourAtTheTypedMinute) {
  // The DVR's day keeps its hours in a zone with daylight saving, too.
  for (const char* tz : {"UTC", "Europe/Berlin"}) {
    const bool utc = std::string(tz) == "UTC";
    // The rate is reported every 150 render passes (about 5 s; longer on a
    // busy machine or under a sanitizer): the play lasts long enough to see one.
    const std::string seconds = utc ? std::to_string(6 * kWaitScale) : "1";
    const ToolRun r = Start("--seconds " + seconds + " time --day 2024-05-10 --hour 10 --at 15:00", tz);
    ASSERT_EQ(r.status, 0) << tz << ": " << r.err;
    EXPECT_EQ(r.out, "1\t2024/05/10 10:00:00\n2\t2024/05/10 11:00:00\n") << tz;
    const auto days = dvr_->Logged(0x6969);
    ASSERT_FALSE(days.empty());
    EXPECT_EQ(days.back().param, static_cast<int32_t>(kDay)) << tz;
    const auto tag = dvr_->Logged(0x5959).back().payload;
    EXPECT_EQ(std::string(tag.begin(), tag.end()), "DL20240510 ");
    ASSERT_FALSE(PlayTimes().empty()) << tz;
    EXPECT_EQ(PlayTimes().back(), kDay + 36000 + 900) << tz;
    // The received rate goes to the DVR about every 5 s.
    if (utc) { EXPECT_FALSE(dvr_->Logged(cmd::TA_CMDPKG_BANDWIDTH).empty()); }
  }
}

TEST_F(Playview, EachHourRowPlaysTheDvrHourItNamesOnTheDaySpringSkips) {
  // Berlin's clocks skip 02:00-03:00 on 2026-03-29; the DVR recorded all 24 hours.
  constexpr uint32_t kSpringDay = 1774742400;
  std::vector<int> all(24);
  for (int h = 0; h < 24; ++h) all[h] = h;
  dvr_->session->SetRecordDays(1u << 28);
  dvr_->session->SetDayFile(2026, 3, 29, DayFile(kSpringDay, all));
  std::string rows;
  for (int h = 0; h < 24; ++h) {
    char row[40];
    std::snprintf(row, sizeof row, "%d\t2026/03/29 %02d:00:00\n", h + 1, h);
    rows += row;
  }
  struct Case {
    int hour;
    const char* at;  // --at, or none
    uint32_t asked;
  };
  // Every row lists; the rows around the skipped hour, and the day's ends, are played.
  std::vector<Case> cases;
  for (int h : {0, 1, 2, 3, 4, 23}) cases.push_back({h, nullptr, kSpringDay + 3600u * h});
  cases.push_back({2, "30:15", kSpringDay + 2 * 3600 + 30 * 60 + 15});
  for (const Case& c : cases) {
    std::string args = "--seconds 0 time --day 2026-03-29 --hour " + std::to_string(c.hour);
    if (c.at) args += std::string(" --at ") + c.at;
    const size_t before = PlayTimes().size();
    const ToolRun r = Start(args, "Europe/Berlin");
    ASSERT_EQ(r.status, 0) << args << ": " << r.err;
    EXPECT_EQ(r.out, rows) << args;
    // The first seek after the row's play; pulls that go on carry 0.
    const auto times = PlayTimes();
    auto seek = std::find_if(times.begin() + static_cast<std::ptrdiff_t>(before), times.end(),
                             [](uint32_t t) { return t != 0; });
    ASSERT_NE(seek, times.end()) << args;
    EXPECT_EQ(*seek, c.asked) << args;
  }
}

TEST_F(Playview, EventModeFiltersAndPlaysARow) {
  ToolRun r = Start("--seconds 0 event --day 2024-05-10");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(HasLine(r.out, "1\t2024/05/10 10:00:00\tMotion\tCH4")) << r.out;

  r = Start("--seconds 0 event --day 2024-05-10 --off 1 --play 2");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("Motion"), std::string::npos) << r.out;
  EXPECT_TRUE(HasLine(r.out, "2\t2024/05/10 11:06:40\tSensor\tCH2")) << r.out;
  ASSERT_FALSE(PlayTimes().empty());
  EXPECT_EQ(PlayTimes().back(), kDay + 40000);
}

// A date or time that does not exist is refused naming the field, as the
// windows name it: exit 2, nothing asked of the DVR, nothing written.
TEST_F(Playview, ADateOrTimeThatDoesNotExistIsRefusedNamingTheField) {
  ScratchFolder out;
  const struct {
    std::string args;
    std::string reason;
  } rows[] = {
      {"backup --from \"2026-11-31 00:00:00\" --to \"2026-12-01 00:00:00\"", "--from: There is no 31 November."},
      {"backup --from \"2027-02-29 00:00:00\" --to \"2027-03-01 00:00:00\"", "--from: There is no 29 February in 2027."},
      {"backup --from \"2026-13-01 00:00:00\" --to \"2026-12-01 00:00:00\"",
       "--from: There is no month 13: months run from 1 to 12."},
      {"backup --from \"2026-11-01 00:00:00\" --to \"2026-11-01 24:00:00\"",
       "--to: There is no hour 24: hours run from 0 to 23."},
      {"backup --from \"2026-11-01 00:00:00\" --to \"2026-11-01 00:60:00\"",
       "--to: There is no minute 60: minutes run from 0 to 59."},
      {"time --day 2026-11-31", "--day: There is no 31 November."},
      {"time --day 2024-05-10 --hour 10 --at 75:00", "--at: There is no minute 75: minutes run from 0 to 59."},
  };
  for (const auto& row : rows) {
    const bool backup = row.args.rfind("backup", 0) == 0;
    const ToolRun r = Start(backup ? row.args + " --out " + out.path() : row.args);
    EXPECT_EQ(r.status, 2) << row.args;
    EXPECT_EQ(r.err.substr(r.err.rfind("playview: ")), "playview: " + row.reason + "\n") << row.args;
  }
  EXPECT_TRUE(std::filesystem::is_empty(out.path()));
  EXPECT_TRUE(dvr_->Logged(cmd::TA_CMDPKG_QUERYBACKUPSIZE).empty());
  EXPECT_TRUE(PlayTimes().empty());
}

TEST_F(Playview, ExitStatusAndReason) {
  struct Case {
    std::string args;
    int status;
    uint16_t port;
    std::string password;
  };
  const Case cases[] = {
      {"time", 2, 0, ""},
      {"time --day 2024-13-01", 2, 0, ""},
      {"event --day 2024-05-10 --off 12", 2, 0, ""},
      {"dance --day 2024-05-10", 2, 0, ""},
      {"time --day 2024-05-10", 1, 1, ""},
      {"time --day 2024-05-10", 1, 0, "wrong"},
      {"--seconds 0 time --day 2024-05-10 --hour 3", 2, 0, ""},
  };
  for (const Case& c : cases) {
    const ToolRun r = Start(c.args, "UTC", c.port, c.password);
    EXPECT_EQ(r.status, c.status) << c.args;
    // One line of reason, at the end of standard error.
    const size_t at = r.err.rfind("playview: ");
    ASSERT_NE(at, std::string::npos) << c.args;
    EXPECT_EQ(r.err.find('\n', at), r.err.size() - 1) << c.args;
  }
}

}  // namespace
}  // namespace orva::testing
