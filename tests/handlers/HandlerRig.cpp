/*
 * Drives a real server core without sockets. HandlerRig starts a core in a temporary directory and
 * hands out FakeSessions; Send pushes a client's bytes through the dispatcher's decode and execute
 * steps, and Take returns the frames the client would have received. Direct replies are collected
 * as each command runs, while queued messages are encoded only when Take asks for them. Commands
 * that suspend are finished by running the Qt event loop, so a session must be used on the thread
 * that owns the rig.
 */
#include "HandlerRig.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <stdexcept>

#include "accounts/FileAccountStore.h"
#include "protocol/ServerMessageEncoder.h"
#include "server/LoginThrottle.h"
#include "server/MessageLog.h"
#include "state/OnlineUser.h"
#include "state/Outbox.h"
#include "state/ServerState.h"

namespace zul::test {

namespace {

// QCoreApplication keeps referring to argc and argv, hence the statics. The application is shared
// by all rigs and never deleted.
void EnsureApp() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "handler_tests";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
}

void Append(ReceivedList& to, Way how, const uint8_t* data, size_t n) {
  for (client::Frame& f : CutFrames(data, n)) to.Items.push_back({how, std::move(f)});
}

}  // namespace

FakeSession::FakeSession(app::ServerCore& core, std::string peer)
    : Session(std::move(peer)), core_(core) {}

FakeSession::~FakeSession() { Close(); }

// While Send is running, the close is put off until its loop ends, so the dispatcher is not told
// of the end in the middle of a command.
void FakeSession::End() {
  StopRequested = true;
  if (!sending_) Close();
}

void FakeSession::Close() {
  if (ended_) return;
  // Set before the dispatcher is told, so a call back into End or Close does nothing and Ended
  // runs once.
  ended_ = true;
  core_.Dispatcher().Ended(*this);
}

// Hides the base method, which may return null before a login, and throws instead, so a test fails
// with a reason.
state::OnlineUser& FakeSession::User() const {
  state::OnlineUser* u = Session::User();
  if (!u) throw std::logic_error("the session has no user");
  return *u;
}

void FakeSession::Resume() {
  suspended_ = false;
  TakeReply();
}

void FakeSession::TakeReply() {
  // The reply must be saved at once, because Send clears the buffer before each decode.
  Append(direct_, Way::Direct, Reply.data(), static_cast<size_t>(Reply.Length()));
  Reply.Clear();
}

void FakeSession::Settle() {
  QElapsedTimer t;
  t.start();
  // The store thread and the password workers hand their results back through the loop.
  while (suspended_) {
    if (t.elapsed() > 10000) throw std::runtime_error("a suspended command never finished");
    QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
  }
}

void FakeSession::ExecuteOne(const protocol::MessagePtr& m) {
  try {
    core_.Dispatcher().Execute(*this, m);
  } catch (...) {
    StopRequested = true;  // a failing command ends its connection only
  }
  // Taken before waiting, so what the command answered at once stays ahead of what Resume collects
  // later.
  TakeReply();
  Settle();
}

// Runs each whole message in the bytes and returns whether the connection is still open, not
// whether anything was decoded.
bool FakeSession::Send(const Bytes& bytes) {
  if (ended_) return false;
  ring_.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
  sending_ = true;
  bool ok = true;
  while (ok && !StopRequested) {
    Reply.Clear();
    ring_.Mark();
    ok = core_.Dispatcher().Decode(ring_, *this, decoded_);
    // An incomplete message stays in the ring, so a test may send its remainder in a later call.
    if (!ok) ring_.Restore();
    if (decoded_.Stop) StopRequested = true;
    TakeReply();  // a page frame's acknowledgement
    if (decoded_.Message) ExecuteOne(std::move(decoded_.Message));
  }
  sending_ = false;
  if (StopRequested) Close();
  return !ended_;
}

ReceivedList FakeSession::Take() {
  ReceivedList got = std::move(direct_);
  direct_ = {};
  state::OnlineUser* u = Session::User();
  // Before a login there are no queues, only direct replies.
  if (!u) return got;
  const protocol::Recipient to{u->RoomNo != 0, u->LobbyMediaOff != 0};
  const std::pair<Way, const state::MessageQueue*> queues[] = {
      {Way::Urgent, &u->UrgentQueue}, {Way::Send, &u->SendQueue}, {Way::Bulk, &u->BulkQueue}};
  for (const auto& [how, queue] : queues)
    for (const protocol::MessagePtr& m : *queue) {
      protocol::SendBuffer head;
      protocol::QueuedTail tail;
      // A message the encoder declines for this recipient is left out, but is still released with
      // the queues below.
      if (!protocol::EncodeQueued(*m, to, head, &tail)) continue;
      // Head and tail are joined first, since a frame may run across both.
      Bytes bytes(head.data(), head.data() + head.Length());
      bytes.insert(bytes.end(), tail.Data, tail.Data + tail.Size);
      Append(got, how, bytes.data(), bytes.size());
    }
  state::ReleaseQueues(*u);
  return got;
}

HandlerRig::HandlerRig(const std::string& type, const std::string& extraIni) {
  EnsureApp();
  QFile ini(dir_.filePath("zul-server.ini"));
  ini.open(QIODevice::WriteOnly);
  // extraIni continues the [ServerType] section unless it opens one of its own. The file has to be
  // complete before the core is built on this directory.
  ini.write(("[ServerType]\nproduct_type=" + type + "\n" + extraIni).c_str());
  ini.close();
  core_ = std::make_unique<app::ServerCore>(dir_.path());
  core_->SetPort(0);
  // Started as the program starts it (the account table opens, package prices are zeroed),
  // but on an address no interface holds (TEST-NET-1), so no socket is ever listening and
  // no port is taken from the tests that need one.
  core_->SetListenAddress(QHostAddress(QStringLiteral("192.0.2.1")));
  core_->Activation().Activate();
  core_->ToggleRunning();
  // The empty job only waits for the store; the results are then delivered here, so a test starts
  // with them handled.
  core_->Accounts().Wait([](server::AccountStores&) {});
  core_->Accounts().DeliverResults();
}

HandlerRig::~HandlerRig() { core_->Shutdown(); }

void HandlerRig::AddAccount(const std::string& id, const std::string& password) {
  core_->Accounts().Wait([&](server::AccountStores& a) {
    a.File->AddAccount(QString::fromLatin1(id.c_str()), QString::fromLatin1(password.c_str()),
                       QStringLiteral("nic"));
  });
}

std::unique_ptr<FakeSession> HandlerRig::Connect(const std::string& peer) {
  auto s = std::make_unique<FakeSession>(*core_, peer);
  // Done by hand, as no listener accepts this connection. The session keeps a reference to the
  // core and must be gone before the rig is.
  s->PriceCopy = State().Prices;
  core_->Throttle().Opened(*s);
  return s;
}

std::unique_ptr<FakeSession> HandlerRig::LoggedIn(const std::string& id) {
  auto s = Connect();
  // Package accounts go straight into the file store, others through the client's own command. The
  // login below sends "secret1" in both modes, so AddAccount's default password has to match it.
  if (core_->Mode() == settings::ServerMode::Package)
    AddAccount(id);
  else if (!s->Send(client::CreateAccount(id, "secret1", "")) ||
           !s->Take().Has(protocol::MSG_ACCOUNT_CREATED))
    throw std::runtime_error("no account " + id);
  // Take also empties the session, so the test does not see the login's own replies.
  if (!s->Send(client::Login(id, "secret1")) || !s->Take().Has(protocol::MSG_LOGIN_OK))
    throw std::runtime_error("login of " + id + " failed");
  return s;
}

bool HandlerRig::LogContains(const std::string& part) const {
  for (const QString& l : core_->MessageLog().Lines())
    if (l.contains(QString::fromLatin1(part.c_str()))) return true;
  return false;
}

}  // namespace zul::test
