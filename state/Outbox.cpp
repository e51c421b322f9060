#include "state/Outbox.h"

#include "state/Session.h"
#include "protocol/ServerMessageEncoder.h"

namespace zul::state {

using protocol::Message;
using protocol::MessagePtr;
namespace {

void Append(OnlineUser& user, MessageQueue& queue, MessagePtr message) {
  if (!message) return;
  const auto size = static_cast<int64_t>(message->Data.size());
  if (user.QueuedBytes + size > MaxQueuedBytes) {
    if (user.Connection) user.Connection->EndForBacklog();
    return;
  }
  user.QueuedBytes += size;
  queue.push_back(std::move(message));
  user.QueuedCount += 1;
  if (user.Connection) user.Connection->Wake();
}

MessagePtr Take(OnlineUser& user, MessageQueue& queue) {
  MessagePtr m = std::move(queue.front());
  queue.pop_front();
  user.QueuedCount -= 1;
  user.QueuedBytes -= static_cast<int64_t>(m->Data.size());
  return m;
}

}  // namespace

void QueueSend(OnlineUser& user, MessagePtr message) {
  Append(user, user.SendQueue, std::move(message));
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
  // The caller's pointer keeps the payload until it is written, so the count can go now.
  if (m && IsSharedRelay(*m)) ReleaseShared(*m);
  return m;
}

void ReleaseShared(Message& message) {
  if (message.RefCount > 0) --message.RefCount;
}

void ReleaseQueues(OnlineUser& user) {
  for (MessageQueue* q : {&user.UrgentQueue, &user.SendQueue, &user.BulkQueue}) {
    for (auto& m : *q)
      if (m && IsSharedRelay(*m)) ReleaseShared(*m);
    q->clear();
  }
  user.QueuedCount = 0;
  user.QueuedBytes = 0;
}

void ClearBulkQueue(OnlineUser& user) {
  user.QueuedCount -= static_cast<int32_t>(user.BulkQueue.size());
  for (const MessagePtr& m : user.BulkQueue) user.QueuedBytes -= static_cast<int64_t>(m->Data.size());
  user.BulkQueue.clear();
}

size_t QueuedMessages(const OnlineUser& user) {
  return user.UrgentQueue.size() + user.SendQueue.size() + user.BulkQueue.size();
}

}  // namespace zul::state
