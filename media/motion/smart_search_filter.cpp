/*
 * Passes YUV pictures on and, while armed, measures how much each differs from a reference
 * picture. The luma is copied first, the picture goes to the connected pin, and then the test runs
 * on reduced copies and its count goes to the callback. The outcome may replace the last hit or
 * the reference, which steers the tests that follow. One mutex guards the pictures and settings,
 * and it is released around the calls to the next pin and the callback.
 */
#include "media/motion/smart_search_filter.h"

#include <cstring>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "media/motion/motion_decision.h"

namespace orva {

namespace {

// The first Mat only wraps the plane's bytes, hence the const_cast; resize writes into a Mat of
// its own, so the result doesn't depend on the plane. Scaling to one fixed size also lets pictures
// of different dimensions be compared.
cv::Mat Small(const LumaPlane& plane) {
  const cv::Mat full(plane.height, plane.width, CV_8UC1, const_cast<uint8_t*>(plane.bytes.data()));
  cv::Mat small;
  cv::resize(full, small, cv::Size(kMotionWidth, kMotionHeight), 0, 0, cv::INTER_LINEAR);
  return small;
}

// Finds edges in the difference of the two pictures, not in the pictures themselves, so unchanged
// outlines cancel out. Without a mask the count is 0.
int EdgeCount(const cv::Mat& a, const cv::Mat& b, int low, int high, const std::vector<uint8_t>& mask,
              int columns, int rows) {
  cv::Mat diff, edges;
  cv::absdiff(a, b, diff);
  cv::Canny(diff, edges, low, high, 3);
  if (mask.empty()) return 0;
  return CountMaskedEdges(edges.ptr<uint8_t>(0), static_cast<int>(edges.step), mask.data(), columns,
                          rows);
}

std::unique_ptr<LumaPlane> Copy(const LumaPlane& p) { return std::make_unique<LumaPlane>(p); }

}  // namespace

CTavSmartSearchFilter::CTavSmartSearchFilter() {
  // The test runs on the delivery thread on 320 x 240 pictures; OpenCV's
  // own worker pool gains nothing there.
  static const bool sequential = (cv::setNumThreads(0), true);
  (void)sequential;
  // Both bases have their own SetType and type_, so the calls must name the base.
  IMediaInputPin::SetType(PIN_TYPE_YUV420);
  IMediaOutputPin::SetType(PIN_TYPE_YUV420);
}

CTavSmartSearchFilter::~CTavSmartSearchFilter() = default;

void CTavSmartSearchFilter::ReceiveYUV(const uint8_t* y, const uint8_t* u, const uint8_t* v,
                                       int width, int height, int stride) {
  if (!y || width <= 0 || height <= 0) return;
  const int rowStep = stride > 0 ? stride : width;
  IMediaInputPin* next = nullptr;
  {
    std::lock_guard<std::mutex> g(lock_);
    // Reuses the previous picture's buffer, so a steady picture size needs no new allocation.
    auto plane = current_ ? std::move(current_) : std::make_unique<LumaPlane>();
    plane->width = width;
    plane->height = height;
    plane->bytes.resize(static_cast<size_t>(width) * height);
    // Copies row by row to drop the stride's padding: LumaPlane rows are packed.
    for (int r = 0; r < height; ++r)
      std::memcpy(plane->bytes.data() + static_cast<size_t>(r) * width,
                  y + static_cast<size_t>(r) * rowStep, width);
    current_ = std::move(plane);
    next = connected_;
  }
  // Shown before it is tested.
  if (next) next->ReceiveYUVLocked(y, u, v, width, height, stride);

  MotionResultFunction callback = nullptr;
  void* context = nullptr;
  int reported = 0;
  {
    std::lock_guard<std::mutex> g(lock_);
    // The lock was released in between, so arming and reference are read only now.
    if (!armed_ || !reference_ || !current_) return;
    const cv::Mat cur = Small(*current_);
    const int m = EdgeCount(Small(*reference_), cur, cannyLow_, cannyHigh_, mask_, maskColumns_,
                            maskRows_);
    std::optional<int> w;
    // The second edge search is costly and DecideMotion uses w only for a hit, so it is run only
    // then.
    if (m >= threshold_ && lastHit_)
      w = EdgeCount(Small(*lastHit_), cur, cannyLow_, cannyHigh_, mask_, maskColumns_, maskRows_);
    const MotionStep step = DecideMotion(m, threshold_, w);
    // Must be a deep copy, because current_'s buffer is overwritten by the next picture.
    if (step.keepAsLastHit) lastHit_ = Copy(*current_);
    if (step.settle) {
      lastHit_.reset();
      reference_ = Copy(*current_);
    }
    reported = step.reported;
    callback = callback_;
    context = callbackContext_;
  }
  // Called for each tested picture, not just for hits. With the lock released, the callback may
  // call this filter's setters without deadlocking.
  if (callback) callback(context, reported);
}

void CTavSmartSearchFilter::SetCallback(MotionResultFunction function, void* context) {
  std::lock_guard<std::mutex> g(lock_);
  callback_ = function;
  callbackContext_ = context;
}

// Unusable arguments clear the mask, and counts are then 0. At the default threshold of 300 that
// is below 75, so each tested picture settles and becomes the new reference.
void CTavSmartSearchFilter::SetSearchMask(const uint8_t* mask, int columns, int rows) {
  std::lock_guard<std::mutex> g(lock_);
  if (!mask || columns <= 0 || rows <= 0) {
    mask_.clear();
    maskColumns_ = maskRows_ = 0;
    return;
  }
  mask_.assign(mask, mask + static_cast<size_t>(columns) * rows);
  maskColumns_ = columns;
  maskRows_ = rows;
}

void CTavSmartSearchFilter::SetThreshold(int count) {
  std::lock_guard<std::mutex> g(lock_);
  threshold_ = count;
}

void CTavSmartSearchFilter::SetCannyThresholds(int low, int high) {
  std::lock_guard<std::mutex> g(lock_);
  cannyLow_ = low;
  cannyHigh_ = high;
}

// Leaves the last hit in place; does nothing before the first picture.
void CTavSmartSearchFilter::TakeReference() {
  std::lock_guard<std::mutex> g(lock_);
  if (current_) reference_ = Copy(*current_);
}

// Disarming keeps the reference and last hit, so arming again goes on comparing with the old
// reference unless Reset or TakeReference came between.
bool CTavSmartSearchFilter::Arm(bool on) {
  std::lock_guard<std::mutex> g(lock_);
  if (!on) {
    armed_ = false;
    return true;
  }
  if (!reference_) {
    if (!current_) return false;
    reference_ = Copy(*current_);
  }
  armed_ = true;
  return true;
}

// Doesn't disarm: an armed filter skips its test until TakeReference or Arm(true) supplies a
// reference again.
void CTavSmartSearchFilter::Reset() {
  std::lock_guard<std::mutex> g(lock_);
  reference_.reset();
  lastHit_.reset();
}

bool CTavSmartSearchFilter::IsArmed() const {
  std::lock_guard<std::mutex> g(lock_);
  return armed_;
}

bool CTavSmartSearchFilter::HasReference() const {
  std::lock_guard<std::mutex> g(lock_);
  return reference_ != nullptr;
}

bool CTavSmartSearchFilter::HasLastHit() const {
  std::lock_guard<std::mutex> g(lock_);
  return lastHit_ != nullptr;
}

int CTavSmartSearchFilter::GetThreshold() const {
  std::lock_guard<std::mutex> g(lock_);
  return threshold_;
}

}  // namespace orva
