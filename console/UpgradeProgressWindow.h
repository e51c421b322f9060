#pragma once
// The download's progress: a bar over the received bytes and a line of text under it
// ("<received>/<length>", then "Download done", "Extract Files..."). It shows while the
// download runs and hides when it is done, either way.
#include <QWidget>

class QLabel;
class QProgressBar;

namespace zul::console {

class UpgradeProgressWindow : public QWidget {
  Q_OBJECT
 public:
  explicit UpgradeProgressWindow(QWidget* parent = nullptr);

  QProgressBar* Bar() const { return bar_; }
  QLabel* Label() const { return label_; }

 public slots:
  // A length of -1 (none announced) keeps the bar's default range, 0..100.
  void begin(qint64 contentLength);
  void setProgress(const QString& text, qint64 received);
  void setStage(const QString& text);
  void finish();

 private:
  QProgressBar* bar_;
  QLabel* label_;
  qint64 scale_ = 1;  // the bar counts in ints; a longer download counts in larger steps
};

}  // namespace zul::console
