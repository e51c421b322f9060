/*
 * Loads the pending batch from its file and writes it back after a change; the path given to Load
 * is where later writes go, even if reading failed.
 */
#include "server/KeptTicketBatch.h"

#include <QFile>

#include "accounts/TicketStore.h"

namespace zul::server {

QString KeptTicketBatch::Load(const QString& path) {
  path_ = path;
  QFile f(path);
  if (!f.exists()) return {};
  if (!f.open(QIODevice::ReadOnly))
    return QStringLiteral("Cannot read %1 : %2; the pending ticket batch starts empty").arg(path, f.errorString());
  batch_.Replace(accounts::TicketFileCodes(f.readAll()));
  return {};
}

void KeptTicketBatch::Store(std::vector<std::string> before, StoreOperations::Done done) {
  if (path_.isEmpty()) {
    if (done) done({});
    return;
  }
  std::vector<std::string> written = batch_.Codes();
  stores_.SaveTicketFile(path_, written,
                         [this, before = std::move(before), written, done = std::move(done)](const QString& error) {
                           // Another change may have come while this write was under way; the
                           // newer batch then stays and is not replaced by `before`.
                           if (!error.isEmpty() && batch_.Codes() == written) batch_.Replace(before);
                           if (done) done(error);
                         },
                         true);
}

}  // namespace zul::server
