/*
 * Takes over the owner's activation handler for a single activation and hands it back before
 * starting the version check.
 */
#include "upgrade/UpgradeManager.h"

#include "upgrade/UpgradeCheck.h"

namespace zul::upgrade {

UpgradeManager::UpgradeManager(settings::ActivationHooks& owner, UpgradeCheck* activeUpgrade)
    : ActiveUpgrade(activeUpgrade), owner_(owner) {
  if (!owner_.OnActivate()) return;
  kept_ = owner_.OnActivate();
  // The handler captures this, so the manager must stay alive until the first activation has run.
  owner_.SetOnActivate([this](QObject* sender) { FirstActivation(sender); });
}

void UpgradeManager::FirstActivation(QObject* sender) {
  // Copied first: putting it back destroys the handler running now.
  const settings::ActivationHooks::Handler kept = kept_;
  owner_.SetOnActivate(kept);
  if (ActiveUpgrade) ActiveUpgrade->CheckOnActivate();
  if (kept) kept(sender);
}

}  // namespace zul::upgrade
