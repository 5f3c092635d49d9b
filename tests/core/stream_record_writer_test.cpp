// The recorder's queue and thread: a disk that blocks holds up the writer
// alone; the stream's thread never waits, what does not fit is dropped and
// counted, the rest is written in order once the disk answers.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/protocol/packet.h"
#include "core/stream/dvr_file_recorder.h"
#include "core/stream/record_writer.h"
#include "core/stream/recording_format.h"
#include "tests/core/support/stream_fixtures.h"
#include "tests/platform/support/wait_for.h"

namespace orva {
namespace {

using namespace orva::testing;
using namespace std::chrono_literals;

// A disk that does not answer: the recorder's request for a file waits
// until it is let go.
struct HeldDisk {
  std::mutex m;
  std::condition_variable cv;
  bool held = true;
  std::atomic<int> asked{0};
  CTavDVRFileRecorder* recorder = nullptr;
  std::string path;

  static void OnRollOver(void* self, uint32_t) {
    auto* d = static_cast<HeldDisk*>(self);
    ++d->asked;
    std::unique_lock<std::mutex> l(d->m);
    d->cv.wait(l, [&] { return !d->held; });
    d->recorder->Create(d->path);
  }
  void Answer() {
    {
      std::lock_guard<std::mutex> g(m);
      held = false;
    }
    cv.notify_all();
  }
};

struct Writer {
  HeldDisk disk;
  std::unique_ptr<RecordWriter> writer;
  Writer(const std::string& path, size_t bound) {
    auto rec = std::make_unique<CTavDVRFileRecorder>();
    rec->SetRollLength(kLiveRollLength);
    rec->SetRollOverCallback(&HeldDisk::OnRollOver, &disk);
    rec->OpenAtFirstRecord();
    disk.recorder = rec.get();
    disk.path = path;
    writer = std::make_unique<RecordWriter>(std::move(rec), nullptr, bound);
  }
};

TEST(RecordWriter, AHeldDiskNeverHoldsThePusherAndDropsWhatDoesNotFit) {
  TempDir dir;
  const std::string path = dir / "r.rvw";
  const Bytes first = VideoPacket(0, 100, 0, true, 25, 8);
  // Room for 20 such packets.
  Writer w(path, first.size() * 20);
  ASSERT_TRUE(w.writer->Push(Sample(first)));
  ASSERT_TRUE(WaitFor([&] { return w.disk.asked.load() == 1; }, 5s));
  // The writer is in the disk: its wait shows, the stream's pushes return at once.
  const auto start = std::chrono::steady_clock::now();
  int taken = 0;
  for (int i = 1; i <= 200; ++i) taken += w.writer->Push(Sample(VideoPacket(0, 100 + i / 10, i * 40, false, 25, 8)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(taken, 20);
  EXPECT_EQ(w.writer->Dropped(), 180u);
  std::this_thread::sleep_for(300ms);
  EXPECT_GE(w.writer->BusyMs(), 250);
  // A stop waits until its deadline only.
  w.writer->Finish();
  EXPECT_FALSE(w.writer->WaitEnded(std::chrono::steady_clock::now() + 200ms));
  EXPECT_FALSE(w.writer->Push(Sample(first))) << "a finishing writer takes more";
  // The disk answers: what was queued is written in order, the file closed.
  w.disk.Answer();
  ASSERT_TRUE(w.writer->WaitEnded(std::chrono::steady_clock::now() + 10s));
  EXPECT_EQ(w.writer->BusyMs(), 0);
  RecordingSpan span;
  ASSERT_TRUE(ReadRecordingSpan(path, &span));
  EXPECT_EQ(span.first, 100u);
  EXPECT_EQ(span.last, 102u);  // the 20 queued: up to second 102
  EXPECT_EQ(w.writer->recorder().MediaStored(), 21u);
}

TEST(RecordWriter, AWriterLeftToItsDiskEndsAloneOnceItAnswers) {
  TempDir dir;
  const std::string path = dir / "r.rvw";
  auto w = std::make_unique<Writer>(path, RecordWriter::kQueueBytes);
  ASSERT_TRUE(w->writer->Push(Sample(VideoPacket(0, 100, 0, true, 25, 8))));
  ASSERT_TRUE(w->writer->Push(Sample(VideoPacket(0, 101, 40, true, 25, 8))));
  ASSERT_TRUE(WaitFor([&] { return w->disk.asked.load() == 1; }, 5s));
  // The owner lets it go while the disk holds it: no wait.
  const auto start = std::chrono::steady_clock::now();
  HeldDisk* disk = &w->disk;
  RecordWriter* writer = w->writer.release();
  delete writer;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  disk->Answer();
  // It writes what it held and closes the file by itself.
  RecordingSpan span;
  EXPECT_TRUE(WaitFor([&] { return ReadRecordingSpan(path, &span) && span.last == 101u; }, 10s));
  // The file closed: the recorder's lock on it is gone.
  EXPECT_TRUE(WaitFor([&] {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (fd >= 0) ::close(fd);
    return free;
  }, 10s));
  EXPECT_EQ(CutRecordingToWhole(path, &span), CutBack::kWhole);
}

}  // namespace
}  // namespace orva
