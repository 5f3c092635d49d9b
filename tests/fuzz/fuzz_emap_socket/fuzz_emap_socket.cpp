// The online e-map's page server reading a request off its socket: the bytes
// of a client sent through a socket pair in the pieces the input gives (a
// piece may be sent many times over, for requests past the limit), then the
// client closes or stops sending. The request read is the one the bytes hold
// however they were cut, and is answered as the server answers it.
//
// Byte 0 steers: bit 0 the client stays (the read ends at its time limit),
// bit 1 the server is stopping before the read, bits 2-7 how many times the
// last piece is sent (times 256). Then the pieces, each but the last with its
// 16-bit length in front.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/emap/emap_web_server.h"
#include "tests/fuzz/fuzz_common.h"

using namespace orva;

namespace {

using fuzz::Check;
using State = EMapRequestReader::State;

// Feeds the pieces as reads would bring them: never more than the reader has room for.
EMapRequestReader FeedPieces(const std::vector<std::string_view>& pieces) {
  EMapRequestReader reader;
  for (std::string_view piece : pieces) {
    while (!piece.empty() && reader.Current() == State::kMore) {
      const size_t take = std::min(piece.size(), reader.Room());
      reader.Feed(piece.substr(0, take));
      piece.remove_prefix(take);
    }
  }
  return reader;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::UseScratchEnvironment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t steer = data[0];
  const bool stays = steer & 1, stopping = steer & 2;
  const size_t repeats = 1 + static_cast<size_t>(steer >> 2) * 256;
  fuzz::Parts parts(data + 1, size - 1);
  std::vector<std::string_view> pieces;
  const uint8_t* p;
  size_t n;
  while (parts.Next(&p, &n)) pieces.emplace_back(reinterpret_cast<const char*>(p), n);
  parts.Next(&p, &n, true);
  for (size_t r = 0; r < repeats && n > 0; ++r) pieces.emplace_back(reinterpret_cast<const char*>(p), n);

  // However the bytes are cut, the same request.
  std::string whole;
  for (std::string_view piece : pieces) {
    whole.append(piece);
    if (whole.size() > EMapRequestReader::kLimit + 4) break;
  }
  const EMapRequestReader inPieces = FeedPieces(pieces);
  const EMapRequestReader atOnce = FeedPieces({whole});
  Check(inPieces.Current() == atOnce.Current());
  Check(inPieces.Request() == atOnce.Request());
  Check(atOnce.Current() != State::kMore || whole.size() < EMapRequestReader::kLimit + 4);
  Check(atOnce.Request().size() < EMapRequestReader::kLimit);

  // Through a socket: the client sends its pieces from a thread of its own.
  int pair[2], wake[2];
  Check(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) == 0);
  Check(::pipe2(wake, O_CLOEXEC) == 0);
  if (stopping) Check(::write(wake[1], "x", 1) == 1);
  std::thread client([&] {
    for (std::string_view piece : pieces) {
      while (!piece.empty()) {
        const ssize_t sent = ::send(pair[1], piece.data(), piece.size(), MSG_NOSIGNAL);
        if (sent <= 0) return;  // the server closed
        piece.remove_prefix(static_cast<size_t>(sent));
      }
    }
    if (!stays) ::shutdown(pair[1], SHUT_WR);
  });
  std::string request;
  const bool read = ReadEMapRequest(pair[0], wake[0], stays ? 20 : 10000, &request);
  ::shutdown(pair[0], SHUT_RDWR);  // a client still sending stops
  client.join();
  for (int fd : {pair[0], pair[1], wake[0], wake[1]}) ::close(fd);
  if (stopping) Check(!read);
  // A client that closed has sent all: the request its bytes hold, or none.
  if (!stopping && !stays) Check(read == (atOnce.Current() == State::kWhole));
  if (read) Check(request == atOnce.Request());

  if (read) {
    static EMapWebServer& server = *new EMapWebServer;
    server.BuildPages();
    std::string answer;
    if (server.Dispatch(request, &answer)) Check(answer.rfind("HTTP/1.1 200 OK\r\n", 0) == 0);
  }
  return 0;
}
