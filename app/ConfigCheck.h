#pragma once
// --check-config: everything the server would read, checked without starting it.
#include "app/CommandLine.h"

namespace zul::app {

// Reads every setting and file the server would use and prints what it would use on standard
// output and each problem, one line each, on standard error. Creates, locks and listens on
// nothing. ExitOk when there was no problem, ExitUsage otherwise.
int CheckConfiguration(const LaunchOptions& options);

}  // namespace zul::app
