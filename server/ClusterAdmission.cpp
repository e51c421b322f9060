/*
 * Passes events on to the link in order while fewer than bound_ of them are handed over and
 * unsent. Publish, SetBound and the link's Sent reports each call HandOver, which moves handed_
 * on; Sent also runs the callbacks waiting for an event's number or for room.
 */
#include "server/ClusterAdmission.h"

namespace zul::server {

void ClusterAdmission::Open(Handler send) {
  send_ = std::move(send);
  HandOver();
}

void ClusterAdmission::Close() {
  if (send_) {
    while (!waiting_.empty()) {
      send_(std::move(waiting_.front()));
      waiting_.pop_front();
      ++handed_;
    }
  }
  send_ = nullptr;
  whenHanded_.clear();
  whenRoom_.clear();
}

void ClusterAdmission::SetBound(size_t bound) {
  bound_ = bound < 1 ? 1 : bound;
  HandOver();
}

uint64_t ClusterAdmission::Publish(QByteArray payload) {
  waiting_.push_back(std::move(payload));
  HandOver();
  return ++published_;
}

void ClusterAdmission::HandOver() {
  while (send_ && !waiting_.empty() && InLink() < bound_) {
    send_(std::move(waiting_.front()));
    waiting_.pop_front();
    ++handed_;
  }
}

void ClusterAdmission::Sent(uint64_t total) {
  // A stale total, or one above handed_, is ignored, so InLink never goes below zero and wraps.
  if (total > sent_ && total <= handed_) sent_ = total;
  HandOver();
  // A resumed connection runs its next commands now and may publish (and come back here).
  if (telling_) return;
  // Keeps a Sent call made from a callback out of these loops; the outer call goes on with
  // whatever is queued.
  telling_ = true;
  while (!whenHanded_.empty() && Handed(whenHanded_.front().first)) {
    auto then = std::move(whenHanded_.front().second);
    whenHanded_.pop_front();
    then();
  }
  while (!whenRoom_.empty() && HasRoom()) {
    auto then = std::move(whenRoom_.front());
    whenRoom_.pop_front();
    then();
  }
  telling_ = false;
}

void ClusterAdmission::WhenHanded(uint64_t number, std::function<void()> then) {
  if (Handed(number)) {
    then();
    return;
  }
  whenHanded_.emplace_back(number, std::move(then));
}

void ClusterAdmission::WhenRoom(std::function<void()> then) {
  // A newcomer queues behind earlier waiters even when there is room, so none is overtaken.
  if (HasRoom() && whenRoom_.empty()) {
    then();
    return;
  }
  whenRoom_.push_back(std::move(then));
}

}  // namespace zul::server
