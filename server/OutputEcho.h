#pragma once
// Echo of log lines to a descriptor (standard output in headless mode) that never blocks the
// main thread: a reader that stops reading costs dropped lines, not a frozen server.
// Lines wait in a bounded buffer and are written as far as the descriptor takes them; a
// write notifier resumes when it can take more. While the buffer is full, new lines are
// dropped and counted, and once it has drained one line tells how many were lost. A write
// error other than "would block" (the reader is gone) ends the echo quietly.
// Main thread only (the notifier needs its event loop).
#include <QByteArray>
#include <QByteArrayView>
#include <QObject>

class QDateTime;
class QSocketNotifier;

namespace zul::server {

class OutputEcho : public QObject {
  Q_OBJECT
 public:
  // Bytes waiting to be written, at most.
  static constexpr qsizetype BufferLimit = qsizetype(1) << 20;

  // fd is not taken over: it is not closed, and its flags are put back at destruction.
  // Ignores SIGPIPE for the process, so a reader that goes away cannot end it.
  explicit OutputEcho(int fd, qsizetype limit = BufferLimit, QObject* parent = nullptr);
  // One last write attempt (with the count of lines dropped since the last one) that does
  // not wait; what the descriptor does not take is lost.
  ~OutputEcho() override;

  // Each line written from now on starts with its ISO 8601 local time and offset and a blank.
  void SetTimestamps(bool on) { timestamps_ = on; }
  static QByteArray TimeStamp(const QDateTime& when);

  // line followed by "\n"; a line holding "\n" reaches the reader as several lines.
  void WriteLine(QByteArrayView line);

  qsizetype Pending() const { return buffer_.size() - head_; }
  // The echo has ended on a write error.
  bool Stopped() const { return stopped_; }

  // The line that stands for `count` lost lines.
  static QByteArray DroppedNotice(qint64 count);

 private:
  void AppendLine(QByteArrayView line);
  // Writes what the descriptor takes; once the buffer is down to the resume mark after
  // dropping, queues the notice.
  void Flush();
  void Stop();

  int fd_;
  int savedFlags_;
  qsizetype limit_;
  QByteArray buffer_;
  qsizetype head_ = 0;  // buffer_ before this offset is written
  qint64 dropped_ = 0;  // lines lost since the last notice
  bool dropping_ = false;
  bool stopped_ = false;
  bool timestamps_ = false;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace zul::server
