#pragma once
// The "Traffic" page: the period list over the traffic history's graph, which is drawn at
// the size the page gives it. Also passes on the figures of the last plotted sample.
#include <QString>
#include <QWidget>

class QComboBox;
class QLabel;

namespace zul::server {
class TrafficHistory;
}

namespace zul::console {

class TrafficGraph : public QWidget {
  Q_OBJECT
 public:
  explicit TrafficGraph(server::TrafficHistory& traffic, QWidget* parent = nullptr);

  QComboBox* PeriodBox() const { return periodBox_; }
  QLabel* Image() const { return image_; }
  void Redraw();

 signals:
  // Sent, read and total kbytes, as the status bar shows them.
  void figuresChanged(const QString& sent, const QString& read, const QString& total);

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  server::TrafficHistory& traffic_;
  QComboBox* periodBox_ = nullptr;
  QLabel* image_ = nullptr;
};

}  // namespace zul::console
