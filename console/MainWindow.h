#pragma once
// The operator's console: rooms, connections, the message log and the traffic graph, two
// status bars and the menus. A view only: it reads the server state, shows the log, the
// connected-user list and the graph, and turns the operator's menu choices into signals.
#include <QMainWindow>
#include <QString>
#include <QStringList>

#include "settings/ServerSettings.h"
#include "state/OnlineUser.h"
#include "state/Room.h"

class QAction;
class QComboBox;
class QHeaderView;
class QLabel;
class QListView;
class QMenu;
class QPlainTextEdit;
class QStringListModel;
class QTabWidget;

namespace zul::server {
class ConnectedUserList;
class MessageLog;
class TrafficHistory;
struct TrafficPanels;
}
namespace zul::state {
class ServerState;
}

namespace zul::console {

// The texts of one room-view row, in drawing order.
struct RoomRowTexts {
  bool InUse = false;
  bool Locked = false;
  QString Population;  // "members/capacity" at (L + 20, T)
  QString Host;        // (L + 60, T)
  QString Created;     // (L + 160, T)
  QString Title;       // second line, (L + 80, T + 11)
  QString Available;   // "[00n]      Room Is Available..." at (L + 25, T)
};
RoomRowTexts RoomRow(const state::Room& room, int roomNo);

// The texts of one connection-view row at (L + 20), (L + 120), (L + 220), (L + 320),
// (L + 420).
QStringList ConnectionRow(const state::OnlineUser& user);

class MainWindow : public QMainWindow {
  Q_OBJECT
 public:
  MainWindow(state::ServerState& state, server::MessageLog& log, server::TrafficHistory& traffic,
                    server::ConnectedUserList& users, settings::ServerMode type, QWidget* parent = nullptr);
  ~MainWindow() override;

  // The item whose caption Start and Stop toggle.
  QAction* StartItem() const { return startItem_; }
  QString PanelText(int panel) const;
  QString LabelText(int panel) const;
  int RoomRowCount() const;

  QTabWidget* Pages() const { return pages_; }
  QListView* RoomList() const { return roomList_; }
  QListView* ConnectionList() const { return userList_; }
  QPlainTextEdit* LogView() const { return logView_; }
  QComboBox* PeriodBox() const { return periodBox_; }
  QLabel* GraphImage() const { return graphImage_; }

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

 protected:
  bool event(QEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void BuildMenus(settings::ServerMode type);
  QWidget* BuildRoomPage();
  QWidget* BuildConnectionPage();
  QWidget* BuildLogPage();
  QWidget* BuildTrafficPage();
  QWidget* BuildPanelBar(const QString& name, const QStringList& texts, bool centred,
                         QList<QLabel*>& panels);
  void ShowPanels(const server::TrafficPanels& panels);
  QAction* AddItem(QMenu* menu, const QString& caption, const QString& name);

  state::ServerState& state_;
  server::MessageLog& log_;
  server::TrafficHistory& traffic_;
  server::ConnectedUserList& users_;
  QTabWidget* pages_ = nullptr;
  QListView* roomList_ = nullptr;
  QListView* userList_ = nullptr;
  QStringListModel* roomRows_ = nullptr;
  QPlainTextEdit* logView_ = nullptr;
  QComboBox* periodBox_ = nullptr;
  QLabel* graphImage_ = nullptr;
  QList<QLabel*> labels_;  // StatusBar2
  QList<QLabel*> values_;  // StatusBar1
  QAction* startItem_ = nullptr;
  bool activatedOnce_ = false;
};

}  // namespace zul::console
