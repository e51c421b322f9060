// The control socket's account commands, on whichever store the server's type uses: the
// account table (service) or the record file (the other types), each with its console's
// rules and messages.
#include <QDir>
#include <QRegularExpression>

#include "accounts/AccountTexts.h"
#include "accounts/FileAccountCommands.h"
#include "common/CaseFold.h"
#include "common/LineText.h"
#include "server/ControlCommands.h"
#include "server/Resellers.h"
#include "server/ServerOperations.h"
#include "server/StoreOperations.h"
#include "settings/Latin1.h"

namespace zul::server {

using settings::FromLatin1;
using settings::IsLatin1;
using settings::ToLatin1;

namespace {

// No password appears among the arguments: Accounts takes it from the request's input, for add as
// for set ID password.
const char* const Usage =
    "usage: accounts list [PATTERN] | show ID | add ID [NICK] | set ID coins|nickname VALUE | "
    "set ID password | delete ID | backup FILE | restore FILE";

// PATTERN: shell wildcards over the id, letter case ignored; empty: every account.
QRegularExpression Pattern(const QString& pattern) {
  if (pattern.isEmpty()) return QRegularExpression(QStringLiteral(".*"));
  // The converted pattern is anchored at both ends, so it has to fit the whole id: "ab*" finds
  // "abc" but not "xab".
  return QRegularExpression(QRegularExpression::wildcardToRegularExpression(pattern),
                            QRegularExpression::CaseInsensitiveOption);
}

// Ids and nicknames show as lines in clients' lists and in the log.
QString LineRefusal(const QString& text, const char* field) {
  // This test comes first because the one for control bytes works on the Latin-1 form. An empty
  // result means the text is accepted, which the callers test with isEmpty.
  if (!IsLatin1(text)) return QString::fromLatin1(accounts::ConsoleText::OutsideLatin1);
  if (HasControlBytes(ToLatin1(text)))
    return QString::fromLatin1(accounts::ConsoleText::ControlCharacters) + QStringLiteral(" (%1)").arg(field);
  return {};
}

// The console's edits take at most so many characters and drop some as they are typed.
QString EditRefusal(const QString& text, int maxLength, const char* dropped, const char* field) {
  // A text of exactly maxLength characters still passes.
  if (text.size() > maxLength) return QStringLiteral("%1 is longer than %2 characters").arg(field).arg(maxLength);
  // The text is run through the same dropping as the console's edit; if that changes it, it held
  // one of those characters and is refused, not stored in a shortened form. A set made of blanks
  // only would trim to nothing in the message, so a single space is shown for it.
  if (accounts::DropChars(text, dropped) != text)
    return QStringLiteral("%1 can not hold '%2'").arg(field, QString::fromLatin1(dropped).trimmed().isEmpty()
                                                                  ? QStringLiteral(" ")
                                                                  : QString::fromLatin1(dropped));
  return {};
}

// A store's answer: an error names no field unless given.
StoreOperations::Done Written(const ControlReply& reply, QString field = {}) {
  // The reply is copied into the callback because the store answers through it later, when the
  // command's own function may have returned. An empty error is the sign of success.
  return [reply, field](const QString& error) {
    if (!error.isEmpty()) return reply.Fail(error, field);
    reply.Ok();
  };
}

// A relative path counts from workingDir, an absolute one is kept: with "/srv/data", "a.bak"
// becomes "/srv/data/a.bak".
QString Absolute(const QString& workingDir, const QString& path) { return QDir(workingDir).absoluteFilePath(path); }

// `accounts list` and `show` on the table.
void ListTableAccounts(StoreOperations& stores, const ControlReply& reply, bool show, const QString& key) {
  stores.ReadTable([reply, show, key](TableSnapshot got, const QString& error) {
    if (!error.isEmpty()) return reply.Fail(error);
    // A table that is not open is reported as such, or it would look like one without accounts.
    if (!got.Open) return reply.Fail(QStringLiteral("accounts: the account table is not open"));
    if (show) {
      for (const QVariantList& row : got.Rows.Rows) {
        if (row[accounts::AccountRowId].toString().compare(key, Qt::CaseInsensitive) != 0) continue;
        QJsonObject account;
        for (int c = 0; c < accounts::AccountRowColumnCount; ++c) {
          if (c == accounts::AccountRowPass) continue;  // a hash, never shown
          // Coins go out as text in CoinText's form, so a reader's floating point can not change
          // the figure; the other columns keep the JSON type their value converts to.
          account.insert(QString::fromLatin1(accounts::AccountRowColumns[c]),
                         c == accounts::AccountRowCoin ? QJsonValue(QString::fromStdString(CoinText(accounts::MoneyFromColumn(row[c]))))
                                                        : QJsonValue::fromVariant(row[c]));
        }
        return reply.Ok({{QStringLiteral("account"), account}});
      }
      // Reached only when the loop met no row with that id, since a match has returned its answer
      // already.
      return reply.Fail(QStringLiteral("System Cannot find the ID"), QStringLiteral("ID"));
    }
    const QRegularExpression match = Pattern(key);
    QJsonArray rows;
    for (const QVariantList& row : got.Rows.Rows) {
      const QString id = row[accounts::AccountRowId].toString();
      if (!match.match(id).hasMatch()) continue;
      // The cells stand in the order of the headings given to Table below: id, nickname, coins,
      // email.
      rows.append(QJsonArray{id, row[accounts::AccountRowNickname].toString(),
                             QString::fromStdString(CoinText(accounts::MoneyFromColumn(row[accounts::AccountRowCoin]))),
                             row[6].toString()});
    }
    reply.Table({"id", "nickname", "coins", "email"}, rows);
  });
}

// `accounts set ID password|nickname|coins` on the table.
void SetTableAccount(StoreOperations& stores, const ControlRequest& r, const ControlReply& reply, const QString& id) {
  // Accounts has checked the argument count for each kind of set, so index 2 is there, and index 3
  // too for a nickname or coins.
  const QString what = r.Args[2];
  if (what == QLatin1String("password")) {
    // Input can be dereferenced here because Accounts turns away a password command that came
    // without one.
    if (!IsLatin1(*r.Input)) return reply.Fail(QString::fromLatin1(accounts::ConsoleText::OutsideLatin1), QStringLiteral("PASSWORD"));
    return stores.SetTablePassword(id, ToLatin1(*r.Input), Written(reply, QStringLiteral("ID")));
  }
  const QString value = r.Args[3];
  if (what == QLatin1String("nickname")) {
    if (const QString refusal = LineRefusal(value, "VALUE"); !refusal.isEmpty()) return reply.Fail(refusal, QStringLiteral("VALUE"));
    // Only the nickname column is named in the change, and an error from the store is put down to
    // the ID, as the value has passed its own check by now.
    return stores.SaveTableRow(id, {{accounts::AccountRowNickname, value}}, Written(reply, QStringLiteral("ID")));
  }
  // Coins: a decimal with at most four places, from 0 to 1e9.
  static const QRegularExpression coins(QStringLiteral("^\\d{1,10}(\\.\\d{1,4})?$"));
  // The pattern allows no sign, exponent or missing leading digit: "12.5" fits, while "-1", "1e3",
  // ".5" and "1.23456" do not. It also keeps the whole part to ten digits, so toLongLong can not
  // overflow when the part before the point is compared.
  if (!coins.match(value).hasMatch() || value.section(u'.', 0, 0).toLongLong() > 1000000000LL)
    return reply.Fail(QStringLiteral("accounts: VALUE '%1' is not an amount of coins from 0 to 1000000000 with at most "
                                     "four decimals").arg(value),
                      QStringLiteral("VALUE"));
  // No figure was shown here: the one stored as the command runs is the one replaced.
  stores.SaveTableRow(id, {{accounts::AccountRowCoin, value}}, std::nullopt,
                      [reply](std::optional<Money> coin, const QString& error) {
                        if (!error.isEmpty()) return reply.Fail(error, QStringLiteral("ID"));
                        // The reply carries the figure the store hands back, written by CoinText,
                        // rather than the text that was typed.
                        reply.Ok({{QStringLiteral("coins"), QString::fromStdString(CoinText(coin.value_or(0)))}});
                      });
}

}  // namespace


// Checks the shape of a command once for both kinds of store, then hands it to TableAccounts or
// FileAccounts. Those two index Args and dereference Input on the strength of these checks, so a
// new subcommand or argument has to be admitted here first.
void ControlCommands::Accounts(const ControlRequest& r, const ControlReply& reply) {
  const QString sub = r.Args.value(0);
  const qsizetype n = r.Args.size();
  // The counts include the subcommand itself: "add bob" has 2 and "add bob Bobby" has 3. Without
  // arguments sub is empty, matches none of these and gets the usage text.
  const bool known = (sub == QLatin1String("list") && n <= 2) || (sub == QLatin1String("show") && n == 2) ||
                     (sub == QLatin1String("add") && (n == 2 || n == 3)) ||
                     (sub == QLatin1String("set") && (n == 3 || n == 4)) ||
                     (sub == QLatin1String("delete") && n == 2) || (sub == QLatin1String("backup") && n == 2) ||
                     (sub == QLatin1String("restore") && n == 2);
  if (!known) return reply.Usage(QString::fromLatin1(Usage));
  if (sub == QLatin1String("set")) {
    const QString what = r.Args[2];
    // A password takes three arguments because its value comes in the input; coins and nickname
    // take four; any other word is refused whatever the count. So "set bob coins 5" passes and
    // "set bob password x" does not.
    if (what == QLatin1String("password") ? n != 3 : (what == QLatin1String("coins") || what == QLatin1String("nickname")) ? n != 4 : true)
      return reply.Usage(QString::fromLatin1(Usage));
  }
  // Reading Args[2] is in range because the && looks at it only for set, which has at least three
  // arguments by now.
  const bool needsPassword = sub == QLatin1String("add") || (sub == QLatin1String("set") && r.Args[2] == QLatin1String("password"));
  // Only a missing input is refused here; one that is present but empty goes on to the store's
  // branch.
  if (needsPassword && !r.Input) return reply.Usage(QStringLiteral("accounts: the password comes in \"input\""));
  if (ops_.Mode() == settings::ServerMode::Service) TableAccounts(r, reply);
  else FileAccounts(r, reply);
}

void ControlCommands::TableAccounts(const ControlRequest& r, const ControlReply& reply) {
  const QString sub = r.Args[0];
  StoreOperations& stores = ops_.Stores();
  // These, backup and restore are dealt with before the ID checks below, because their argument is
  // a pattern, a key to look up or a path and not an id to be written.
  if (sub == QLatin1String("list") || sub == QLatin1String("show"))
    return ListTableAccounts(stores, reply, sub == QLatin1String("show"), r.Args.value(1));
  const QString id = r.Args.value(1);
  // For backup and restore the second argument, held in id, is the file's path.
  if (sub == QLatin1String("backup")) return stores.BackupTable(Absolute(workingDir_, id), Written(reply, QStringLiteral("FILE")));
  if (sub == QLatin1String("restore")) {
    stores.RestoreTable(Absolute(workingDir_, id), [reply](int restored, const QString& error) {
      if (!error.isEmpty()) return reply.Fail(error, QStringLiteral("FILE"));
      reply.Ok({{QStringLiteral("restored"), restored}});
    });
    return;
  }
  // LineRefusal looks only at which characters the text holds, so an empty id needs a test of its
  // own.
  if (id.isEmpty()) return reply.Fail(QStringLiteral("accounts: ID is empty"), QStringLiteral("ID"));
  if (const QString refusal = LineRefusal(id, "ID"); !refusal.isEmpty()) return reply.Fail(refusal, QStringLiteral("ID"));
  if (sub == QLatin1String("add")) {
    // A nickname left out becomes an empty string, which is what the store is then given.
    const QString nick = r.Args.value(2);
    if (const QString refusal = LineRefusal(nick, "NICK"); !refusal.isEmpty()) return reply.Fail(refusal, QStringLiteral("NICK"));
    if (!IsLatin1(*r.Input)) return reply.Fail(QString::fromLatin1(accounts::ConsoleText::OutsideLatin1), QStringLiteral("PASSWORD"));
    return stores.AddTableAccount(id, ToLatin1(*r.Input), nick, Written(reply, QStringLiteral("ID")));
  }
  if (sub == QLatin1String("delete")) {
    // A row already gone is no error to the grid; here it is.
    stores.ReadTable([reply, id, &stores](TableSnapshot got, const QString& error) {
      if (!error.isEmpty()) return reply.Fail(error);
      // The id must match exactly, unlike in show: "Bob" does not delete the row "bob". The
      // callback holds stores by reference, so the store operations must outlive the read.
      for (const QVariantList& row : got.Rows.Rows)
        if (row[accounts::AccountRowId].toString() == id) return stores.DeleteTableRow(id, Written(reply));
      reply.Fail(QStringLiteral("System Cannot find the ID"), QStringLiteral("ID"));
    });
    return;
  }
  // Only set is left at this point, the other subcommands having returned above.
  SetTableAccount(stores, r, reply, id);
}

// Works on the record file. Add, backup and restore go straight to the store; delete and set first
// read the list, to find the account under its stored spelling.
void ControlCommands::FileAccounts(const ControlRequest& r, const ControlReply& reply) {
  const QString sub = r.Args[0];
  StoreOperations& stores = ops_.Stores();
  // A command's message: the console shows a refusal in the same box as a success.
  const auto answered = [reply](QString field, QString success) {
    return [reply, field, success](FileAccountsAnswer a, const QString& error) {
      // The order matters: a store error comes first, then a missing account, and only then is the
      // message judged.
      if (!error.isEmpty()) return reply.Fail(error, field);
      if (a.Missing) return reply.Fail(QString::fromLatin1(accounts::ConsoleText::IdNotFound), QStringLiteral("ID"));
      // The message alone tells success from refusal. Add passes its Added text as success, so
      // another text is a failure; the commands that pass an empty one fail on any message, except
      // one that begins with the BackupPastMaximum text.
      if (!a.Message.isEmpty() && a.Message != success &&
          !a.Message.startsWith(QLatin1String(accounts::ConsoleText::BackupPastMaximum)))
        return reply.Fail(a.Message, field);
      // A message that got this far is passed on with the success, so the caller still sees a
      // backup's remark.
      reply.Ok(a.Message.isEmpty() ? QJsonObject{} : QJsonObject{{QStringLiteral("message"), a.Message}});
    };
  };
  if (sub == QLatin1String("list") || sub == QLatin1String("show")) {
    const bool show = sub == QLatin1String("show");
    const QString key = r.Args.value(1);
    stores.ListFileAccounts([reply, show, key](FileAccountsAnswer a, const QString& error) {
      if (!error.isEmpty()) return reply.Fail(error);
      const QRegularExpression match = Pattern(key);
      QJsonArray rows;
      for (const FileAccountsAnswer::Account& account : a.List) {
        // Show compares the whole id and list applies the pattern, both on the id before it is
        // escaped for display; a key is therefore typed as the account is named, not as the list
        // prints it.
        if (show ? account.Id.compare(key, Qt::CaseInsensitive) != 0 : !match.match(account.Id).hasMatch()) continue;
        // Escaped, as the window lists them.
        const QString id = FromLatin1(accounts::Listed(ToLatin1(account.Id)));
        const QString nick = FromLatin1(accounts::Listed(ToLatin1(account.Nickname)));
        if (show) return reply.Ok({{QStringLiteral("account"), QJsonObject{{QStringLiteral("ID"), id}, {QStringLiteral("Nickname"), nick}}}});
        rows.append(QJsonArray{id, nick});
      }
      if (show) return reply.Fail(QString::fromLatin1(accounts::ConsoleText::IdNotFound), QStringLiteral("ID"));
      reply.Table({"id", "nickname"}, rows);
    });
    return;
  }
  const QString id = r.Args.value(1);
  if (sub == QLatin1String("backup"))
    return stores.BackupFileAccounts(Absolute(workingDir_, id), answered(QStringLiteral("FILE"), {}));
  if (sub == QLatin1String("restore"))
    return stores.RestoreFileAccounts(Absolute(workingDir_, id), answered(QStringLiteral("FILE"), {}));
  // Applies to add, set and delete alike, so an id the console's edit could not hold is refused
  // before the store is asked.
  if (const QString refusal = EditRefusal(id, accounts::ConsoleIdMaxLength, accounts::IdDroppedChars, "ID"); !refusal.isEmpty())
    return reply.Fail(refusal, QStringLiteral("ID"));
  if (sub == QLatin1String("add")) {
    const QString nick = r.Args.value(2);
    if (const QString refusal = EditRefusal(nick, accounts::ConsoleNicknameMaxLength, accounts::NicknameDroppedChars, "NICK");
        !refusal.isEmpty())
      return reply.Fail(refusal, QStringLiteral("NICK"));
    if (const QString refusal = EditRefusal(*r.Input, accounts::ConsolePasswordMaxLength, accounts::PasswordDroppedChars, "PASSWORD");
        !refusal.isEmpty())
      return reply.Fail(refusal, QStringLiteral("PASSWORD"));
    // Refusals in the store's message are put down to the ID, since nickname and password have
    // passed their checks here.
    return stores.AddFileAccount(id, *r.Input, nick,
                                 answered(QStringLiteral("ID"), QString::fromLatin1(accounts::ConsoleText::Added)));
  }
  // The others act on the account as listed, whatever the letter case typed.
  stores.ListFileAccounts([r, reply, id, answered, &stores](FileAccountsAnswer a, const QString& error) {
    if (!error.isEmpty()) return reply.Fail(error);
    // Points into the answer's list, so it is valid only while this callback runs.
    const FileAccountsAnswer::Account* found = nullptr;
    for (const FileAccountsAnswer::Account& account : a.List)
      if (SameNoCase(ToLatin1(account.Id), ToLatin1(id))) found = &account;
    if (!found) return reply.Fail(QString::fromLatin1(accounts::ConsoleText::IdNotFound), QStringLiteral("ID"));
    if (r.Args[0] == QLatin1String("delete"))
      return stores.DeleteFileAccount(ToLatin1(found->Id), answered({}, {}));
    const QString what = r.Args[2];
    // The shared check in Accounts lets coins through for either store, so they are turned down
    // here. The lookup comes first: for an unknown id the reply names the ID, not the value.
    if (what == QLatin1String("coins"))
      return reply.Fail(QStringLiteral("accounts: the record-file accounts hold no coins"), QStringLiteral("VALUE"));
    if (what == QLatin1String("password")) {
      // The nickname change below hands an empty password to the same store method, so an empty
      // one can not be passed as a new password.
      if (r.Input->isEmpty()) return reply.Fail(QStringLiteral("accounts: PASSWORD is empty"), QStringLiteral("PASSWORD"));
      if (const QString refusal = EditRefusal(*r.Input, accounts::ConsolePasswordMaxLength, accounts::PasswordDroppedChars, "PASSWORD");
          !refusal.isEmpty())
        return reply.Fail(refusal, QStringLiteral("PASSWORD"));
      // The listed nickname goes along because the method takes both values; leaving it empty
      // would not hand the account's present one over.
      return stores.ModifyFileAccount(found->Id, *r.Input, found->Nickname, answered(QStringLiteral("PASSWORD"), {}));
    }
    const QString nick = r.Args[3];
    if (const QString refusal = EditRefusal(nick, accounts::ConsoleNicknameMaxLength, accounts::NicknameDroppedChars, "VALUE");
        !refusal.isEmpty())
      return reply.Fail(refusal, QStringLiteral("VALUE"));
    stores.ModifyFileAccount(found->Id, {}, nick, answered(QStringLiteral("VALUE"), {}));
  });
}

// Takes the same path whatever the server's mode; what decides is whether a reseller list is there
// at all.
void ControlCommands::ResellerCommand(const ControlRequest& r, const ControlReply& reply) {
  const QString sub = r.Args.value(0);
  if (!resellers_) return reply.Fail(QStringLiteral("resellers: not kept by this server"));
  if (sub == QLatin1String("list") && r.Args.size() == 1) {
    QJsonArray rows;
    for (const auto& [key, loggedIn] : resellers_->List()) rows.append(QJsonArray{FromLatin1(key), loggedIn});
    return reply.Table({"key", "logged_in"}, rows);
  }
  // A list with extra arguments also ends up here, as the branch above takes it only when it
  // stands alone.
  if ((sub != QLatin1String("add") && sub != QLatin1String("delete")) || r.Args.size() != 2)
    return reply.Usage(QStringLiteral("usage: resellers list | add KEY | delete KEY"));
  const QString key = r.Args[1];
  // The key is checked as typed, for add and delete both, before it is turned into Latin-1 for the
  // list.
  if (const QString refusal = Resellers::KeyRefusal(key); !refusal.isEmpty())
    return reply.Fail(QStringLiteral("resellers: ") + refusal, QStringLiteral("KEY"));
  const auto done = [reply](const QString& error) {
    if (!error.isEmpty()) return reply.Fail(QStringLiteral("resellers: ") + error, QStringLiteral("KEY"));
    reply.Ok();
  };
  // Delete leaves before the input is looked at, as it needs no password.
  if (sub == QLatin1String("delete")) return resellers_->Remove(ToLatin1(key), done);
  // A missing input is a wrongly formed command and gets the usage reply; an empty or non-Latin-1
  // one is a bad value and is reported against PASSWORD.
  if (!r.Input) return reply.Usage(QStringLiteral("resellers: the password comes in \"input\""));
  if (r.Input->isEmpty()) return reply.Fail(QStringLiteral("resellers: PASSWORD is empty"), QStringLiteral("PASSWORD"));
  if (!IsLatin1(*r.Input)) return reply.Fail(QStringLiteral("resellers: Can not use characters outside Latin-1 in PASSWORD"),
                                             QStringLiteral("PASSWORD"));
  resellers_->Add(ToLatin1(key), ToLatin1(*r.Input), done);
}

}  // namespace zul::server
