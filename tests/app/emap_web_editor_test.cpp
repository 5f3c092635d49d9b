// The e-map editor's online map: the rows and server marks of an online map
// file, and the server's messages as the editor takes them; emaptool serve.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "app/emap/emap_editor.h"
#include "app/emap/emap_web_map.h"
#include "app/emap/emap_web_server.h"
#include "config/setting_records.h"
#include "config/tavqel_setting.h"
#include "controls/mfc_list_box.h"
#include "controls/x_list_ctrl.h"
#include "platform/qt/message_box.h"
#include "platform/text_codec.h"
#include "tests/e2e/support/wait_child.h"
#include "tests/app/support/dvr_entry.h"
#include "tests/app/support/scratch_profile.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/platform/support/wait_for.h"

namespace orva {
namespace {

using namespace std::chrono_literals;
using testing::AddDvrEntry;
using testing::ScopedEnv;
using testing::ScratchFolder;
using testing::UseScratchFolders;

// Marks 3 and 7 sit in rows 0 and 1, so a test that mixes up a row index with a mark number fails.
// The second name is stored escaped and has to come out as "Dome <1>".
constexpr char kOnlineMap[] =
    "<?xml version='1.0' encoding='UTF-8'?><Parent Depth=\"0\">"
    "<MapInfo MapType=\"0\" zoom=\"12\" lat=\"23.5\" lon=\"120.25\"/><MarkList>"
    "<Mark01><ID>00003</ID><Name>Gate</Name><Lat>23.51</Lat><Lon>120.26</Lon><Type>DVR</Type>"
    "<LinkDVR>10.0.0.5:8000</LinkDVR><LinkChannel>03</LinkChannel></Mark01>"
    "<Mark02><ID>00007</ID><Name>Dome &lt;1&gt;</Name><Lat>-1.5</Lat><Lon>2</Lon><Type>Camera</Type>"
    "<LinkDVR>cam.example:81</LinkDVR><LinkChannel>16</LinkChannel></Mark02>"
    "</MarkList></Parent>";

// The dialog owns the server and the fixture keeps only a plain pointer to it, so `server` must
// not be used once `dlg` is reset.
class EMapWebEditorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The scratch folders have to be in place before the store, the map folders and the dialog are
    // made, as those work on the folders the environment names.
    env_ = UseScratchFolders(dir_);
    store_ = std::make_unique<CTAVQELSetting>();
    PublishSettingStore(store_.get());
    AddDvrEntry(*store_, u"Front", u"10.0.0.9", 9000, 16);
    // Answers each message box with OK, so no test stops to wait for a user.
    SetMessageBoxResponder([](const MessageBoxRecord&) { return int(IDOK); });
    ASSERT_TRUE(MakeEMapFolders());
    // The temporary stream is closed at the end of this statement, so the whole file is on disk
    // before a test loads it.
    std::ofstream(MapXmlPath(u"Web")) << kOnlineMap;
    dlg = std::make_unique<CTavQelEMapDlg>();
    // The lambda reads `markInfo` at the time of the call, so a test can put in its own answer
    // after the dialog is built.
    dlg->runMarkInfo = [this](CTavQelEmapMarkInfo& d) { return markInfo(d); };
    dlg->EnsureInitialized();
    auto owned = std::make_unique<EMapWebServer>();
    // Taken before the move, which leaves `owned` empty.
    server = owned.get();
    dlg->SetWebServer(std::move(owned));
  }
  // The dialog goes while the settings are still published. The published pointer is cleared
  // before the fixture's members, the store among them, are destroyed. Resetting a dialog that a
  // test has already closed does nothing.
  void TearDown() override {
    dlg.reset();
    SetMessageBoxResponder(nullptr);
    PublishSettingStore(nullptr);
  }
  std::string Cell(int row, int column) { return dlg->MarkList()->GetItemTextString(row, column).toStdString(); }
  // Posts a registered message by name and runs the event loop, so the dialog's handler has
  // finished when this returns.
  void Post(const char* name, WPARAM w) {
    PostMessage(dlg.get(), RegisterWindowMessage(QString::fromLatin1(name)), w);
    QCoreApplication::processEvents();
  }
  // An unknown number is reported as a test failure but still returns a default mark, so the
  // checks that follow run on empty values.
  EMapWebMark Mark(int number) {
    EMapWebMark m;
    EXPECT_TRUE(server->GetMark(number, &m)) << number;
    return m;
  }

  ScratchFolder dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  std::unique_ptr<CTAVQELSetting> store_;
  std::unique_ptr<CTavQelEMapDlg> dlg;
  EMapWebServer* server = nullptr;
  // Cancel by default, so a mark dialog that a test did not prepare for changes no mark.
  std::function<int(CTavQelEmapMarkInfo&)> markInfo = [](CTavQelEmapMarkInfo&) { return int(IDCANCEL); };
};

TEST_F(EMapWebEditorTest, OnlineMapFillsRowsAndServerMarksAndMovesTheMap) {
  // The load adds two marks but may raise the serial only once, so the page sees one change and
  // not one for each mark.
  const int markSerial = server->MarkSerial();
  ASSERT_TRUE(dlg->LoadOnlineMapXml(u"Web.xml"));
  ASSERT_EQ(dlg->MarkList()->GetItemCount(), 2);
  EXPECT_EQ(Cell(1, 1), "Dome <1>");
  EXPECT_TRUE(dlg->Frame()->Icons().empty());
  // The title is built from the file's texts: the ID keeps its five digits behind an M, while
  // channel "03" is shown as 3.
  EXPECT_EQ(Mark(3).title, "ID:M00003\nName:Gate\nDVR:10.0.0.5:8000\nChannel:3");
  EXPECT_EQ(Mark(3).info, Mark(3).title);
  EXPECT_EQ(Mark(3).latitude, 23.51);
  EXPECT_EQ(Mark(7).longitude, 2.0);
  EXPECT_EQ(Mark(7).state, 0);
  EXPECT_EQ(server->MarkSerial(), markSerial + 1);
  EXPECT_FALSE(server->Updating());
  // Reading the document also uses up its pending commands. Without this call the move from
  // Web.xml could still turn up in the check after Plan.xml is loaded.
  const std::string doc = server->StatusDocument();
  EXPECT_NE(doc.find("<QELMoveMap latitude=\"23.500000\" longitude=\"120.250000\"/>"), std::string::npos) << doc;
  EXPECT_NE(doc.find("<QELZoomSize zoom=\"12\"/>"), std::string::npos);

  // A map of the editor's own kind replaces the marks but leaves the view.
  CXmlDomFile file;
  MarkTexts t;
  // One text for each column in list order: ID, name, the two position values, type, device
  // address and channel. In this kind of map 79 becomes the mark's latitude as it stands.
  const char16_t* v[] = {u"00001", u"Yard", u"79", u"157", u"DVR", u"10.0.0.5:8000", u"03"};
  for (int c = 0; c < kMarkColumns; ++c) t.text[c] = v[c];
  ASSERT_TRUE(WriteMapFile(file, MapXmlPath(u"Plan"), {t}));
  ASSERT_TRUE(dlg->LoadOnlineMapXml(u"Plan.xml"));
  // One and not three: the marks of the map loaded before are gone.
  EXPECT_EQ(server->MarkCount(), 1);
  EXPECT_EQ(Mark(1).latitude, 79.0);
  EXPECT_EQ(server->StatusDocument().find("QELMoveMap"), std::string::npos);

  // The page loaded: the first map of the list is shown.
  dlg->FillMapList();
  Post("WM_CPPWEBBROWSER_DOCUMENT_COMPLETE", 0);
  EXPECT_EQ(server->MarkCount(), 1);
  // The prefix is exactly 20 characters: 9 for the ID, 9 for the name and two line ends. Yard
  // shows that Plan was loaded and not Web.
  EXPECT_EQ(Mark(1).title.substr(0, 20), "ID:M00001\nName:Yard\n");
}

TEST_F(EMapWebEditorTest, MapClickPlacesAMarkOnlyWithTheCrossHair) {
  ASSERT_TRUE(dlg->LoadOnlineMapXml(u"Web.xml"));
  auto click = [&](double latitude, double longitude) {
    // The message carries a bare pointer and this side never frees it, so the click belongs to
    // whoever handles the message.
    auto* c = new EMapWebClick;
    c->latitude = latitude;
    c->longitude = longitude;
    Post("WM_GMAP_LBUTTON_CLICK", reinterpret_cast<WPARAM>(c));
  };
  // The cross hair is not set yet, so this click must leave the two rows alone.
  click(1, 2);
  EXPECT_EQ(dlg->MarkList()->GetItemCount(), 2);
  SendMessage(dlg.get(), WM_COMMAND, MakeWParam(IDC_EMAP_WEB_ADD_MARK, BN_CLICKED), 0);
  EXPECT_EQ(server->GetCursor(), 1);
  click(23.5, -120.25);
  ASSERT_EQ(dlg->MarkList()->GetItemCount(), 3);
  // The new ID is the highest one in the list plus one: 7 + 1 = 8, not the row count plus one,
  // which would give 3. The row's item data holds the same number.
  EXPECT_EQ(Cell(2, 0) + "|" + Cell(2, 1) + "|" + Cell(2, 2) + "|" + Cell(2, 3), "00008|Device|23.500000|-120.250000");
  EXPECT_EQ(dlg->MarkList()->GetItemData(2), 8);
  // A mark that was just placed has only its ID in the title, without the M and the further lines
  // of a loaded mark.
  EXPECT_EQ(Mark(8).title, "ID:00008");
  EXPECT_EQ(Mark(8).latitude, 23.5);
  // Placing one mark puts the cursor back, so the next click adds nothing until the button is
  // pressed again.
  EXPECT_EQ(server->GetCursor(), 0);
  click(5, 5);
  EXPECT_EQ(dlg->MarkList()->GetItemCount(), 3);
}

TEST_F(EMapWebEditorTest, MarkClicksSelectTheRowAndEditTheMark) {
  ASSERT_TRUE(dlg->LoadOnlineMapXml(u"Web.xml"));
  // Uses up the commands left by the load, so that the next document shows what the click caused.
  server->StatusDocument();
  // The message carries the mark number 7, which the editor has to turn into row 1.
  Post("WM_GMAPMARK_LBUTTON_CLICK", 7);
  EXPECT_EQ(dlg->MarkList()->GetFirstSelected(), 1);
  std::string doc = server->StatusDocument();
  // MarkNo has three digits while the ID inside the text has five. Line ends and angle brackets
  // are escaped to survive in an attribute.
  EXPECT_NE(doc.find("<QELMarkInfoShow MarkNo=\"M007\" infoStr=\"ID:M00007&#10;Name:Dome &lt;1&gt;&#10;"),
            std::string::npos)
      << doc;

  // Plays the user in the mark dialog. It is expected to open with the DVR type although the file
  // gives mark 7 the type Camera.
  markInfo = [](CTavQelEmapMarkInfo& d) {
    EXPECT_EQ(d.name, u"Dome <1>");
    EXPECT_EQ(d.type, EMAP_MARK_TYPE_DVR);
    // The name is longer than the server keeps: the list row must hold all 70 characters, the
    // server's texts only the first 63.
    static_cast<QLineEdit*>(d.GetDlgItem(1197))->setText(QString(70, QChar('n')));
    static_cast<QComboBox*>(d.GetDlgItem(1100))->setCurrentIndex(0);
    // The channel box counts from zero, so index 4 is channel 5, shown as "05" in the row. Index 0
    // of the device box is the entry Front from SetUp.
    static_cast<QComboBox*>(d.GetDlgItem(1178))->setCurrentIndex(4);
    d.ClickControl(IDOK);
    return d.result();
  };
  const int markSerial = server->MarkSerial();
  Post("WM_GMAPMARK_LBUTTON_DBCLICK", 7);
  const std::string name(63, 'n');
  // After an edit the title has only ID and name, and the device and channel lines are in the info
  // alone. After a load the two texts were equal.
  EXPECT_EQ(Mark(7).title, "ID:M00007\nName:" + name);
  EXPECT_EQ(Mark(7).info, "ID:M00007\nName:" + name + "\nDVR:10.0.0.9:9000\nChannel:5");
  EXPECT_EQ(server->MarkSerial(), markSerial + 1);
  EXPECT_EQ(Cell(1, 1), std::string(70, 'n'));
  EXPECT_EQ(Cell(1, 5) + "|" + Cell(1, 6), "10.0.0.9:9000|05");
  // The earlier document used up the first show command, so this one was added by the double
  // click.
  EXPECT_NE(server->StatusDocument().find("<QELMarkInfoShow MarkNo=\"M007\""), std::string::npos);

  // An unknown number edits the first row; Cancel changes nothing.
  int asked = 0;
  markInfo = [&](CTavQelEmapMarkInfo& d) {
    ++asked;
    EXPECT_EQ(d.name, u"Gate");
    return int(IDCANCEL);
  };
  Post("WM_GMAPMARK_LBUTTON_DBCLICK", 99);
  // Shows that the dialog really opened, as the check of the name inside the lambda would
  // otherwise never run.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Mark(3).title.substr(0, 20), "ID:M00003\nName:Gate\n");
}

TEST_F(EMapWebEditorTest, ClosingTheEditorStopsItsServer) {
  ASSERT_TRUE(server->Start(dlg.get(), 0));
  // Port 0 let the system choose, and the number must be read now because the server goes away
  // with the dialog.
  const uint16_t port = server->Port();
  dlg.reset();
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_LT(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  close(fd);
}

// emaptool serve as a child: its output lines, a plain client's requests.
class ServeTool {
 public:
  // True means only that the fork worked. If the tool cannot be run, the child exits with 127 and
  // the first Line() comes back empty.
  bool Start(const std::vector<std::string>& args) {
    int pipeFds[2];
    // Both ends close themselves on exec. The copy that dup2 makes as the child's standard output
    // does not have that flag and stays open.
    if (pipe2(pipeFds, O_CLOEXEC) < 0) return false;
    // Made before the fork: the child of a process with threads may not allocate.
    std::vector<char*> argv;
    const std::string tool = std::string(ORVA_BIN_DIR) + "/emaptool";
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      dup2(pipeFds[1], 1);
      execv(tool.c_str(), argv.data());
      _exit(127);
    }
    // With the parent's write end closed, a read sees the end of the output once the child is
    // gone.
    close(pipeFds[1]);
    out_ = pipeFds[0];
    return pid_ > 0;
  }
  // Needed when a failed ASSERT leaves the test before Terminate(): no child is left running or
  // unreaped.
  ~ServeTool() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) close(out_);
  }
  // The next output line (without its end), empty after the limit.
  std::string Line(std::chrono::milliseconds limit = 5s) {
    // One deadline covers the whole line, however many reads it takes.
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      // One read may bring several lines or part of one. The rest waits in `buffer_`, and a
      // complete line already there is returned without looking at the clock.
      const size_t at = buffer_.find('\n');
      if (at != std::string::npos) {
        std::string line = buffer_.substr(0, at);
        buffer_.erase(0, at + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      pollfd p{out_, POLLIN, 0};
      if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char buf[256];
      const ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return {};
      buffer_.append(buf, static_cast<size_t>(n));
    }
  }
  int Terminate() {
    kill(pid_, SIGTERM);
    const int status = e2e::WaitChild(pid_, 5000);
    // Keeps the destructor from signalling a process ID that has already been waited for.
    pid_ = -1;
    return status;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Reads until the server closes, so each request is finished before the next one starts. A failed
// connect and a request without an answer both give an empty string.
std::string Get(uint16_t port, const std::string& path) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string out;
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string request = "GET " + path + " HTTP/1.1\r\n\r\n";
    send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) out.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  return out;
}

TEST(EMapToolServe, ServesAMapsMarksAndPrintsThePostedMessages) {
  ScratchFolder dir;
  // The child inherits these variables, so the tool looks for the map in the folder where this
  // test writes it.
  ScopedEnv data("ORVA_DATA_DIR", dir.File("data"));
  ScopedEnv registry("ORVA_REGISTRY_DIR", dir.File("reg"));
  ScopedEnv install("ORVA_INSTALL_DIR", dir.File("install") + "/");
  std::filesystem::create_directories(dir.File("reg"));
  std::filesystem::create_directories(dir.File("install/webfiles"));
  // A FIFO in webfiles/: no file to serve, and no thread left waiting on it.
  ASSERT_EQ(mkfifo(dir.File("install/webfiles/pipe.png").c_str(), 0600), 0);
  ASSERT_TRUE(MakeEMapFolders());
  std::ofstream(MapXmlPath(u"Web")) << kOnlineMap;

  ServeTool tool;
  ASSERT_TRUE(tool.Start({"serve", "0", "--map", "Web"}));
  const std::string first = tool.Line();
  ASSERT_EQ(first.rfind("listening on 127.0.0.1:", 0), 0u) << first;
  const uint16_t port = static_cast<uint16_t>(std::stoi(first.substr(first.rfind(':') + 1)));
  const std::string doc = Get(port, "/qelinfo.xml");
  EXPECT_NE(doc.find("<QELMark MarkNo=\"M003\" latitude=\"23.510000\" longitude=\"120.260000\" state=\"0\" "
                     "text=\"ID:M00003&#10;Name:Gate&#10;DVR:10.0.0.5:8000&#10;Channel:3\"/>"),
            std::string::npos)
      << doc;
  EXPECT_NE(doc.find("<QELZoomSize zoom=\"12\"/>"), std::string::npos);
  Get(port, "/respond.xml?markclick=M12&rand=1");
  // Has no M before the number and must print nothing, so the line after "CLICK 12" is already the
  // double click.
  Get(port, "/respond.xml?markclick=13&rand=2");
  Get(port, "/respond.xml?markdblclick=M3&rand=3");
  Get(port, "/respond.xml?mapclick&lat=23.5&lng=-120.25&rand=4");
  EXPECT_EQ(tool.Line(), "WM_GMAPMARK_LBUTTON_CLICK 12");
  EXPECT_EQ(tool.Line(), "WM_GMAPMARK_LBUTTON_DBCLICK 3");
  EXPECT_EQ(tool.Line(), "WM_GMAP_LBUTTON_CLICK 23.500000 -120.250000");
  const std::string pipe = Get(port, "/webfiles/pipe.png");
  EXPECT_EQ(pipe.find("HTTP/1.1 200 OK"), 0u) << pipe;
  EXPECT_NE(pipe.find("Content-Length: 0\r\n"), std::string::npos) << pipe;
  // SIGTERM has to lead to a normal end with status 0.
  EXPECT_EQ(tool.Terminate(), 0);
}

}  // namespace
}  // namespace orva
