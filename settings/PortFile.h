#pragma once
// port.txt in the working directory: line 1 the listening port, line 2 the main window's
// caption and the application title.
#include <QString>
#include <optional>

#include "common/Defaults.h"

namespace zul::settings {

// What the server should apply; an unset field keeps its current value.
struct PortSettings {
  std::optional<int> Port;
  std::optional<QString> Caption;      // main window caption
  std::optional<QString> Title;        // application title
  std::optional<QString> StatusPanel;  // first panel of the main window's status bar
  // Why the file could not be applied in full: it names the file and the failing line.
  QString Problem;
};

// Without port.txt: the default port and caption. A file that cannot be read, or whose
// first line is not a port number from 1 to 65535, keeps what was set before the failing
// line and says so in Problem.
PortSettings LoadPortSettings(const QString& workingDirectory);

}  // namespace zul::settings
