/*
 * Turns port.txt into a set of optional changes for the server to apply. Every outcome comes back
 * in the result: a missing file yields defaults, an unreadable file or bad port yields only
 * Problem, and a good one fills the fields its lines provide.
 */
#include "settings/PortFile.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace zul::settings {

PortSettings LoadPortSettings(const QString& workingDirectory) {
  PortSettings s;
  const QString path = QDir(workingDirectory).filePath(QStringLiteral("port.txt"));
  QFile f(path);
  if (!f.exists()) {
    s.Port = DefaultListenPort;
    s.Caption = QString::fromLatin1(DefaultServerCaption);
    return s;
  }
  if (!f.open(QIODevice::ReadOnly)) {
    s.Problem = QStringLiteral("%1: cannot be read: %2").arg(path, f.errorString());
    return s;
  }
  // Single-byte text; lines end in CR LF or LF.
  const QString text = QString::fromLatin1(f.readAll());
  QStringList lines = text.split(QLatin1Char('\n'));
  if (text.endsWith(QLatin1Char('\n'))) lines.removeLast();  // a final line break ends a line
  for (QString& line : lines)
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
  const QString first = lines.isEmpty() ? QString() : lines[0];
  bool ok = false;
  const int port = first.trimmed().toInt(&ok);
  if (!ok || port < 1 || port > 65535) {
    s.Problem = QStringLiteral("%1: line 1: \"%2\" is not a port number from 1 to 65535")
                    .arg(path, first);
    return s;
  }
  s.Port = port;
  // "5000\r\n" is one line and sets only the port. "5000\r\n\r\n" has an empty second line, which
  // sets caption and title to empty text.
  if (lines.size() < 2) return s;
  s.Caption = lines[1];
  s.Title = lines[1];
  s.StatusPanel = lines[0];
  return s;
}

}  // namespace zul::settings
