/*
 * Keeps a batch of temporary ticket codes in memory, exchanges it with text files and submits it
 * to the store for approval. Generate, LoadTemp and ClearTemp change batch_ and then call
 * ShowBatch, so the temporary list mirrors the batch; Approve and SaveTemp send the batch's codes,
 * not the list's rows. The other two lists are filled only from the store's answers to Refresh.
 * Callbacks given to the store hold a QPointer to the window, because an answer may come after the
 * window is destroyed.
 */
#include "console/TicketWindow.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>
#include <stdexcept>

#include "server/OperatorInput.h"
#include "server/StoreOperations.h"
#include "settings/Latin1.h"

namespace zul::console {

using namespace zul::accounts;
using settings::FromLatin1;
using settings::ToLatin1;

namespace {

// Replaces the whole list, so a selection or current row in it is lost on each fill.
void Fill(QListWidget* list, const std::vector<std::string>& codes) {
  list->clear();
  for (const std::string& c : codes) list->addItem(FromLatin1(c));
}

QListWidget* CodeList(QWidget* parent, const QString& name) {
  auto* list = new QListWidget(parent);
  list->setObjectName(name);
  // In a fixed-pitch font other characters are as wide as the M measured below, so the minimum
  // width holds for 17 characters of a code.
  list->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // A whole code and the scroll bar.
  list->setMinimumWidth(QFontMetrics(list->font()).horizontalAdvance(QString(17, QLatin1Char('M'))) + 24);
  return list;
}

}  // namespace

TicketWindow::TicketWindow(server::StoreOperations& stores, QWidget* parent)
    : QWidget(parent), stores_(stores) {
  setObjectName(QStringLiteral("TicketWindow"));
  setWindowTitle(QStringLiteral("Refill Database Manager"));
  ShowMessage = [this](const QString& m) { QMessageBox::information(this, windowTitle(), m); };
  ChooseSaveFile = [this] { return QFileDialog::getSaveFileName(this, QString(), QString(), "*.txt"); };
  ChooseOpenFile = [this] { return QFileDialog::getOpenFileName(this, QString(), QString(), "*.txt"); };

  auto* form = new QGridLayout;
  CopiesBox = new QComboBox(this);
  // Being editable, the box can hold any text, not just the listed numbers; Generate has it
  // checked before using it.
  CopiesBox->setEditable(true);
  CopiesBox->addItems({"10", "100", "200", "300", "400", "500", "600", "700", "800", "900", "1000"});
  CopiesBox->setEditText(QStringLiteral("10"));
  BuyerEdit = new QLineEdit(this);
  BuyerEdit->setMaxLength(5);
  AmountBox = new QComboBox(this);
  // The amounts are texts and keep their leading zeros: "010" is passed to the batch as three
  // characters, not as the number 10.
  for (const char* amount : server::TicketAmounts) AmountBox->addItem(QString::fromLatin1(amount));
  AmountBox->setCurrentText(QStringLiteral("010"));
  form->addWidget(new QLabel(QStringLiteral("Copies"), this), 0, 0);
  form->addWidget(CopiesBox, 0, 1);
  form->addWidget(new QLabel(QStringLiteral("Buyer"), this), 1, 0);
  form->addWidget(BuyerEdit, 1, 1);
  form->addWidget(new QLabel(QStringLiteral("Amount(USD)"), this), 2, 0);
  form->addWidget(AmountBox, 2, 1);

  DateButton = new QPushButton(QStringLiteral("날짜"), this);
  DateButton->setText(QLocale::system().toString(QDate::currentDate(), QLocale::ShortFormat));
  GenerateButton = new QPushButton(QStringLiteral("Generate"), this);
  Note = new QPlainTextEdit(this);
  Note->setPlainText(QStringLiteral("Date_Buyer_Amount_SerialNo\n"
                                    "ex) 0504[XXXXX]_DN[XXXXX]_010[XXXXX]\n"
                                    "날짜-업체-시리얼-금액-"));
  Note->setLineWrapMode(QPlainTextEdit::NoWrap);
  Note->setFixedHeight(60);

  TempTicket = CodeList(this, QStringLiteral("TempTicket"));
  SaveTempButton = new QPushButton(QStringLiteral("txt인쇄"), this);
  LoadTempButton = new QPushButton(QStringLiteral("부르기"), this);
  ClearTempButton = new QPushButton(QStringLiteral("지우기"), this);
  TicketCode = new QLineEdit(this);
  TicketCode->setObjectName(QStringLiteral("TicketCode"));
  TicketList = CodeList(this, QStringLiteral("TicketList"));
  UsedTicket = CodeList(this, QStringLiteral("UsedTicket"));
  ApproveButton = new QPushButton(QStringLiteral("Ticket승인"), this);

  auto* left = new QVBoxLayout;
  left->addLayout(form);
  left->addWidget(DateButton);
  left->addWidget(GenerateButton);
  left->addWidget(Note);
  left->addStretch(1);

  auto* temp = new QVBoxLayout;
  temp->addWidget(new QLabel(QStringLiteral("임시 Ticket"), this));
  temp->addWidget(TempTicket, 1);
  auto* tempButtons = new QHBoxLayout;
  tempButtons->addWidget(SaveTempButton);
  tempButtons->addWidget(LoadTempButton);
  tempButtons->addWidget(ClearTempButton);
  temp->addLayout(tempButtons);

  auto* database = new QVBoxLayout;
  database->addWidget(new QLabel(QStringLiteral("Ticket DB"), this));
  database->addWidget(TicketCode);
  database->addWidget(TicketList, 1);
  database->addWidget(ApproveButton);

  auto* used = new QVBoxLayout;
  used->addWidget(new QLabel(QStringLiteral("Used Ticket"), this));
  used->addWidget(UsedTicket, 1);

  auto* columns = new QHBoxLayout;
  columns->addLayout(left);
  columns->addLayout(temp, 1);
  columns->addLayout(database, 1);
  columns->addLayout(used, 1);

  auto* status = new QHBoxLayout;
  status->setSpacing(0);
  // The index fixes each panel's meaning for the methods below: 0 shows the duplicates of the last
  // generation, 1 the size of the batch, 2 and 3 the added and skipped codes of the last approval.
  for (int i = 0; i < 4; ++i) {
    auto* panel = new QLabel(this);
    panel->setObjectName(QStringLiteral("StatusPanel%1").arg(i));
    panel->setFixedWidth(100);
    panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    status->addWidget(panel);
    StatusPanels.append(panel);
  }
  status->addStretch(1);

  auto* page = new QVBoxLayout(this);
  page->addLayout(columns, 1);
  page->addLayout(status);
  // Opens at 760 by 420 or larger, if the layout asks for more in either direction.
  resize(sizeHint().expandedTo(QSize(760, 420)));

  connect(GenerateButton, &QPushButton::clicked, this, &TicketWindow::Generate);
  connect(ApproveButton, &QPushButton::clicked, this, &TicketWindow::Approve);
  connect(SaveTempButton, &QPushButton::clicked, this, &TicketWindow::SaveTemp);
  connect(LoadTempButton, &QPushButton::clicked, this, &TicketWindow::LoadTemp);
  connect(ClearTempButton, &QPushButton::clicked, this, &TicketWindow::ClearTemp);
  connect(TicketList, &QListWidget::itemClicked, this,
          [this](QListWidgetItem* item) { TicketCode->setText(item->text()); });
  // Changes that arrive while the window is hidden can be ignored, since showEvent reads both
  // lists again.
  connect(&stores_, &server::StoreOperations::ticketsChanged, this, [this] {
    if (isVisible()) Refresh();
  });
}

void TicketWindow::Show(const QString& message) {
  if (ShowMessage) ShowMessage(message);
}

void TicketWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  Refresh();
}

// Asks the store for both lists and fills them when the answer comes. On an error the lists keep
// their earlier rows and no message appears, as this also runs without any action of the operator.
void TicketWindow::Refresh() {
  stores_.ReadTickets([self = QPointer<TicketWindow>(this)](server::TicketLists lists, const QString& error) {
    if (!self || !error.isEmpty()) return;
    Fill(self->TicketList, lists.Tickets);
    Fill(self->UsedTicket, lists.Used);
  });
}

// Must follow each change of batch_, as nothing else updates the temporary list and the count in
// panel 1.
void TicketWindow::ShowBatch() {
  Fill(TempTicket, batch_.Codes());
  StatusPanels[1]->setText(QString::number(batch_.Codes().size()));
}

// Has the raw copies text and the buyer checked first; a refusal is shown and leaves the batch and
// the panels as they were.
void TicketWindow::Generate() {
  const QString buyer = BuyerEdit->text();
  if (const QString refusal = server::TicketBatchRefusal(CopiesBox->currentText(), buyer); !refusal.isEmpty()) {
    Show(refusal);
    return;
  }
  // Blanks around the number are dropped, so " 200 " gives 200. Text that is no number would give
  // 0, and the max below keeps a negative count from reaching the batch.
  const int copies = CopiesBox->currentText().trimmed().toInt();
  const auto g = batch_.Generate(std::max(copies, 0), ToLatin1(buyer),
                                 ToLatin1(AmountBox->currentText()), Today());
  ShowBatch();
  StatusPanels[0]->setText(QString::number(g.Duplicates));
}

void TicketWindow::Approve() {
  // The default message box blocks until it is dismissed, so the codes are taken from the batch
  // and sent only after that.
  Show(QStringLiteral("승인후 임시 Ticket은 TicketDB에 추가 됩니다..."));
  stores_.ApproveTickets(
      batch_.Codes(), [self = QPointer<TicketWindow>(this)](server::TicketApproval result, const QString& error) {
        if (!self) return;
        // After a failure panels 2 and 3 still show the counts of the approval before it.
        if (!error.isEmpty()) {
          self->Show(error);
          return;
        }
        self->StatusPanels[2]->setText(QStringLiteral("Added %1").arg(result.Added));
        self->StatusPanels[3]->setText(QStringLiteral("Skipped %1").arg(result.Skipped));
        // Runs even when the window is hidden, unlike the ticketsChanged handler. The batch is not
        // cleared here, so the approved codes stay in the temporary list.
        self->Refresh();
      });
}

void TicketWindow::SaveTemp() {
  // A missing chooser counts as a cancelled dialog: the path is empty and no request is sent.
  const QString path = ChooseSaveFile ? ChooseSaveFile() : QString();
  if (path.isEmpty()) return;
  // Only a failure is reported; a successful save shows nothing.
  stores_.SaveTicketFile(path, batch_.Codes(), [self = QPointer<TicketWindow>(this)](const QString& error) {
    if (self && !error.isEmpty()) self->Show(error);
  });
}

// Replaces the batch with the codes of a chosen file. The batch is touched only once the store has
// answered without an error, so a cancelled dialog or a failed read leaves it as it was.
void TicketWindow::LoadTemp() {
  const QString path = ChooseOpenFile ? ChooseOpenFile() : QString();
  if (path.isEmpty()) return;
  stores_.LoadTicketFile(
      path, [self = QPointer<TicketWindow>(this)](std::vector<std::string> codes, const QString& error) {
        if (!self) return;
        if (!error.isEmpty()) {
          self->Show(error);
          return;
        }
        self->batch_.Replace(codes);
        // Shows the codes as the batch holds them now, not the vector that came from the file.
        self->ShowBatch();
      });
}

// Empties only the temporary batch; the stored tickets and the figures in panels 0, 2 and 3 stay.
void TicketWindow::ClearTemp() {
  batch_.Clear();
  ShowBatch();
}

}  // namespace zul::console
