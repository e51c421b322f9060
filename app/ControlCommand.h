#pragma once
// `zul-server ctl COMMAND [ARGS]`: one request to the server running on a data directory,
// over its control socket, and its answer as a table for a person or (--json) as sent.
#include <QStringList>

namespace zul::app {

// Exit codes of ctl.
enum CtlExit : int {
  CtlOk = 0,
  CtlFailed = 1,    // the server refused or failed the request
  CtlUsage = 2,     // the command line (or the request) is wrong
  CtlNoServer = 3,  // nothing serves the data directory's control socket
};

// args[0] is the program, args[1] "ctl".
int RunControlCommand(const QStringList& args);

}  // namespace zul::app
