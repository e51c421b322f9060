#pragma once
// What a client of the handler tests receives, kept as decoded messages with the way each
// came (the direct reply or one of the user's queues), printed by name so a failure reads
// "send 103 member left [1 2 2 2 2]" rather than byte offsets.
#include <ostream>
#include <string>
#include <vector>

#include "zulclient/ServerFrames.h"

namespace zul::test {

enum class Way { Direct, Urgent, Send, Bulk };

struct Received {
  Way How = Way::Direct;
  client::Frame Frame;
};

class ReceivedList {
 public:
  std::vector<Received> Items;

  bool Has(int code) const { return Find(code) != nullptr; }
  const Received* Find(int code) const;
  size_t Count(int code) const;
  std::vector<int> Codes() const;
  bool Empty() const { return Items.empty(); }
};

// A server message's name: a relayed command's registry name, or the message's own.
std::string MessageName(int code);
// Cuts a byte stream the server wrote into messages; an unknown code takes the rest.
std::vector<client::Frame> CutFrames(const uint8_t* data, size_t n);

std::ostream& operator<<(std::ostream& os, Way w);
std::ostream& operator<<(std::ostream& os, const Received& r);
std::ostream& operator<<(std::ostream& os, const ReceivedList& list);

}  // namespace zul::test
