/*
 * Shows a download's progress in a bar that counts in ints, although lengths are 64-bit. Call
 * begin first: it picks the scale_ by which setProgress divides the received bytes. After that
 * setStage changes only the text, and finish hides the window for the next begin.
 */
#include "console/UpgradeProgressWindow.h"

#include <QGuiApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QVBoxLayout>
#include <limits>

namespace zul::console {

// The customised flags leave a title bar without a close button.
UpgradeProgressWindow::UpgradeProgressWindow(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint) {
  setObjectName(QStringLiteral("UpgradePrgrss"));
  setWindowTitle(QStringLiteral("UpgradePrgrss"));
  setFixedSize(294, 86);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(8, 10, 8, 10);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("ProgressBar"));
  bar_->setRange(0, 100);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  label_ = new QLabel(QStringLiteral("Upgrade Message"), this);
  label_->setObjectName(QStringLiteral("StageLabel"));
  label_->setAlignment(Qt::AlignCenter);
  column->addWidget(bar_);
  column->addWidget(label_);
}

void UpgradeProgressWindow::begin(qint64 contentLength) {
  // Doubles the step until the length fits an int: 5,000,000,000 bytes give a scale of 4 and a
  // range up to 1,250,000,000. It starts from 1 again so that an earlier download's scale is not
  // kept.
  scale_ = 1;
  if (contentLength > 0) {
    while (contentLength / scale_ > std::numeric_limits<int>::max()) scale_ *= 2;
    bar_->setRange(0, static_cast<int>(contentLength / scale_));
  } else {
    bar_->setRange(0, 100);
  }
  bar_->setValue(0);
  label_->setText(QStringLiteral("Upgrade Message"));
  // Centres the window before it is shown; with no screen it keeps its position.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
  show();
}

void UpgradeProgressWindow::setProgress(const QString& text, qint64 received) {
  label_->setText(text);
  // Past the end of the range the bar stays full.
  const qint64 at = std::min<qint64>(received / scale_, bar_->maximum());
  bar_->setValue(static_cast<int>(at));
}

void UpgradeProgressWindow::setStage(const QString& text) { label_->setText(text); }

void UpgradeProgressWindow::finish() { hide(); }

}  // namespace zul::console
