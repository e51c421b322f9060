#pragma once
// Appending to a user's three outgoing queues. Every append goes through here so that the
// user's connection is asked to write it at once, and a user that cannot keep up is let go.
#include "state/OnlineUser.h"

namespace zul::state {

// A user whose queues hold more payload than this is not keeping up: its connection ends
// and nothing more is queued for it.
constexpr int64_t MaxQueuedBytes = 16 * 1024 * 1024;

void QueueSend(OnlineUser& user, protocol::MessagePtr message);
void QueueUrgent(OnlineUser& user, protocol::MessagePtr message);
void QueueBulk(OnlineUser& user, protocol::MessagePtr message);
// Takes the next message: UrgentQueue, then SendQueue, then BulkQueue; null when all are
// empty. A shared relay is counted down as it is taken (ReleaseShared).
protocol::MessagePtr PopOutgoing(OnlineUser& user);
// Counts a shared message down. The record and its payload go with the last pointer to
// them, so a connection still writing it keeps it valid.
void ReleaseShared(protocol::Message& message);
// Empties the three queues, counting shared messages down.
void ReleaseQueues(OnlineUser& user);
// Empties the BulkQueue only (pages and documents, which stay with their room).
void ClearBulkQueue(OnlineUser& user);
size_t QueuedMessages(const OnlineUser& user);

}  // namespace zul::state
