#include "settings/PortFile.h"

#include <QDir>
#include <QFile>
#include <QStringList>

namespace zul::settings {

PortSettings LoadPortSettings(const QString& workingDirectory) {
  PortSettings s;
  QFile f(QDir(workingDirectory).filePath(QStringLiteral("port.txt")));
  if (!f.exists()) {
    s.Port = DefaultListenPort;
    s.Caption = QString::fromLatin1(DefaultServerCaption);
    return s;
  }
  if (!f.open(QIODevice::ReadOnly)) return s;
  // Single-byte text; lines end in CR LF or LF.
  const QString text = QString::fromLatin1(f.readAll());
  QStringList lines = text.split(QLatin1Char('\n'));
  if (text.endsWith(QLatin1Char('\n'))) lines.removeLast();  // a final line break ends a line
  for (QString& line : lines)
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
  if (lines.size() < 1) return s;
  bool ok = false;
  const int port = lines[0].trimmed().toInt(&ok);
  if (!ok || port < 0 || port > 65535) return s;
  s.Port = port;
  if (lines.size() < 2) return s;
  s.Caption = lines[1];
  s.Title = lines[1];
  s.StatusPanel = lines[0];
  return s;
}

}  // namespace zul::settings
