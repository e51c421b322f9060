#pragma once
// The connected-user list: one row per logged-in user, in login order, with the user's id
// and the connection's current-user field. The console's connection view shows it and the
// user-list command sends its text, so it lives in the core (headless has no window).
// Main thread only.
#include <QObject>
#include <QString>
#include <vector>

#include "state/UserRef.h"

namespace zul::server {

class ConnectedUserList : public QObject {
  Q_OBJECT
 public:
  struct Row {
    QString Id;
    state::UserRef Ref;
  };

  explicit ConnectedUserList(QObject* parent = nullptr) : QObject(parent) {}

  void Add(const QString& id, state::UserRef ref);
  // Removes the first row whose id matches exactly; false when there is none.
  bool Remove(const QString& id);
  void RemoveAt(int row);
  // Drops every row whose connection has let go; returns how many.
  int RemoveDead();
  void Clear();

  int Count() const { return static_cast<int>(rows_.size()); }
  const Row& At(int row) const { return rows_[static_cast<size_t>(row)]; }
  // The ids, each followed by CR LF.
  QString Text() const;
  // The same as single-byte text, for the wire.
  std::string TextBytes() const;

 signals:
  void rowInserted(int row);
  void rowRemoved(int row);
  void cleared();

 private:
  std::vector<Row> rows_;
};

}  // namespace zul::server
