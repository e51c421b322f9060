#pragma once
// One client connection: reads its socket into the ring, cuts messages, has each executed
// in the UI thread, writes replies and drains its user's queues.
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <thread>

#include "engine/ReadWriteThreadsHooks.h"
#include "engine/RingStream.h"
#include "engine/ServerMessages.h"
#include "engine/tuloheadersParse.h"
#include "server/ServerStateTypes.h"

namespace zul {

class TServerContext;

class TMyReadThread : public ParseContext {
 public:
  static constexpr int ReadChunk = 1000;
  static constexpr int ReadWaitMs = 5;
  static constexpr int WriteTimeoutMs = 5000;

  // Takes ownership of the connected socket `fd`.
  TMyReadThread(int fd, std::string peerAddress, TServerContext& server);
  ~TMyReadThread() override;
  TMyReadThread(const TMyReadThread&) = delete;
  TMyReadThread& operator=(const TMyReadThread&) = delete;

  // Starts the connection loop; `finished` runs in the UI thread after the loop has ended
  // and the socket is closed.
  void Resume(std::function<void(TMyReadThread*)> finished);
  // Asks the loop to end (the thread's terminate flag); safe from any thread.
  void Terminate();
  // Wakes the loop because something was queued for its user; safe from any thread.
  void Wake();
  // Ends a connection whose user's queues overflowed (UI thread); logs it once.
  void EndForBacklog();
  void Join();

  // ParseContext
  bool LoggedIn() const override { return LoggedInFlag != 0; }
  bool InRoom() const override;
  std::string UserID() const override;
  std::string PeerAddress() const override { return peer_; }
  uint32_t Now() const override;
  void SetCheckTick(uint32_t tick) override;
  void SetVideoBase(uint8_t seat) override;
  void AddReadBytes(int32_t n) override;
  void SetPresenceState(uint8_t state) override;
  void SetPageRange(uint8_t pageNo, uint8_t pageLast) override;
  void LogLine(const std::string& text) override;

  TArxUser* CurrentUser() const { return CurrentUserRef->User; }
  TRingStream& Ring() { return *ring_; }
  TServerContext& Server() { return server_; }

  TConnectionHooks Hooks;
  uint8_t LoggedInFlag = 0;
  // The field every SlotRef to this connection's user refers to.
  SlotRef CurrentUserRef = std::make_shared<CurrentUserField>();
  TResellerRecord* CurrentReseller = nullptr;
  TArxRoom* CurrentRoom = nullptr;
  uint32_t TickStart = 0;
  std::array<Money, 4> PriceCopy{};
  uint32_t IdleReplyTick = 0;
  int64_t ReadSinceTick = 0;
  int64_t SentSinceTick = 0;

  // The loop's steps, public for the tests that drive a connection turn by turn.
  void ClientExecute();
  void ReadStep();
  void ProcessStep();
  // Writes SendBuffer, then `tail` (a relayed block written from where it is).
  void WriteReply(const QueuedTail& tail = {});
  bool SendQueued();
  void StatisticsTick();
  void IdleCheck();
  void ExecuteMessage();
  void EndConnection();
  // The five-second check that a user in a room can still pay for it (UI thread).
  void BalanceCheck(uint32_t now);

 private:
  // Waits for socket data or a wake-up; true when the socket has something (or failed).
  bool WaitForInput(int timeoutMs);
  bool WaitWritable();
  bool WriteAll(const uint8_t* data, int32_t n, const uint8_t* tail, size_t tailSize);

  struct Outgoing {
    MessagePtr Message;
    Recipient To;
  };
  static constexpr size_t MaxBatch = 64;
  static constexpr size_t MaxBatchBytes = 256 * 1024;
  std::deque<Outgoing> pending_;  // taken from the queues, not yet written

  TServerContext& server_;
  std::string peer_;
  int fd_ = -1;
  int wakeFd_ = -1;
  std::atomic<bool> terminated_{false};
  std::unique_ptr<TRingStream> ring_ = std::make_unique<TRingStream>();
  std::array<uint8_t, ReadChunk> ReadBuffer{};
  std::thread thread_;
  std::function<void(TMyReadThread*)> finished_;
};

}  // namespace zul
