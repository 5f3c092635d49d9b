// What every configuration dialog shares: the grey background, the dialog font, a focus
// manager for its bitmap buttons whose hover a move over the background takes off, the
// numbered texts, and the message numbers its windows exchange.
#pragma once

#include <QString>
#include <memory>
#include <vector>

#include "controls/bmp_button.h"
#include "media/widgets/mouse_focus.h"
#include "platform/qt/dialog_base.h"
#include "platform/qt/message_box.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QCheckBox;
class QComboBox;
class QListWidget;
class QGroupBox;

namespace orva {

constexpr uint32_t WM_FETCH_CAMERA_NAMES = WM_USER + 12;
constexpr uint32_t WM_POLLING_MODE = WM_USER + 14;
constexpr uint32_t WM_CHECK_UPDATE_NOW = WM_USER + 15;

// The dialogs' background, RGB(220, 220, 220).
constexpr int kDialogGrey = 220;

// Numbered text of the selected language; empty before a store is published.
QString LangText(int id);

// A message box with a numbered text; the caption is a numbered text (captionId > 0),
// "Error" (kCaptionError) or nothing (kCaptionNone).
constexpr int kCaptionNone = 0;
constexpr int kCaptionError = -1;
int ShowTextBox(QWidget* parent, int textId, int captionId = kCaptionNone, unsigned buttons = MB_OK);

class CQelDialog : public CDialogBase {
  Q_OBJECT

 public:
  explicit CQelDialog(QWidget* parent = nullptr);
  ~CQelDialog() override;

  CFocusManager* FocusManager() const { return focus_.get(); }

  // A modal configuration dialog runs its opening every time it is shown after a close,
  // as it loads fresh copies from the store each time.
  void done(int result) override;

 protected:
  // Controls are made once; the opening runs at the first show and, for dialogs that
  // reopen, at every show after a close; the closing frees what the opening made.
  virtual void BuildControls() {}
  virtual void OnOpen() {}
  virtual void OnClosed() {}
  void SetReopens(bool on) { reopens_ = on; }
  bool OnInitDialog() override;
  void showEvent(QShowEvent* e) override;

  // Controls placed at fixed places, bound to their ids.
  QLabel* AddLabel(int id, const QRect& r);
  QLineEdit* AddEdit(int id, const QRect& r);
  QPushButton* AddButton(int id, const QRect& r);
  QCheckBox* AddCheck(int id, const QRect& r);
  QComboBox* AddCombo(int id, const QRect& r);
  QListWidget* AddList(int id, const QRect& r);
  QGroupBox* AddGroupBox(int id, const QRect& r);
  // A bitmap button with skin pictures (0 = none), registered with the focus manager and
  // sized to its normal picture.
  MFCBmpButtonEx* AddBitmapButton(int id, QPoint topLeft, int normal, int pressed, int focus,
                                  int disabled);

  // The name in edit id as it is stored: a line break pasted at its end is
  // taken off (the field then shows it); one inside is refused with a box
  // (caption text captionId) and the field gets the focus: false.
  bool TakeNameField(int id, int captionId, QString* name);
  // Shows in edit id what a fixed field of capacity units keeps of its text
  // (a cut never leaves half a character).
  void ShowKeptField(int id, const char16_t* field, int capacity);

  // Deletes the bitmap buttons made by AddBitmapButton (also at a click's end, safely).
  void DeleteBitmapButtons();

  void mouseMoveEvent(QMouseEvent* e) override;
  void paintEvent(QPaintEvent* e) override;

 private:
  std::unique_ptr<CFocusManager> focus_;
  std::vector<MFCBmpButtonEx*> bitmapButtons_;
  bool reopens_ = false;
  bool built_ = false;
  bool open_ = false;
};

}  // namespace orva
