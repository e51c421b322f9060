/*
 * Checks a server type object in three respects: how LoadSettings lays an ini file over the
 * built-in defaults, how Capacity turns type and connection count into rooms and users, and how
 * the object joins an owner's first activation. The settings tests write a file into a temporary
 * directory and load it into a new object, so no value carries over from another case. The
 * activation tests build the owner first, because the server type's constructor takes its hook,
 * and then fire Activate by hand.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <vector>

#include "distribution/VCType.h"

namespace zul {
namespace {

// Every call truncates the same file, so a later case in a loop sees nothing of an earlier one.
// The QFile's destructor flushes and closes it before the caller can load the path.
QString WriteIni(const QTemporaryDir& dir, const QByteArray& text) {
  const QString path = dir.filePath("zul-server.ini");
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
  return path;
}

TEST(VCServerType, DefaultsWithoutAFile) {
  QTemporaryDir dir;
  TVCServerType t(nullptr);
  // A file that does not exist is no error: the message list stays empty and the defaults stand.
  EXPECT_TRUE(t.LoadSettings(dir.filePath("zul-server.ini")).isEmpty());
  EXPECT_EQ(t.product_type, ZUL_PACKAGE);
  EXPECT_EQ(t.connections, 50);
  EXPECT_EQ(t.dbsize, 50);
  EXPECT_EQ(t.Caption, "ZUL Free Server 2.0");
  EXPECT_EQ(t.RegistryFile, "registry.ini");
  EXPECT_TRUE(t.TicketsDirectory.isEmpty());
}

TEST(VCServerType, ReadsEverySetting) {
  QTemporaryDir dir;
  const QString path = WriteIni(dir,
                                "[ServerType]\n"
                                "product_type=IDC\n"
                                "connections=30\n"
                                "dbsize=500\n"
                                "Caption=My Server\n"
                                "colour=blue\n"  // unknown keys are ignored
                                "[Registry]\nFile=prices/reg.ini\n"
                                "[Tickets]\nDirectory=/srv/tickets\n"
                                "[Later]\nwhatever=1\n");
  TVCServerType t(nullptr);
  // The empty list covers the unknown section [Later] too: like the unknown key, it must pass
  // without a message.
  EXPECT_TRUE(t.LoadSettings(path).isEmpty());
  EXPECT_EQ(t.product_type, ZUL_IDC_PACKAGE);
  EXPECT_EQ(t.connections, 30);
  EXPECT_EQ(t.dbsize, 500);
  EXPECT_EQ(t.Caption, "My Server");
  EXPECT_EQ(t.RegistryFile, "prices/reg.ini");
  // An absolute directory comes back as written. The relative registry file must come back with a
  // slash in front, so RegistryFile's bare text would not pass.
  EXPECT_EQ(t.TicketsPath(), "/srv/tickets");
  EXPECT_TRUE(t.RegistryPath().endsWith("/prices/reg.ini"));
}

TEST(VCServerType, EveryTypeName) {
  // The last case pins down that capitals and surrounding blanks do not matter: " Custom " gives
  // the same type as "custom".
  const std::pair<const char*, VC_TYPE> cases[] = {
      {"service", ZUL_SERVICE}, {"premium", ZUL_PREMIUM_SERVICE}, {"package", ZUL_PACKAGE},
      {"idc", ZUL_IDC_PACKAGE}, {"custom", VC_TYPE_Custom},      {" Custom ", VC_TYPE_Custom},
  };
  QTemporaryDir dir;
  for (const auto& [name, type] : cases) {
    TVCServerType t(nullptr);
    // "package" names the default type, so on an untouched object that case would pass even if the
    // key were never read.
    t.product_type = ZUL_SERVICE == type ? ZUL_PACKAGE : ZUL_SERVICE;  // must change
    const QString path = WriteIni(dir, QByteArray("[ServerType]\nproduct_type=") + name + "\n");
    EXPECT_TRUE(t.LoadSettings(path).isEmpty()) << name;
    EXPECT_EQ(t.product_type, type) << name;
  }
}

TEST(VCServerType, MalformedValueKeepsDefaultAndIsReported) {
  struct Case {
    const char* line;
    const char* key;
  };
  const Case cases[] = {
      {"product_type=deluxe", "product_type"}, {"product_type=2", "product_type"},
      {"connections=fifty", "connections"},    {"connections=-3", "connections"},
      {"connections=", "connections"},         {"dbsize=12.5", "dbsize"},
  };
  QTemporaryDir dir;
  for (const auto& c : cases) {
    // The bad line stands both before and after dbsize=70. For dbsize=12.5 the second bad line
    // overrides the valid 70, so the default 50 is expected; for the other keys 70 must be read,
    // as one bad value does not stop the rest. The repeated line still gives a single message.
    const QString path =
        WriteIni(dir, QByteArray("[ServerType]\n") + c.line + "\ndbsize=70\n" + c.line + "\n");
    TVCServerType t(nullptr);
    // A message is both returned and written to stderr. The capture has to end before the ASSERT
    // below, which may leave the test, since gtest allows only one stderr capture at a time.
    testing::internal::CaptureStderr();
    const QStringList messages = t.LoadSettings(path);
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_EQ(messages.size(), 1) << c.line;
    EXPECT_TRUE(messages[0].contains(c.key)) << messages[0].toStdString();
    EXPECT_NE(err.find(messages[0].toStdString()), std::string::npos) << err;
    EXPECT_EQ(t.product_type, ZUL_PACKAGE) << c.line;
    EXPECT_EQ(t.connections, 50) << c.line;
    EXPECT_EQ(t.dbsize, std::string(c.key) == "dbsize" ? 50 : 70) << c.line;
  }
}

TEST(VCServerType, CapacityByTypeAndConnections) {
  struct Case {
    VC_TYPE type;
    int connections;
    int rooms;
    int users;
    bool capped;
  };
  // Only the package type follows the connection count: users are the connections up to 50, rooms
  // half of that rounded down, so 49 gives 49 / 2 = 24 rooms and 1 gives none. 51 is cut to 50
  // users and 25 rooms and earns a note. The other types get 25 and 50 whatever the count, and no
  // note even at 60.
  const Case cases[] = {
      {ZUL_PACKAGE, 50, 25, 50, false},     {ZUL_PACKAGE, 49, 24, 49, false},
      {ZUL_PACKAGE, 1, 0, 1, false},        {ZUL_PACKAGE, 0, 0, 0, false},
      {ZUL_PACKAGE, 51, 25, 50, true},      {ZUL_PACKAGE, 60, 25, 50, true},
      {ZUL_SERVICE, 10, 25, 50, false},     {ZUL_PREMIUM_SERVICE, 99, 25, 50, false},
      {ZUL_IDC_PACKAGE, 4, 25, 50, false},  {VC_TYPE_Custom, 60, 25, 50, false},
  };
  for (const auto& c : cases) {
    TVCServerType t(nullptr);
    t.product_type = c.type;
    t.connections = c.connections;
    const TServerCapacity cap = t.Capacity();
    EXPECT_EQ(cap.RoomCount, c.rooms) << int(c.type) << "/" << c.connections;
    EXPECT_EQ(cap.UserCount, c.users) << int(c.type) << "/" << c.connections;
    EXPECT_EQ(!cap.Note.isEmpty(), c.capped) << int(c.type) << "/" << c.connections;
  }
  // The type is left at its default, ZUL_PACKAGE, so 60 is over the limit. The note has to name
  // both the figure asked for and the capacity granted.
  TVCServerType t(nullptr);
  t.connections = 60;
  EXPECT_TRUE(t.Capacity().Note.contains("60"));
  EXPECT_TRUE(t.Capacity().Note.contains("50 users and 25 rooms"));
}

// --- first activation ------------------------------------------------------------------

struct Owner {
  QStringList captions;
  // The setter captures `this`, so an Owner must stay where it was built; a copy's hook would
  // write into the first one's captions.
  TActivationOwner hook{[this](const QString& c) { captions << c; }};
};

TEST(FirstActivation, RunsOnceThenReachesNothing) {
  Owner owner;
  TVCServerType t(&owner.hook);
  int loads = 0;
  QObject sender;
  QObject* seen = nullptr;
  t.OnLoadAspDatabase = [&](QObject* s) {
    ++loads;
    seen = s;
  };
  owner.hook.Activate(&sender);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(seen, &sender);
  EXPECT_FALSE(owner.hook.OnActivate());  // the empty handler is back

  // Neither a repeat nor a null sender may bring the load back, and the caption list still holds
  // its one entry.
  owner.hook.Activate(&sender);
  owner.hook.Activate(nullptr);
  EXPECT_EQ(loads, 1);
  EXPECT_EQ(owner.captions, QStringList{"ZUL Free Server 2.0"});
}

TEST(FirstActivation, CaptionOnlyInPackageMode) {
  for (VC_TYPE type :
       {ZUL_SERVICE, ZUL_PREMIUM_SERVICE, ZUL_PACKAGE, ZUL_IDC_PACKAGE, VC_TYPE_Custom}) {
    // Each type needs a new owner, because the first activation takes the handler out of the hook.
    Owner owner;
    TVCServerType t(&owner.hook);
    t.product_type = type;
    t.Caption = "Configured";
    int loads = 0;
    t.OnLoadAspDatabase = [&](QObject*) { ++loads; };
    owner.hook.Activate();
    EXPECT_EQ(loads, 1) << int(type);
    // Loading happens for each type; only the caption depends on ZUL_PACKAGE.
    EXPECT_EQ(owner.captions, type == ZUL_PACKAGE ? QStringList{"Configured"} : QStringList{})
        << int(type);
  }
}

TEST(FirstActivation, ChainRunsFrontToBackAndKeepsEarlierHandlers) {
  Owner owner;
  std::vector<std::string> order;
  // A handler the window had before the server type came.
  owner.hook.SetOnActivate([&](QObject*) { order.push_back("window"); });
  // The constructor keeps the window's handler and puts its own in front, yet the window's still
  // runs before the load.
  TVCServerType t(&owner.hook);
  t.OnLoadAspDatabase = [&](QObject*) { order.push_back("load"); };

  // A later component chains itself in front and hands over as the upgrade manager does.
  TActivationOwner::Handler keptByUpgrade = owner.hook.OnActivate();
  // The kept handler goes back before it is called, because it reinstalls its own predecessor in
  // turn. The other way round, the last write would leave the server type's handler installed
  // instead of the window's.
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
  TActivationOwner bare;
  TVCServerType t(&bare);
  // In the default package type a caption would be due here. With no setter to take it and no load
  // handler to run, the activation must still clear the hook.
  bare.Activate();
  EXPECT_FALSE(bare.OnActivate());
  TActivationOwner empty;
  empty.Activate();  // nothing installed: nothing happens
}

}  // namespace
}  // namespace zul
