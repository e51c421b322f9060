#pragma once
// The handler tier: the server core built and started as the program does it, but listening
// nowhere, with fake sessions in place of connections. A session is fed a client's bytes, decoded with the
// dispatcher a connection has and executed one command at a time, as a connection does; it records
// its direct replies, and what was queued for its user is taken from the queues as the
// connection would take it. A command that waits for the store or a password check is
// followed until it has finished, so once Send returns everything it caused is in place, and
// "nothing came" is a fact, not a timeout.
#include <QTemporaryDir>
#include <memory>
#include <string>

#include "ServerMessages.h"
#include "app/ServerCore.h"
#include "protocol/ClientMessageDecoder.h"
#include "protocol/ReceiveRing.h"
#include "server/AccountStoreThread.h"
#include "state/Session.h"
#include "zulclient/ClientMessages.h"

namespace zul::test {

class FakeSession : public state::Session {
 public:
  FakeSession(app::ServerCore& core, std::string peer);
  // Ends as a closed connection does: its user leaves the server.
  ~FakeSession() override;

  // Decodes and executes every whole command in `bytes`; false when the session has ended.
  bool Send(const Bytes& bytes);
  // What the client has been sent since the last Take: the direct replies in order, then
  // what is queued for the user (urgent, send, bulk), which leaves the queues.
  ReceivedList Take();
  state::OnlineUser& User() const;
  bool Ended() const { return ended_; }

  // state::Session
  void Wake() override {}
  void EndForBacklog() override { StopRequested = true; }
  // The operator ends it: at once, or at the end of the command being executed.
  void End() override;
  void Suspend() override { suspended_ = true; }
  void Resume() override;
  bool Suspended() const override { return suspended_; }
  bool Open() const override { return !ended_; }

 private:
  void ExecuteOne(const protocol::MessagePtr& m);
  void TakeReply();
  void Settle();  // follows a suspended command to its end
  void Close();

  app::ServerCore& core_;
  protocol::ReceiveRing ring_;
  protocol::DecodeOutput decoded_;
  ReceivedList direct_;
  bool suspended_ = false;
  bool sending_ = false;
  bool ended_ = false;
};

class HandlerRig {
 public:
  // `type` is [ServerType] product_type: package or service.
  explicit HandlerRig(const std::string& type = "package", const std::string& extraIni = "");
  ~HandlerRig();

  app::ServerCore& Core() { return *core_; }
  state::ServerState& State() { return core_->State(); }
  server::Services& Services() { return core_->Services(); }
  // An account of the record file (package mode).
  void AddAccount(const std::string& id, const std::string& password = "secret1");
  // Runs `job` on the store thread behind everything posted so far.
  void Store(const server::AccountStoreThread::Job& job) { core_->Accounts().Wait(job); }
  std::unique_ptr<FakeSession> Connect(const std::string& peer = "127.0.0.1");
  // A session logged in as `id` with password secret1, its login replies taken. The account
  // is made first: in the record file (package mode), or created by the session (service).
  std::unique_ptr<FakeSession> LoggedIn(const std::string& id);
  bool LogContains(const std::string& part) const;

 private:
  QTemporaryDir dir_;
  std::unique_ptr<app::ServerCore> core_;
};

}  // namespace zul::test
