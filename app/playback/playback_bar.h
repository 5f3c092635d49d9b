// The row of seven playback buttons under a remote playback video: each press
// becomes one PlaybackCommand for the command sink (the dialog's streamer).
// Times are relative to the PC's current time; 0 means no seek.
#pragma once

#include <QPoint>
#include <cstdint>

#include "core/filters/media_filter.h"

class QWidget;

namespace orva {

class CFocusManager;
class MFCBmpButtonEx;

class CTAVQELPlaybackBar {
 public:
  using TimeSource = int32_t (*)(void* context);
  using Notify = void (*)(void* context);

  static constexpr int kFirstId = 1038;  // rewind; 1038 + k for button k
  static constexpr int kButtons = 7;

  CTAVQELPlaybackBar();
  ~CTAVQELPlaybackBar();  // deletes the buttons
  CTAVQELPlaybackBar(const CTAVQELPlaybackBar&) = delete;
  CTAVQELPlaybackBar& operator=(const CTAVQELPlaybackBar&) = delete;

  // Seven 32 x 32 buttons in a row from (x, y) of the parent, ids 1038 to 1044.
  void CreateButtons(int x, int y, QWidget* parent, CFocusManager* focus);
  virtual void SetTimeSource(TimeSource fn, void* context);
  virtual void SetNotify(Notify fn, void* context);
  void SetCommandSink(IMediaFilter* sink) { sink_ = sink; }
  IMediaFilter* CommandSink() const { return sink_; }
  int GetSpeed() const { return speed_; }
  MFCBmpButtonEx* Button(int k) const { return k >= 0 && k < kButtons ? buttons_[k] : nullptr; }

  void Rewind();
  void StepBackward();
  void ReversePlay();
  void Stop();
  void StepForward();
  void FastForward();
  // Plays from time (0: the time source's value).
  void PlayAt(int32_t time);
  // Plays from a DVR time (0: the time source's value). A DVR time need not be
  // a local time of the PC: the hour that daylight saving skips is one.
  void PlayAtDvr(uint32_t dvrTime);
  // The button of that id, as the dialog routes a click; false for other ids.
  bool OnButton(int id);

  // Language text of a button's tooltip.
  static int TooltipText(int k);

 private:
  int32_t Now() const { return timeSource_ ? timeSource_(timeContext_) : 0; }
  void Send(int command, int speed, int direction, int32_t time);
  void SendDvr(int command, int speed, int direction, uint32_t dvrTime);

  MFCBmpButtonEx* buttons_[kButtons] = {};
  IMediaFilter* sink_ = nullptr;
  TimeSource timeSource_ = nullptr;
  void* timeContext_ = nullptr;
  Notify notify_ = nullptr;
  void* notifyContext_ = nullptr;
  int speed_ = 1;
};

}  // namespace orva
