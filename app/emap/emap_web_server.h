// The online map's page server: a small HTTP server on 127.0.0.1 that serves
// the map page, its script, the marks and the pending view commands, and posts
// the page's clicks to a window as registered messages.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

class QObject;

namespace orva {

struct EMapWebMark {
  int32_t number = 0;
  int32_t state = 0;  // 1 alarm, else normal
  double latitude = 0;
  double longitude = 0;
  std::string title;  // UTF-8
  std::string info;   // UTF-8
};

// Posted with "WM_GMAP_LBUTTON_CLICK"; the receiver deletes it.
struct EMapWebClick {
  uint8_t unused[8] = {};
  double latitude = 0;
  double longitude = 0;
  uint8_t spare[16] = {};
};

// Where the page loads the online map's script from ("Option\WebMapScriptUrl",
// "Option\WebMapKey"); both empty by default.
struct WebMapService {
  std::string scriptUrl;
  std::string key;
};
WebMapService ReadWebMapService();

// What a connection has sent of its request, fed as it comes off the socket:
// whole once "HTTP" follows the request line, too long when it does not
// within kLimit bytes; the same outcome however the bytes were cut.
class EMapRequestReader {
 public:
  static constexpr size_t kLimit = 51189;  // bytes before "HTTP"
  enum class State { kMore, kWhole, kTooLong };

  // The most bytes the next read may bring (0 once the request is settled).
  size_t Room() const;
  // Takes bytes read, at most Room() of them.
  State Feed(std::string_view bytes);
  State Current() const { return state_; }
  // The request line up to the space before "HTTP", once whole.
  const std::string& Request() const { return request_; }

 private:
  std::string received_;
  std::string request_;
  State state_ = State::kMore;
};

// Reads one request off the socket fd until it is whole, the peer closes or
// fails, wake becomes readable or waitMs pass. True, with the request, when
// it came whole.
bool ReadEMapRequest(int fd, int wake, int waitMs, std::string* request);

class EMapWebServer {
 public:
  static constexpr int kMaxMarks = 500;
  static constexpr int kMaxConnections = 64;
  static constexpr int kDefaultZoom = 8;
  static constexpr double kDefaultLatitude = 25.0330;
  static constexpr double kDefaultLongitude = 121.5654;
  static constexpr size_t kMaxTextBytes = 1024;  // per mark text
  // A connection that has not sent a whole request by then is closed.
  static constexpr int kRequestWaitMs = 1000;
  static constexpr int kSendWaitMs = 5000;  // the keep-alive the header announces

  EMapWebServer();
  ~EMapWebServer();
  EMapWebServer(const EMapWebServer&) = delete;
  EMapWebServer& operator=(const EMapWebServer&) = delete;

  // Listens on 127.0.0.1:port (0: any free port) and starts the accept thread;
  // messages go to notify. False, and not listening, when a step fails.
  bool Start(QObject* notify, uint16_t port);
  // Stops accepting and waits for the connection threads.
  void Stop();
  bool IsRunning() const { return running_; }
  uint16_t Port() const { return port_; }
  int ActiveConnections() const;
  // Where the page loads the map script from (read from the settings at construction).
  void SetMapService(const WebMapService& service);

  // Marks, at most kMaxMarks. Texts are cut to kMaxTextBytes.
  int AddMark(int32_t number, int32_t state, double latitude, double longitude, std::string_view title,
              std::string_view info);
  int UpdateMark(int32_t number, int32_t state, double latitude, double longitude, std::string_view title,
                 std::string_view info);
  bool GetMark(int32_t number, EMapWebMark* out) const;
  void RemoveAllMarks();
  int MarkCount() const;

  // View commands: each is sent to the page once.
  void MoveMap(double latitude, double longitude);
  void SetZoom(int level);
  void SetCursor(int kind);
  void ShowMarkInfo(int32_t number);
  int GetCursor() const;
  int GetZoom() const;
  void GetCentre(double* latitude, double* longitude) const;
  int MarkSerial() const;
  int MapSerial() const;

  // Callers change marks between these: the status leaves the marks out
  // meanwhile, and the end raises the mark serial.
  void BeginUpdate() { updating_ = true; }
  void EndUpdate();
  bool Updating() const { return updating_; }

  // The page and the script with the port filled in.
  void BuildPages();
  const std::string& Page() const { return page_; }
  const std::string& Script() const { return script_; }
  // The answer to "/qelinfo.xml"; takes the pending view commands.
  std::string StatusDocument();

  static std::string BuildHttpHeader(size_t length, std::string_view type);
  // The answer to one whole request; false when it gets none.
  bool Dispatch(std::string_view request, std::string* answer);

 private:
  struct Connection {
    std::thread thread;
    std::atomic<bool> done{false};
    std::mutex lock;
    int fd = -1;
    bool waiting = true;  // no whole request yet; the socket stays open while set
  };

  void AcceptLoop();
  void Admit(int fd);
  // Ends the oldest connection still waiting for its request; false when none is.
  bool DropOldestWaiting();
  void ServeConnection(Connection& c);
  bool WebFile(std::string_view name, std::string* answer);
  void PostNumber(const char* message, std::string_view text);
  void PostClick(std::string_view request);
  void ReapConnections(bool all);
  bool WaitStopped(int ms);

  QObject* notify_ = nullptr;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> running_{false};
  std::atomic<bool> updating_{false};
  uint16_t port_ = 0;
  std::thread acceptThread_;
  std::list<Connection> connections_;  // the accept thread's (and Stop's after it ends)
  std::atomic<int> active_{0};

  WebMapService service_;
  std::string page_;
  std::string script_;

  mutable std::mutex lock_;
  std::list<EMapWebMark> marks_;
  double latitude_ = kDefaultLatitude;
  double longitude_ = kDefaultLongitude;
  int zoom_ = kDefaultZoom;
  int cursor_ = 0;
  int32_t infoMark_ = 0;
  bool pendingMove_ = false, pendingZoom_ = false, pendingCursor_ = false, pendingInfo_ = false;
  int markSerial_ = 1;
  int mapSerial_ = 0;
};

// Escapes text for an XML or HTML attribute: markup characters and line ends
// as references, other control characters and broken UTF-8 replaced.
std::string EscapeAttribute(std::string_view text);
// Cuts UTF-8 text to at most max bytes at a character boundary.
std::string CutUtf8(std::string_view text, size_t max);

}  // namespace orva
