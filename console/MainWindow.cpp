/*
 * Lays out the server console in a client area of fixed size and links it to server objects that
 * it borrows and that must outlive it. Most slots pass straight to the page view concerned, while
 * connection rows go into the shared user list that the Connections page shows. Traffic figures
 * travel from the graph through figuresChanged and ShowFigures into the lower status bar. Menu
 * choices go out as signals for others to act on, except Save Log, which is handled here.
 */
#include "console/MainWindow.h"

#include <QApplication>
#include <QEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTabWidget>
#include <QVBoxLayout>

#include "common/Defaults.h"
#include "console/ConnectionListView.h"
#include "console/RoomListView.h"
#include "console/TrafficGraph.h"
#include "server/ConnectedUserList.h"
#include "server/MessageLog.h"
#include "server/ServerEvents.h"

namespace zul::console {

using namespace zul::server;
using namespace zul::state;
using settings::ServerMode;

// The order of the steps matters: the figures bar must exist before setPanel can write to it, and
// the menus and pages must be in place before the window takes its final size from its size hint.
MainWindow::MainWindow(ServerState& state, MessageLog& log, TrafficHistory& traffic,
                       ConnectedUserList& users, ServerMode type, QWidget* parent)
    : QMainWindow(parent), log_(log), users_(users) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(QString::fromLatin1(DefaultServerCaption));
  QFont font(QStringLiteral("Verdana"));
  font.setPointSize(8);
  setFont(font);

  auto* client = new QWidget(this);
  client->setFixedSize(744, 533);
  auto* column = new QVBoxLayout(client);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);

  // The pages are made without a parent; addTab hands them to the tab widget, which then owns
  // them.
  rooms_ = new RoomListView(state, log_);
  connections_ = new ConnectionListView(users_);
  graph_ = new TrafficGraph(traffic);
  pages_ = new QTabWidget(client);
  pages_->setObjectName(QStringLiteral("Pages"));
  pages_->addTab(rooms_, QStringLiteral("Room Status"));
  pages_->addTab(connections_, QStringLiteral("Connections"));
  pages_->addTab(BuildLogPage(), QStringLiteral("Message Logs"));
  pages_->addTab(graph_, QStringLiteral("Traffic"));
  column->addWidget(pages_, 1);

  // Both bars have seven panels in the same order, so one index finds a title in labels_ and its
  // figure in values_.
  column->addWidget(BuildPanelBar(QStringLiteral("StatusTitles"),
                                  {"Release", "Service", "Rooms", "Connections", "Sent(kbyte)",
                                   "Read(kbyte)", "Total(kbyte)"},
                                  true, labels_));
  column->addWidget(BuildPanelBar(QStringLiteral("StatusFigures"), QStringList(7, QString()), false,
                                  values_));
  setPanel(int(server::StatusPanel::Running), QStringLiteral("Stoped"));
  setCentralWidget(client);

  BuildMenus(type);
  // Connected before the first Redraw, or the figures it reports would reach no panel.
  connect(graph_, &TrafficGraph::figuresChanged, this, &MainWindow::ShowFigures);
  // Samples read from used.txt at start-up: their last figures show before any new one.
  graph_->Redraw();

  // The window cannot be resized, and opens centred on the desktop.
  adjustSize();
  // Taken after the menu bar and central widget are set, so the hint allows for both.
  setFixedSize(sizeHint());
  // There may be no primary screen; the window then keeps its default position.
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    move(frame.topLeft());
  }
}

MainWindow::~MainWindow() = default;

// Builds the log page and keeps it in step with the log. The view belongs to the tab widget once
// the caller adds it as a tab.
QWidget* MainWindow::BuildLogPage() {
  logView_ = new QPlainTextEdit;
  logView_->setObjectName(QStringLiteral("LogView"));
  logView_->setReadOnly(true);
  logView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  logView_->setFont(QFont(QStringLiteral("MS PGothic")));
  // Caps the view: past this many lines, each appended line pushes out the oldest.
  logView_->setMaximumBlockCount(static_cast<int>(MessageLog::ViewLineLimit));
  // Lines logged before the window existed are copied first; the signal then appends the later
  // ones.
  for (const QString& line : log_.Lines()) logView_->appendPlainText(line);
  connect(&log_, &MessageLog::lineAdded, logView_, &QPlainTextEdit::appendPlainText);
  return logView_;
}

// Makes one row of sunken labels and appends them to `panels` in text order. The list must come in
// empty, since a panel's index there is its number for setPanel, PanelText and LabelText. Object
// names use the same number, as in "StatusFigures.Panel4".
QWidget* MainWindow::BuildPanelBar(const QString& name, const QStringList& texts, bool centred,
                                   QList<QLabel*>& panels) {
  auto* bar = new QWidget;
  bar->setObjectName(name);
  bar->setFixedHeight(19);
  auto* h = new QHBoxLayout(bar);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(0);
  for (int i = 0; i < texts.size(); ++i) {
    auto* panel = new QLabel(texts[i], bar);
    panel->setObjectName(name + QStringLiteral(".Panel") + QString::number(i));
    // The equal width keeps each figure under its title. Seven panels take 700 of the 744 pixels,
    // and the stretch at the end takes the other 44.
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

// Fills the menus for the given server mode. Each branch must set startItem_, because the
// connection at the end and setStartCaption use it without a null check.
void MainWindow::BuildMenus(ServerMode type) {
  QMenuBar* bar = menuBar();
  QMenu* file = bar->addMenu(QStringLiteral("File"));
  file->setObjectName(QStringLiteral("FileMenu"));
  QMenu* operation = bar->addMenu(QStringLiteral("Operation"));
  operation->setObjectName(QStringLiteral("OperationMenu"));
  QMenu* data = bar->addMenu(QStringLiteral("Data"));
  data->setObjectName(QStringLiteral("DataMenu"));
  QMenu* about = bar->addMenu(QStringLiteral("About"));
  about->setObjectName(QStringLiteral("AboutMenu"));

  connect(AddItem(file, "Save Log", "SaveLogItem"), &QAction::triggered, this, &MainWindow::SaveLog);
  connect(AddItem(file, "Exit", "ExitItem"), &QAction::triggered, this, &MainWindow::exitRequested);
  connect(AddItem(about, "What is ZUL", "WhatIsZulItem"), &QAction::triggered, this,
          &MainWindow::whatIsZulRequested);

  if (type == ServerMode::Package || type == ServerMode::IdcPackage) {
    // These modes replace the Operation and Data menus with three items of their own.
    startItem_ = AddItem(operation, "Start", "StartItem");
    connect(AddItem(operation, "Send Message To All", "SendMessageItem"), &QAction::triggered,
            this, &MainWindow::sendMessageToAllRequested);
    connect(AddItem(data, "User Account", "UserAccountsItem"), &QAction::triggered, this,
            &MainWindow::userAccountsRequested);
  } else {
    startItem_ = AddItem(operation, "Start", "StartItem");
    AddItem(operation, "Recording", "RecordingItem")->setEnabled(false);
    connect(AddItem(operation, "Set Price", "SetPriceItem"), &QAction::triggered, this,
            &MainWindow::setPriceRequested);
    connect(AddItem(operation, "Send Message To All Users", "SendMessageItem"),
            &QAction::triggered, this, &MainWindow::sendMessageToAllRequested);
    connect(AddItem(operation, "ZUL DNS Setting", "DnsSettingItem"), &QAction::triggered, this,
            &MainWindow::dnsSettingRequested);
    connect(AddItem(data, "User Accounts", "UserAccountsItem"), &QAction::triggered, this,
            &MainWindow::userAccountsRequested);
    connect(AddItem(data, "Tickets", "TicketsItem"), &QAction::triggered, this,
            &MainWindow::ticketsRequested);
    connect(AddItem(data, "Credit Order", "CreditOrderItem"), &QAction::triggered, this,
            &MainWindow::creditOrderRequested);
  }
  // Made once for both branches. The signal does not say whether a start or a stop is meant; the
  // receiver must know the current state.
  connect(startItem_, &QAction::triggered, this, &MainWindow::startStopRequested);
}

// An index outside the figures bar gives an empty string, so callers need not check the range.
QString MainWindow::PanelText(int panel) const {
  return panel >= 0 && panel < values_.size() ? values_[panel]->text() : QString();
}

QString MainWindow::LabelText(int panel) const {
  return panel >= 0 && panel < labels_.size() ? labels_[panel]->text() : QString();
}

int MainWindow::RoomRowCount() const { return rooms_->RowCount(); }

QListView* MainWindow::RoomList() const { return rooms_->List(); }

QListView* MainWindow::ConnectionList() const { return connections_->List(); }

QComboBox* MainWindow::PeriodBox() const { return graph_->PeriodBox(); }

QLabel* MainWindow::GraphImage() const { return graph_->Image(); }

void MainWindow::setStartCaption(const QString& caption) { startItem_->setText(caption); }

// Panels run from 0 to 6; an index outside that range is ignored.
void MainWindow::setPanel(int panel, const QString& text) {
  if (panel >= 0 && panel < values_.size()) values_[panel]->setText(text);
}

// The graph's figures go under "Sent(kbyte)", "Read(kbyte)" and "Total(kbyte)".
void MainWindow::ShowFigures(const QString& sent, const QString& read, const QString& total) {
  setPanel(int(server::StatusPanel::Sent), sent);
  setPanel(int(server::StatusPanel::Read), read);
  setPanel(int(server::StatusPanel::Total), total);
}

void MainWindow::addRoomRow(int roomNo) { rooms_->AddRow(roomNo); }

void MainWindow::removeRoomRow(int roomNo) { rooms_->RemoveRow(roomNo); }

void MainWindow::clearRoomRows() { rooms_->Clear(); }

void MainWindow::addConnectionRow(const QString& id, UserRef ref) {
  users_.Add(id, std::move(ref));
}

void MainWindow::removeConnectionRow(const QString& id) { users_.Remove(id); }

void MainWindow::refreshRooms() { rooms_->Refresh(); }

void MainWindow::refreshConnections() { connections_->Refresh(); }

void MainWindow::redrawGraph() { graph_->Redraw(); }

void MainWindow::SaveLog() {
  const QString path = QFileDialog::getSaveFileName(this);
  // Cancelling the file dialog gives an empty path, and nothing is written.
  if (!path.isEmpty()) log_.SaveLines(path);
}

// Turns show and activation events into signals, then passes every event on to the base class. A
// window can be shown and activated many times, so two flags limit the "first" signals to one
// each.
bool MainWindow::event(QEvent* e) {
  if (e->type() == QEvent::Show && !shownOnce_) {
    // Set before the signal goes out, so a handler that causes another show event cannot make it
    // fire again.
    shownOnce_ = true;
    emit firstShown();
  }
  if (e->type() == QEvent::WindowActivate) {
    emit activated();
    if (!activatedOnce_) {
      // Set first for the same reason: a handler may open a dialog, and closing it activates this
      // window again. That nested activation then emits activated() alone.
      activatedOnce_ = true;
      emit firstActivated();
    }
  }
  return QMainWindow::event(e);
}

}  // namespace zul::console
