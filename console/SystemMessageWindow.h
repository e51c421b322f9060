#pragma once
// The operator's broadcast: a text sent to every online user as a system message. Closing
// only hides the window; the text stays until the next showing.
#include <QWidget>
#include <functional>
#include <string>

#include "server/OperatorInput.h"
#include "server/ServerOperations.h"

class QCheckBox;
class QPlainTextEdit;
class QPushButton;

namespace zul::console {

class SystemMessageWindow : public QWidget {
  Q_OBJECT
 public:
  // What the memo holds, counting a line break as the two characters it is sent as.
  static constexpr int MaxLength = server::SystemMessageMaxLength;
  using SendFn = std::function<void(const std::string&, server::ServerOperations::Reach)>;

  explicit SystemMessageWindow(SendFn send, QWidget* parent = nullptr);

  QPlainTextEdit* MessageEdit() const { return message_; }
  QPlainTextEdit* DeveloperNotes() const { return notes_; }
  QPushButton* SendButton() const { return send_; }
  QPushButton* CloseButton() const { return close_; }
  // Shown in cluster mode only: the message goes to the users of every instance.
  QCheckBox* EveryInstanceBox() const { return everywhere_; }

  // How a refusal is shown; by default in a message box.
  std::function<void(const QString&)> ShowMessage;

  // Shown only while the server listens; false (and nothing shown) otherwise. `clustered`
  // offers sending to every instance.
  bool Open(bool listening, bool clustered = false);

  // The memo's lines, each followed by CR LF, single-byte and at most MaxLength bytes.
  static std::string MessageText(const QString& memo);

 private:
  void Send();
  void KeepWithinLimit();

  SendFn sendFn_;
  QPlainTextEdit* message_;
  QPlainTextEdit* notes_;
  QPushButton* send_;
  QCheckBox* everywhere_;
  QPushButton* close_;
};

}  // namespace zul::console
