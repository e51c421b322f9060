#pragma once
// One client connection to the server, with whole-message reads.
#include <functional>
#include <optional>
#include <string>

#include "zulclient/ClientMessages.h"
#include "zulclient/ServerFrames.h"

namespace zul::client {

class Connection {
 public:
  Connection() = default;
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // `pump` runs while a call waits: an in-process server's event loop is kept going by it.
  // `from`, when given, is the local address to connect from (any of 127/8 on loopback).
  bool Connect(const std::string& host, int port, std::function<void()> pump = {},
               const std::string& from = {});
  void Close();
  bool IsOpen() const { return fd_ >= 0; }
  int Fd() const { return fd_; }

  bool Send(const Bytes& bytes, int timeoutMs = 5000);
  // The next whole message, or nothing when none came within the time (or the server
  // closed; then Closed() is true).
  std::optional<Frame> Next(int timeoutMs = 3000);
  // The next message with `code`, skipping the others (keep-alives, status, ...).
  std::optional<Frame> NextOf(uint8_t code, int timeoutMs = 3000);
  // Skips every message that arrives within `ms`.
  void Drain(int ms);
  bool Closed() const { return closed_; }
  // Waits until the server has closed the connection.
  bool WaitClosed(int timeoutMs = 3000);
  // Bytes read but not yet taken as messages, handed over to a caller that reads Fd() itself.
  std::vector<uint8_t> TakeBuffered() { return std::move(in_); }

 private:
  bool Fill(int timeoutMs);

  int fd_ = -1;
  bool closed_ = false;
  std::vector<uint8_t> in_;
  std::function<void()> pump_;
};

}  // namespace zul::client
