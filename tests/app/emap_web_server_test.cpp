// The online map's page server by a plain HTTP client: the answers, the status
// document, the files it serves, the clicks it posts and its limits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <pugixml.hpp>
#include <string>
#include <thread>
#include <vector>

#include "app/emap/emap_web_server.h"
#include "core/util/registry_key.h"
#include "platform/qt/window_messages.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/platform/support/wait_for.h"

namespace orva {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::ScratchFolder;
using testing::WaitFor;

// Returns a connected socket that the caller closes, or -1. The address is given in host byte
// order, as INADDR_LOOPBACK is, and is swapped here.
int Connect(uint16_t port, uint32_t address = INADDR_LOOPBACK) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(address);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// Everything the server sends until it closes (empty: no answer).
std::string ReadToEnd(int fd, std::chrono::milliseconds limit = 8s) {
  std::string out;
  // The limit is for the whole answer, not for each read. When it runs out, whatever has come so
  // far is returned, so an empty result alone does not prove that the server closed the
  // connection.
  const auto end = std::chrono::steady_clock::now() + limit;
  char buf[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// A failed connect gives a text of its own, because many tests take the empty string to mean that
// the server closed without answering. No length is parsed: the server closes after its answer,
// although its header says keep-Alive.
std::string Fetch(uint16_t port, const std::string& path) {
  const int fd = Connect(port);
  if (fd < 0) return "connect failed";
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string answer = ReadToEnd(fd);
  close(fd);
  return answer;
}

// The header is compared byte for byte, so the order, the spelling and the capitals of these lines
// all count.
std::string Header(size_t length, const char* type) {
  return "HTTP/1.1 200 OK\r\nAccept-Ranges: bytes\r\nContent-Length: " + std::to_string(length) +
         "\r\nkeep-Alive: timeout=5, max=100\r\nConnection: keep-Alive\r\nContent-Type: " + type + "\r\n\r\n";
}

// Splits at the first blank line and skips its four bytes. An answer without a blank line has no
// body, and that includes the "connect failed" text of Fetch().
std::string Body(const std::string& answer) {
  const size_t at = answer.find("\r\n\r\n");
  return at == std::string::npos ? std::string() : answer.substr(at + 4);
}

// Takes the server's posted messages.
class Receiver : public QObject, public IMessageHandler {
 public:
  struct Message {
    uint32_t msg;
    WPARAM w;
    // Filled only for map clicks. The mark messages carry just a number in `w`.
    double latitude = 0, longitude = 0;
  };
  // Only the map click carries a pointer. Its handler owns the click, so it is taken into a
  // unique_ptr and freed here, and the `w` kept in the list must not be followed afterwards.
  LRESULT HandleMessage(uint32_t msg, WPARAM w, LPARAM) override {
    Message m{msg, w};
    if (msg == RegisterWindowMessage("WM_GMAP_LBUTTON_CLICK")) {
      std::unique_ptr<EMapWebClick> click(reinterpret_cast<EMapWebClick*>(w));
      m.latitude = click->latitude;
      m.longitude = click->longitude;
    }
    messages.push_back(m);
    return 0;
  }
  // Posted messages arrive as Qt events. Those that are window messages go to HandleMessage, the
  // others to QObject.
  bool event(QEvent* e) override { return DispatchMessageEvent(this, e) || QObject::event(e); }
  std::vector<Message> messages;
};

class EMapWebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.File("install/webfiles"));
    std::filesystem::create_directories(dir_.File("reg"));
    // Set before the server is made and started, so that it sees the scratch install folder and
    // settings from the start.
    env_.push_back(std::make_unique<ScopedEnv>("ORVA_INSTALL_DIR", dir_.File("install") + "/"));
    env_.push_back(std::make_unique<ScopedEnv>("ORVA_REGISTRY_DIR", dir_.File("reg")));
    server = std::make_unique<EMapWebServer>();
    // Port 0 lets the system choose a free one, so tests running side by side do not collide.
    ASSERT_TRUE(server->Start(&receiver, 0));
    port = server->Port();
    ASSERT_NE(port, 0);
  }
  // Binary mode, since the bodies are compared byte for byte. The stream closes with the
  // statement, so a request right after it finds the whole file.
  void WriteWebFile(const std::string& name, const std::string& bytes) {
    std::ofstream(dir_.File("install/webfiles/" + name), std::ios::binary) << bytes;
  }
  // Delivers what the server posted so far.
  void Deliver() {
    // The server answers while the test thread waits in Fetch(), so it posts from another thread.
    // Several short rounds give a message that comes a little late the chance to be handled.
    for (int i = 0; i < 5; ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(2ms);
    }
  }

  ScratchFolder dir_;
  std::vector<std::unique_ptr<ScopedEnv>> env_;
  // Declared before the server and so destroyed after it: the server never outlives the object it
  // posts to.
  Receiver receiver;
  std::unique_ptr<EMapWebServer> server;
  uint16_t port = 0;
};

TEST_F(EMapWebServerTest, ServesThePageAndTheScriptWithTheHeaderLinesExactly) {
  const std::string page = Fetch(port, "/TAVQELMap.html");
  // The expected length is that of the body received, so this also checks Content-Length against
  // the bytes really sent.
  ASSERT_EQ(page.substr(0, page.find("\r\n\r\n") + 4), Header(Body(page).size(), "text/html"));
  // The page has to name the port in use. As the system chose it, it can only be filled in once
  // the server has started.
  EXPECT_NE(page.find("src=\"http://127.0.0.1:" + std::to_string(port) + "/qelmap.js\""), std::string::npos);
  EXPECT_EQ(page.find("@TAVQELPORT@"), std::string::npos);
  // No map service set: only our own script is loaded.
  EXPECT_EQ(page.find("<script"), page.rfind("<script"));

  // The query only makes each address different and must not change which file is served.
  const std::string script = Fetch(port, "/qelmap.js?rand=7");
  ASSERT_EQ(script.substr(0, script.find("\r\n\r\n") + 4), Header(Body(script).size(), "application/x-javascript"));
  for (const char* part : {"/webfiles/icon_safe.png", "/webfiles/icon_alarm.png", "/qelinfo.xml?rand=",
                           "/respond.xml?markclick=", "/respond.xml?mapclick&lat=", "/respondAttrChg.xml?zoomchg="})
    EXPECT_NE(script.find(part), std::string::npos) << part;
  // No placeholder between @ signs may be left in the script.
  EXPECT_EQ(script.find('@'), std::string::npos);
}

TEST_F(EMapWebServerTest, MapServiceComesFromTheSettingsAndStaysInItsAttribute) {
  {
    // The block closes the key's scope before the settings are read back.
    CRegistryKey key;
    ASSERT_TRUE(key.Open(HKEY_CURRENT_USER, u"software", u"oRVA", u"Option"));
    key.SetString(u"WebMapScriptUrl", u"https://maps.example/api/js?v=3");
    key.SetString(u"WebMapKey", u"k&y\"1");
  }
  const WebMapService read = ReadWebMapService();
  // Both values are read back raw, with the ampersand and the quote. Escaping is left to the
  // building of the page.
  EXPECT_EQ(read.scriptUrl, "https://maps.example/api/js?v=3");
  EXPECT_EQ(read.key, "k&y\"1");

  // The key is joined with & when the address already has a query and with ? when not. It is
  // percent-encoded first, then the whole address is escaped for the attribute: k&y"1 becomes
  // k%26y%221, and the joining & becomes &amp;. An address that is not http or https gives no
  // script, and neither does a key alone.
  const struct {
    std::string url, key, script;  // empty script: none
  } cases[] = {
      {"https://maps.example/api/js?v=3", "k&y\"1", "src=\"https://maps.example/api/js?v=3&amp;key=k%26y%221\""},
      {"http://maps.example/js", "", "src=\"http://maps.example/js\""},
      {"http://maps.example/js", "abc", "src=\"http://maps.example/js?key=abc\""},
      {"https://x.example/\"><b>", "", "src=\"https://x.example/&quot;&gt;&lt;b&gt;\""},
      {"javascript:alert(1)", "", ""},
      {"", "abc", ""},
  };
  for (const auto& c : cases) {
    // A server that was never started is enough here, since BuildPages makes the page without a
    // port. The service has to be set before it.
    EMapWebServer s;
    s.SetMapService({c.url, c.key});
    s.BuildPages();
    const std::string& page = s.Page();
    if (c.script.empty()) {
      // First and last match are the same, so the page holds no second script tag beside its own.
      EXPECT_EQ(page.find("<script"), page.rfind("<script")) << c.url;
    } else {
      EXPECT_NE(page.find(c.script), std::string::npos) << c.url << "\n" << page;
      // Markup in the address must not come out as a tag of the page.
      EXPECT_EQ(page.find("<b>"), std::string::npos);
    }
  }
}

TEST_F(EMapWebServerTest, StatusDocumentCarriesMarksSerialsAndEachCommandOnce) {
  // Holds a line end and each character that needs escaping in XML, to be compared after a parser
  // has read it back.
  const std::string title = "ID:M00001\nName:Gate \"A\" <b> & 'x'";
  server->BeginUpdate();
  // AddMark returns the number of marks now held, not the mark's own number: mark 12 below is the
  // second and gives 2.
  ASSERT_EQ(server->AddMark(1, 0, 23.5, -120.25, title, "info\nline"), 1);
  ASSERT_EQ(server->AddMark(12, 1, 1, 2, std::string(900, 'x'), "long"), 2);
  // While marks change the page gets the serials but no marks.
  std::string doc = Body(Fetch(port, "/qelinfo.xml?rand=1"));
  // The mark serial is still the 1 of a fresh server, although two marks are already in. It moves
  // to 2 when the update ends, so the page does not take a half-filled list for a new one.
  EXPECT_EQ(doc, "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<xml><QELMarkCtrlSn>1</QELMarkCtrlSn>"
                 "<QELMapCtrlSn>0</QELMapCtrlSn></xml>");
  server->EndUpdate();
  // Four commands, each raising the map serial by one, from 0 to 4.
  server->MoveMap(24.25, 121.5);
  server->SetZoom(11);
  server->SetCursor(1);
  server->ShowMarkInfo(1);

  const std::string answer = Fetch(port, "/qelinfo.xml?rand=2");
  doc = Body(answer);
  EXPECT_EQ(answer.substr(0, answer.size() - doc.size()), Header(doc.size(), "text/xml"));
  // Parsed rather than searched, as this also undoes the escaping. The line end in the title
  // survives only because it is written as a character reference: a raw one in an attribute would
  // be read as a space.
  pugi::xml_document xml;
  ASSERT_TRUE(xml.load_string(doc.c_str())) << doc;
  pugi::xml_node root = xml.child("xml");
  EXPECT_STREQ(root.child_value("QELMarkCtrlSn"), "2");
  EXPECT_STREQ(root.child_value("QELMapCtrlSn"), "4");
  pugi::xml_node mark = root.child("QELMark");
  EXPECT_STREQ(mark.attribute("MarkNo").value(), "M001");
  EXPECT_STREQ(mark.attribute("latitude").value(), "23.500000");
  EXPECT_STREQ(mark.attribute("longitude").value(), "-120.250000");
  EXPECT_STREQ(mark.attribute("state").value(), "0");
  EXPECT_EQ(std::string(mark.attribute("text").value()), title);
  mark = mark.next_sibling("QELMark");
  EXPECT_STREQ(mark.attribute("MarkNo").value(), "M012");
  // The long text has to arrive uncut.
  EXPECT_EQ(std::string(mark.attribute("text").value()), std::string(900, 'x'));
  EXPECT_STREQ(root.child("QELMoveMap").attribute("latitude").value(), "24.250000");
  EXPECT_STREQ(root.child("QELZoomSize").attribute("zoom").value(), "11");
  EXPECT_STREQ(root.child("QELMapCursorSet").attribute("cursor").value(), "1");
  EXPECT_STREQ(root.child("QELMarkInfoShow").attribute("MarkNo").value(), "M001");
  EXPECT_STREQ(root.child("QELMarkInfoShow").attribute("infoStr").value(), "info\nline");
  // The commands follow the serials directly, with no marks in between.
  EXPECT_NE(doc.find("</QELMapCtrlSn>\n<QELMoveMap"), std::string::npos);

  // The commands were handed out with the last document and are gone, while the serial stays at 4.
  doc = Body(Fetch(port, "/qelinfo.xml?rand=3"));
  for (const char* once : {"QELMoveMap", "QELZoomSize", "QELMapCursorSet", "QELMarkInfoShow"})
    EXPECT_EQ(doc.find(once), std::string::npos) << once;
  EXPECT_NE(doc.find("<QELMapCtrlSn>4</QELMapCtrlSn>"), std::string::npos);
}

TEST_F(EMapWebServerTest, BrokenTextsStillMakeAWellFormedDocument) {
  // Each byte that cannot stand in the document becomes one question mark: the lead byte C3
  // without its second byte gives one, the control byte 01 gives one, and the three bytes ED A0
  // 80, an encoded surrogate, give three.
  server->AddMark(1, 0, 0, 0, std::string("bad \xC3 byte \x01 \xED\xA0\x80 end"), "");
  pugi::xml_document xml;
  // Called directly, without a request, as only the text matters here.
  const std::string doc = server->StatusDocument();
  ASSERT_TRUE(xml.load_string(doc.c_str())) << doc;
  EXPECT_STREQ(xml.child("xml").child("QELMark").attribute("text").value(), "bad ? byte ? ??? end");
}

TEST_F(EMapWebServerTest, MarkQueueHoldsFiveHundred) {
  // Numbers and count grow together from 1, so each call must return its own `i`.
  for (int i = 1; i <= 500; ++i) ASSERT_EQ(server->AddMark(i, 0, i, i, "t", "i"), i);
  // With the queue full the count stays at 500 and the new mark is dropped, which the failed
  // lookup below confirms.
  EXPECT_EQ(server->AddMark(501, 0, 0, 0, "t", "i"), 500);
  EMapWebMark m;
  EXPECT_FALSE(server->GetMark(501, &m));
  // Updating returns 1 when the number was found and 0 when not. An unknown number adds no mark.
  EXPECT_EQ(server->UpdateMark(7, 1, 3.5, 4.5, "new", "info"), 1);
  EXPECT_EQ(server->UpdateMark(999, 1, 0, 0, "x", "y"), 0);
  ASSERT_TRUE(server->GetMark(7, &m));
  EXPECT_EQ(m.state, 1);
  EXPECT_EQ(m.latitude, 3.5);
  EXPECT_EQ(m.title, "new");
  server->RemoveAllMarks();
  EXPECT_EQ(server->MarkCount(), 0);
}

TEST_F(EMapWebServerTest, WebFilesOnlyByPlainNamesFromTheInstallFolder) {
  WriteWebFile("a.xml", "<a/>");
  WriteWebFile("icon_safe.png", "\x89PNG-bytes");
  WriteWebFile("tool.js", "var x;");
  WriteWebFile("page.html", "<p>");
  // 27 + 4 = 31 characters is the longest name served. The next one, at 32, is refused although
  // its file exists.
  const std::string name31 = std::string(27, 'n') + ".png";
  WriteWebFile(name31, "31");
  const std::string name32 = std::string(28, 'n') + ".png";
  WriteWebFile(name32, "32");
  WriteWebFile("abc", "3");
  WriteWebFile(".hidden", "h");
  // The file really exists one folder up, so an empty answer to "../secret.txt" comes from the
  // name and not from a missing file.
  std::ofstream(dir_.File("install/secret.txt")) << "s";
  std::filesystem::create_directories(dir_.File("install/webfiles/dir.d"));
  // A FIFO is no file to serve: answered empty at once, never waited on.
  ASSERT_EQ(mkfifo(dir_.File("install/webfiles/pipe.png").c_str(), 0600), 0);

  // Two kinds of failure are told apart. An accepted name with no regular file behind it (missing,
  // a folder, a FIFO) gets a full header with length 0, while a refused name gets no bytes at all.
  // Names with two dots in a row, a leading dot or a percent sign are refused. An ending without a
  // type of its own, as in "dir.d", goes out as jpeg/gif.
  const struct {
    std::string name;
    const char* type;  // null: no answer
    std::string body;
  } cases[] = {
      {"a.xml", "text/xml", "<a/>"},
      {"a.xml?rand=5", "text/xml", "<a/>"},
      {"icon_safe.png", "jpeg/gif", "\x89PNG-bytes"},
      {"tool.js", "application/x-javascript", "var x;"},
      {"page.html", "text/html", "<p>"},
      {name31, "jpeg/gif", "31"},
      {"missing.png", "jpeg/gif", ""},
      {"dir.d", "jpeg/gif", ""},
      {"pipe.png", "jpeg/gif", ""},
      {"abc", nullptr, ""},
      {name32, nullptr, ""},
      {"../x", nullptr, ""},
      {"../secret.txt", nullptr, ""},
      {"../../etc/passwd", nullptr, ""},
      {".hidden", nullptr, ""},
      {"a..b.png", nullptr, ""},
      {"a%2Fb.png", nullptr, ""},
  };
  for (const auto& c : cases) {
    const std::string answer = Fetch(port, "/webfiles/" + c.name);
    if (!c.type)
      EXPECT_EQ(answer, "") << c.name;
    else
      EXPECT_EQ(answer, Header(c.body.size(), c.type) + c.body) << c.name;
  }
  // Outside the known pages and webfiles/ there is no error page either, just a closed connection.
  EXPECT_EQ(Fetch(port, "/other.html"), "");
}

TEST_F(EMapWebServerTest, ClicksArePostedAndViewChangesKept) {
  const uint32_t click = RegisterWindowMessage("WM_GMAP_LBUTTON_CLICK");
  const uint32_t markClick = RegisterWindowMessage("WM_GMAPMARK_LBUTTON_CLICK");
  const uint32_t markDblClick = RegisterWindowMessage("WM_GMAPMARK_LBUTTON_DBCLICK");
  // Seven requests but only three messages. "markclick=12" lacks the M, "Mx" has no number and the
  // second mapclick has no position, so these post nothing. The last one is stored as the view,
  // its three values written one after another without separators.
  for (const char* path : {"/respond.xml?markclick=M12&rand=1", "/respond.xml?markclick=12&rand=2",
                           "/respond.xml?markclick=Mx&rand=3", "/respond.xml?markdblclick=M7&rand=4",
                           "/respond.xml?mapclick&lat=23.5&lng=-120.25&rand=5", "/respond.xml?mapclick&rand=6",
                           "/respondAttrChg.xml?zoomchg=11lat=1.5lon=-2.5&rand=7"})
    EXPECT_EQ(Fetch(port, path), "") << path;
  // Without this the messages would still wait in the event queue and the list would be empty.
  Deliver();
  // An ASSERT, since the lines below index into the list.
  ASSERT_EQ(receiver.messages.size(), 3u);
  EXPECT_EQ(receiver.messages[0].msg, markClick);
  EXPECT_EQ(receiver.messages[0].w, 12u);
  EXPECT_EQ(receiver.messages[1].msg, markDblClick);
  EXPECT_EQ(receiver.messages[1].w, 7u);
  EXPECT_EQ(receiver.messages[2].msg, click);
  EXPECT_EQ(receiver.messages[2].latitude, 23.5);
  EXPECT_EQ(receiver.messages[2].longitude, -120.25);
  // Taken from the page's own report: zoom 11, centre 1.5 and -2.5.
  EXPECT_EQ(server->GetZoom(), 11);
  double latitude = 0, longitude = 0;
  server->GetCentre(&latitude, &longitude);
  EXPECT_EQ(latitude, 1.5);
  EXPECT_EQ(longitude, -2.5);
  // The page's own changes are no commands for it.
  EXPECT_EQ(server->MapSerial(), 0);
}

TEST_F(EMapWebServerTest, RequestsInPiecesAnsweredOversizedOnesNot) {
  int fd = Connect(port);
  ASSERT_GE(fd, 0);
  // The three pieces are 9, 10 and 10 bytes long and the second cut falls inside "HTTP". The
  // pauses let the server read each piece by itself, so it has to join them before it can find the
  // end of the request.
  send(fd, "GET /qeli", 9, MSG_NOSIGNAL);
  std::this_thread::sleep_for(50ms);
  send(fd, "nfo.xml HT", 10, MSG_NOSIGNAL);
  std::this_thread::sleep_for(50ms);
  send(fd, "TP/1.1\r\n\r\n", 10, MSG_NOSIGNAL);
  EXPECT_NE(Body(ReadToEnd(fd)).find("<QELMarkCtrlSn>1</QELMarkCtrlSn>"), std::string::npos);
  close(fd);

  fd = Connect(port);
  ASSERT_GE(fd, 0);
  // Holds no "HTTP" anywhere, so the request can never become complete and only the size limit can
  // end it early.
  const std::string junk(52000, 'a');
  send(fd, junk.data(), junk.size(), MSG_NOSIGNAL);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ReadToEnd(fd), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);  // ended at the limit, not by the wait
  close(fd);
}

// A request line near the limit is taken or refused by its bytes alone, not
// by how the network cut them.
TEST(EMapRequestReader, SameOutcomeHoweverTheBytesAreCut) {
  using State = EMapRequestReader::State;
  // The limit is on where "HTTP" begins, not on the length of the whole request: starting at
  // kLimit is still accepted, one byte further is too long.
  constexpr size_t kLimit = EMapRequestReader::kLimit;
  struct Case {
    size_t httpAt;
    State state;
  } cases[] = {{0, State::kWhole},          {17, State::kWhole},          {kLimit - 1, State::kWhole},
               {kLimit, State::kWhole},     {kLimit + 1, State::kTooLong}, {kLimit + 7, State::kTooLong}};
  for (const Case& c : cases) {
    // The padding puts "HTTP" exactly at `httpAt`. For 17 this gives "GET /", eleven letters and a
    // space. Below 6 there is no room for both the start and the space, so the case 0 begins with
    // "HTTP" itself.
    std::string line(c.httpAt, 'a');
    if (c.httpAt >= 6) {
      line.replace(0, 5, "GET /");
      line.back() = ' ';
    }
    line += "HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    // In one piece, in reads of 4 kB, cut inside "HTTP", cut just past the limit, byte by byte.
    for (size_t cut : {line.size(), size_t{4096}, c.httpAt + 2, kLimit + 1, size_t{1}}) {
      // A fresh reader for each cut, since the state is kept between calls of Feed.
      EMapRequestReader reader;
      // Feeding stops as soon as the reader has decided. The step is never zero, because the
      // smallest cut is 1 and `httpAt` + 2 is at least 2.
      for (size_t at = 0; at < line.size() && reader.Current() == State::kMore; at += cut)
        reader.Feed(std::string_view(line).substr(at, cut));
      EXPECT_EQ(reader.Current(), c.state) << "HTTP at " << c.httpAt << ", pieces of " << cut;
      if (c.state == State::kWhole) {
        // The request is what stands before the space in front of "HTTP", so 16 bytes for the case
        // 17. The test for 0 keeps the unsigned subtraction from wrapping round.
        EXPECT_EQ(reader.Request(), line.substr(0, c.httpAt > 0 ? c.httpAt - 1 : 0));
      }
    }
  }
}

TEST_F(EMapWebServerTest, ListensOnLoopbackOnly) {
  // The first IPv4 address of this machine outside 127.x.x.x, in host byte order; 0 means none was
  // found.
  uint32_t other = 0;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) == 0) {
    for (ifaddrs* a = list; a && !other; a = a->ifa_next) {
      // An interface may have no address at all, so the pointer is checked before the family.
      if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
      const uint32_t address = ntohl(reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr.s_addr);
      if ((address >> 24) != 127) other = address;
    }
    freeifaddrs(list);
  }
  // Without a second address there is nothing to try. A failed getifaddrs ends here as well.
  if (!other) GTEST_SKIP() << "no address but loopback";
  EXPECT_EQ(Connect(port, other), -1);
  // The same port still answers on loopback, so the refusal above does not come from a server that
  // is down.
  EXPECT_NE(Body(Fetch(port, "/qelinfo.xml")), "");
}

TEST_F(EMapWebServerTest, StillAnswersAfterAThousandConnectionsAtOnce) {
  std::vector<int> fds;
  for (int i = 0; i < 1000; ++i) {
    // Non-blocking, so connect returns at once and the loop does not wait for the server to take
    // each connection. The results are ignored on purpose, as some may still be pending.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fds.push_back(fd);
  }
  // Checked while the test still holds all its sockets open.
  EXPECT_LE(server->ActiveConnections(), EMapWebServer::kMaxConnections);
  for (int fd : fds) close(fd);
  std::string doc;
  EXPECT_TRUE(WaitFor(
      [&] {
        // Repeated until a body comes. A refused connection and an empty answer both count as not
        // yet, since the server may first have to work through the closed connections.
        doc = Body(Fetch(port, "/qelinfo.xml"));
        return !doc.empty();
      },
      20s));
}

// Connections that send nothing hold no place: a request beside 100 of them is
// answered at once, and each of them is closed a second after it came. The
// limits leave a busy machine its slack and still tell a server that served
// them one after another (100 s) from one that serves them side by side.
TEST_F(EMapWebServerTest, IdleConnectionsNeitherLockOthersOutNorStay) {
  std::vector<int> idle;
  for (int i = 0; i < 100; ++i) idle.push_back(Connect(port));
  for (int fd : idle) ASSERT_GE(fd, 0);

  // The server runs in this same process, so its threads are counted in this usage.
  rusage before{}, after{};
  getrusage(RUSAGE_SELF, &before);
  const auto start = std::chrono::steady_clock::now();
  // Sent while all 100 idle connections are still held open by the test.
  EXPECT_NE(Body(Fetch(port, "/qelinfo.xml")).find("<QELMarkCtrlSn>"), std::string::npos);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s * testing::kSanitizerSlowdown);
  EXPECT_LE(server->ActiveConnections(), EMapWebServer::kMaxConnections);

  // Every idle one is closed without an answer, within its second (with slack).
  for (int fd : idle) EXPECT_EQ(ReadToEnd(fd, 10s), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 15s * testing::kSanitizerSlowdown);
  // ReadToEnd also returns empty when its time runs out, so the count falling to zero is what
  // proves that the server let the connections go.
  ASSERT_TRUE(WaitFor([&] { return server->ActiveConnections() == 0; }, 10s));
  getrusage(RUSAGE_SELF, &after);
  // User and system time together in seconds, with the microseconds scaled by 1e-6.
  auto cpu = [](const rusage& r) {
    return r.ru_utime.tv_sec + r.ru_stime.tv_sec + 1e-6 * (r.ru_utime.tv_usec + r.ru_stime.tv_usec);
  };
  EXPECT_LT(cpu(after) - cpu(before), 1.0 * testing::kSanitizerSlowdown);  // waiting, not spinning
  for (int fd : idle) close(fd);

  // A slow client still has its second for the whole request.
  const int slow = Connect(port);
  ASSERT_GE(slow, 0);
  // Half a request, then the rest after 500 ms: well past a single quick read but still inside the
  // second that a connection has.
  send(slow, "GET /qelinfo.xml", 16, MSG_NOSIGNAL);
  std::this_thread::sleep_for(500ms);
  send(slow, " HTTP/1.1\r\n\r\n", 13, MSG_NOSIGNAL);
  EXPECT_NE(Body(ReadToEnd(slow)), "");
  close(slow);
}

TEST_F(EMapWebServerTest, StopClosesThePortAndAStartFailureLeavesItClosed) {
  server->Stop();
  EXPECT_FALSE(server->IsRunning());
  // The port must refuse connections once Stop has returned.
  EXPECT_EQ(Connect(port), -1);
  EMapWebServer other;
  // A second server holds a port, so that the third is certain to find it taken. Start must then
  // return false and leave nothing running.
  ASSERT_TRUE(other.Start(&receiver, 0));
  EMapWebServer clash;
  EXPECT_FALSE(clash.Start(&receiver, other.Port()));
  EXPECT_FALSE(clash.IsRunning());
}

}  // namespace
}  // namespace orva
