#pragma once
// Appending to a user's three outgoing queues. Every append goes through here so that the
// user's connection is asked to write it at once, and a user that cannot keep up is let go.
#include "state/OnlineUser.h"

namespace zul::state {

// Each queued record counts the bytes it will be written as (state/Outbox.cpp) plus this: what
// the record and its place in a queue hold in memory, so a flood of 4-byte messages is bounded
// by what it pins and not only by what it writes.
constexpr int64_t QueuedRecordCost = static_cast<int64_t>(sizeof(protocol::Message)) + 48;

// What a queue counts for `message`: the bytes it will be written as (or the block it holds,
// when that is more) and QueuedRecordCost, worked out once per record.
int64_t QueuedCost(protocol::Message& message);

// A user whose queues would count more than its QueuedBytesPerConnection is not keeping up:
// its connection ends and nothing more is queued for it.
void QueueSend(OnlineUser& user, protocol::MessagePtr message);
// A state broadcast (the room list, the server status): queued like QueueSend, except that a
// user who is behind (Session::Behind) gets it in place of the older ones of the same code
// still queued or taken for its socket but not begun there (Session::DropUnsent), so a slow
// client is sent the latest state instead of a backlog of them.
void QueueLatest(OnlineUser& user, protocol::MessagePtr message);
void QueueUrgent(OnlineUser& user, protocol::MessagePtr message);
void QueueBulk(OnlineUser& user, protocol::MessagePtr message);
// Takes the next message: UrgentQueue, then SendQueue, then BulkQueue; null when all are
// empty.
protocol::MessagePtr PopOutgoing(OnlineUser& user);
// Empties the three queues.
void ReleaseQueues(OnlineUser& user);
// Empties the BulkQueue only (pages and documents, which stay with their room).
void ClearBulkQueue(OnlineUser& user);
size_t QueuedMessages(const OnlineUser& user);

}  // namespace zul::state
