#include "server/MessageLog.h"

#include <QDir>
#include <QLocale>
#include <QRegularExpression>

#include "server/OutputEcho.h"
#include "settings/Latin1.h"

namespace zul::server {

void MessageLog::AddLog(const std::string& text) { AddLog(settings::FromLatin1(text)); }
void MessageLog::ViewLine(const std::string& text) { ViewLine(settings::FromLatin1(text)); }

MessageLog::MessageLog(const QString& workingDir, QObject* parent) : QObject(parent) {
  file_.setFileName(QDir(workingDir).filePath(QStringLiteral("livelog.txt")));
  // Unbuffered: a line is on disk once AddLog returns, even if the process dies after.
  if (!file_.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered))
    file_.setFileName(QString());
}

MessageLog::~MessageLog() = default;

void MessageLog::setEcho(std::unique_ptr<OutputEcho> echo) {
  echo_ = std::move(echo);
  // What the view took before there was an echo goes out first.
  if (echo_)
    for (const QString& line : lines_) echo_->WriteLine(line.toLocal8Bit());
}

void MessageLog::AddLog(const QString& text) {
  ViewLine(text);
  QByteArray bytes = text.toLatin1();
  bytes.append("\r\n", 2);
  AppendRaw(bytes);
}

void MessageLog::AppendRaw(const QByteArray& bytes) {
  if (file_.isOpen()) file_.write(bytes);  // a failed write loses the bytes from the file only
}

void MessageLog::ViewLine(const QString& text) {
  static const QRegularExpression breaks(QStringLiteral("\r\n|\n|\r"));
  const QStringList parts = text.split(breaks);
  for (const QString& line : parts) {
    lines_.append(line);
    if (lines_.size() > ViewLineLimit) lines_.removeFirst();
    if (echo_) echo_->WriteLine(line.toLocal8Bit());
    emit lineAdded(line);
  }
}

bool MessageLog::SaveLines(const QString& path) const {
  QFile out(path);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
  QByteArray bytes;
  for (const QString& line : lines_) {
    bytes.append(line.toLatin1());
    bytes.append("\r\n", 2);
  }
  return out.write(bytes) == bytes.size() && out.flush();
}

QString MessageLog::Stamp() { return Stamp(QDateTime::currentDateTime()); }

QString MessageLog::Stamp(const QDateTime& when) {
  return DateText(when.date()) + QLatin1Char(':') + TimeText(when.time());
}

QString MessageLog::DateText(const QDate& date) {
  return QLocale::system().toString(date, QLocale::ShortFormat);
}

QString MessageLog::TimeText(const QTime& time) {
  // Worked out once: every connection and room line asks for it.
  static const QString format = [] {
    QString f = QLocale::system().timeFormat(QLocale::LongFormat);
    f.remove(QRegularExpression(QStringLiteral("\\s*t+")));
    return f.trimmed();
  }();
  return QLocale::system().toString(time, format);
}

}  // namespace zul::server
