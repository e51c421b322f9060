#pragma once
// The control socket's batch of refill codes not yet approved, kept in a file of the data
// directory (each code followed by CR LF, replaced atomically on the store thread), so a
// restart loses no code already made and perhaps handed out. Main thread.
#include <QString>
#include <string>
#include <vector>

#include "accounts/TicketBatch.h"
#include "server/StoreOperations.h"

namespace zul::server {

class KeptTicketBatch {
 public:
  static constexpr const char* FileName = "pending-tickets.txt";

  explicit KeptTicketBatch(StoreOperations& stores) : stores_(stores) {}

  // At start-up: the batch the file holds (none when there is no file). A warning line when
  // it cannot be read; the batch then starts empty and is not written until it changes.
  QString Load(const QString& path);

  accounts::TicketBatch& Batch() { return batch_; }
  const std::vector<std::string>& Codes() const { return batch_.Codes(); }

  // Writes the batch as it is now, behind every earlier write; `done(error)` in the main
  // thread. When it fails and nothing changed the batch since, the batch goes back to
  // `before` (what the file still holds).
  void Store(std::vector<std::string> before, StoreOperations::Done done = {});

 private:
  StoreOperations& stores_;
  accounts::TicketBatch batch_;
  QString path_;
};

}  // namespace zul::server
