#pragma once
// Every account-store call runs on one thread that owns the stores and their database
// connection (a Qt SQL connection belongs to the thread that opened it). Requests run in the
// order they were posted, so a coin write posted before a read is seen by it; a slow or
// silent database stalls only this thread, never the event loop. Results come back to the
// main thread, where this object lives.
// The store thread's queue holds at most SetQueueBound requests; later ones wait in the main
// thread, in order, and go on as earlier ones finish. Nothing is dropped while running; at
// stop the clients' requests not yet started are (their connections have ended, nobody was
// told anything of them), every other request still runs.
#include <QObject>
#include <QString>
#include <deque>
#include <exception>
#include <functional>
#include <memory>

#include "accounts/AccountLog.h"
#include "common/Bytes.h"
#include "server/MainThreadCalls.h"
#include "server/WorkerQueue.h"

namespace zul::accounts {
class AccountStore;
class FileAccountStore;
class OrderStore;
class SelectedAccountStore;
class SqlAccountStore;
class TicketStore;
}  // namespace zul::accounts

namespace zul::server {

// The stores as they live on the store thread.
struct AccountStores {
  std::unique_ptr<accounts::SqlAccountStore> Table;
  std::unique_ptr<accounts::FileAccountStore> File;
  std::unique_ptr<accounts::SelectedAccountStore> Selected;
  // The refill tickets and the card orders (ORDERDB, on Table's connection).
  std::unique_ptr<accounts::TicketStore> Tickets;
  std::unique_ptr<accounts::OrderStore> Orders;
  // Lines written here reach the main thread's log at once, even while the request runs.
  accounts::AccountLog Log;

  accounts::AccountStore& Chosen();
};

// Where the refill stores keep their files (absolute paths), and the built-in ticket code.
struct RefillSettings {
  QString TicketDirectory;  // empty: the working directory
  std::string BuiltinCode;
  QString OrderKeyFile;     // empty: orders.key in the working directory
};

class AccountStoreThread : public QObject {
  Q_OBJECT
 public:
  using Job = std::function<void(AccountStores&)>;
  // Runs in the main thread after its job; the error is what the job threw, if anything.
  using Done = std::function<void(std::exception_ptr)>;

  // Builds the stores on the new thread; `log` is called in the main thread.
  AccountStoreThread(const QString& workingDirectory, int maximumAccounts, accounts::AccountLog log,
                     const RefillSettings& refill = {}, QObject* parent = nullptr);
  // Runs every request already posted (coin writes included), then ends the thread; their
  // results are dropped.
  ~AccountStoreThread() override;

  static constexpr size_t DefaultQueueBound = 64;

  // Queues `job` behind every earlier one; `done` is dropped once this object is gone. Runs
  // even at stop: a write nobody waits for, or one a client was already told of.
  void Post(Job job, Done done = {});
  // A client's request, queued as Post does; dropped at stop when it has not started.
  void Ask(Job job, Done done);
  // Main thread: how many requests the store thread's queue may hold (at least 1).
  void SetQueueBound(size_t bound);
  // Requests handed to the store thread and not finished, and those waiting for a place.
  size_t Queued() const { return queued_; }
  size_t Waiting() const { return waiting_.size(); }
  // Every Post and Ask so far: a step that changed it has posted store work.
  uint64_t Posted() const { return posted_; }
  // At stop: drops the clients' requests that have not started; returns how many.
  size_t DropUnanswered();
  // Runs `job` and waits for it: start-up and tests only, never from a command.
  void Wait(const Job& job);
  // Runs the results and log lines already handed back, now (start-up only): after a Wait,
  // the main thread then holds what the requests before it did.
  void DeliverResults();

  // The account directory as of the last request that changed it (main thread).
  SharedBytes Directory() const { return directory_; }

 signals:
  // A row of the account table changed (main thread).
  void tableChanged();
  // The ticket lists, or the order table, changed (main thread).
  void ticketsChanged();
  void ordersChanged();

 private:
  struct Request {
    std::function<void()> Run;
    bool Kept = true;  // runs even at stop
  };
  void Enter(Request request);    // main thread: queued now or waits for a place
  void Admit();                   // main thread: the waiting ones, while there is room
  void HandOver(Request request);  // main thread: into the store thread's queue
  void Finished();                // main thread: a handed-over request is done
  // The job on the store thread, then its result (and Finished) back in the main thread.
  std::function<void()> WithResult(Job job, Done done);
  void Queue(std::function<void()> request, bool kept = true);
  // Runs `job` on the store thread, then publishes the directory if it changed.
  std::exception_ptr Run(const Job& job);
  void PublishDirectory();

  MainThreadCalls results_;  // declared first: the thread ends before it goes
  AccountStores stores_;  // touched on the store thread only
  SharedBytes published_;  // store thread
  SharedBytes directory_;  // main thread
  std::deque<Request> waiting_;  // main thread: for a place in requests_
  size_t bound_ = DefaultQueueBound;
  size_t queued_ = 0;  // main thread: handed over, not finished
  uint64_t posted_ = 0;
  // The store thread: one worker, so requests run in the order handed over.
  WorkerQueue<Request> queue_{[](Request& r) { r.Run(); }, 1};
};

}  // namespace zul::server
