#include "core/filters/media_filter.h"

namespace orva {

SamplePtr MakeSample(const uint8_t* bytes, uint32_t length, uint32_t time) {
  auto s = std::make_unique<MediaSample>();
  s->data = new uint8_t[length ? length : 1];
  if (length) std::memcpy(s->data, bytes, length);
  s->length = length;
  s->ownsData = 1;
  s->time = time;
  return s;
}

SamplePtr CloneSample(const MediaSample& src) {
  auto s = MakeSample(src.data, src.length, src.time);
  if (src.channelName) {
    s->channelName = new uint8_t[kChannelNameBlock];
    std::memcpy(s->channelName, src.channelName, kChannelNameBlock);
  }
  s->extra = src.extra;
  return s;
}

}  // namespace orva
