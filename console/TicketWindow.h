#pragma once
// The window "Refill Database Manager": generating batches of refill codes, approving them
// into the ticket database, and the used tickets. The ticket files are the store thread's:
// the window asks for changes and shows the lists when they come back.
#include <QDate>
#include <QWidget>
#include <functional>

#include "accounts/TicketBatch.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;

namespace zul::server {
class StoreOperations;
}

namespace zul::console {

class TicketWindow : public QWidget {
  Q_OBJECT
 public:
  explicit TicketWindow(server::StoreOperations& stores, QWidget* parent = nullptr);

  // Seams for message boxes, file dialogs and the date (tests replace them).
  std::function<void(const QString&)> ShowMessage;
  std::function<QString()> ChooseSaveFile;  // empty: cancelled
  std::function<QString()> ChooseOpenFile;
  std::function<QDate()> Today = [] { return QDate::currentDate(); };

  QComboBox* CopiesBox = nullptr;
  QLineEdit* BuyerEdit = nullptr;
  QComboBox* AmountBox = nullptr;
  QPushButton* DateButton = nullptr;
  QPushButton* GenerateButton = nullptr;
  QPlainTextEdit* Note = nullptr;
  QListWidget* TempTicket = nullptr;
  QPushButton* SaveTempButton = nullptr;
  QPushButton* LoadTempButton = nullptr;
  QPushButton* ClearTempButton = nullptr;
  QLineEdit* TicketCode = nullptr;
  QListWidget* TicketList = nullptr;
  QListWidget* UsedTicket = nullptr;
  QPushButton* ApproveButton = nullptr;
  QList<QLabel*> StatusPanels;

  // Asks the store for both lists again.
  void Refresh();

 public slots:
  void Generate();
  void Approve();
  void SaveTemp();
  void LoadTemp();
  void ClearTemp();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void Show(const QString& message);
  void ShowBatch();

  server::StoreOperations& stores_;
  accounts::TicketBatch batch_;
};

}  // namespace zul::console
