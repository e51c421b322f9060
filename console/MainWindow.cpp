#include "console/MainWindow.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QComboBox>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScreen>
#include <QStandardItemModel>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "server/ConnectedUserList.h"
#include "server/MessageLog.h"
#include "state/ServerState.h"
#include "server/TrafficHistory.h"
#include "settings/Latin1.h"
#include <QDateTime>
#include <chrono>

namespace zul::console {

using namespace zul::server;
using namespace zul::state;
using settings::FromLatin1;
using settings::ServerMode;

namespace {

const QColor RowSelected(255, 255, 0);
const QColor RowEven(192, 192, 192);
const QColor RowOdd(255, 255, 255);


// A top-left anchored text, like a canvas's text-out.
void TextAt(QPainter* p, int x, int y, const QString& text) {
  p->drawText(QRect(x, y, 4096, 64), Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, text);
}

void FillRow(QPainter* p, const QStyleOptionViewItem& option, int row) {
  const bool selected = option.state & QStyle::State_Selected;
  p->fillRect(option.rect, selected ? RowSelected : (row % 2 == 0 ? RowEven : RowOdd));
  p->setPen(Qt::black);
}

// The room's lock: a shackle over a body with a keyhole, in a 16 x 16 cell.
void DrawLock(QPainter* p, int x, int y) {
  p->save();
  p->setRenderHint(QPainter::Antialiasing, true);
  p->setPen(QPen(QColor(90, 90, 90), 2));
  p->setBrush(Qt::NoBrush);
  QPainterPath shackle;
  shackle.moveTo(x + 5, y + 8);
  shackle.lineTo(x + 5, y + 5);
  shackle.arcTo(QRectF(x + 5, y + 2, 6, 6), 180, -180);
  shackle.lineTo(x + 11, y + 8);
  p->drawPath(shackle);
  p->setPen(QPen(QColor(120, 80, 0), 1));
  p->setBrush(QColor(230, 180, 30));
  p->drawRect(QRectF(x + 3.5, y + 7.5, 9, 7));
  p->setPen(Qt::NoPen);
  p->setBrush(QColor(60, 40, 0));
  p->drawEllipse(QRectF(x + 7, y + 9.5, 2, 2));
  p->drawRect(QRectF(x + 7.5, y + 10.5, 1, 2.5));
  p->restore();
}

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
    const int roomNo = index.data().toString().toInt(&ok);
    const Room* room = ok ? state_.RoomAt(roomNo) : nullptr;
    if (!room) {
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

class ConnectionRowDelegate : public QStyledItemDelegate {
 public:
  ConnectionRowDelegate(ConnectedUserList& users, QObject* parent)
      : QStyledItemDelegate(parent), users_(users) {}

  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return {100, 16};
  }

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

QHeaderView* MakeHeader(const QString& name, const QStringList& sections,
                        const QList<int>& widths, QWidget* parent) {
  auto* model = new QStandardItemModel(0, static_cast<int>(sections.size()), parent);
  model->setHorizontalHeaderLabels(sections);
  auto* header = new QHeaderView(Qt::Horizontal, parent);
  header->setObjectName(name);
  header->setModel(model);
  header->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  header->setSectionResizeMode(QHeaderView::Interactive);
  header->setStretchLastSection(false);
  header->setMinimumSectionSize(0);  // the narrow "K" column is 20 pixels
  header->setHighlightSections(false);
  header->setSectionsClickable(false);
  for (int i = 0; i < widths.size(); ++i) header->resizeSection(i, widths[i]);
  header->setFixedHeight(20);  // a scroll area's minimum would make it far taller
  return header;
}

QListView* MakeList(const QString& name, QWidget* parent) {
  auto* list = new QListView(parent);
  list->setObjectName(name);
  list->setUniformItemSizes(true);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  return list;
}

}  // namespace

RoomRowTexts RoomRow(const Room& room, int roomNo) {
  RoomRowTexts t;
  t.InUse = room.InUse != 0;
  if (t.InUse) {
    const QLocale locale = QLocale::system();
    t.Locked = !room.Password.empty();
    t.Population = QString::number(room.Members.size()) + QLatin1Char('/') +
                   QString::number(room.Capacity);
    t.Host = FromLatin1(room.HostID);
    const QDateTime created = QDateTime::fromMSecsSinceEpoch(
        std::chrono::duration_cast<std::chrono::milliseconds>(room.Created.time_since_epoch()).count());
    t.Created = locale.toString(created.date(), QLocale::ShortFormat) +
                locale.toString(created.time(), QLocale::LongFormat);
    t.Title = FromLatin1(room.Title).mid(2);
  } else {
    const char* open = roomNo < 10 ? "[00" : roomNo < 100 ? "[0" : "[";
    t.Available = QLatin1String(open) + QString::number(roomNo) +
                  QStringLiteral("]      Room Is Available...");
  }
  return t;
}

QStringList ConnectionRow(const OnlineUser& user) {
  const int32_t roomNo = user.RoomNo.load();
  const int64_t sent = user.SentBytes.load();
  const int64_t read = user.ReadBytes.load();
  QString address = FromLatin1(user.RemoteAddress);
  if (user.SameAddress == 1) address += QLatin1Char('/') + FromLatin1(user.LocalAddress);
  return {FromLatin1(user.UserID),
          roomNo == 0 ? QStringLiteral("lobby") : QLatin1Char('#') + QString::number(roomNo),
          QString::number(sent * 8 / 5000) + QStringLiteral(" kbps"),
          QString::number(read * 8 / 5000) + QStringLiteral(" kbps"), address};
}

MainWindow::MainWindow(ServerState& state, MessageLog& log,
                                     TrafficHistory& traffic, ConnectedUserList& users,
                                     ServerMode type, QWidget* parent)
    : QMainWindow(parent), state_(state), log_(log), traffic_(traffic), users_(users) {
  setObjectName(QStringLiteral("DazuvAvadodeForm"));
  setWindowTitle(QStringLiteral("ZUL Free Server 2.0"));
  QFont font(QStringLiteral("Verdana"));
  font.setPointSize(8);
  setFont(font);

  auto* client = new QWidget(this);
  client->setFixedSize(744, 533);
  auto* column = new QVBoxLayout(client);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  pages_ = new QTabWidget(client);
  pages_->setObjectName(QStringLiteral("Pages"));
  pages_->addTab(BuildRoomPage(), QStringLiteral("Room Status"));
  pages_->addTab(BuildConnectionPage(), QStringLiteral("Connections"));
  pages_->addTab(BuildLogPage(), QStringLiteral("Message Logs"));
  pages_->addTab(BuildTrafficPage(), QStringLiteral("Traffic"));
  column->addWidget(pages_, 1);

  column->addWidget(BuildPanelBar(QStringLiteral("StatusBar2"),
                                  {"Release", "Service", "Rooms", "Connections", "Sent(kbyte)",
                                   "Read(kbyte)", "Total(kbyte)"},
                                  true, labels_));
  column->addWidget(BuildPanelBar(QStringLiteral("StatusBar1"), QStringList(7, QString()), false,
                                  values_));
  setPanel(1, QStringLiteral("Stoped"));
  setCentralWidget(client);

  BuildMenus(type);

  connect(&traffic_, &TrafficHistory::panelsChanged, this, &MainWindow::ShowPanels);
  connect(&traffic_, &TrafficHistory::graphChanged, this, [this] {
    graphImage_->setPixmap(QPixmap::fromImage(traffic_.Graph()));
  });
  graphImage_->setPixmap(QPixmap::fromImage(traffic_.Graph()));

  // Single border: the size is fixed; centred on the desktop.
  adjustSize();
  setFixedSize(sizeHint());
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

MainWindow::~MainWindow() = default;

QWidget* MainWindow::BuildRoomPage() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  v->addWidget(MakeHeader(QStringLiteral("HeaderControl2"), {"K", "NUM", "HOST", "POP", "TITLE"},
                          {20, 40, 100, 80, 430}, page));
  roomList_ = MakeList(QStringLiteral("RoomList"), page);
  roomRows_ = new QStringListModel(this);
  roomList_->setModel(roomRows_);
  roomList_->setItemDelegate(new RoomRowDelegate(state_, log_, roomList_));
  v->addWidget(roomList_, 1);
  return page;
}

QWidget* MainWindow::BuildConnectionPage() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  v->addWidget(MakeHeader(QStringLiteral("HeaderControl1"),
                          {"ID", "Location", "To Client", "From Client", "ip address", "VPN"},
                          {100, 100, 100, 100, 200, 50}, page));
  userList_ = MakeList(QStringLiteral("ConnectedUserList"), page);
  userList_->setModel(new ConnectedUsersModel(users_, userList_));
  userList_->setItemDelegate(new ConnectionRowDelegate(users_, userList_));
  v->addWidget(userList_, 1);
  return page;
}

QWidget* MainWindow::BuildLogPage() {
  logView_ = new QPlainTextEdit;
  logView_->setObjectName(QStringLiteral("LogView"));
  logView_->setReadOnly(true);
  logView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  logView_->setFont(QFont(QStringLiteral("MS PGothic")));
  for (const QString& line : log_.Lines()) logView_->appendPlainText(line);
  connect(&log_, &MessageLog::lineAdded, logView_, &QPlainTextEdit::appendPlainText);
  return logView_;
}

QWidget* MainWindow::BuildTrafficPage() {
  auto* page = new QWidget;
  auto* v = new QVBoxLayout(page);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(0);
  periodBox_ = new QComboBox(page);
  periodBox_->setObjectName(QStringLiteral("PeriodBox"));
  periodBox_->addItems({"Day", "Week", "Month", "Year"});
  periodBox_->setCurrentIndex(1);  // shows "Week" while GraphStep is still 1
  connect(periodBox_, &QComboBox::activated, &traffic_, &TrafficHistory::SetPeriod);
  auto* row = new QHBoxLayout;
  row->addWidget(periodBox_);
  row->addStretch(1);
  v->addLayout(row);
  graphImage_ = new QLabel(page);
  graphImage_->setObjectName(QStringLiteral("GraphImage"));
  graphImage_->setScaledContents(true);
  graphImage_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
  graphImage_->installEventFilter(this);
  v->addWidget(graphImage_, 1);
  return page;
}

QWidget* MainWindow::BuildPanelBar(const QString& name, const QStringList& texts,
                                          bool centred, QList<QLabel*>& panels) {
  auto* bar = new QWidget;
  bar->setObjectName(name);
  bar->setFixedHeight(19);
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  for (int i = 0; i < texts.size(); ++i) {
    auto* panel = new QLabel(texts[i], bar);
    panel->setObjectName(name + QStringLiteral(".Panel") + QString::number(i));
    panel->setFixedWidth(100);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    panel->setAlignment((centred ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
    h->addWidget(panel);
    panels.append(panel);
  }
  h->addStretch(1);
  return bar;
}

QAction* MainWindow::AddItem(QMenu* menu, const QString& caption, const QString& name) {
  QAction* item = menu->addAction(caption);
  item->setObjectName(name);
  return item;
}

void MainWindow::BuildMenus(ServerMode type) {
  QMenuBar* bar = menuBar();
  QMenu* file = bar->addMenu(QStringLiteral("File"));
  file->setObjectName(QStringLiteral("File1"));
  QMenu* operation = bar->addMenu(QStringLiteral("Operation"));
  operation->setObjectName(QStringLiteral("Operation1"));
  QMenu* data = bar->addMenu(QStringLiteral("Data"));
  data->setObjectName(QStringLiteral("Data1"));
  QMenu* about = bar->addMenu(QStringLiteral("About"));
  about->setObjectName(QStringLiteral("About1"));

  connect(AddItem(file, "Save Log", "SaveLog2"), &QAction::triggered, this,
          &MainWindow::SaveLog);
  connect(AddItem(file, "Exit", "Exit1"), &QAction::triggered, this,
          &MainWindow::exitRequested);
  connect(AddItem(about, "What is ZUL", "CallDNS"), &QAction::triggered, this,
          &MainWindow::whatIsZulRequested);

  if (type == ServerMode::Package || type == ServerMode::IdcPackage) {
    // These modes replace the Operation and Data menus with three items of their own.
    startItem_ = AddItem(operation, "Start", "ServerStart");
    connect(AddItem(operation, "Send Message To All", "ServerMessageToAll"), &QAction::triggered,
            this, &MainWindow::sendMessageToAllRequested);
    connect(AddItem(data, "User Account", "UserAccount"), &QAction::triggered, this,
            &MainWindow::userAccountsRequested);
  } else {
    startItem_ = AddItem(operation, "Start", "Start1");
    AddItem(operation, "Recording", "Recording1")->setEnabled(false);
    connect(AddItem(operation, "Set Price", "SetPrice1"), &QAction::triggered, this,
            &MainWindow::setPriceRequested);
    connect(AddItem(operation, "Send Message To All Users", "SendMessageToAllUsers1"),
            &QAction::triggered, this, &MainWindow::sendMessageToAllRequested);
    connect(AddItem(operation, "ZUL DNS Setting", "ZULDNSSetting1"), &QAction::triggered, this,
            &MainWindow::dnsSettingRequested);
    connect(AddItem(data, "User Accounts", "UserAccounts1"), &QAction::triggered, this,
            &MainWindow::userAccountsRequested);
    connect(AddItem(data, "Tickets", "icketHouse1"), &QAction::triggered, this,
            &MainWindow::ticketsRequested);
    connect(AddItem(data, "Credit Order", "CreditOrder1"), &QAction::triggered, this,
            &MainWindow::creditOrderRequested);
  }
  connect(startItem_, &QAction::triggered, this, &MainWindow::startStopRequested);
}

QString MainWindow::PanelText(int panel) const {
  return panel >= 0 && panel < values_.size() ? values_[panel]->text() : QString();
}

QString MainWindow::LabelText(int panel) const {
  return panel >= 0 && panel < labels_.size() ? labels_[panel]->text() : QString();
}

int MainWindow::RoomRowCount() const { return roomRows_->rowCount(); }

void MainWindow::setStartCaption(const QString& caption) { startItem_->setText(caption); }

void MainWindow::setPanel(int panel, const QString& text) {
  if (panel >= 0 && panel < values_.size()) values_[panel]->setText(text);
}

void MainWindow::ShowPanels(const TrafficPanels& panels) {
  setPanel(4, QString::number(panels.SentK));
  setPanel(5, QString::number(panels.ReadK));
  setPanel(6, QString::number(panels.TotalK));
}

void MainWindow::addRoomRow(int roomNo) {
  const int row = roomRows_->rowCount();
  roomRows_->insertRows(row, 1);
  roomRows_->setData(roomRows_->index(row), QString::number(roomNo));
}

void MainWindow::removeRoomRow(int roomNo) {
  const QString text = QString::number(roomNo);
  const QStringList rows = roomRows_->stringList();
  const auto at = rows.indexOf(text);
  if (at >= 0) roomRows_->removeRows(static_cast<int>(at), 1);
}

void MainWindow::clearRoomRows() { roomRows_->setStringList({}); }

void MainWindow::addConnectionRow(const QString& id, UserRef ref) {
  users_.Add(id, std::move(ref));
}

void MainWindow::removeConnectionRow(const QString& id) { users_.Remove(id); }

void MainWindow::refreshRooms() { roomList_->viewport()->update(); }

void MainWindow::refreshConnections() { userList_->viewport()->update(); }

void MainWindow::redrawGraph() { traffic_.Redraw(); }

void MainWindow::SaveLog() {
  const QString path = QFileDialog::getSaveFileName(this);
  if (!path.isEmpty()) log_.SaveLines(path);
}

bool MainWindow::event(QEvent* e) {
  if (e->type() == QEvent::WindowActivate) {
    emit activated();
    if (!activatedOnce_) {
      activatedOnce_ = true;
      emit firstActivated();
    }
  }
  return QMainWindow::event(e);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* e) {
  // The graph is drawn at the size of its image control.
  if (watched == graphImage_ && e->type() == QEvent::Resize) traffic_.SetGraphSize(graphImage_->size());
  return QMainWindow::eventFilter(watched, e);
}

}  // namespace zul::console
