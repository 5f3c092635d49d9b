// Record all, snapshot all, talk and the recording space guard of the main
// window against the DVR simulator, offscreen.
#include <gtest/gtest.h>

#include <atomic>

#include <QFile>
#include <QImage>
#include <QMouseEvent>
#include <QTreeWidget>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <tuple>

#include "app/devctl/device_messages.h"
#include "app/local/record_mng_dlg.h"
#include "app/local/record_space_guard.h"
#include "app/shell/alarm_rules.h"
#include "app/shell/main_layout.h"
#include "controls/html_list_ctrl.h"
#include "core/device/dvr_session.h"
#include "core/protocol/packet.h"
#include "core/stream/recording_format.h"
#include "media/wall/channel_manager.h"
#include "media/wall/live_wall_sink.h"
#include "platform/atomic_file.h"
#include "platform/text_codec.h"
#include "tests/app/support/devctl_fixture.h"
#include "tests/app/support/recording_reader.h"
#include "tests/app/support/shell_fixture.h"
#include "tests/media/support/media_fake_audio.h"
#include "tests/standins/h264gen/h264gen.h"

namespace fs = std::filesystem;

namespace orva::testing {
namespace {

using namespace std::chrono_literals;

QString LangText(int n) { return QString::fromStdU16String(GetLangText(n)); }

std::set<std::string> Files(const std::string& folder, const std::string& extension) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == extension) out.insert(e.path().filename().string());
  return out;
}

TEST(RecordRules, AddressesThatNameAFolder) {
  const std::pair<std::u16string, bool> cases[] = {
      {u"192.168.1.20", true}, {u"dvr.example.com", true}, {u"ABCD1234P2PKEY", true},
      {u"", false},          {u".", false},              {u"..", false},
      {u"a/b", false},       {u"../x", false},           {u"dvr\n1", false},
      {u"tab\tname", false}, {std::u16string(1, u'\x7F'), false}};
  for (const auto& [address, ok] : cases) EXPECT_EQ(IsRecordFolderName(address), ok) << ToUtf8(address);
}

TEST(RecordRules, FolderOfADvrAtAnAddressSharedWithOthers) {
  const struct Case {
    const char* what;
    int port;
    std::vector<int> ports;  // of the DVRs at the address, in list order
    int owner;               // whose recordings the address's folder holds
    std::u16string folder;
  } cases[] = {
      {"alone", 9000, {9000}, 0, u"10.0.0.5"},
      {"alone, the folder of its old port", 9001, {9001}, 9000, u"10.0.0.5"},
      {"two entries of one DVR", 9000, {9000, 9000}, 0, u"10.0.0.5"},
      {"first listed, empty folder", 9000, {9000, 9001}, 0, u"10.0.0.5"},
      {"second listed, empty folder", 9001, {9000, 9001}, 0, u"10.0.0.5_9001"},
      {"second listed, its recordings there", 9001, {9000, 9001}, 9001, u"10.0.0.5"},
      {"first listed, the other's recordings there", 9000, {9000, 9001}, 9001, u"10.0.0.5_9000"},
      {"the folder of a DVR no longer listed", 9000, {9000, 9001}, 8000, u"10.0.0.5_9000"},
      {"its entry gone from the list", 9002, {9000}, 0, u"10.0.0.5_9002"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ToUtf8(RecordFolderName(u"10.0.0.5", c.port, c.ports, c.owner)), ToUtf8(c.folder)) << c.what;
  // Still one plain path component, whatever the port.
  EXPECT_TRUE(IsRecordFolderName(RecordFolderName(u"dvr.example.com", 65535, {80, 65535}, 80)));
}

class ShellRecord : public ::testing::Test {
 protected:
  ShellRecord() : tz_("TZ", "UTC") { tzset(); }
  ~ShellRecord() override {
    w.reset();
    SetFreeSpaceSource({});
  }
  void Start(int channels = 16) {
    ASSERT_EQ(profile.AddDvr("DVR Simulator", "127.0.0.1", dvr.sim.Port(), "admin", "", channels), 0);
    ASSERT_EQ(profile.AddGroupOfAll("Simulator"), 0);
    profile.SetAutoConnect(1);
    w = std::make_unique<ShellWindow>(u"", u"", [this](ShellNeighbours& n) { n.audio = &audio; });
    ASSERT_TRUE(w->Start());
    root = profile.folder() + "/rec";
    const std::u16string path = FromUtf8(root);
    w->dlg().Setting()->SetRecordPath(path.c_str());
    ASSERT_TRUE(PumpUntil([&] { return w->dlg().Slots().SlotStreaming(0); }));
  }
  bool VideoArrives(std::chrono::milliseconds limit = 10s) {
    const uint32_t before = w->dlg().Cells()->LatestStamp(0);
    return PumpUntil([&] { return w->dlg().Cells()->LatestStamp(0) != before; }, limit);
  }
  std::string DvrFolder() const { return root + "/127.0.0.1"; }

  ShellProfile profile;
  ScopedEnv tz_;
  SimDvr dvr;
  test::FakeAudioBackend audio;
  std::unique_ptr<ShellWindow> w;
  std::string root;
};

TEST_F(ShellRecord, RecordAllWritesFilesSideFilesAndRestartsAfterADrop) {
  Start();
  // Switched on before the first frame: no file named after time 0.
  w->dlg().Recorder().OnRecordAll();
  EXPECT_TRUE(w->dlg().Recorder().RecordingAll());
  EXPECT_TRUE(w->dlg().Button(IDC_RECORD_ALL)->Latched());
  EXPECT_TRUE(PumpUntil([&] {
    const auto audio = dvr.Logged(cmd::TA_CMDPKG_SETAUDIOCHANNELS);
    return !audio.empty() && static_cast<uint32_t>(audio.back().param) == 0xFFFFu;
  }, 5s)) << "all audio channels";
  EXPECT_TRUE(PumpUntil([&] { return LastVideoRequest(dvr) == 0xFFFF0000; }, 5s)) << "every channel, as a sub-stream";
  ASSERT_TRUE(PumpUntil([&] { return Files(DvrFolder(), ".rvw").size() == 1u; }, 5s));
  const std::string first = *Files(DvrFolder(), ".rvw").begin();
  EXPECT_NE(first.substr(0, 4), "1970");

  // The connect command is refused meanwhile.
  w->dlg().ConnectSelected();
  const auto boxes = w->Boxes();
  ASSERT_FALSE(boxes.empty());
  EXPECT_EQ(boxes.back().text, LangText(98));
  EXPECT_EQ(boxes.back().caption, LangText(164)) << "the program's caption";

  // A dropped link: once video returns a new file starts in the same folder.
  ASSERT_TRUE(VideoArrives());
  Pump(1200ms);
  dvr.sim.CloseAll();
  ASSERT_TRUE(PumpUntil([&] { return Files(DvrFolder(), ".rvw").size() == 2u; }, 15s));
  // Each file has its side file from its start.
  ASSERT_TRUE(PumpUntil([&] { return Files(DvrFolder(), ".ini").size() == 2u; }, 5s)) << "side files of both files";
  Pump(1200ms);

  w->dlg().Recorder().OnRecordAll();
  EXPECT_FALSE(w->dlg().Recorder().RecordingAll());
  EXPECT_FALSE(w->dlg().Button(IDC_RECORD_ALL)->Latched());
  CTavDVRHi35xx* session = w->dlg().Slots().SlotSession(0);
  ASSERT_NE(session, nullptr);
  EXPECT_FALSE(session->IsRecording());

  // Every .rvw has its side file, named after the second the .rvw's name took.
  const auto rvws = Files(DvrFolder(), ".rvw");
  const auto sides = Files(DvrFolder(), ".ini");
  ASSERT_EQ(sides.size(), 2u);
  for (const std::string& side : sides) {
    RecordInfo info{};
    const std::u16string path = FromUtf8(DvrFolder() + "/" + side);
    w->dlg().Setting()->ReadRecordInfo(path.c_str(), &info);
    EXPECT_EQ(side, std::to_string(info.StartTime) + ".ini");
    EXPECT_TRUE(rvws.count(RecordingFileName(static_cast<uint32_t>(info.StartTime)))) << side;
    EXPECT_GE(info.EndTime, info.StartTime);
    EXPECT_EQ(info.Port, dvr.sim.Port());
    EXPECT_EQ(info.Channels, 16);
    EXPECT_EQ(std::u16string(info.Name), u"DVR Simulator");
    EXPECT_EQ(std::u16string(info.Address), u"127.0.0.1");
  }
}

// The audio requests the simulator took from command links other than skip.
std::vector<uint32_t> AudioRequestsSince(const SimDvr& dvr, uint64_t skip) {
  std::vector<uint32_t> out;
  for (const auto& c : dvr.Logged(cmd::TA_CMDPKG_SETAUDIOCHANNELS))
    if (c.connection != skip) out.push_back(static_cast<uint32_t>(c.param));
  return out;
}

// The entry has 4 channels, the DVR 16: audio of the 4 recorded is asked for.
TEST_F(ShellRecord, ADvrThatComesBackIsAskedForTheAudioOfItsRecordedChannelsAndItsNewRecordingHoldsIt) {
  Start(4);
  ASSERT_TRUE(VideoArrives());
  w->dlg().Recorder().OnRecordAll();
  ASSERT_TRUE(PumpUntil([&] { return Files(DvrFolder(), ".rvw").size() == 1u; }, 5s));
  ASSERT_TRUE(PumpUntil([&] { return !AudioRequestsSince(dvr, 0).empty() && AudioRequestsSince(dvr, 0).back() == 0x000Fu; }, 5s));
  const uint64_t before = dvr.Logged(cmd::TA_CMDPKG_SETAUDIOCHANNELS).back().connection;
  Pump(1200ms);
  dvr.sim.CloseAll();

  // The new link's requests: the recorded channels' audio, never none.
  ASSERT_TRUE(PumpUntil([&] { return Files(DvrFolder(), ".rvw").size() == 2u; }, 15s)) << "no recording after the reconnect";
  const std::vector<uint32_t> again = AudioRequestsSince(dvr, before);
  ASSERT_FALSE(again.empty());
  for (const uint32_t mask : again) EXPECT_EQ(mask, 0x000Fu);
  // The new recording holds audio.
  const std::string rvw = DvrFolder() + "/" + *Files(DvrFolder(), ".rvw").rbegin();
  EXPECT_TRUE(PumpUntil([&] { return reader::ReadRvwSeconds(rvw).audioRecords >= 8; }, 10s))
      << reader::ReadRvwSeconds(rvw).audioRecords << " audio records in " << rvw;
}

// Without recording: the channel listened to before is asked for and heard again.
TEST(ReconnectAudio, AChannelListenedToIsHeardAgainAfterItsDvrComesBack) {
  test::FakeAudioBackend audio;
  DevctlWall wall(dvrsim::SimConfig{}, &audio);
  ASSERT_TRUE(wall.Start());
  PostMessage(&wall.dlg(), WM_ONFRAME_COMPONENT, 2, 1);
  ASSERT_TRUE(PumpUntil([&] {
    const auto sent = AudioRequestsSince(*wall.dvr, 0);
    return !sent.empty() && sent.back() == 1u << 2;
  }, 5s));
  const uint64_t before = wall.Logged(cmd::TA_CMDPKG_SETAUDIOCHANNELS).back().connection;
  wall.dvr->sim.CloseAll();
  ASSERT_TRUE(PumpUntil([&] { return !AudioRequestsSince(*wall.dvr, before).empty(); }, 15s)) << "no reconnect";
  EXPECT_EQ(AudioRequestsSince(*wall.dvr, before), std::vector<uint32_t>{1u << 2});
  Pump(300ms);
  const size_t from = audio.PlayedBytes();
  ASSERT_TRUE(PumpUntil([&] { return audio.PlayedBytes() > from + 16000 * 2; }, 10s)) << "nothing is heard";
  const std::vector<uint8_t> played = audio.Played();
  const std::vector<uint8_t> heard(played.begin() + static_cast<long>(from), played.end());
  // Channel 2's tone: 300 + 2 x 50 Hz, counted by its zero crossings.
  int crossings = 0;
  for (size_t i = 2; i + 1 < heard.size(); i += 2)
    crossings += (static_cast<int16_t>(heard[i] | heard[i + 1] << 8) < 0) !=
                 (static_cast<int16_t>(heard[i - 2] | heard[i - 1] << 8) < 0);
  EXPECT_NEAR(crossings / 2.0 / (heard.size() / 2 / 8000.0), 400, 40);
}

// Two DVRs registered at one address and two ports (as behind one router):
// each records into a folder of its own and the record manager lists each
// under its own name. The folder of the address stays with the DVR whose
// recordings it holds, else with the first listed.
TEST(RecordSharedAddress, EachDvrRecordsIntoAFolderOfItsOwnListedUnderItsName) {
  ScopedEnv tz("TZ", "UTC");
  tzset();
  for (const bool heldBySecond : {false, true}) {
    SCOPED_TRACE(heldBySecond ? "the address's folder holds B's recordings" : "a new record path");
    ShellProfile profile;
    SimDvr a, b;
    ASSERT_EQ(profile.AddDvr("DVR A", "127.0.0.1", a.sim.Port(), "admin", "", 4), 0);
    ASSERT_EQ(profile.AddDvr("DVR B", "127.0.0.1", b.sim.Port(), "admin", "", 4), 0);
    ASSERT_EQ(profile.AddGroupOfAll("Both"), 0);
    profile.SetAutoConnect(1);
    const std::string root = profile.folder() + "/rec";
    const std::string address = root + "/127.0.0.1";
    if (heldBySecond) {
      fs::create_directories(address);
      std::ofstream(address + "/1600000000.ini") << "[RecordData]\nStartTime=1600000000\nEndTime=1600000300\n[DVR]\nIP=127.0.0.1\nName=DVR B\nPort="
                                                 << b.sim.Port() << "\nChannels=4\n";
      std::ofstream(address + "/" + RecordingFileName(1600000000)) << "recording";
    }
    const std::string folderOfA = heldBySecond ? address + "_" + std::to_string(a.sim.Port()) : address;
    const std::string folderOfB = heldBySecond ? address : address + "_" + std::to_string(b.sim.Port());
    ShellWindow w;
    ASSERT_TRUE(w.Start());
    w.dlg().Setting()->SetRecordPath(FromUtf8(root).c_str());
    ASSERT_TRUE(PumpUntil([&] { return w.dlg().Cells()->LatestSeconds(0) && w.dlg().Cells()->LatestSeconds(1); }, 15s));
    w.dlg().Recorder().OnRecordAll();
    // Each folder: recordings of its own DVR alone.
    auto sidesOf = [&](const std::string& folder) {
      std::vector<RecordInfo> out;
      for (const std::string& side : Files(folder, ".ini")) {
        RecordInfo info{};
        w.dlg().Setting()->ReadRecordInfo(FromUtf8(folder + "/" + side).c_str(), &info);
        out.push_back(info);
      }
      return out;
    };
    const size_t old = heldBySecond ? 1 : 0;
    ASSERT_TRUE(PumpUntil([&] { return Files(folderOfA, ".ini").size() == 1u && Files(folderOfB, ".ini").size() == 1u + old; }, 10s));
    for (const auto& [folder, name, port] : {std::tuple{folderOfA, u"DVR A", a.sim.Port()}, std::tuple{folderOfB, u"DVR B", b.sim.Port()}}) {
      for (const RecordInfo& info : sidesOf(folder)) {
        EXPECT_EQ(std::u16string(info.Name), name) << folder;
        EXPECT_EQ(info.Port, port) << folder;
        EXPECT_EQ(std::u16string(info.Address), u"127.0.0.1") << folder;
      }
      EXPECT_EQ(Files(folder, ".rvw").size(), Files(folder, ".ini").size()) << folder;
    }
    EXPECT_EQ(std::distance(fs::directory_iterator(root), fs::directory_iterator()), 2) << "a third folder";

    // The record manager: a row for each folder, under its DVR's name.
    CTAVQELRecordMngDlg manager;
    manager.show();
    ASSERT_TRUE(PumpUntil([&] { return manager.DvrList()->topLevelItemCount() == 2; }));
    std::map<std::string, QString> listed;
    for (int i = 0; i < 2; ++i)
      listed[root + "/" + manager.DvrList()->topLevelItem(i)->text(1).toStdString()] = manager.DvrList()->topLevelItem(i)->text(2);
    EXPECT_EQ(listed, (std::map<std::string, QString>{{folderOfA, "DVR A"}, {folderOfB, "DVR B"}}));
    manager.close();
    w.dlg().Recorder().OnRecordAll();
  }
}

TEST_F(ShellRecord, RecordAllNamesTheRecordingAfterItsFirstRecord) {
  Start();
  ASSERT_TRUE(VideoArrives());
  const uint32_t before = w->dlg().Cells()->LatestSeconds(0);
  w->dlg().Recorder().OnRecordAll();
  // Video is there: the file starts with the next record, its side file with it.
  ASSERT_TRUE(PumpUntil([&] { return Files(DvrFolder(), ".ini").size() == 1u; }, 5s)) << "no side file";
  ASSERT_EQ(Files(DvrFolder(), ".rvw").size(), 1u);
  const auto early = Files(DvrFolder(), ".ini");
  RecordInfo opened{};
  w->dlg().Setting()->ReadRecordInfo(FromUtf8(DvrFolder() + "/" + *early.begin()).c_str(), &opened);
  EXPECT_EQ(*Files(DvrFolder(), ".rvw").begin(), RecordingFileName(static_cast<uint32_t>(opened.StartTime)));
  EXPECT_EQ(opened.EndTime, opened.StartTime);
  EXPECT_EQ(opened.Channels, 16);
  Pump(1500ms);
  w->dlg().Recorder().OnRecordAll();
  const auto sides = Files(DvrFolder(), ".ini");
  ASSERT_EQ(sides.size(), 1u);
  const uint32_t start = static_cast<uint32_t>(std::stoul(*sides.begin()));
  EXPECT_GE(start, before);
  const std::string rvw = DvrFolder() + "/" + *Files(DvrFolder(), ".rvw").begin();
  EXPECT_EQ(fs::path(rvw).filename().string(), RecordingFileName(start));
  // The name is the second of the first record written.
  uint32_t first = 0;
  ASSERT_TRUE(ReadRecordingFirstSecond(rvw, &first));
  EXPECT_EQ(first, start);
}

TEST_F(ShellRecord, ARecordingsSideFileStaysBesideItWhenTheRecordPathChanges) {
  Start();
  ASSERT_TRUE(VideoArrives());
  w->dlg().Recorder().OnRecordAll();
  ASSERT_TRUE(PumpUntil([&] { return Files(DvrFolder(), ".ini").size() == 1u; }, 5s)) << "no side file";
  const std::string rvw = DvrFolder() + "/" + *Files(DvrFolder(), ".rvw").begin();
  const std::string side = DvrFolder() + "/" + *Files(DvrFolder(), ".ini").begin();
  // A new record path while the recording goes on; then some more video.
  const std::string moved = profile.folder() + "/elsewhere";
  w->dlg().Setting()->SetRecordPath(FromUtf8(moved).c_str());
  // Until the recording itself holds more seconds (what the wall shows may
  // run ahead of what reached the recorder).
  ASSERT_TRUE(PumpUntil([&] {
    const reader::RvwSeconds v = reader::ReadRvwSeconds(rvw);
    return v.any && v.last >= v.first + 3;
  }, 15s));
  w->dlg().Recorder().OnRecordAll();

  // Read back: the side file spans the recording's video (its last write
  // may come from the link's thread just after the stop).
  const reader::RvwSeconds video = reader::ReadRvwSeconds(rvw);
  ASSERT_TRUE(video.any);
  EXPECT_GE(video.last, video.first + 3);
  EXPECT_TRUE(PumpUntil([&] { return reader::ReadSideTimes(side).end == video.last; }, 5s))
      << "the side file ends at " << reader::ReadSideTimes(side).end << ", its video at " << video.last;
  EXPECT_EQ(reader::ReadSideTimes(side).start, video.first);
  EXPECT_FALSE(fs::exists(moved + "/127.0.0.1")) << "no side file without its recording in the new path";
}

// The disk takes no new file (as a full one): the side file of a recording
// that ends is written over the one there, in place; one that is not there
// is written once the disk takes files again.
TEST_F(ShellRecord, ASideFileTheDiskHasNoRoomForIsWrittenInPlaceOrOnceItCanBe) {
  Start(4);
  ASSERT_TRUE(VideoArrives());
  for (const bool sideThere : {true, false}) {
    SCOPED_TRACE(sideThere ? "its side file there" : "its side file gone");
    const auto before = Files(DvrFolder(), ".rvw");
    w->dlg().Recorder().OnRecordAll();
    std::string rvw;
    ASSERT_TRUE(PumpUntil([&] {
      for (const std::string& f : Files(DvrFolder(), ".rvw")) {
        const reader::RvwSeconds r = reader::ReadRvwSeconds(DvrFolder() + "/" + f);
        if (!before.count(f) && r.last >= r.first + 3) rvw = DvrFolder() + "/" + f;
      }
      return !rvw.empty();
    }, 15s)) << "no recording of 3 s";
    uint32_t start = 0;
    ASSERT_TRUE(RecordingSecondOfName(fs::path(rvw).filename().string(), &start));
    const std::string side = DvrFolder() + "/" + std::to_string(start) + ".ini";
    if (!sideThere) {
      ASSERT_TRUE(fs::remove(side));
    }
    SetAtomicWriteHook([](const std::string&) { return false; });
    w->dlg().Recorder().OnRecordAll();  // off: the recording ends
    EXPECT_EQ(fs::exists(side), sideThere);
    if (!sideThere) {
      Pump(2500ms);  // ticks while the disk still takes no file
      EXPECT_FALSE(fs::exists(side));
    }
    SetAtomicWriteHook(nullptr);
    const reader::RvwSeconds video = reader::ReadRvwSeconds(rvw);
    EXPECT_TRUE(PumpUntil([&] { return reader::ReadSideTimes(side).end == video.last; }, 5s))
        << "the side file ends at " << reader::ReadSideTimes(side).end << ", its video at " << video.last;
    EXPECT_EQ(reader::ReadSideTimes(side).start, start);
  }
}

TEST_F(ShellRecord, AFileWhereTheDvrFolderGoesIsToldOnceAndRecordingStartsOnceItIsGone) {
  Start();
  fs::create_directories(root);
  std::ofstream(DvrFolder()) << "in the way";
  ASSERT_TRUE(VideoArrives());
  w->dlg().Recorder().OnRecordAll();
  const QString told = LangText(9541).arg(QString::fromStdString(DvrFolder()), QString::fromLocal8Bit(std::strerror(ENOTDIR)));
  ASSERT_TRUE(PumpUntil([&] { return !w->Boxes().empty(); }, 5s)) << "nothing told";
  // Restart steps come every second meanwhile: still one box.
  Pump(2500ms);
  const auto boxes = w->Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, told);
  EXPECT_TRUE(fs::is_regular_file(DvrFolder())) << "the file is left as it is";

  ASSERT_TRUE(fs::remove(DvrFolder()));
  ASSERT_TRUE(PumpUntil([&] { return Files(DvrFolder(), ".ini").size() == 1u; }, 15s)) << "no recording once it is gone";
  EXPECT_EQ(Files(DvrFolder(), ".rvw").size(), 1u);
  w->dlg().Recorder().OnRecordAll();
  EXPECT_EQ(w->Boxes().size(), 1u);
}

TEST_F(ShellRecord, OffHoldsForARestartStepThatWaitedForTheLock) {
  Start();
  ASSERT_TRUE(VideoArrives());
  w->dlg().Recorder().OnRecordAll();
  ASSERT_TRUE(PumpUntil([&] { return Files(DvrFolder(), ".rvw").size() == 1u; }, 5s));
  CTavDVRHi35xx* session = w->dlg().Slots().SlotSession(0);
  ASSERT_NE(session, nullptr);
  {
    // A slow switch-off: housekeeping ticks meanwhile wait for the window's lock.
    std::lock_guard<MainLock> g(w->dlg().Lock());
    std::this_thread::sleep_for(2500ms);
    w->dlg().Recorder().OnRecordAll();
  }
  EXPECT_FALSE(w->dlg().Recorder().RecordingAll());
  // The ticks that waited start nothing.
  Pump(3s);
  EXPECT_FALSE(session->IsRecording());
  EXPECT_EQ(Files(DvrFolder(), ".rvw").size(), 1u);
}

// A DVR that stays connected while REC is on but of which nothing is
// recorded (its user may see no channel, so it sends no picture) is told as a
// stopped recording once the quiet time has passed, and told once.
TEST(RecordQuiet, AConnectedDvrOfWhichNothingIsRecordedIsToldAsStopped) {
  ScopedEnv tz("TZ", "UTC");
  ShellProfile profile;
  dvrsim::SimConfig config;
  config.user = "viewer";
  config.rights = 0xFFFF;  // every channel denied
  SimDvr dvr(config);
  ASSERT_EQ(profile.AddDvr("DVR Quiet", "127.0.0.1", dvr.sim.Port(), "viewer", "", 4), 0);
  ASSERT_EQ(profile.AddGroupOfAll("Quiet"), 0);
  profile.SetAutoConnect(1);
  ShellWindow w(u"", u"");
  ASSERT_TRUE(w.Start());
  const std::string root = profile.folder() + "/rec";
  w.dlg().Setting()->SetRecordPath(FromUtf8(root).c_str());
  ASSERT_TRUE(PumpUntil([&] { return w.dlg().Slots().SlotStreaming(0); }));
  w.dlg().Recorder().OnRecordAll();
  ASSERT_TRUE(w.dlg().Recorder().RecordingAll()) << "REC is kept for a connected DVR";
  ASSERT_TRUE(PumpUntil([&] { return !w.Boxes().empty(); }, std::chrono::seconds(kRecordQuietSeconds + 20)))
      << "nothing told";
  const QString told = LangText(9863).arg("DVR Quiet", QString::fromStdString(root + "/127.0.0.1")).arg(kRecordQuietSeconds) +
                       "\n\n" + LangText(9865);
  EXPECT_EQ(w.Boxes()[0].text, told);
  EXPECT_EQ(w.Boxes()[0].caption, "Error");
  Pump(5s);
  EXPECT_EQ(w.Boxes().size(), 1u);
  EXPECT_TRUE(Files(root + "/127.0.0.1", ".rvw").empty());
}

// REC with no DVR on the wall is refused with a word, not lit for nothing.
TEST(RecordQuiet, RecordAllWithNoDvrOnTheWallIsRefusedWithAWord) {
  ShellProfile profile;
  ShellWindow w(u"", u"");
  ASSERT_TRUE(w.Start());
  w.dlg().Recorder().OnRecordAll();
  ASSERT_TRUE(PumpUntil([&] { return !w.Boxes().empty(); }, 5s));
  EXPECT_EQ(w.Boxes()[0].text, LangText(9868));
  EXPECT_FALSE(w.dlg().Recorder().RecordingAll());
  EXPECT_FALSE(w.dlg().Button(IDC_RECORD_ALL)->Latched());
}

TEST_F(ShellRecord, SnapshotOfANineCellWallWithSevenChannels) {
  Start(7);
  ASSERT_EQ(w->dlg().Grid()->GetDivision(), 9);
  ASSERT_TRUE(VideoArrives());
  Pump(1500ms);  // every channel decoded
  w->dlg().Recorder().OnSnapshotAll();
  const std::string folder = w->dlg().Recorder().LastSnapshotFolder();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(fs::path(folder).parent_path().parent_path().string(), profile.folder() + "/data/oRVA/Snapshot");
  std::set<std::string> expected = {"Snapshot.ini"};
  for (int n = 1; n <= 7; ++n) expected.insert(QString::asprintf("Snapshot%02d.bmp", n).toStdString());
  std::set<std::string> found;
  for (const auto& e : fs::directory_iterator(folder)) found.insert(e.path().filename().string());
  EXPECT_EQ(found, expected);
  for (int n = 1; n <= 7; ++n) {
    QFile f(QString::fromStdString(folder) + QString::asprintf("Snapshot%02d.bmp", n));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray bytes = f.readAll();
    ASSERT_GE(bytes.size(), 4);
    EXPECT_EQ(bytes.left(4), QByteArray("\x89PNG", 4)) << n;
    const QImage picture = QImage::fromData(bytes, "PNG");
    ASSERT_FALSE(picture.isNull());
    const QRgb p = picture.pixel(picture.width() * 92 / 100, picture.height() * 45 / 100);
    const h264gen::Rgb c = h264gen::ChannelColour(n);
    EXPECT_LT(std::abs(qRed(p) - c.r) + std::abs(qGreen(p) - c.g) + std::abs(qBlue(p) - c.b), 90)
        << "picture " << n << " shows channel " << n;
  }
  QFile ini(QString::fromStdString(folder + "Snapshot.ini"));
  ASSERT_TRUE(ini.open(QIODevice::ReadOnly));
  const QByteArray raw = ini.readAll();
  ASSERT_GE(raw.size(), 2);
  EXPECT_EQ(raw.left(2), QByteArray("\xFF\xFE", 2)) << "UTF-16LE";
  const QString text = QString::fromUtf16(reinterpret_cast<const char16_t*>(raw.constData() + 2), (raw.size() - 2) / 2);
  EXPECT_TRUE(text.contains("[View]")) << text.toStdString();
  EXPECT_TRUE(text.contains("Divide=9"));
  const int s1 = text.indexOf("[Snapshot01]");
  ASSERT_GE(s1, 0);
  const QString section = text.mid(s1, text.indexOf("[Snapshot02]") - s1);
  EXPECT_TRUE(section.contains("File=Snapshot01.bmp"));
  EXPECT_TRUE(section.contains("DVR-IP=127.0.0.1"));
  EXPECT_TRUE(section.contains("DVR-Channel=0"));
  EXPECT_TRUE(text.contains("DVR-Channel=6"));
  // A second set within the same second goes to a folder of its own.
  w->dlg().Recorder().OnSnapshotAll();
  EXPECT_NE(w->dlg().Recorder().LastSnapshotFolder(), folder);
  std::set<std::string> again;
  for (const auto& e : fs::directory_iterator(w->dlg().Recorder().LastSnapshotFolder())) again.insert(e.path().filename().string());
  EXPECT_EQ(again, expected);
}

TEST_F(ShellRecord, SpaceGuardDeletesFivePerFifthTickAndTellsASizeOutOfReachOnce) {
  Start();
  // Seven old recordings of another DVR (64 kB each), then recording about
  // 100 kB short of the cycle size: within reach of what they hold.
  const std::string old = root + "/10.0.0.1";
  fs::create_directories(old);
  const uint32_t t0 = 1600000000;
  auto addOld = [&](uint32_t t) {
    std::ofstream(old + "/" + std::to_string(t) + ".ini")
        << "[RecordData]\nStartTime=" << t << "\nEndTime=" << t + 300 << "\n";
    std::ofstream(old + "/" + RecordingFileName(t)) << std::string(64 << 10, 'r');
  };
  for (uint32_t i = 0; i < 7; ++i) addOld(t0 + i * 300);
  std::atomic<float> free{9.9999f};
  SetFreeSpaceSource([&free](const std::string&, float* gb) {
    *gb = free;
    return true;
  });
  ASSERT_TRUE(VideoArrives());
  w->dlg().Recorder().OnRecordAll();
  ASSERT_TRUE(PumpUntil([&] { return Files(old, ".rvw").size() < 7u; }, 8s));
  Pump(300ms);
  EXPECT_EQ(Files(old, ".rvw").size(), 2u) << "five per fifth tick";
  EXPECT_EQ(Files(old, ".ini").size(), 2u);
  ASSERT_TRUE(PumpUntil([&] { return Files(old, ".rvw").empty(); }, 8s));
  EXPECT_EQ(Files(DvrFolder(), ".rvw").size(), 1u) << "the file being written stays";
  // The file being written alone cannot lift 9.9999 GB to 10: told once, with
  // its caption, the free space cut (never rounded up to the setting).
  auto spaceBoxes = [&](const QString& free) {
    int n = 0;
    for (const auto& b : w->Boxes())
      n += b.caption == LangText(9543) && (free.isEmpty() || b.text == LangText(9542).arg(free).arg(10));
    return n;
  };
  ASSERT_TRUE(PumpUntil([&] { return spaceBoxes(QStringLiteral("9.9 GB")) == 1; }, 8s))
      << "a cycle size out of reach is not told";
  // Less free and two more old recordings: no second box, the recordings stay.
  addOld(t0);
  addOld(t0 + 300);
  free = 1.0f;
  Pump(11s);  // two more guard passes
  EXPECT_EQ(spaceBoxes({}), 1);
  EXPECT_EQ(Files(old, ".rvw").size(), 2u);
  EXPECT_EQ(w->Boxes().size(), 1u) << "the disk is not full";
  // Told again at the next REC on.
  w->dlg().Recorder().OnRecordAll();
  w->dlg().Recorder().OnRecordAll();
  ASSERT_TRUE(PumpUntil([&] { return spaceBoxes(QStringLiteral("1.0 GB")) == 1; }, 8s));
  EXPECT_EQ(Files(old, ".rvw").size(), 2u);

  // A failed reading deletes nothing.
  SetFreeSpaceSource([](const std::string&, float*) { return false; });
  Pump(6s);
  EXPECT_EQ(Files(old, ".rvw").size(), 2u);
}

class ShellTalk : public ::testing::Test {
 protected:
  void Start() {
    ASSERT_EQ(profile.AddDvr("DVR A", "127.0.0.1", a.sim.Port(), "admin", "", 4), 0);
    ASSERT_EQ(profile.AddDvr("DVR B", "127.0.0.1", b.sim.Port(), "admin", "", 4), 0);
    ASSERT_EQ(profile.AddGroupOfAll("Both"), 0);
    profile.SetAutoConnect(1);
    w = std::make_unique<ShellWindow>(u"", u"", [this](ShellNeighbours& n) { n.audio = &audio; });
    ASSERT_TRUE(w->Start());
    ASSERT_TRUE(PumpUntil([&] { return w->dlg().Slots().SlotStreaming(0) && w->dlg().Slots().SlotStreaming(1); }));
    ASSERT_TRUE(PumpUntil([&] { return Image(0) == 1 && Image(1) == 1; }));
  }
  CHTMLListCtrl* list() { return w->dlg().DeviceList(); }
  int Image(int row) {
    HTMLLIST_ITEM* it = list()->GetItem(row);
    return it ? it->imageIndex : -1;
  }
  // The operator presses the mouse on the row's image.
  void PressImage(int row) {
    list()->viewport()->repaint();
    HTMLLIST_ITEM* item = list()->GetItem(row);
    ASSERT_NE(item, nullptr);
    const QPointF at(item->rect.left() + 8, item->rect.center().y());
    QMouseEvent press(QEvent::MouseButtonPress, at, list()->viewport()->mapToGlobal(at), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list()->viewport(), &press);
  }
  // ... and releases it somewhere over the main window.
  void Release() {
    const QPointF at(5, 5);
    QMouseEvent release(QEvent::MouseButtonRelease, at, w->dlg().mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QCoreApplication::sendEvent(&w->dlg(), &release);
  }
  static std::vector<int> TalkSubs(const SimDvr& d) {
    std::vector<int> out;
    for (const auto& c : d.Logged(cmd::TA_CMDPKG_TALK)) out.push_back(c.sub);
    return out;
  }

  ShellProfile profile;
  SimDvr a, b;
  test::FakeAudioBackend audio;
  std::unique_ptr<ShellWindow> w;
};

TEST_F(ShellTalk, PressTalksToTheRowsOwnDvrAndAReleaseEndsIt) {
  Start();
  PressImage(1);
  EXPECT_TRUE(w->dlg().Talk().TalkActive());
  EXPECT_EQ(Image(1), 2);
  ASSERT_TRUE(PumpUntil([&] { return TalkSubs(b) == std::vector<int>{153}; }, 5s));
  // The DVR accepts: the microphone opens.
  EXPECT_TRUE(PumpUntil([&] {
    std::lock_guard<std::mutex> g(audio.log.lock);
    return audio.log.inputsOpened > 0;
  }, 5s));
  Release();
  EXPECT_FALSE(w->dlg().Talk().TalkActive());
  EXPECT_EQ(Image(1), 1);
  ASSERT_TRUE(PumpUntil([&] { return TalkSubs(b) == (std::vector<int>{153, 51}); }, 5s));
  EXPECT_TRUE(TalkSubs(a).empty()) << "the other DVR hears nothing";
}

TEST_F(ShellTalk, DisconnectAllEndsTalkAndUnconnectedRowsDoNotTalk) {
  Start();
  PressImage(0);
  ASSERT_TRUE(w->dlg().Talk().TalkActive());
  w->dlg().OnDisconnectAll();
  EXPECT_FALSE(w->dlg().Talk().TalkActive());
  EXPECT_EQ(QWidget::mouseGrabber(), nullptr);
  ASSERT_TRUE(PumpUntil([&] { return TalkSubs(a) == (std::vector<int>{153, 51}); }, 5s));
  // No DVR connected: no talk starts and the row keeps its image.
  ASSERT_EQ(Image(0), 0);
  PressImage(0);
  EXPECT_FALSE(w->dlg().Talk().TalkActive());
  EXPECT_EQ(Image(0), 0);
  Release();
  Pump(300ms);
  EXPECT_EQ(TalkSubs(a).size(), 2u);
  // Nothing connected: record all stays off.
  w->dlg().Recorder().OnRecordAll();
  EXPECT_FALSE(w->dlg().Recorder().RecordingAll());
}

}  // namespace
}  // namespace orva::testing
