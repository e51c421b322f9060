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
};

// Without port.txt: the default port and caption. A malformed file keeps
// what was read before the failing line.
PortSettings LoadPortSettings(const QString& workingDirectory);

}  // namespace zul::settings
