#pragma once
// What the console listens to: the status panels and the changes to rooms and connections.
// The core emits them whether or not a window is there. Main thread only.
#include <QObject>
#include <QString>
#include <array>

namespace zul::server {

// The main window's status panels, left to right; the number is the panel's place.
enum class StatusPanel : int { Port, Running, Rooms, Users, Sent, Read, Total };

class ServerEvents : public QObject {
  Q_OBJECT
 public:
  static constexpr int PanelCount = static_cast<int>(StatusPanel::Total) + 1;

  explicit ServerEvents(QObject* parent = nullptr) : QObject(parent) {}

  void SetPanel(StatusPanel panel, const QString& text) {
    panels_[static_cast<size_t>(panel)] = text;
    emit panelChanged(static_cast<int>(panel), text);
  }
  QString Panel(StatusPanel panel) const { return panels_[static_cast<size_t>(panel)]; }

 signals:
  // `panel` is a StatusPanel's place (the window's slot takes the place).
  void panelChanged(int panel, const QString& text);
  void connectionsChanged();
  void roomRowAdded(int roomNo);
  void roomRowRemoved(int roomNo);
  void roomsChanged();

 private:
  std::array<QString, PanelCount> panels_;
};

}  // namespace zul::server
