#pragma once
// The refill ticket database: the approved codes that can be redeemed (TicketDB.QDB) and the
// redeemed ones (UsedTicketDB.QDB), plain text in one directory, every code followed by
// CR LF. Codes compare without regard to case, as whole strings. Lives on the store thread.
#include <QObject>
#include <QString>
#include <string>
#include <vector>

#include "accounts/AccountLog.h"

namespace zul::accounts {

class TicketStore : public QObject {
  Q_OBJECT
 public:
  static constexpr const char* TicketFile = "TicketDB.QDB";
  static constexpr const char* UsedFile = "UsedTicketDB.QDB";

  // `builtinCode` is accepted without the lists and never enters them; empty: none.
  TicketStore(QString directory, std::string builtinCode, AccountLog log = {},
              QObject* parent = nullptr);

  // Reads both files when present, after making the folder (owner only) when it is missing;
  // a folder that cannot be made is one log line. A file that is there but cannot be read
  // leaves the store refusing every change, so that it is never replaced by a partial list.
  void Load();
  // Loads the files of another folder from now on (the settings named a new one).
  void Reopen(QString directory);
  bool Usable() const { return usable_; }

  const std::vector<std::string>& Tickets() const { return tickets_; }
  const std::vector<std::string>& Used() const { return used_; }
  const std::string& BuiltinCode() const { return builtinCode_; }

  struct Approval {
    int Added = 0;
    // Codes already in the ticket database or used (a batch approved again, or a code met
    // before), and the built-in code: never added twice, so never redeemable twice.
    int Skipped = 0;
  };
  // Appends the batch, in its order, to the ticket database and saves it. Throws
  // FileWriteError when it cannot be saved; the lists then stay as they are on disk.
  Approval Approve(const std::vector<std::string>& batch);

  // True when the code was in the ticket database: it is moved to the used tickets. The
  // ticket database is saved first, so once this returns true (or a crash follows the first
  // save) the code cannot be redeemed again. Throws FileWriteError when the ticket database
  // cannot be saved (nothing changed); a failure to save the used tickets is logged only.
  bool UseTicket(const std::string& code);

  QString TicketPath() const;
  QString UsedPath() const;

 signals:
  // The lists changed (the operator's window shows them).
  void Changed();

 private:
  QString directory_;
  std::string builtinCode_;
  AccountLog log_;
  bool usable_ = true;
  std::vector<std::string> tickets_;
  std::vector<std::string> used_;
};

// The file form of a list: every code followed by CR LF; an empty list is an empty file.
QByteArray TicketFileBytes(const std::vector<std::string>& codes);
// Codes from file text split at CR LF, LF or CR, blank lines dropped.
std::vector<std::string> TicketFileCodes(const QByteArray& bytes);

}  // namespace zul::accounts
