// The ticket, price and order windows, offscreen, over stores on their own thread.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStandardItemModel>
#include <QTableView>
#include <QTemporaryDir>
#include <QToolBar>
#include <QAction>

#include "accounts/OrderStore.h"
#include "accounts/SqlAccountStore.h"
#include "accounts/TicketStore.h"
#include "console/ConsoleTestSupport.h"
#include "console/OrderWindow.h"
#include "console/PriceWindow.h"
#include "console/TicketWindow.h"
#include "server/AccountStoreThread.h"
#include "server/Billing.h"
#include "server/MessageLog.h"
#include "server/StoreOperations.h"
#include "settings/DatabaseSettings.h"
#include "settings/PriceStore.h"

namespace zul {
using namespace zul::console;
using namespace zul::console_test;
namespace {

// Copies the row texts in display order, so a batch can still be compared after its list has been
// cleared and refilled.
QStringList Items(const QListWidget* list) {
  QStringList out;
  for (int i = 0; i < list->count(); ++i) out << list->item(i)->text();
  return out;
}

// Each test gets a fresh fixture, and with it its own temporary directory, database and store
// thread. The tests build their windows as locals, so a window is gone before TearDown takes down
// the operations and stores it works on.
class RefillWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureApp();
    stores = std::make_unique<server::AccountStoreThread>(
        dir.path(), 50, accounts::AccountLog{},
        server::RefillSettings{dir.path(), "5820367253085", dir.filePath("orders.key")});
    // The lambda gets the stores through Wait, as every direct store access in these tests does. A
    // failing assertion in it leaves only the lambda, not SetUp.
    stores->Wait([this](server::AccountStores& s) {
      settings::DatabaseSettings db;
      db.Kind = settings::DatabaseSettings::Driver::Sqlite;
      db.Name = dir.filePath("RAVAZE.db");
      ASSERT_TRUE(s.Table->OpenTable(db));
      ASSERT_TRUE(s.Orders->Open());
    });
    operations = std::make_unique<server::StoreOperations>(*stores);
  }
  // The operations were built on the store thread object, so they have to go first.
  void TearDown() override {
    operations.reset();
    stores.reset();
  }

  // Declared first and therefore destroyed last: the database, key and export files keep their
  // directory until everything that uses them is gone.
  QTemporaryDir dir;
  std::unique_ptr<server::AccountStoreThread> stores;
  std::unique_ptr<server::StoreOperations> operations;
  // Collects what a window passes to ShowMessage. Tests read it with value(n), which gives an
  // empty string when too few messages came, so the comparison fails without an out-of-range
  // access.
  QStringList messages;
};

TEST_F(RefillWindowTest, TicketWindowGeneratesApprovesAndShowsUsedCodes) {
  TicketWindow w(*operations);
  w.ShowMessage = [this](const QString& m) { messages << m; };
  w.Today = [] { return QDate(2005, 5, 5); };
  w.show();
  EXPECT_EQ(w.windowTitle(), "Refill Database Manager");
  EXPECT_EQ(w.CopiesBox->currentText(), "10");
  EXPECT_EQ(w.AmountBox->currentText(), "010");
  EXPECT_EQ(w.StatusPanels.size(), 4);

  // Four characters, one short of the required five.
  w.BuyerEdit->setText("DNAB");
  w.GenerateButton->click();
  EXPECT_EQ(messages.value(0), "CompanyCode Should be 5 characters");
  // The company code is still the short one here, yet the complaint is about the copies: the
  // number of copies is checked before the code.
  w.CopiesBox->setEditText("ten");
  w.GenerateButton->click();
  EXPECT_EQ(messages.value(1), "'ten' is not a valid integer value");
  EXPECT_EQ(w.TempTicket->count(), 0);

  w.CopiesBox->setEditText("10");
  // This code has five characters, so it passes the length check and is refused only for its
  // Hangul syllable.
  w.BuyerEdit->setText(QString::fromUtf8("DNA\uae40C"));
  w.GenerateButton->click();
  EXPECT_EQ(messages.value(2), "Can not use characters outside Latin-1 in the company code");
  EXPECT_EQ(w.TempTicket->count(), 0);
  // Leaves two messages, so the approval text below is expected at index 2 again.
  messages.removeLast();
  w.BuyerEdit->setText("DNABC");
  // Two clicks of 10 copies each: a second batch is added to the first, giving 20 rows.
  w.GenerateButton->click();
  w.GenerateButton->click();
  ASSERT_EQ(w.TempTicket->count(), 20);
  EXPECT_EQ(w.StatusPanels[1]->text(), "20");
  for (const QString& code : Items(w.TempTicket)) {
    EXPECT_TRUE(code.startsWith("Fff")) << code.toStdString();
    // The company code sits at positions 6 to 10 of a ticket code, and the three digits of the
    // amount box close it.
    EXPECT_EQ(code.mid(6, 5), "DNABC");
    EXPECT_TRUE(code.endsWith("010"));
  }

  w.ApproveButton->click();
  EXPECT_EQ(messages.value(2), "승인후 임시 Ticket은 TicketDB에 추가 됩니다...");
  // Approved codes reach this list by way of the store thread, so the count has to be waited for.
  ASSERT_TRUE(WaitUntil([&] { return w.TicketList->count() == 20; }));
  EXPECT_EQ(w.StatusPanels[2]->text(), "Added 20");
  // Taken as text now, because the row leaves this list once the code is used.
  const QString first = w.TicketList->item(0)->text();

  // A client redeems it: the lists follow the store.
  stores->Wait([&](server::AccountStores& s) { ASSERT_TRUE(s.Tickets->UseTicket(first.toStdString())); });
  ASSERT_TRUE(WaitUntil([&] { return w.UsedTicket->count() == 1; }));
  EXPECT_EQ(w.UsedTicket->item(0)->text(), first);
  // The used code moves from one list to the other: 20 - 1 = 19.
  EXPECT_EQ(w.TicketList->count(), 19);
  // Emits the signal directly in place of a mouse click; the clicked code must appear in the code
  // field.
  emit w.TicketList->itemClicked(w.TicketList->item(3));
  EXPECT_EQ(w.TicketCode->text(), w.TicketList->item(3)->text());
  const QImage shot = SaveRender(w, "ticket-window.png");
  // The first stored code and the used one are drawn; the used list is empty below its row.
  const QImage stored = PartOf(shot, &w, w.TicketList->viewport());
  EXPECT_GT(DarkPixels(stored, w.TicketList->visualItemRect(w.TicketList->item(0))), 0);
  const QImage used = PartOf(shot, &w, w.UsedTicket->viewport());
  const QRect usedRow = w.UsedTicket->visualItemRect(w.UsedTicket->item(0));
  EXPECT_GT(DarkPixels(used, usedRow), 0);
  EXPECT_EQ(DarkPixels(used, QRect(0, usedRow.bottom() + 1, used.width(), used.height())), 0);
  EXPECT_GT(DarkPixels(PartOf(shot, &w, w.TicketCode), w.TicketCode->rect()), 0);
}

TEST_F(RefillWindowTest, TicketWindowSavesLoadsAndClearsTheBatch) {
  TicketWindow w(*operations);
  w.ShowMessage = [this](const QString& m) { messages << m; };
  const QString file = dir.filePath("batch.txt");
  w.ChooseSaveFile = [&] { return file; };
  w.ChooseOpenFile = [&] { return file; };
  w.BuyerEdit->setText("DNABC");
  w.GenerateButton->click();
  const QStringList generated = Items(w.TempTicket);
  w.SaveTempButton->click();
  // Waiting for the full 180 bytes, not just for the file to exist, keeps the load below from
  // reading a half-written batch.
  ASSERT_TRUE(WaitUntil([&] { return QFile(file).size() == 10 * 18; }));  // 16 + CR LF each
  w.ClearTempButton->click();
  EXPECT_EQ(w.TempTicket->count(), 0);
  w.LoadTempButton->click();
  ASSERT_TRUE(WaitUntil([&] { return w.TempTicket->count() == 10; }));
  // The reloaded batch must match in content and in order, not only in number.
  EXPECT_EQ(Items(w.TempTicket), generated);
  w.ChooseOpenFile = [&] { return dir.filePath("missing.txt"); };
  w.LoadTempButton->click();
  ASSERT_TRUE(WaitUntil([&] { return !messages.isEmpty(); }));
  EXPECT_TRUE(messages[0].contains("missing.txt"));
  // A failed load reports the file name and leaves the batch already in the list alone.
  EXPECT_EQ(w.TempTicket->count(), 10);
}

TEST_F(RefillWindowTest, PriceWindowShowsTwoDecimalsAndSetsThePrices) {
  // Amounts are in ten-thousandths of a coin: 1000 shows as 0.10, 25000 as 2.50, and 123456
  // (12.3456) is rounded to 12.35.
  std::array<Money, 4> prices{1000, 25000, 0, 123456};
  settings::PriceStore store(dir.filePath("registry.ini"));
  server::MessageLog log(dir.path());
  server::Billing billing(prices, store, settings::ServerMode::Service, *stores, log);
  // The fixture's operations have no billing, so this test builds its own on the same stores.
  server::StoreOperations withPrices(*stores, &billing);
  PriceWindow w(withPrices, prices);
  w.ShowMessage = [this](const QString& m) { messages << m; };
  w.show();
  EXPECT_EQ(w.windowTitle(), "Set Price Form");
  EXPECT_EQ(w.PriceEdits[0]->text(), "0.10");
  EXPECT_EQ(w.PriceEdits[1]->text(), "2.50");
  EXPECT_EQ(w.PriceEdits[2]->text(), "0.00");
  EXPECT_EQ(w.PriceEdits[3]->text(), "12.35");
  const QImage shot = SaveRender(w, "price-window.png");
  for (QLineEdit* edit : w.PriceEdits)
    EXPECT_GT(DarkPixels(PartOf(shot, &w, edit), edit->rect()), 0) << edit->text().toStdString();

  // One unreadable field stops the whole change: the window stays open and names the bad text.
  w.PriceEdits[2]->setText("abc");
  w.SetPriceButton->click();
  EXPECT_EQ(messages.value(0), "'abc' is not a valid floating point value");
  EXPECT_EQ(prices[0], 1000);
  EXPECT_TRUE(w.isVisible());

  w.PriceEdits[0]->setText("1.5");
  w.PriceEdits[2]->setText("3");
  w.SetPriceButton->click();
  EXPECT_FALSE(w.isVisible());
  // Every field is read back from its text, touched or not. So 1.5 becomes 15000 and 3 becomes
  // 30000, while the untouched fourth price goes from 123456 to 123500, the value its two decimals
  // showed.
  EXPECT_EQ(prices, (std::array<Money, 4>{15000, 25000, 30000, 123500}));
  ASSERT_TRUE(WaitUntil([&] { return QFile::exists(store.Path()); }));
  // The file can exist before it is complete. This empty job passes through the store thread after
  // the write, so the prices can be read once it returns.
  stores->Wait([](server::AccountStores&) {});
  std::array<Money, 4> read{};
  store.ReadPrices(read);
  EXPECT_EQ(read, prices);
}

TEST_F(RefillWindowTest, OrderWindowShowsRowsAndTheirTotal) {
  stores->Wait([](server::AccountStores& s) {
    // Three orders of 10, 20 and 30 coins, 60 in all.
    for (Money a : {10, 20, 30})
      s.Orders->AddCreditOrder({"kim01", "Visa", "Kim Su", a * OneCoin, "12/07", "4929123456781234"});
  });
  const QString exportPath = dir.filePath("ARX.txt");
  OrderWindow w(*operations, exportPath);
  w.ShowMessage = [this](const QString& m) { messages << m; };
  w.show();
  ASSERT_TRUE(WaitUntil([&] { return w.Orders->rowCount() == 3; }));
  EXPECT_EQ(w.windowTitle(), "OrderForm");
  EXPECT_EQ(w.StatusPanel->text(), OrderWindow::TotalText(60 * OneCoin));
  EXPECT_TRUE(w.StatusPanel->text().startsWith("Total Order : "));
  // Amounts are formatted in the system locale, so the expected text is built the same way and the
  // test does not depend on the machine's decimal sign.
  EXPECT_TRUE(w.StatusPanel->text().contains(QLocale::system().toString(60.0, 'f', 2)));
  // Row 1 is the second order added, the one of 20 coins: rows keep the order of entry.
  EXPECT_EQ(w.Orders->item(1, 1)->text(), "kim01");
  EXPECT_EQ(w.Orders->item(1, 4)->text(), QLocale::system().toString(20.0, 'f', 2));
  EXPECT_EQ(w.Orders->item(1, 6)->text(), "Kim Su");
  EXPECT_TRUE(w.OrderGrid->isColumnHidden(5));
  EXPECT_TRUE(w.OrderGrid->isColumnHidden(8));
  EXPECT_EQ(w.OrderGrid->columnWidth(1), 70);
  EXPECT_EQ(w.OrderGrid->editTriggers(), QAbstractItemView::NoEditTriggers);

  // A new order shows up while the window is open.
  stores->Wait([](server::AccountStores& s) {
    s.Orders->AddCreditOrder({"lee02", "Visa", "Lee Ho", 125000, "01/09", "5500000000000004"});
  });
  ASSERT_TRUE(WaitUntil([&] { return w.Orders->rowCount() == 4; }));
  EXPECT_EQ(w.Orders->item(3, 4)->text(), QLocale::system().toString(12.5, 'f', 2));
  // 600000 for the first three orders plus 125000 for the new one.
  EXPECT_EQ(w.StatusPanel->text(), OrderWindow::TotalText(725000));
  const QImage shot = SaveRender(w, "order-window.png");
  // The new row's id and amount cells are drawn, and so is the total under the grid.
  const QImage grid = PartOf(shot, &w, w.OrderGrid->viewport());
  for (int column : {1, 4}) {
    // Two pixels are trimmed from each side so that the grid lines around the cell are not counted
    // as text.
    const QRect cell = w.OrderGrid->visualRect(w.Orders->index(3, column)).adjusted(2, 2, -2, -2);
    EXPECT_GT(DarkPixels(grid, cell), 0) << column;
  }
  EXPECT_GT(DarkPixels(PartOf(shot, &w, w.StatusPanel), w.StatusPanel->rect()), 0);

  // The first toolbar action writes the export file.
  w.Toolbar->actions().first()->trigger();
  ASSERT_TRUE(WaitUntil([&] { return QFile::exists(exportPath); }));
  stores->Wait([](server::AccountStores&) {});
  QFile f(exportPath);
  ASSERT_TRUE(f.open(QIODevice::ReadOnly));
  // One CR LF for each of the four orders, so the export has no heading line.
  EXPECT_EQ(f.readAll().count("\r\n"), 4);
  EXPECT_TRUE(messages.isEmpty());
}

TEST_F(RefillWindowTest, OrderWindowIsEmptyWhileTheTableIsClosed) {
  // Closed in the reverse of the order in which SetUp opened them.
  stores->Wait([](server::AccountStores& s) {
    s.Orders->Close();
    s.Table->CloseTable();
  });
  OrderWindow w(*operations, dir.filePath("ARX.txt"));
  w.show();
  // Lets the store thread get past the window's request; the events processed below then deliver
  // any answer, so the empty grid is not merely one that has yet to be filled.
  stores->Wait([](server::AccountStores&) {});
  ASSERT_TRUE(WaitUntil([&] { return true; }));
  QCoreApplication::processEvents();
  EXPECT_EQ(w.Orders->rowCount(), 0);
  // With no table there is no total at all, not a total of zero.
  EXPECT_TRUE(w.StatusPanel->text().isEmpty());
}

}  // namespace
}  // namespace zul
