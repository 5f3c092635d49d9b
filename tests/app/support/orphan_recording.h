// A recording without a side file, written by the recorder itself.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "core/protocol/packet.h"
#include "core/stream/dvr_file_recorder.h"
#include "core/stream/recording_format.h"
#include "core/util/byte_reader.h"

namespace orva::testing {

// A recording of the seconds start..end written by the recorder, left open
// (held) or closed as the caller does; no side file. Its path.
inline std::string RecordOrphan(CTavDVRFileRecorder& recorder, const std::string& folder, uint32_t start,
                                uint32_t end, uint8_t channels) {
  std::filesystem::create_directories(folder);
  std::string path;
  const auto qfh = BuildQfh(0, channels, 16);
  EXPECT_TRUE(recorder.CreateInFolder(folder, start, qfh.data(), nullptr, nullptr, 0, &path));
  for (uint32_t t = start; t <= end; ++t) {
    std::vector<uint8_t> v(24 + 64, 0);
    PutMagic(v.data(), PKT_QVR);
    PutLe24(v.data() + 4, static_cast<uint32_t>(v.size()));
    PutLe24(v.data() + 12, 64);
    PutLe32(v.data() + 16, t);
    SamplePtr sample = MakeSample(v.data(), static_cast<uint32_t>(v.size()));
    recorder.Receive(sample, MEDIA_STREAM_PACKET);
  }
  return path;
}

}  // namespace orva::testing
