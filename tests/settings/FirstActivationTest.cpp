// The first activation of the window: the account store is chosen once, then the handler is out.
#include <gtest/gtest.h>

#include <QObject>
#include <QStringList>
#include <string>
#include <vector>

#include "settings/ServerSettings.h"

namespace zul {
using namespace zul::settings;
namespace {

struct Owner {
  QStringList captions;
  ActivationHooks hook{[this](const QString& c) { captions << c; }};
};

TEST(FirstActivation, RunsOnceThenReachesNothing) {
  Owner owner;
  ServerSettings t(&owner.hook);
  int loads = 0;
  QObject sender;
  QObject* seen = nullptr;
  t.OnChooseAccountStore = [&](QObject* s) {
    ++loads;
    seen = s;
  };
  owner.hook.Activate(&sender);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(seen, &sender);
  EXPECT_FALSE(owner.hook.OnActivate());  // the empty handler is back

  owner.hook.Activate(&sender);
  owner.hook.Activate(nullptr);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(owner.captions, QStringList{"ZUL Free Server 2.0"});
}

TEST(FirstActivation, CaptionOnlyInPackageMode) {
  for (ServerMode type :
       {ServerMode::Service, ServerMode::PremiumService, ServerMode::Package, ServerMode::IdcPackage, ServerMode::Custom}) {
    Owner owner;
    ServerSettings t(&owner.hook);
    t.Mode = type;
    t.Caption = "Configured";
    int loads = 0;
    t.OnChooseAccountStore = [&](QObject*) { ++loads; };
    owner.hook.Activate();
    EXPECT_EQ(loads, 1) << int(type);
    EXPECT_EQ(owner.captions, type == ServerMode::Package ? QStringList{"Configured"} : QStringList{})
        << int(type);
  }
}

TEST(FirstActivation, ChainRunsFrontToBackAndKeepsEarlierHandlers) {
  Owner owner;
  std::vector<std::string> order;
  // A handler the window had before the server type came.
  owner.hook.SetOnActivate([&](QObject*) { order.push_back("window"); });
  ServerSettings t(&owner.hook);
  t.OnChooseAccountStore = [&](QObject*) { order.push_back("load"); };

  // A later component chains itself in front and hands over as the upgrade manager does.
  ActivationHooks::Handler keptByUpgrade = owner.hook.OnActivate();
  owner.hook.SetOnActivate([&](QObject* s) {
    order.push_back("upgrade");
    owner.hook.SetOnActivate(keptByUpgrade);
    keptByUpgrade(s);
  });

  owner.hook.Activate();
  EXPECT_EQ(order, (std::vector<std::string>{"upgrade", "window", "load"}));
  EXPECT_EQ(owner.captions, QStringList{"ZUL Free Server 2.0"});

  // The window's own handler stays installed; the components are out of the chain.
  order.clear();
  owner.hook.Activate();
  EXPECT_EQ(order, (std::vector<std::string>{"window"}));
  EXPECT_EQ(owner.captions.size(), 1);
}

TEST(FirstActivation, NoLoadHandlerAndNoCaptionSetterAreFine) {
  ActivationHooks bare;
  ServerSettings t(&bare);
  bare.Activate();
  EXPECT_FALSE(bare.OnActivate());
  ActivationHooks empty;
  empty.Activate();  // nothing installed: nothing happens
}

}  // namespace
}  // namespace zul
