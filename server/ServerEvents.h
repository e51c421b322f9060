#pragma once
// What the console listens to: the status panels and the changes to rooms and connections.
// The core emits them whether or not a window is there. Main thread only.
#include <QObject>
#include <QString>
#include <array>

namespace zul::server {

class ServerEvents : public QObject {
  Q_OBJECT
 public:
  static constexpr int PanelCount = 7;

  explicit ServerEvents(QObject* parent = nullptr) : QObject(parent) {}

  // Panels: 0 port, 1 running state, 2 active rooms, 3 online users, 4..6 traffic.
  void SetPanel(int panel, const QString& text) {
    if (panel < 0 || panel >= PanelCount) return;
    panels_[static_cast<size_t>(panel)] = text;
    emit panelChanged(panel, text);
  }
  QString Panel(int panel) const {
    return panel < 0 || panel >= PanelCount ? QString() : panels_[static_cast<size_t>(panel)];
  }

 signals:
  void panelChanged(int panel, const QString& text);
  void connectionsChanged();
  void roomRowAdded(int roomNo);
  void roomRowRemoved(int roomNo);
  void roomsChanged();

 private:
  std::array<QString, PanelCount> panels_;
};

}  // namespace zul::server
