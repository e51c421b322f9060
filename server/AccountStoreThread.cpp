#include "server/AccountStoreThread.h"

#include <QDate>
#include <QDir>
#include <QMetaObject>

#include "accounts/FileAccountStore.h"
#include "accounts/OrderStore.h"
#include "accounts/SelectedAccountStore.h"
#include "accounts/SqlAccountStore.h"
#include "accounts/TicketStore.h"

namespace zul::server {

accounts::AccountStore& AccountStores::Chosen() { return *Selected; }

AccountStoreThread::AccountStoreThread(const QString& workingDirectory, int maximumAccounts,
                                       accounts::AccountLog log, const RefillSettings& refill,
                                       QObject* parent)
    : QObject(parent), worker_(new QObject), directory_(std::make_shared<const Bytes>()) {
  thread_.setObjectName(QStringLiteral("account store"));
  worker_->moveToThread(&thread_);
  connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.start();
  // Log lines are queued to this object, so they reach the main thread in the order written
  // and before the result of the request that wrote them.
  accounts::AccountLog queued{
      [this, log](const QString& line) {
        QMetaObject::invokeMethod(this, [log, line] { log.ToView(line); }, Qt::QueuedConnection);
      },
      [this, log](const QByteArray& bytes) {
        QMetaObject::invokeMethod(this, [log, bytes] { log.ToLive(bytes); }, Qt::QueuedConnection);
      }};
  const QDir dir(workingDirectory);
  RefillSettings places = refill;
  if (places.TicketDirectory.isEmpty()) places.TicketDirectory = dir.absolutePath();
  if (places.OrderKeyFile.isEmpty()) places.OrderKeyFile = dir.absoluteFilePath("orders.key");
  Wait([this, workingDirectory, maximumAccounts, queued, places](AccountStores& s) {
    s.Log = queued;
    s.Table = std::make_unique<accounts::SqlAccountStore>(queued);
    s.File = std::make_unique<accounts::FileAccountStore>(*s.Table, workingDirectory,
                                                          maximumAccounts, queued);
    s.Selected = std::make_unique<accounts::SelectedAccountStore>(*s.File);
    connect(s.Table.get(), &accounts::SqlAccountStore::TableChanged, this,
            &AccountStoreThread::tableChanged, Qt::QueuedConnection);
    s.Tickets = std::make_unique<accounts::TicketStore>(places.TicketDirectory, places.BuiltinCode,
                                                        queued);
    connect(s.Tickets.get(), &accounts::TicketStore::Changed, this,
            &AccountStoreThread::ticketsChanged, Qt::QueuedConnection);
    s.Tickets->Load();
    // Orders carry the day the server started.
    s.Orders = std::make_unique<accounts::OrderStore>(*s.Table, places.OrderKeyFile,
                                                      QDate::currentDate(), queued);
    connect(s.Orders.get(), &accounts::OrderStore::Changed, this,
            &AccountStoreThread::ordersChanged, Qt::QueuedConnection);
  });
}

AccountStoreThread::~AccountStoreThread() {
  // Queued behind every request still waiting, so none of them is lost.
  Wait([](AccountStores& s) {
    s.Orders.reset();
    s.Tickets.reset();
    s.Selected.reset();
    s.File.reset();
    s.Table.reset();
  });
  thread_.quit();
  thread_.wait();
}

void AccountStoreThread::Post(Job job, Done done) {
  QMetaObject::invokeMethod(
      worker_,
      [this, job = std::move(job), done = std::move(done)]() mutable {
        std::exception_ptr error;
        try {
          job(stores_);
        } catch (...) {
          error = std::current_exception();
        }
        PublishDirectory();
        if (done)
          QMetaObject::invokeMethod(
              this, [done = std::move(done), error] { done(error); }, Qt::QueuedConnection);
      },
      Qt::QueuedConnection);
}

void AccountStoreThread::Wait(const Job& job) {
  std::exception_ptr error;
  QMetaObject::invokeMethod(
      worker_,
      [this, &job, &error] {
        try {
          job(stores_);
        } catch (...) {
          error = std::current_exception();
        }
        PublishDirectory();
      },
      Qt::BlockingQueuedConnection);
  if (error) std::rethrow_exception(error);
}

void AccountStoreThread::PublishDirectory() {
  if (!stores_.Selected) return;
  SharedBytes now = stores_.Selected->UserDirectory();
  if (now == published_) return;
  published_ = now;
  QMetaObject::invokeMethod(this, [this, now] { directory_ = now; }, Qt::QueuedConnection);
}

}  // namespace zul::server
