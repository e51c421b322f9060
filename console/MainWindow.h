#pragma once
// The operator's console: four pages (rooms, connections, the message log, the traffic
// graph), two status bars and the menus. A view only: the pages read the server state, and
// the operator's menu choices leave as signals.
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include "settings/ServerSettings.h"
#include "state/UserRef.h"

class QAction;
class QComboBox;
class QLabel;
class QListView;
class QMenu;
class QPlainTextEdit;
class QTabWidget;

namespace zul::server {
class ConnectedUserList;
class MessageLog;
class TrafficHistory;
}
namespace zul::state {
class ServerState;
}

namespace zul::console {

class ConnectionListView;
class RoomListView;
class TrafficGraph;

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(state::ServerState& state, server::MessageLog& log, server::TrafficHistory& traffic,
             server::ConnectedUserList& users, settings::ServerMode type,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  // The item whose caption Start and Stop toggle.
  QAction* StartItem() const { return startItem_; }
  QString PanelText(int panel) const;
  QString LabelText(int panel) const;
  int RoomRowCount() const;

  QTabWidget* Pages() const { return pages_; }
  QListView* RoomList() const;
  QListView* ConnectionList() const;
  QPlainTextEdit* LogView() const { return logView_; }
  QComboBox* PeriodBox() const;
  QLabel* GraphImage() const;

 public slots:
  void setStartCaption(const QString& caption);
  void setPanel(int panel, const QString& text);
  void addRoomRow(int roomNo);
  void removeRoomRow(int roomNo);
  void clearRoomRows();
  // The rows live in the connected-user list; these forward to it.
  void addConnectionRow(const QString& id, state::UserRef ref);
  void removeConnectionRow(const QString& id);
  void refreshRooms();
  void refreshConnections();
  void redrawGraph();
  // File / Save Log: asks for a name and writes the message view's lines to it.
  void SaveLog();

 signals:
  void startStopRequested();
  void exitRequested();
  void setPriceRequested();
  void sendMessageToAllRequested();
  void dnsSettingRequested();
  void userAccountsRequested();
  void ticketsRequested();
  void creditOrderRequested();
  void whatIsZulRequested();
  // Every activation of the window, and the first one only.
  void activated();
  void firstActivated();
  // The window is shown for the first time; a display without a window manager may never
  // activate it.
  void firstShown();

 protected:
  bool event(QEvent* e) override;

 private:
  void BuildMenus(settings::ServerMode type);
  QWidget* BuildLogPage();
  QWidget* BuildPanelBar(const QString& name, const QStringList& texts, bool centred,
                         QList<QLabel*>& panels);
  void ShowFigures(const QString& sent, const QString& read, const QString& total);
  QAction* AddItem(QMenu* menu, const QString& caption, const QString& name);

  server::MessageLog& log_;
  server::ConnectedUserList& users_;
  QTabWidget* pages_ = nullptr;
  RoomListView* rooms_ = nullptr;
  ConnectionListView* connections_ = nullptr;
  QPlainTextEdit* logView_ = nullptr;
  TrafficGraph* graph_ = nullptr;
  QList<QLabel*> labels_;  // the status titles
  QList<QLabel*> values_;  // the figures under them
  QAction* startItem_ = nullptr;
  bool activatedOnce_ = false;
  bool shownOnce_ = false;
};

}  // namespace zul::console
