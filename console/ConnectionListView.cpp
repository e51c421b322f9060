/*
 * Keeps a Qt list view in step with the connected-user list and draws its rows by hand. The model
 * turns the list's signals into row changes, while the delegate reads the same list again by row
 * number when it paints, so neither holds a copy of the users. Changed rates raise no signal
 * handled here, so they appear after Refresh or some other repaint.
 */
#include "console/ConnectionListView.h"

#include <QAbstractListModel>
#include <QHeaderView>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QVBoxLayout>

#include "console/RowLists.h"
#include "server/ConnectedUserList.h"
#include "settings/Latin1.h"

namespace zul::console {

using namespace zul::server;
using namespace zul::state;
using settings::FromLatin1;

namespace {

class ConnectionRowDelegate : public QStyledItemDelegate {
 public:
  ConnectionRowDelegate(ConnectedUserList& users, QObject* parent)
      : QStyledItemDelegate(parent), users_(users) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {100, 16};
  }

  // Paints from the list itself, not through the model's data. Follow yields null for a user that
  // has gone; the row then gets its background but no texts, and its removal is queued for the
  // event loop. The list is the timer's context object, so the call is dropped should the list be
  // destroyed first.
  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    const int r = index.row();
    if (r < 0 || r >= users_.Count()) return;
    p->save();
    FillRow(p, option, r);
    if (const OnlineUser* user = Follow(users_.At(r).Ref)) {
      const QStringList texts = ConnectionRow(*user);
      const int L = option.rect.left();
      const int T = option.rect.top();
      for (int i = 0; i < texts.size(); ++i) TextAt(p, L + 20 + 100 * i, T, texts[i]);
    } else {
      // The connection has let go: the row goes, but not while the view is painting.
      QTimer::singleShot(0, &users_, [list = &users_] { list->RemoveDead(); });
    }
    p->restore();
  }

 private:
  ConnectedUserList& users_;
};

// The connected-user list as a list model. The list announces a change after making it,
// so every read is bounds-checked.
class ConnectedUsersModel : public QAbstractListModel {
 public:
  ConnectedUsersModel(ConnectedUserList& users, QObject* parent)
      : QAbstractListModel(parent), users_(users) {
    QObject::connect(&users_, &ConnectedUserList::rowInserted, this, [this](int row) {
      beginInsertRows({}, row, row);
      endInsertRows();
    });
    QObject::connect(&users_, &ConnectedUserList::rowRemoved, this, [this](int row) {
      beginRemoveRows({}, row, row);
      endRemoveRows();
    });
    QObject::connect(&users_, &ConnectedUserList::cleared, this, [this] {
      beginResetModel();
      endResetModel();
    });
  }

  int rowCount(const QModelIndex& parent) const override {
    return parent.isValid() ? 0 : users_.Count();
  }

  QVariant data(const QModelIndex& index, int role) const override {
    if (role != Qt::DisplayRole || index.row() < 0 || index.row() >= users_.Count()) return {};
    return users_.At(index.row()).Id;
  }

 private:
  ConnectedUserList& users_;
};

}  // namespace

// The rates are divided with truncation: 12500 gives 12500 * 8 / 5000 = 20 kbps, and 624 gives
// 4992 / 5000 = 0. The room number is copied once, so the lobby test and the printed number agree.
QStringList ConnectionRow(const OnlineUser& user) {
  const int32_t roomNo = user.RoomNo;
  const int64_t sent = user.SentLastSecond;
  const int64_t read = user.ReadLastSecond;
  // The address the client reports of itself would follow a "/"; login leaves it empty.
  const QString address = FromLatin1(user.RemoteAddress);
  return {FromLatin1(user.UserID),
          roomNo == 0 ? QStringLiteral("lobby") : QLatin1Char('#') + QString::number(roomNo),
          QString::number(sent * 8 / 5000) + QStringLiteral(" kbps"),
          QString::number(read * 8 / 5000) + QStringLiteral(" kbps"), address};
}

ConnectionListView::ConnectionListView(ConnectedUserList& users, QWidget* parent)
    : QWidget(parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  v->addWidget(MakeColumnHeader(QStringLiteral("ConnectionHeader"),
                                {"ID", "Location", "To Client", "From Client", "ip address", "VPN"},
                                {100, 100, 100, 100, 200, 50}, this));
  list_ = MakeRowList(QStringLiteral("ConnectedUserList"), this);
  // Model and delegate belong to the view and go with it, but both keep a reference to users,
  // which therefore has to outlive them.
  list_->setModel(new ConnectedUsersModel(users, list_));
  list_->setItemDelegate(new ConnectionRowDelegate(users, list_));
  v->addWidget(list_, 1);
}

// The rows are drawn on the viewport, so that is the widget to update; the painting follows later
// from the event loop.
void ConnectionListView::Refresh() { list_->viewport()->update(); }

}  // namespace zul::console
