#pragma once
// The "Room Status" page: a column header over one hand-drawn row per listed room. The
// rows hold room numbers only; each paint reads the room from the server state.
#include <QString>
#include <QWidget>

#include "state/Room.h"

class QListView;
class QStringListModel;

namespace zul::server {
class MessageLog;
}
namespace zul::state {
class ServerState;
}

namespace zul::console {

// The texts of one room row, in drawing order. Offsets are from the row's top-left corner.
struct RoomRowTexts {
  bool InUse = false;
  bool Locked = false;
  QString Population;  // "members/capacity", at x 20
  QString Host;        // at x 60
  QString Created;     // at x 160
  QString Title;       // on the second line: x 80, 11 down
  QString Available;   // a free room's only text, "[00n]      Room Is Available...", at x 25
};
RoomRowTexts RoomRow(const state::Room& room, int roomNo);

class RoomListView : public QWidget {
  Q_OBJECT
 public:
  RoomListView(state::ServerState& state, server::MessageLog& log, QWidget* parent = nullptr);

  QListView* List() const { return list_; }
  int RowCount() const;

  // A row for the room at the end of the list.
  void AddRow(int roomNo);
  // Drops the first row showing the room, if any.
  void RemoveRow(int roomNo);
  void Clear();
  // Repaints the rows from the current state.
  void Refresh();

 private:
  QListView* list_ = nullptr;
  QStringListModel* rows_ = nullptr;
};

}  // namespace zul::console
