#pragma once
// What a connection reaches of the server besides its hooks: the state, the mode, the log
// and the console. Implemented by the main form's core; every call runs in the UI thread.
#include <QString>
#include <string>

#include "distribution/VCType.h"
#include "server/ServerState.h"

namespace zul {

class TConnectedUserList;
class TServerOperations;
class TUserAccountForm;

class TServerContext {
 public:
  virtual ~TServerContext() = default;
  virtual TServerState& State() = 0;
  virtual VC_TYPE ProductType() const = 0;
  // Message view and livelog.txt.
  virtual void AddLog(const std::string& text) = 0;
  // Message view only.
  virtual void ViewLine(const std::string& text) = 0;
  // A connection's once-a-second update has added its traffic to the totals: repaint the
  // connection view and take the minute sample when one is due.
  virtual void TrafficUpdated() = 0;
  virtual TConnectedUserList& ConnectedUsers() = 0;
  // Operations the connection calls directly, without a hook.
  virtual TServerOperations& Operations() = 0;
  virtual TUserAccountForm& AccountStore() = 0;
  virtual void SetPanel(int panel, const QString& text) = 0;
};

}  // namespace zul
