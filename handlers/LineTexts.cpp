/*
 * Scans a text for control bytes and logs a refusal, leaving length checks and the client's reply
 * to the caller.
 */
#include "handlers/LineTexts.h"

#include "common/LineText.h"
#include "server/MessageLog.h"
#include "state/OnlineUser.h"

namespace zul::handlers {

bool ShowableText(server::Services& s, const state::Session& session, const char* what,
                  const std::string& text) {
  if (!HasControlBytes(text)) return true;
  // Null before a login, as when the login id itself is refused; the line then names only the
  // peer.
  const state::OnlineUser* u = session.User();
  s.Log.AddLog(std::string("Refused ") + what + " holding control bytes from " +
               (u ? u->UserID + " " : std::string()) + session.Peer + " : " +
               EscapeControlBytes(text));
  return false;
}

}  // namespace zul::handlers
