/*
 * Makes, copies and shares media samples while keeping straight who frees the bytes. A sample owns
 * its data, shares it through payload, or borrows it, and the functions here move it between these
 * states. The destructor acts on ownsData and payload, so both must change together with data.
 */
#include "core/filters/media_filter.h"

namespace orva {

SamplePtr MakeSample(const uint8_t* bytes, uint32_t length, uint32_t time) {
  auto s = std::make_unique<MediaSample>();
  // At least one byte, so data is not null even for an empty sample.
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
  s->decodeOnly = src.decodeOnly;
  s->clockSet = src.clockSet;
  return s;
}

namespace {

// An owned copy of a borrowed channel name, for a record that starts owning it.
void OwnName(MediaSample& s) {
  // Once a borrowed sample owns or shares its bytes, its destructor also deletes channelName,
  // which must then be its own heap copy.
  if (s.ownsData || s.payload || !s.channelName) return;
  auto* name = new uint8_t[kChannelNameBlock];
  std::memcpy(name, s.channelName, kChannelNameBlock);
  s.channelName = name;
}

}  // namespace

void SharePayload(MediaSample& s) {
  if (s.payload) return;
  std::shared_ptr<uint8_t[]> bytes;
  if (s.ownsData && s.data) {
    // Adopted without a copy; ownsData is cleared below, or the bytes would be freed twice.
    bytes.reset(s.data);
  } else {
    OwnName(s);
    bytes.reset(new uint8_t[s.length ? s.length : 1]);
    if (s.length && s.data) std::memcpy(bytes.get(), s.data, s.length);
  }
  s.data = bytes.get();
  s.payload = std::move(bytes);
  s.ownsData = 0;
}

SamplePtr ShareSample(const MediaSample& src) {
  if (!src.payload) return CloneSample(src);
  auto s = std::make_unique<MediaSample>();
  s->data = src.data;
  s->length = src.length;
  s->ownsData = 0;
  s->time = src.time;
  s->payload = src.payload;
  s->extra = src.extra;
  s->decodeOnly = src.decodeOnly;
  s->clockSet = src.clockSet;
  if (src.channelName) {
    s->channelName = new uint8_t[kChannelNameBlock];
    std::memcpy(s->channelName, src.channelName, kChannelNameBlock);
  }
  return s;
}

void MakeDataOwn(MediaSample& s) {
  if (s.ownsData) return;
  OwnName(s);
  auto* bytes = new uint8_t[s.length ? s.length : 1];
  if (s.length && s.data) std::memcpy(bytes, s.data, s.length);
  s.data = bytes;
  // Released only after the copy, since data pointed into it and this may be the last sharer.
  s.payload.reset();
  s.ownsData = 1;
}

}  // namespace orva
