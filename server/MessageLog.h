#pragma once
// The message log: every line the console's message view shows, and livelog.txt, which gets
// the lines logged through AddLog as raw single-byte text, each followed by CR LF.
// Main thread only.
#include <QDateTime>
#include <QFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>
#include <string>

namespace zul::server {

class OutputEcho;

class MessageLog : public QObject {
  Q_OBJECT
 public:
  // Creates (or empties) livelog.txt in workingDir. If that fails the log runs without a
  // file; the view still gets every line.
  explicit MessageLog(const QString& workingDir, QObject* parent = nullptr);
  ~MessageLog() override;

  // The line to the view, and text + CR LF to livelog.txt.
  void AddLog(const QString& text);
  // The line to the view only.
  void ViewLine(const QString& text);
  // The same for single-byte texts (ids, titles and other wire text).
  void AddLog(const std::string& text);
  void ViewLine(const std::string& text);
  void AddLog(const char* text) { AddLog(std::string(text)); }
  void ViewLine(const char* text) { ViewLine(std::string(text)); }
  // Bytes to livelog.txt only, as given: for the places whose file text differs from
  // the view's line.
  void AppendRaw(const QByteArray& bytes);

  // The view keeps the newest lines only, so a long run does not grow without bound;
  // livelog.txt keeps them all.
  static constexpr qsizetype ViewLineLimit = 10000;

  // The view's lines, oldest first (at most ViewLineLimit). A text holding line breaks
  // counts as several lines, as it does in a multi-line text control.
  const QStringList& Lines() const { return lines_; }
  // Writes the view's lines, each followed by CR LF, single-byte. False when the file
  // cannot be written.
  bool SaveLines(const QString& path) const;

  bool HasFile() const { return file_.isOpen(); }
  QString FilePath() const { return file_.fileName(); }

  // When set, every view line is also written to it (headless mode: standard output).
  // Replacing or clearing it destroys the previous one, which flushes what it can.
  void setEcho(std::unique_ptr<OutputEcho> echo);

  // Prefix of connection and room lines: system short date, ":", system long time.
  static QString Stamp();
  static QString Stamp(const QDateTime& when);
  // The system's short date and long time formats; the time without a time zone, as the
  // log lines have always shown it.
  static QString DateText(const QDate& date);
  static QString TimeText(const QTime& time);

 signals:
  void lineAdded(const QString& line);

 private:
  QFile file_;
  QStringList lines_;
  std::unique_ptr<OutputEcho> echo_;
};

}  // namespace zul::server
