#include "server/OutputEcho.h"

#include <QDateTime>
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

#include "server/Metrics.h"

namespace zul::server {

OutputEcho::OutputEcho(int fd, qsizetype limit, QObject* parent)
    : QObject(parent), fd_(fd), savedFlags_(fcntl(fd, F_GETFL)), limit_(limit) {
  if (savedFlags_ < 0) {
    stopped_ = true;  // not an open descriptor: nothing to echo to
    return;
  }
  if (!(savedFlags_ & O_NONBLOCK)) fcntl(fd_, F_SETFL, savedFlags_ | O_NONBLOCK);
  // A pipe whose reader has gone answers a write with SIGPIPE, which would end the process;
  // ignored, the write fails with EPIPE and the echo stops.
  std::signal(SIGPIPE, SIG_IGN);
}

OutputEcho::~OutputEcho() {
  if (!stopped_) {
    // Past the limit by one line: nothing is kept after this write anyway.
    if (dropped_ > 0) {
      AppendLine(DroppedNotice(dropped_));
      dropping_ = false;
      dropped_ = 0;
    }
    Flush();
  }
  // The descriptor may be shared (a terminal with the shell that started us): leave it as
  // we found it.
  if (savedFlags_ >= 0 && !(savedFlags_ & O_NONBLOCK)) fcntl(fd_, F_SETFL, savedFlags_);
}

QByteArray OutputEcho::DroppedNotice(qint64 count) {
  return QByteArray::number(count) + " log lines dropped: standard output was not being read";
}

void OutputEcho::WriteLine(QByteArrayView line) {
  if (stopped_) return;
  // Bytes still waiting mean the descriptor refused the last write; the notifier resumes.
  const bool waiting = Pending() > 0;
  if (dropping_ && !waiting) Flush();
  if (dropping_ || Pending() + line.size() + 1 > limit_) {
    dropping_ = true;
    ++dropped_;
    ++Metrics().DroppedOutputLines;
    return;
  }
  AppendLine(line);
  if (!waiting) Flush();
}

QByteArray OutputEcho::TimeStamp(const QDateTime& when) {
  // With the offset spelled out, so lines compare across a change of summer time.
  const QDateTime local = when.toOffsetFromUtc(when.offsetFromUtc());
  return local.toString(Qt::ISODateWithMs).toLatin1();
}

void OutputEcho::AppendLine(QByteArrayView line) {
  if (timestamps_) {
    buffer_.append(TimeStamp(QDateTime::currentDateTime()));
    buffer_.append(' ');
  }
  buffer_.append(line);
  buffer_.append('\n');
}

void OutputEcho::Flush() {
  if (stopped_) return;
  for (;;) {
    while (Pending() > 0) {
      const ssize_t n = ::write(fd_, buffer_.constData() + head_, size_t(Pending()));
      if (n > 0) {
        head_ += n;
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n == 0 || errno == EAGAIN || errno == EWOULDBLOCK) {
        break;
      } else {
        Stop();
        return;
      }
    }
    // Moving the unwritten rest to the front only once a quarter of the limit is written
    // keeps the copying proportional to the bytes written.
    if (head_ == buffer_.size()) {
      buffer_.clear();
      head_ = 0;
    } else if (head_ >= limit_ / 4) {
      buffer_.remove(0, head_);
      head_ = 0;
    }
    // Resuming only at half the limit keeps a slow reader from getting a notice per line.
    if (dropping_ && Pending() <= limit_ / 2) {
      dropping_ = false;
      AppendLine(DroppedNotice(dropped_));
      dropped_ = 0;
      continue;
    }
    break;
  }
  // Made at the first refused write: a descriptor that always takes everything (a file)
  // needs no event loop.
  if (Pending() > 0 && !notifier_) {
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    connect(notifier_, &QSocketNotifier::activated, this, &OutputEcho::Flush);
  }
  if (notifier_) notifier_->setEnabled(Pending() > 0);
}

void OutputEcho::Stop() {
  stopped_ = true;
  buffer_.clear();
  head_ = 0;
  dropping_ = false;
  dropped_ = 0;
  if (notifier_) notifier_->setEnabled(false);
}

}  // namespace zul::server
