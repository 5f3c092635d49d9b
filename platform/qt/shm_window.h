// A window shown from pictures in shared memory: the X server reads each
// picture where it was composed (MIT-SHM), so nothing copies it on the way.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <QImage>
#include <QRegion>

class QWindow;

namespace orva {

class ShmWindow {
 public:
  struct State;
  enum class Shown { kShown, kHidden, kFailed };

  // On the GUI thread, once the window has its native surface. Null, with
  // the reason, where the display is not X or has no MIT-SHM, or the
  // window's pixels are not 32-bit xRGB one to a point. onExposed runs on
  // the GUI thread whenever the window must be shown whole again (it was
  // exposed, or its surface was made again); by then Show reaches it.
  static std::unique_ptr<ShmWindow> Open(QWindow* window, std::function<void()> onExposed, std::string* why);
  ~ShmWindow();  // Close()
  ShmWindow(const ShmWindow&) = delete;
  ShmWindow& operator=(const ShmWindow&) = delete;

  // The following run on the thread that composes (any one thread).
  // A black RGB32 picture of width x height in memory the X server reads;
  // null when none can be made (then the window cannot be shown this way).
  // Show takes only the last one made; the server lets go of the one before.
  std::shared_ptr<QImage> MakePicture(int width, int height);
  // The picture's pixels are those of the last MakePicture.
  bool Holds(const QImage& picture) const;
  // Before the picture is written again: waits until the server has read
  // what the last Show put. False when the server refused it (the window
  // cannot be shown this way any more).
  bool Settle();
  // Puts the region of the last picture made on the window. kHidden: the
  // window is not shown or has no surface now, nothing was put; kFailed:
  // not this way any more.
  Shown Show(const QImage& picture, const QRegion& region);

  // On the GUI thread, at the latest as the window's owner closes: settles,
  // makes the server let go of the picture, and makes no X call after.
  void Close();

 private:
  explicit ShmWindow(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace orva
