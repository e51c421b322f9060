#pragma once
// Starts the version check at the first activation of the main window: it chains itself in
// front of the activation handler installed before it (the server type's), puts that one
// back when it runs, starts the check and then runs the kept handler.
#include <QObject>

#include "settings/ActivationHooks.h"

namespace zul::upgrade {

class UpgradeCheck;

class UpgradeManager {
 public:
  // Joins only when owner already has a handler. Must not outlive owner.
  UpgradeManager(settings::ActivationHooks& owner, UpgradeCheck* activeUpgrade);
  UpgradeManager(const UpgradeManager&) = delete;
  UpgradeManager& operator=(const UpgradeManager&) = delete;

  UpgradeCheck* ActiveUpgrade = nullptr;

 private:
  void FirstActivation(QObject* sender);

  settings::ActivationHooks& owner_;
  settings::ActivationHooks::Handler kept_;
};

}  // namespace zul::upgrade
