// Dialog base: controls reached by their numeric ids, command handlers keyed by id,
// message handlers keyed by message number.
#pragma once

#include <QDialog>
#include <QPointer>
#include <functional>
#include <map>

#include "platform/qt/window_messages.h"

class QAbstractButton;

namespace orva {

constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

class CDialogBase : public MessageWindow<QDialog> {
  Q_OBJECT

 public:
  using CommandHandler = std::function<void(uint32_t notifyCode)>;
  using MessageHandler = std::function<LRESULT(WPARAM, LPARAM)>;
  using NotifyHandler = std::function<LRESULT(NMHDR*)>;

  explicit CDialogBase(QWidget* parent = nullptr);

  // Makes the widget the dialog's control of that id; buttons report their clicks as
  // WM_COMMAND (id, BN_CLICKED). A later binding of the same id replaces the earlier.
  void BindControl(int id, QWidget* control);
  QWidget* GetDlgItem(int id) const;
  int GetDlgCtrlID(const QWidget* control) const;

  void OnCommand(int id, CommandHandler handler);
  void OnMessageId(uint32_t msg, MessageHandler handler);
  void OnNotify(int id, int code, NotifyHandler handler);

  // Presses a button control as the user would (enabled and visible buttons only).
  bool ClickControl(int id);
  void SetDlgItemText(int id, const QString& text);
  QString GetDlgItemText(int id) const;

  // Ends a modal or modeless dialog with the result.
  void EndDialog(int result);

  // Runs the initialisation once, before the dialog is first shown (or at once).
  void EnsureInitialized();

  // Esc and the close box: the Cancel command.
  void reject() override;

 protected:
  // The dialog's initialisation: controls exist, texts and handlers are set here.
  virtual bool OnInitDialog() { return true; }
  // Default handling of the OK and Cancel commands.
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }

  LRESULT OnMessage(uint32_t msg, WPARAM wParam, LPARAM lParam) override;
  void showEvent(QShowEvent* e) override;

 private:
  void DispatchCommand(int id, uint32_t code);

  std::map<int, QPointer<QWidget>> controls_;
  std::map<int, CommandHandler> commands_;
  std::map<uint32_t, MessageHandler> messages_;
  std::map<std::pair<int, int>, NotifyHandler> notifies_;
  bool initialized_ = false;
};

}  // namespace orva
