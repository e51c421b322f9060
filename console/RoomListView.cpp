/*
 * Draws the room list from a model that holds nothing but room numbers as text. On each paint the
 * delegate turns a row's number back into a room, has RoomRow make its texts and places them at
 * fixed offsets. Changes inside a room therefore need only Refresh, while AddRow, RemoveRow and
 * Clear decide which rooms are listed. The server state and the log are held by reference and must
 * outlive the view.
 */
#include "console/RoomListView.h"

#include <QDateTime>
#include <QHeaderView>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <chrono>

#include "console/RowLists.h"
#include "server/MessageLog.h"
#include "settings/Latin1.h"
#include "state/ServerState.h"

namespace zul::console {

using namespace zul::server;
using namespace zul::state;
using settings::FromLatin1;

namespace {

// The room's lock: a shackle over a body with a keyhole, in a 16 x 16 cell.
void DrawLock(QPainter* p, int x, int y) {
  p->save();
  p->setRenderHint(QPainter::Antialiasing, true);
  p->setPen(QPen(QColor(90, 90, 90), 2));
  p->setBrush(Qt::NoBrush);
  QPainterPath shackle;
  shackle.moveTo(x + 5, y + 8);
  shackle.lineTo(x + 5, y + 5);
  // Starts at the left leg's top, (x+5, y+5), and sweeps clockwise over the top to (x+11, y+5),
  // where the right leg begins.
  shackle.arcTo(QRectF(x + 5, y + 2, 6, 6), 180, -180);
  shackle.lineTo(x + 11, y + 8);
  p->drawPath(shackle);
  p->setPen(QPen(QColor(120, 80, 0), 1));
  p->setBrush(QColor(230, 180, 30));
  // Drawn after the shackle so that the body covers the ends of its legs.
  p->drawRect(QRectF(x + 3.5, y + 7.5, 9, 7));
  p->setPen(Qt::NoPen);
  p->setBrush(QColor(60, 40, 0));
  p->drawEllipse(QRectF(x + 7, y + 9.5, 2, 2));
  p->drawRect(QRectF(x + 7.5, y + 10.5, 1, 2.5));
  p->restore();
}

// Paints one row from the live room, keeping no copy of its data between paints.
class RoomRowDelegate : public QStyledItemDelegate {
 public:
  RoomRowDelegate(ServerState& state, MessageLog& log, QObject* parent)
      : QStyledItemDelegate(parent), state_(state), log_(log) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {100, 24};
  }

  void paint(QPainter* p, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override {
    p->save();
    FillRow(p, option, index.row());
    const int L = option.rect.left();
    const int T = option.rect.top();
    bool ok = false;
    // Text that is not a number and a number without a room both end in a null room below.
    const int roomNo = index.data().toString().toInt(&ok);
    const Room* room = ok ? state_.RoomAt(roomNo) : nullptr;
    if (!room) {
      // Each way out must undo the save() above, or the painter's changed state would carry over
      // to later rows.
      p->restore();
      // The row names no room: a drawing failure, reported like any other.
      log_.AddLog(QStringLiteral("Exception in Drawing Roomlist..."));
      return;
    }
    const RoomRowTexts t = RoomRow(*room, roomNo);
    if (t.InUse) {
      if (t.Locked) DrawLock(p, L + 10, T);
      TextAt(p, L + 20, T, t.Population);
      TextAt(p, L + 60, T, t.Host);
      TextAt(p, L + 160, T, t.Created);
      TextAt(p, L + 80, T + 11, t.Title);
    } else {
      TextAt(p, L + 25, T, t.Available);
    }
    p->restore();
  }

 private:
  ServerState& state_;
  MessageLog& log_;
};

}  // namespace

// Turns a room into display texts without drawing. A room in use leaves Available empty; a free
// one fills only that.
RoomRowTexts RoomRow(const Room& room, int roomNo) {
  RoomRowTexts t;
  t.InUse = room.InUse != 0;
  if (t.InUse) {
    t.Locked = !room.Password.empty();
    // Three members in a room for eight give "3/8".
    t.Population = QString::number(room.Members.size()) + QLatin1Char('/') +
                   QString::number(room.Capacity);
    t.Host = FromLatin1(room.HostID);
    const auto sinceEpoch = room.Created.time_since_epoch();
    // The time is cut to whole milliseconds and shown in local time.
    const QDateTime created = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count());
    t.Created = server::MessageLog::DateText(created.date()) +
                server::MessageLog::TimeText(created.time());
    // The first two characters of the stored title are not shown; a title of two or fewer gives an
    // empty text.
    t.Title = FromLatin1(room.Title).mid(2);
  } else {
    // Pads the number to three digits: 7 gives "[007]", 42 gives "[042]" and 100 gives "[100]".
    const char* open = roomNo < 10 ? "[00" : roomNo < 100 ? "[0" : "[";
    t.Available = QLatin1String(open) + QString::number(roomNo) +
                  QStringLiteral("]      Room Is Available...");
  }
  return t;
}

RoomListView::RoomListView(ServerState& state, MessageLog& log, QWidget* parent)
    : QWidget(parent) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  v->addWidget(MakeColumnHeader(QStringLiteral("RoomHeader"),
                                {"K", "NUM", "HOST", "POP", "TITLE"}, {20, 40, 100, 80, 430},
                                this));
  list_ = MakeRowList(QStringLiteral("RoomList"), this);
  rows_ = new QStringListModel(this);
  list_->setModel(rows_);
  // The view does not take ownership of a delegate, so the list is made its parent.
  list_->setItemDelegate(new RoomRowDelegate(state, log, list_));
  v->addWidget(list_, 1);
}

int RoomListView::RowCount() const { return rows_->rowCount(); }

void RoomListView::AddRow(int roomNo) {
  const int row = rows_->rowCount();
  rows_->insertRows(row, 1);
  rows_->setData(rows_->index(row), QString::number(roomNo));
}

void RoomListView::RemoveRow(int roomNo) {
  const QStringList rows = rows_->stringList();
  // Compares whole strings, so removing room 1 does not hit room 10. An unlisted room gives -1 and
  // changes nothing.
  const auto at = rows.indexOf(QString::number(roomNo));
  if (at >= 0) rows_->removeRows(static_cast<int>(at), 1);
}

void RoomListView::Clear() { rows_->setStringList({}); }

// The rows are painted on the viewport, so that is what must be updated; the model stays as it is.
void RoomListView::Refresh() { list_->viewport()->update(); }

}  // namespace zul::console
