/*
 * Keeps a user's three outgoing queues together with their message and byte counts. Appends pass
 * through one budget check that either queues the message and wakes the connection or ends the
 * connection. Removals subtract the cost stored in the record at append time, so the counts return
 * to zero as the queues empty.
 */
#include "state/Outbox.h"

#include <algorithm>

#include "state/Session.h"
#include "protocol/ServerMessageEncoder.h"
#include "protocol/ServerMessages.h"

namespace zul::state {

using protocol::Message;
using protocol::MessagePtr;
namespace {

// A null message is ignored. Filling the budget exactly is allowed: with 900 of 1000 bytes queued,
// a cost of 100 fits and 101 ends the connection. Wake comes last, once queue and counts agree.
void Append(OnlineUser& user, MessageQueue& queue, MessagePtr message) {
  if (!message) return;
  const int64_t size = QueuedCost(*message);
  if (user.QueuedBytes + size > user.Budget->QueuedBytesPerConnection) {
    if (user.Connection) user.Connection->EndForBacklog();
    return;
  }
  user.QueuedBytes += size;
  queue.push_back(std::move(message));
  user.QueuedCount += 1;
  if (user.Connection) user.Connection->Wake();
}

// The queue must not be empty.
MessagePtr Take(OnlineUser& user, MessageQueue& queue) {
  MessagePtr m = std::move(queue.front());
  queue.pop_front();
  user.QueuedCount -= 1;
  user.QueuedBytes -= m->QueuedCost;
  return m;
}

}  // namespace

int64_t QueuedCost(Message& message) {
  // Zero can mean "not worked out yet" because QueuedRecordCost makes a real cost positive.
  if (message.QueuedCost == 0)
    message.QueuedCost = static_cast<int32_t>(
        std::max(protocol::QueuedSize(message), protocol::HeldBytes(message)) + QueuedRecordCost);
  return message.QueuedCost;
}

void QueueSend(OnlineUser& user, MessagePtr message) {
  Append(user, user.SendQueue, std::move(message));
}
void QueueLatest(OnlineUser& user, MessagePtr message) {
  if (message && user.Connection && user.Connection->Behind()) {
    // The new one goes at the end, behind whatever was queued after the old one.
    MessageQueue& q = user.SendQueue;
    for (auto it = q.begin(); it != q.end();) {
      if ((*it)->Command != message->Command) {
        ++it;
        continue;
      }
      // Counts are adjusted before erase, which may free the record.
      user.QueuedBytes -= (*it)->QueuedCost;
      user.QueuedCount -= 1;
      it = q.erase(it);
    }
    // Runs before QueueSend, as do the erasures, so the freed bytes count in its budget check.
    user.Connection->DropUnsent(message->Command);
  }
  QueueSend(user, std::move(message));
}

void QueueUrgent(OnlineUser& user, MessagePtr message) {
  Append(user, user.UrgentQueue, std::move(message));
}
void QueueBulk(OnlineUser& user, MessagePtr message) {
  Append(user, user.BulkQueue, std::move(message));
}

MessagePtr PopOutgoing(OnlineUser& user) {
  MessagePtr m;
  if (!user.UrgentQueue.empty())
    m = Take(user, user.UrgentQueue);
  else if (!user.SendQueue.empty())
    m = Take(user, user.SendQueue);
  else if (!user.BulkQueue.empty())
    m = Take(user, user.BulkQueue);
  return m;
}

void ReleaseQueues(OnlineUser& user) {
  for (MessageQueue* q : {&user.UrgentQueue, &user.SendQueue, &user.BulkQueue}) q->clear();
  user.QueuedCount = 0;
  user.QueuedBytes = 0;
}

void ClearBulkQueue(OnlineUser& user) {
  user.QueuedCount -= static_cast<int32_t>(user.BulkQueue.size());
  // Must precede the clear, while the records can still be read.
  for (const MessagePtr& m : user.BulkQueue) user.QueuedBytes -= m->QueuedCost;
  user.BulkQueue.clear();
}

size_t QueuedMessages(const OnlineUser& user) {
  return user.UrgentQueue.size() + user.SendQueue.size() + user.BulkQueue.size();
}

}  // namespace zul::state
