/*
 * Carries microphone audio to a device session: capture, ADPCM encoder and split filter are
 * chained by SetSink, and the split's callback passes each packet to the session. Enable builds
 * the chain from its end backwards, so each filter has its sink before data can flow, and then
 * sends the start command. OpenCapture opens the microphone and works only after Enable(true).
 */
#include "media/audio/talk_audio_chain.h"

#include "core/protocol/packet.h"

namespace orva {

CTavDVRAudioEncDataSplit::CTavDVRAudioEncDataSplit() {
  type = MEDIA_FILTER_TRANSFORM;
  acceptMask = MEDIA_AUDIO_FRAME;
}

CTavDVRAudioEncDataSplit::~CTavDVRAudioEncDataSplit() { SetCallback(nullptr, nullptr); }

void CTavDVRAudioEncDataSplit::SetCallback(EncodedAudioFn fn, void* context) {
  std::lock_guard<std::mutex> g(lock_);
  fn_ = fn;
  context_ = context;
}

bool CTavDVRAudioEncDataSplit::Receive(SamplePtr& sample, int mediaType) {
  if (mediaType != MEDIA_AUDIO_FRAME || !sample) return false;
  {
    // Held during the callback so that SetCallback waits for a running call to end. The callback
    // must therefore not call SetCallback itself.
    std::lock_guard<std::mutex> g(lock_);
    if (fn_) fn_(context_, sample->data, sample->length);
  }
  sample.reset();
  return true;
}

TalkAudioChain::TalkAudioChain(ITalkSession* session, IAudioBackend* backend)
    : session_(session), backend_(backend) {}

TalkAudioChain::~TalkAudioChain() {
  // Packets still on their way through the filters during teardown are no longer sent.
  session_ = nullptr;
  TearDown();
}

void TalkAudioChain::TearDown() {
  if (split_) split_->SetCallback(nullptr, nullptr);
  if (encoder_) encoder_->SetSink(nullptr);
  if (capture_) {
    capture_->Close();  // stops and joins the capture before anything is freed
    capture_->SetSink(nullptr);
  }
  capture_.reset();
  encoder_.reset();
  split_.reset();
}

void TalkAudioChain::Enable(bool on) {
  uint8_t sub;
  if (on) {
    if (!split_) {
      split_ = std::make_unique<CTavDVRAudioEncDataSplit>();
      split_->SetCallback(&TalkAudioChain::OnEncodedAudio, this);
    }
    if (!encoder_) {
      encoder_ = std::make_unique<CTavDVRAudioEncoder>();
      encoder_->Reset();
      encoder_->SetSink(split_.get());
    }
    if (!capture_) {
      capture_ = std::make_unique<CWaveInFilter>(backend_);
      capture_->SetSink(encoder_.get());
    }
    sub = kTalkStart;
  } else {
    TearDown();
    sub = kTalkStop;
  }
  if (ITalkSession* s = session_.load()) s->SendCommand(cmd::TA_CMDPKG_TALK, sub, 0, 0, nullptr, 0);
  on_ = on ? 1 : 0;
}

bool TalkAudioChain::OpenCapture() {
  if (!capture_ || !on_) return false;
  // 960 bytes are 480 samples, or 60 ms at 8000 Hz, exactly the PCM of one ADPCM block.
  return capture_->Open(1, 8000, 16, 960);
}

void TalkAudioChain::OnEncodedAudio(void* context, const uint8_t* data, uint32_t length) {
  auto* self = static_cast<TalkAudioChain*>(context);
  if (!self || !data) return;
  if (ITalkSession* s = self->session_.load()) s->SendPacket(data, length);
}

}  // namespace orva
