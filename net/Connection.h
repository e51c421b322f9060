#pragma once
// One client connection: reads its socket into the ring, cuts messages, has each executed
// in the main thread, writes replies and drains its user's queues.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "net/ConnectionHost.h"
#include "protocol/ClientMessageDecoder.h"
#include "protocol/ReceiveRing.h"
#include "protocol/ServerMessageEncoder.h"
#include "state/Session.h"

namespace zul::net {

class Connection : public state::Session, private protocol::DecodeContext {
 public:
  static constexpr int ReadChunk = 1000;
  static constexpr int ReadWaitMs = 5;
  static constexpr int WriteTimeoutMs = 5000;

  // Takes ownership of the connected socket `fd`.
  Connection(int fd, std::string peerAddress, ConnectionHost& host);
  ~Connection() override;

  // Starts the connection loop; `finished` runs in the main thread after the loop has ended
  // and the socket is closed.
  void Resume(std::function<void(Connection*)> finished);
  // Asks the loop to end; safe from any thread.
  void Terminate();
  void Join();

  // Session
  void Wake() override;
  void EndForBacklog() override;

  protocol::ReceiveRing& Ring() { return *ring_; }

  // The loop's steps, public for the tests that drive a connection turn by turn.
  void ClientExecute();
  void ReadStep();
  void ProcessStep();
  // Writes Reply, then `tail` (a relayed block written from where it is).
  void WriteReply(const protocol::QueuedTail& tail = {});
  bool SendQueued();
  void StatisticsTick();
  void IdleCheck();

 private:
  // DecodeContext
  bool LoggedIn() const override { return Session::LoggedIn; }
  bool InRoom() const override;
  std::string UserID() const override;
  std::string PeerAddress() const override { return Peer; }
  void AddReadBytes(int32_t n) override;
  void LogLine(const std::string& text) override;

  void ExecuteDecoded();
  // Waits for socket data or a wake-up; true when the socket has something (or failed).
  bool WaitForInput(int timeoutMs);
  bool WaitWritable();
  bool WriteAll(const uint8_t* data, int32_t n, const uint8_t* tail, size_t tailSize);

  struct Outgoing {
    protocol::MessagePtr Message;
    protocol::Recipient To;
  };
  static constexpr size_t MaxBatch = 64;
  static constexpr size_t MaxBatchBytes = 256 * 1024;
  std::deque<Outgoing> pending_;  // taken from the queues, not yet written

  ConnectionHost& host_;
  protocol::DecodeOutput decoded_;
  int fd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> terminated_{false};
  std::unique_ptr<protocol::ReceiveRing> ring_ = std::make_unique<protocol::ReceiveRing>();
  std::array<uint8_t, ReadChunk> readBuffer_{};
  uint32_t tickStart_ = 0;
  uint32_t idleReplyTick_ = 0;
  int64_t readSinceTick_ = 0;
  int64_t sentSinceTick_ = 0;
  std::thread thread_;
  std::function<void(Connection*)> finished_;
};

}  // namespace zul::net
