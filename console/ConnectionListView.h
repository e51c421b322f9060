#pragma once
// The "Connections" page: a column header over one hand-drawn row per entry of the
// connected-user list. A row whose connection has gone is dropped from that list.
#include <QStringList>
#include <QWidget>

#include "state/OnlineUser.h"

class QListView;

namespace zul::server {
class ConnectedUserList;
}

namespace zul::console {

// The texts of one connection row: id, location, sent and read rates, address; drawn at
// x 20, 120, 220, 320 and 420 from the row's left.
QStringList ConnectionRow(const state::OnlineUser& user);

class ConnectionListView : public QWidget {
  Q_OBJECT
 public:
  explicit ConnectionListView(server::ConnectedUserList& users, QWidget* parent = nullptr);

  QListView* List() const { return list_; }
  // Repaints the rows from the users' current figures.
  void Refresh();

 private:
  QListView* list_ = nullptr;
};

}  // namespace zul::console
