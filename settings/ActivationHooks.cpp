#include "settings/ActivationHooks.h"

namespace zul::settings {

void ActivationHooks::Activate(QObject* sender) {
  if (!onActivate_) return;
  // A handler replaces itself while it runs; call a copy so it is not destroyed mid-call.
  Handler h = onActivate_;
  h(sender);
}

}  // namespace zul::settings
