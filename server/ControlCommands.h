#pragma once
// The requests of the control socket: {"command": NAME, "args": [TEXT...], "input": TEXT}
// (input: a password or a message read by `zul-server ctl` from standard input). Each is
// checked as the window checks it, carried out through the operations and answered with one
// JSON line: {"ok": true, ...} or {"ok": false, "error": TEXT, "field": NAME, "usage": BOOL}.
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <optional>
#include <string>

#include "server/ControlServer.h"

namespace zul::server {

class ServerOperations;
class Resellers;

struct ControlRequest {
  QString Command;
  QStringList Args;
  std::optional<QString> Input;
};

// Where an answer goes: the client, if it is still there when the answer comes.
class ControlReply {
 public:
  explicit ControlReply(ControlClient& client) : client_(&client) {}
  void Ok(QJsonObject fields = {}) const;
  // `field` names the argument at fault; `usage`: the request itself is wrong (unknown
  // command, argument count), so ctl exits 2.
  void Fail(const QString& error, const QString& field = {}, bool usage = false) const;
  void Usage(const QString& error) const { Fail(error, {}, true); }
  // A table for a person, as columns and rows.
  void Table(const QStringList& columns, const QJsonArray& rows, QJsonObject fields = {}) const;
  // One line of a stream; the request stays open.
  void Stream(const QJsonObject& line) const;
  ControlClient* Client() const { return client_; }

 private:
  QPointer<ControlClient> client_;
};

class ControlCommands {
 public:
  // `resellers` may be null: the command then says there are none to manage.
  ControlCommands(ServerOperations& operations, QString workingDir, Resellers* resellers = nullptr);
  void Handle(ControlClient& client, const std::string& line);

 private:
  void Status(const ControlRequest& r, const ControlReply& reply);
  void Rooms(const ControlRequest& r, const ControlReply& reply);
  void Users(const ControlRequest& r, const ControlReply& reply);
  void Kick(const ControlRequest& r, const ControlReply& reply);
  void Message(const ControlRequest& r, const ControlReply& reply);
  void Log(const ControlRequest& r, const ControlReply& reply);
  void Traffic(const ControlRequest& r, const ControlReply& reply);
  void Prices(const ControlRequest& r, const ControlReply& reply);
  void Tickets(const ControlRequest& r, const ControlReply& reply);  // ControlTickets.cpp
  void Orders(const ControlRequest& r, const ControlReply& reply);
  void Accounts(const ControlRequest& r, const ControlReply& reply);  // ControlAccounts.cpp
  void ResellerCommand(const ControlRequest& r, const ControlReply& reply);  // ControlAccounts.cpp
  void TableAccounts(const ControlRequest& r, const ControlReply& reply);
  void FileAccounts(const ControlRequest& r, const ControlReply& reply);

  ServerOperations& ops_;
  QString workingDir_;
  Resellers* resellers_;
};

// "--lines N" and the like: the value after `name` in args (taken out), or nothing.
std::optional<QString> TakeOption(QStringList& args, const QString& name);
bool TakeSwitch(QStringList& args, const QString& name);

}  // namespace zul::server
