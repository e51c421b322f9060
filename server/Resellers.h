#pragma once
// The reseller records and their source: resellers.txt in the data directory, one reseller
// a line: key, password hash (argon2id), the two money figures in coins, the text figure,
// the switch (0 or 1) and the settings text, separated by TABs. Read at start and on
// SIGHUP; the operator's changes are written atomically on the store thread and take effect
// in memory only once written. A reseller's switch and settings set by its client (209) stay
// in memory until the next read. Main thread only.
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "state/Reseller.h"
#include "state/ServerState.h"

namespace zul::server {

class AccountStoreThread;

class Resellers {
 public:
  static constexpr const char* FileName = "resellers.txt";

  Resellers(state::ServerState& state, AccountStoreThread& stores, QString path);

  // Reads the file (a missing one holds nobody); a line that does not parse is skipped and
  // named in the result. Records logged in now are kept as they are.
  QStringList Load();
  QString Path() const { return path_; }

  // Keys in order, with whether each is logged in.
  std::vector<std::pair<std::string, bool>> List() const;

  // Empty when `key` can name a reseller (Latin-1, no control byte, no TAB, 1 to 255 bytes).
  static QString KeyRefusal(const QString& key);
  // `done(error)`: empty when stored and in effect.
  using Done = std::function<void(const QString& error)>;
  void Add(const std::string& key, const std::string& password, Done done);
  // Refused while the reseller is logged in.
  void Remove(const std::string& key, Done done);

 private:
  using Records = std::vector<state::Reseller>;
  static std::string FileText(const Records& records);
  // What the file holds now, as the records in memory were read from it.
  Records Stored() const;
  void Install(const Records& records);
  // `edit` changes the records on the store thread (it may throw); the file is written and
  // the records in memory replaced only when that went through.
  void Write(std::function<void(Records&)> edit, Done done);

  state::ServerState& state_;
  AccountStoreThread& stores_;
  QString path_;
  std::map<std::string, std::unique_ptr<state::Reseller>> records_;
  // Records gone from the file while logged in: their connection still points at them.
  std::vector<std::unique_ptr<state::Reseller>> retired_;
};

}  // namespace zul::server
