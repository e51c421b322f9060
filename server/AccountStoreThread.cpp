/*
 * Runs account work on a store thread and brings the outcomes back to the main thread. A request
 * passes from Enter to the queue, or to a waiting list once the bound is reached; its job runs
 * against the stores, and its result is handed back through results_, where Finished frees the
 * place. The stores and published_ are touched by jobs, while the counters, the waiting list and
 * directory_ belong to the calling side, so neither group needs a lock.
 */
#include "server/AccountStoreThread.h"

#include <QDate>
#include <QDir>
#include <future>

#include "accounts/FileAccountStore.h"
#include "accounts/OrderStore.h"
#include "accounts/SelectedAccountStore.h"
#include "accounts/SqlAccountStore.h"
#include "accounts/TicketStore.h"
#include "server/Metrics.h"

namespace zul::server {

accounts::AccountStore& AccountStores::Chosen() { return *Selected; }

AccountStoreThread::AccountStoreThread(const QString& workingDirectory, int maximumAccounts,
                                       accounts::AccountLog log, const RefillSettings& refill,
                                       QObject* parent)
    : QObject(parent), directory_(std::make_shared<const Bytes>()) {
  // Log lines go the way results do, so they reach the main thread in the order written and
  // before the result of the request that wrote them.
  accounts::AccountLog handed{
      [this, log](const QString& line) { results_.Hand([log, line] { log.ToView(line); }); },
      [this, log](const QByteArray& bytes) { results_.Hand([log, bytes] { log.ToLive(bytes); }); }};
  const QDir dir(workingDirectory);
  RefillSettings places = refill;
  if (places.TicketDirectory.isEmpty()) places.TicketDirectory = dir.absolutePath();
  if (places.OrderKeyFile.isEmpty()) places.OrderKeyFile = dir.absoluteFilePath("orders.key");
  // Built inside a job so that the stores belong to the store thread. Wait blocks until they exist
  // and rethrows here whatever building them threw.
  Wait([this, workingDirectory, maximumAccounts, handed, places](AccountStores& s) {
    s.Log = handed;
    s.Table = std::make_unique<accounts::SqlAccountStore>(handed);
    s.File = std::make_unique<accounts::FileAccountStore>(*s.Table, workingDirectory,
                                                          maximumAccounts, handed);
    s.Selected = std::make_unique<accounts::SelectedAccountStore>(*s.File);
    // Connected within the store thread; only the calls cross to the main thread.
    connect(s.Table.get(), &accounts::SqlAccountStore::TableChanged, s.Table.get(),
            [this] { results_.Hand([this] { emit tableChanged(); }); });
    s.Tickets = std::make_unique<accounts::TicketStore>(places.TicketDirectory, places.BuiltinCode,
                                                        handed);
    connect(s.Tickets.get(), &accounts::TicketStore::Changed, s.Tickets.get(),
            [this] { results_.Hand([this] { emit ticketsChanged(); }); });
    // Loaded after the connection above, so a change signalled during loading is passed on too.
    s.Tickets->Load();
    // Orders carry the day the server started.
    s.Orders = std::make_unique<accounts::OrderStore>(*s.Table, places.OrderKeyFile,
                                                      QDate::currentDate(), handed);
    connect(s.Orders.get(), &accounts::OrderStore::Changed, s.Orders.get(),
            [this] { results_.Hand([this] { emit ordersChanged(); }); });
  });
}

AccountStoreThread::~AccountStoreThread() {
  // Behind every request still waiting (Wait hands the waiting ones over first), so none of
  // them is lost.
  Wait([](AccountStores& s) {
    // Reverse of the building order: Orders and File refer to the Table, and Selected refers to
    // File.
    s.Orders.reset();
    s.Tickets.reset();
    s.Selected.reset();
    s.File.reset();
    s.Table.reset();
  });
  queue_.Stop();
}

void AccountStoreThread::Queue(std::function<void()> request, bool kept) {
  queue_.Push({std::move(request), kept});
}

// A newcomer also waits when others already do, which keeps requests in posting order. With a
// bound of 2, A and B are handed over and C waits until the result of A or B has been run. The
// Refused metric counts such a delay; the request itself is kept.
void AccountStoreThread::Enter(Request request) {
  ++posted_;
  if (waiting_.empty() && queued_ < bound_) {
    HandOver(std::move(request));
    return;
  }
  Metrics().Refused(Limit::QueuedStoreRequests);
  waiting_.push_back(std::move(request));
}

void AccountStoreThread::HandOver(Request request) {
  ++queued_;
  Queue(std::move(request.Run), request.Kept);
}

void AccountStoreThread::Admit() {
  while (!waiting_.empty() && queued_ < bound_) {
    Request next = std::move(waiting_.front());
    waiting_.pop_front();
    HandOver(std::move(next));
  }
}

void AccountStoreThread::Finished() {
  --queued_;
  Admit();
}

void AccountStoreThread::SetQueueBound(size_t bound) {
  // At least 1, since with 0 no request could ever be admitted. Lowering the bound takes nothing
  // back from the queue.
  bound_ = bound < 1 ? 1 : bound;
  Admit();
}

// Removes requests made with Ask; their callbacks are never called. Finished will not run for
// those taken from the queue, so their places are given back here, while those in waiting_ never
// held one.
size_t AccountStoreThread::DropUnanswered() {
  const auto unanswered = [](const Request& r) { return !r.Kept; };
  size_t dropped = static_cast<size_t>(std::erase_if(waiting_, unanswered));
  const size_t handed = queue_.EraseIf(unanswered);
  queued_ -= handed;
  dropped += handed;
  Admit();
  return dropped;
}

std::exception_ptr AccountStoreThread::Run(const Job& job) {
  std::exception_ptr error;
  try {
    job(stores_);
  } catch (...) {
    error = std::current_exception();
  }
  // Done even after a failure, as the job may have changed the directory before it threw, and
  // ahead of handing over the request's own result.
  PublishDirectory();
  return error;
}

void AccountStoreThread::Post(Job job, Done done) {
  Enter({WithResult(std::move(job), std::move(done)), true});
}

void AccountStoreThread::Ask(Job job, Done done) {
  Enter({WithResult(std::move(job), std::move(done)), false});
}

std::function<void()> AccountStoreThread::WithResult(Job job, Done done) {
  // The clock starts at posting, so the latency includes time spent in the waiting list.
  return [this, job = std::move(job), done = std::move(done),
          posted = LatencyHistogram::Clock::now()]() mutable {
    std::exception_ptr error = Run(job);
    Metrics().StoreLatency.Since(posted);
    results_.Hand([this, done = std::move(done), error] {
      // Frees the place before the callback, so requests already waiting go ahead of anything the
      // callback posts.
      Finished();
      if (done) done(error);
    });
  };
}

// Ignores the bound, so queued_ may exceed it until enough results have run. The references
// captured below stay valid because the caller blocks until the job is finished; calling this from
// the store thread would therefore block forever.
void AccountStoreThread::Wait(const Job& job) {
  // Behind the requests waiting for a place, as it was posted after them.
  while (!waiting_.empty()) {
    HandOver(std::move(waiting_.front()));
    waiting_.pop_front();
  }
  std::promise<std::exception_ptr> finished;
  Queue([this, &job, &finished] { finished.set_value(Run(job)); });
  if (std::exception_ptr error = finished.get_future().get()) std::rethrow_exception(error);
}

void AccountStoreThread::DeliverResults() { results_.RunWaiting(); }

void AccountStoreThread::PublishDirectory() {
  // Null once the destructor's job has released the stores.
  if (!stores_.Selected) return;
  SharedBytes now = stores_.Selected->UserDirectory();
  // Compares pointers, not contents, so an unchanged buffer is not handed over again after each
  // job.
  if (now == published_) return;
  published_ = now;
  results_.Hand([this, now] { directory_ = now; });
}

}  // namespace zul::server
