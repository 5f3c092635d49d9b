// Drop target that reports drag events to its window as messages, filters the window's
// effects against what the source allows, and readers for dropped data.
#pragma once

#include <QByteArray>
#include <QImage>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "controls/drop_description.h"
#include "platform/qt/window_messages.h"

class QMimeData;

namespace orva {

constexpr uint32_t WM_DROPTARGET_DRAGENTER = WM_APP + 1;
constexpr uint32_t WM_DROPTARGET_DRAGLEAVE = WM_APP + 2;
constexpr uint32_t WM_DROPTARGET_DRAGOVER = WM_APP + 3;
constexpr uint32_t WM_DROPTARGET_DROPEX = WM_APP + 4;
constexpr uint32_t WM_DROPTARGET_DROP = WM_APP + 5;
constexpr uint32_t WM_DROPTARGET_DRAGSCROLL = WM_APP + 6;

struct DropTargetInfo {
  uint32_t keyState = 0;
  int32_t x = 0, y = 0;
  uint32_t effect = 0;
  uint32_t allowed = 0;
};

// The dragged data as the window's handlers see it (valid during the send only).
struct COleDataObject {
  const QMimeData* data = nullptr;
};

// Clipboard formats as MIME types.
extern const char* const kMimeDib;
extern const char* const kMimeDibV5;
QString RegisteredFormatMime(const QString& name);

// Effect filter: the window's answer cut to what the source allows and prefers.
uint32_t FilterDropEffect(uint32_t effect, uint32_t allowed, uint32_t preferred);

// Readers; every size read from the data is checked against the data's length.
uint32_t ReadDataDWord(const COleDataObject& data, const QString& formatName);
QByteArray ReadDataBytes(const COleDataObject& data, const QString& mime);
int GetDroppedFileCount(const COleDataObject& data);
QString ReadDropFileName(const COleDataObject& data);
QImage ReadDropDib(const COleDataObject& data);
QImage ParsePackedDib(const QByteArray& bytes);
QImage ReadDropBitmap(const COleDataObject& data);
QImage ReadDropImage(const COleDataObject& data);
QImage ReadDragImageBits(const COleDataObject& data);
QImage ParseDragImageBits(const QByteArray& bytes);
void SetPerformedDropEffect(const COleDataObject& data, uint32_t effect);

class COleDropTargetEx : public QObject {
  Q_OBJECT

 public:
  COleDropTargetEx();
  bool Register(QWidget* window);
  void Revoke();
  void SetMessageMode(bool on) { messageMode_ = on; }
  bool DescriptionsUsable() const { return descriptionsUsable_; }
  bool SourceAllowsText() const { return sourceAllowsText_; }
  CDropDescription& Description() { return description_; }
  void SetTextsSet(bool on) { textsSet_ = on; }
  uint32_t FilterDropEffect(uint32_t effect) const;
  // Writes the description of the effect into the dragged data.
  void UpdateDescription(uint32_t effect);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void ClearFacts();
  bool SetDropDescription(int type, const QString* text, bool create);

  QPointer<QWidget> window_;
  bool messageMode_ = false;
  bool descriptionsUsable_ = true;
  bool textsSet_ = false;
  bool dragWindow_ = false;
  bool sourceAllowsText_ = false;
  uint32_t preferred_ = 0;
  uint32_t allowed_ = 0;
  bool entered_ = false;
  const QMimeData* current_ = nullptr;
  CDropDescription description_;
};

}  // namespace orva
