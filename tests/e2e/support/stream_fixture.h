// Fixtures for the recording and backup checks: an in-process simulator with
// media, the dvrprobe program as a child, and readers of .rvw files.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/filters/media_filter.h"
#include "tests/platform/support/scratch_folder.h"
#include "tests/standins/dvrsim/dvr_sim.h"
#include "tests/standins/dvrsim/session_answers.h"
#include "tests/standins/dvrsim/sim_media.h"

namespace orva::e2e {

// A simulator with the session's answers and the media streams.
class StreamSim {
 public:
  explicit StreamSim(dvrsim::SimConfig config, dvrsim::MediaOptions media = {});
  // The connections end before the answers they call go.
  ~StreamSim() { sim.Stop(); }
  dvrsim::DvrSimulator sim;
  dvrsim::SessionSim session;
  uint16_t Port() const { return sim.Port(); }
};

// A temporary folder removed with its files.
struct TempDir {
  testing::ScratchFolder folder;
  std::string path = folder.path();
  std::vector<std::string> Files() const;  // sorted full paths of *.rvw
};

struct ProbeResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// Runs build/bin/PROGRAM (or PROGRAM, when it holds a "/") with arguments to its end (killed after timeoutMs,
// stretched by kWaitScale);
// onOutput, when given, sees the standard output gathered so far after each read.
ProbeResult RunProgram(const std::string& program, const std::vector<std::string>& args,
                       int timeoutMs, const std::function<void(const std::string&)>& onOutput = {},
                       long fileSizeLimit = 0);
// Runs build/bin/dvrprobe with arguments to its end (killed after timeoutMs).
// fileSizeLimit > 0 sets RLIMIT_FSIZE on the child.
ProbeResult RunProbe(const std::vector<std::string>& args, int timeoutMs = 30000,
                     long fileSizeLimit = 0);
// Starts it without waiting; standard output and error go to /dev/null.
pid_t SpawnProbe(const std::vector<std::string>& args);
// The login arguments for a simulator.
std::vector<std::string> ProbeLogin(uint16_t port, const std::string& user,
                                    const std::string& password);

// A listening socket on a free loopback port, its address in *addr; -1 when
// it cannot bind or listen.
int ListenOnLoopback(int backlog, sockaddr_in* addr);

// One record of a .rvw file.
struct Record {
  uint64_t offset = 0;
  int kind = 9;
  std::vector<uint8_t> bytes;
};
// Reads whole records from the start; *tail gets the bytes after the last
// whole one (a torn record, or a damaged stretch).
std::vector<Record> ReadRecords(const std::string& path, uint64_t* tail = nullptr);
// The video records of files, read in the order given.
struct VideoFrame {
  int channel = 0;
  uint32_t second = 0;  // offset 16
  uint32_t stamp = 0;   // the millisecond stamp at offset 20
};
std::vector<VideoFrame> ReadVideoFrames(const std::vector<std::string>& files);
// Checks that there are files and that each holds only whole records, at
// least minRecords of them, opening with the header block (QFH, then QCI).
void ExpectWholeRecordings(const std::vector<std::string>& files, size_t minRecords);

// Keeps a copy of every packet pushed to it, leaving the sample to its
// sender (Receive answers false); readers lock m.
struct PacketSink : IMediaFilter {
  PacketSink() { acceptMask = MEDIA_STREAM_PACKET; }
  bool Receive(SamplePtr& s, int) override {
    std::lock_guard<std::mutex> g(m);
    packets.emplace_back(s->data, s->data + s->length);
    return false;
  }
  std::mutex m;
  std::vector<std::vector<uint8_t>> packets;
};

// Collects what a file streamer pushes.
class CaptureSink : public IMediaFilter {
 public:
  CaptureSink() { acceptMask = MEDIA_STREAM_PACKET; }
  bool Receive(SamplePtr& sample, int mediaType) override;
  std::vector<std::vector<uint8_t>> Take();

 private:
  std::mutex m_;
  std::vector<std::vector<uint8_t>> packets_;
};

}  // namespace orva::e2e
