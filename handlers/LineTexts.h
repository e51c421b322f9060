#pragma once
// A text that other clients or the log show as a line (an id, a title, a password) may hold
// no byte below 0x20, or it would add lines of the sender's choosing there.
#include <string>

#include "server/Services.h"
#include "state/Session.h"

namespace zul::handlers {

// True when `text` is fit to be shown; otherwise logs one line naming `what`, the sender
// and the text escaped, and the caller refuses the command as it refuses any other.
bool ShowableText(server::Services& s, const state::Session& session, const char* what,
                  const std::string& text);

}  // namespace zul::handlers
