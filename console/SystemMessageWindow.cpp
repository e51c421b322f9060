/*
 * Takes a broadcast text from the operator and hands its bytes to the callback given at
 * construction. Edits pass through KeepWithinLimit, and Send asks the server's own check for a
 * refusal before converting the text. Open decides whether the window appears and whether the
 * cluster choice is offered.
 */
#include "console/SystemMessageWindow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "server/OperatorInput.h"

namespace zul::console {

namespace {

// Counts a line break twice because it is sent as CR LF: two letters, a break and two letters are
// 5 characters here but count as 6.
int SentLength(const QString& text) { return static_cast<int>(text.size() + text.count(u'\n')); }

}  // namespace

SystemMessageWindow::SystemMessageWindow(SendFn send, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::MSWindowsFixedSizeDialogHint), sendFn_(std::move(send)) {
  setObjectName(QStringLiteral("SystemMessageWindow"));
  ShowMessage = [this](const QString& m) { QMessageBox::warning(this, windowTitle(), m); };
  setWindowTitle(QStringLiteral("Broadcast System Message To All Users"));
  setFixedSize(435, 374);
  auto* column = new QVBoxLayout(this);

  auto* prompt = new QLabel(QStringLiteral("type message to send :"), this);
  prompt->setObjectName(QStringLiteral("MessageLabel"));
  message_ = new QPlainTextEdit(this);
  message_->setObjectName(QStringLiteral("MessageEdit"));
  send_ = new QPushButton(QStringLiteral("Send Message"), this);
  send_->setObjectName(QStringLiteral("SendButton"));
  everywhere_ = new QCheckBox(QStringLiteral("To every instance of the cluster"), this);
  everywhere_->setObjectName(QStringLiteral("EveryInstanceBox"));
  everywhere_->hide();
  auto* notesTitle =
      new QLabel(QStringLiteral("Message from Developer...(Upgrade information and Events)"), this);
  notesTitle->setObjectName(QStringLiteral("DeveloperNotesLabel"));
  notes_ = new QPlainTextEdit(this);
  notes_->setObjectName(QStringLiteral("DeveloperNotes"));
  notes_->setReadOnly(true);
  close_ = new QPushButton(QStringLiteral("Close"), this);
  close_->setObjectName(QStringLiteral("CloseButton"));

  column->addWidget(prompt);
  column->addWidget(message_, 1);
  auto* sendRow = new QHBoxLayout;
  sendRow->addWidget(everywhere_);
  sendRow->addStretch(1);
  sendRow->addWidget(send_);
  column->addLayout(sendRow);
  column->addWidget(notesTitle);
  column->addWidget(notes_, 1);
  auto* closeRow = new QHBoxLayout;
  closeRow->addStretch(1);
  closeRow->addWidget(close_);
  column->addLayout(closeRow);

  connect(message_, &QPlainTextEdit::textChanged, this, &SystemMessageWindow::KeepWithinLimit);
  connect(send_, &QPushButton::clicked, this, &SystemMessageWindow::Send);
  connect(close_, &QPushButton::clicked, this, &QWidget::hide);
}

// Cuts from the end of the text, wherever the typing was. Setting the shortened text fires
// textChanged and enters this function again; that inner call finds the length within the limit
// and returns, so the recursion stops there. The replacement also resets the cursor, hence the
// move to the end.
void SystemMessageWindow::KeepWithinLimit() {
  const QString text = message_->toPlainText();
  if (SentLength(text) <= MaxLength) return;
  QString kept = text;
  while (SentLength(kept) > MaxLength) kept.chop(1);
  message_->setPlainText(kept);
  message_->moveCursor(QTextCursor::End);
}

std::string SystemMessageWindow::MessageText(const QString& memo) { return server::SystemMessageBytes(memo); }

bool SystemMessageWindow::Open(bool listening, bool clustered) {
  if (!listening) return false;
  everywhere_->setVisible(clustered);
  // Send reads the box even when it is hidden, so a tick left from a clustered showing has to be
  // cleared.
  if (!clustered) everywhere_->setChecked(false);
  show();
  raise();
  return true;
}

void SystemMessageWindow::Send() {
  const QString memo = message_->toPlainText();
  // Clients get single bytes: anything else would reach them as "?".
  if (const QString refusal = server::SystemMessageRefusal(memo); !refusal.isEmpty()) {
    // The window stays open with its text, so the operator can correct it and send again.
    if (ShowMessage) ShowMessage(refusal);
    return;
  }
  using Reach = server::ServerOperations::Reach;
  if (sendFn_) sendFn_(MessageText(memo), everywhere_->isChecked() ? Reach::EveryInstance : Reach::ThisInstance);
  // Hides at once: sendFn_ returns nothing, so there is no result to wait for.
  hide();
}

}  // namespace zul::console
