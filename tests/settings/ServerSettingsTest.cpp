/*
 * Checks how the server settings are loaded from zul-server.ini and what room and user capacity
 * follows from them. Most tests write a short INI text, load it, and compare the fields with the
 * returned messages and the Refused list. A bad value leaves its field as it was and gives a
 * message; for KeepAliveMs and MetricsListen the message also goes into Refused, while a bad
 * product_type, connections or dbsize is only reported. Messages are printed to stderr as well,
 * which is why several tests capture it.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <vector>

#include "WriteIni.h"
#include "settings/ServerSettings.h"

namespace zul {
using namespace zul::settings;
namespace {

TEST(ServerSettings, DefaultsWithoutAFile) {
  QTemporaryDir dir;
  ServerSettings t(nullptr);
  // An absent file is not worth a message; the defaults simply stand.
  EXPECT_TRUE(t.LoadSettings(dir.filePath("zul-server.ini")).isEmpty());
  EXPECT_EQ(t.Mode, ServerMode::Package);
  EXPECT_EQ(t.connections, 50);
  EXPECT_EQ(t.dbsize, 50);
  EXPECT_EQ(t.Caption, "ZUL Free Server 2.0");
  EXPECT_EQ(t.RegistryFile, "registry.ini");
  EXPECT_TRUE(t.TicketsDirectory.isEmpty());
  // The trailing slash is dropped from the result.
  EXPECT_EQ(t.TicketsPath("/srv/zul/"), "/srv/zul") << "the data directory itself";
  EXPECT_EQ(t.BuiltinTicketCode, "5820367253085");
  EXPECT_EQ(t.OrderKeyFile, "orders.key");
  EXPECT_EQ(t.KeepAliveMs, 200);
  EXPECT_TRUE(t.Refused.isEmpty());
}

TEST(ServerSettings, ReadsEverySetting) {
  QTemporaryDir dir;
  // The values differ from the defaults tested above, so a key that is skipped shows up. IDC in
  // capitals also shows that the case of a type name does not matter.
  const QString path = WriteIni(dir,
                                "[ServerType]\n"
                                "product_type=IDC\n"
                                "connections=30\n"
                                "dbsize=500\n"
                                "Caption=My Server\n"
                                "[Registry]\nFile=prices/reg.ini\n"
                                "[Tickets]\nDirectory=/srv/tickets\nBuiltinCode=\n"
                                "[Orders]\nKeyFile=keys/orders.key\n"
                                "[Network]\nKeepAliveMs=350\n"
                                "[Database]\nDriver=postgres\nPort=6000\n");
  ServerSettings t(nullptr);
  EXPECT_TRUE(t.LoadSettings(path).isEmpty());
  EXPECT_EQ(t.Database.Kind, DatabaseSettings::Driver::Postgres);
  EXPECT_EQ(t.Database.Port, 6000);
  EXPECT_EQ(t.Mode, ServerMode::IdcPackage);
  EXPECT_EQ(t.connections, 30);
  EXPECT_EQ(t.dbsize, 500);
  EXPECT_EQ(t.Caption, "My Server");
  EXPECT_EQ(t.RegistryFile, "prices/reg.ini");
  // An absolute directory is used as it stands, and the data directory passed in plays no part.
  EXPECT_EQ(t.TicketsPath("/srv/zul"), "/srv/tickets");
  EXPECT_TRUE(t.BuiltinTicketCode.isEmpty()) << "an empty code turns it off";
  EXPECT_EQ(t.OrderKeyFile, "keys/orders.key");
  EXPECT_EQ(t.RegistryPath("/srv/zul"), "/srv/zul/prices/reg.ini");
  // Relative folders are taken from the data directory, wherever the process was started.
  WriteIni(dir, "[Tickets]\nDirectory=tickets/../refill\n");
  ASSERT_TRUE(t.LoadSettings(path).isEmpty());
  // The path is tidied after joining: /srv/zul/tickets/../refill becomes /srv/zul/refill.
  EXPECT_EQ(t.TicketsPath("/srv/zul"), "/srv/zul/refill");
  // The second file does not name KeepAliveMs, and 350 from the first load is still there: loading
  // does not put unnamed settings back to their defaults.
  EXPECT_EQ(t.KeepAliveMs, 350);
}

TEST(ServerSettings, EveryTypeName) {
  // The last row has spaces around the name and a capital letter; both are tolerated.
  const std::pair<const char*, ServerMode> cases[] = {
      {"service", ServerMode::Service}, {"premium", ServerMode::PremiumService}, {"package", ServerMode::Package},
      {"idc", ServerMode::IdcPackage}, {"custom", ServerMode::Custom},      {" Custom ", ServerMode::Custom},
  };
  QTemporaryDir dir;
  for (const auto& [name, type] : cases) {
    ServerSettings t(nullptr);
    // Starting from another mode keeps a load that does nothing from passing, which matters most
    // for package, the default.
    t.Mode = ServerMode::Service == type ? ServerMode::Package : ServerMode::Service;  // must change
    const QString path = WriteIni(dir, QByteArray("[ServerType]\nproduct_type=") + name + "\n");
    EXPECT_TRUE(t.LoadSettings(path).isEmpty()) << name;
    EXPECT_EQ(t.Mode, type) << name;
  }
}

TEST(ServerSettings, MalformedValueKeepsDefaultAndIsReported) {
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
    const QString path =
        WriteIni(dir, QByteArray("[ServerType]\n") + c.line + "\ndbsize=70\n" + c.line + "\n");
    ServerSettings t(nullptr);
    testing::internal::CaptureStderr();
    const QStringList messages = t.LoadSettings(path);
    // The capture is ended before any ASSERT can leave the test, as googletest allows only one
    // stderr capture at a time.
    const std::string err = testing::internal::GetCapturedStderr();
    // The malformed first one, then each later one that is not used.
    const bool dbsize = std::string(c.key) == "dbsize";
    ASSERT_EQ(messages.size(), dbsize ? 3 : 2) << c.line;
    EXPECT_TRUE(messages[0].contains(c.key)) << messages[0].toStdString();
    EXPECT_TRUE(messages[0].endsWith("(line 2)")) << messages[0].toStdString();
    EXPECT_TRUE(messages.last().contains("given again, line 2 is used (line 4)"))
        << messages.last().toStdString();
    EXPECT_NE(err.find(messages[0].toStdString()), std::string::npos) << err;
    EXPECT_EQ(t.Mode, ServerMode::Package) << c.line;
    EXPECT_EQ(t.connections, 50) << c.line;
    EXPECT_EQ(t.dbsize, dbsize ? 50 : 70) << c.line;
    EXPECT_TRUE(t.Refused.isEmpty()) << c.line;  // a kept default does not stop start-up
  }
}

TEST(ServerSettings, KeepAliveMsIsAWholeNumberInRangeOrRefused) {
  struct Case {
    const char* value;
    int taken;  // 0: refused
  };
  // Both ends of the range are tried with their neighbours: 20 and 5000 pass, 19 and 5001 do not.
  // 2e2 and 0x50 would be 200 and 80 in other notations, but only plain digits count. 4294967496
  // is 2^32 + 200 and would turn into a valid 200 if it were cut to 32 bits.
  const Case cases[] = {
      {"200", 200},  {"20", 20},     {"5000", 5000},  {" 75 ", 75},      {"19", 0},
      {"5001", 0},   {"5", 0},       {"0", 0},        {"-200", 0},       {"", 0},
      {"200ms", 0},  {"200.0", 0},   {"2e2", 0},      {"0x50", 0},       {"4294967496", 0},
  };
  QTemporaryDir dir;
  for (const auto& c : cases) {
    const QString path = WriteIni(
        dir, QByteArray("[Network]\nKeepAliveMs=") + c.value + "\n[ServerType]\ndbsize=70\n");
    ServerSettings t(nullptr);
    testing::internal::CaptureStderr();
    const QStringList messages = t.LoadSettings(path);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t.dbsize, 70) << c.value;  // a refusal does not end the reading
    if (c.taken) {
      EXPECT_TRUE(messages.isEmpty()) << c.value;
      EXPECT_TRUE(t.Refused.isEmpty()) << c.value;
      EXPECT_EQ(t.KeepAliveMs, c.taken) << c.value;
      continue;
    }
    // A refused value leaves the default in place, so the field alone does not reveal the refusal.
    EXPECT_EQ(t.KeepAliveMs, 200) << c.value;
    ASSERT_EQ(messages.size(), 1) << c.value;
    EXPECT_EQ(t.Refused, messages) << c.value;
    const QString want = path + QStringLiteral(
        ": [Network] KeepAliveMs: refused value \"%1\", must be a whole number "
        "from 20 to 5000 (line 2)").arg(c.value);
    EXPECT_EQ(messages[0], want);
    EXPECT_NE(err.find(want.toStdString()), std::string::npos) << err;
  }
}

TEST(ServerSettings, MetricsListenIsAnAddressAndPortOrRefused) {
  struct Case {
    const char* value;
    const char* address;  // nullptr: refused
    int port;
  };
  // An IPv6 address needs its brackets: ::1:9464 is a complete address by itself, so the port
  // could not be told from the last group. The port takes digits only, which rules out +80, and 0
  // is refused because it stands for off.
  const Case cases[] = {
      {"127.0.0.1:9464", "127.0.0.1", 9464},
      {" 0.0.0.0:1 ", "0.0.0.0", 1},
      {"[::1]:65535", "::1", 65535},
      {"[::ffff:127.0.0.1]:9464", "::ffff:127.0.0.1", 9464},
      {"", "", 0},  // off, as by default
      {"127.0.0.1", nullptr, 0},
      {"127.0.0.1:", nullptr, 0},
      {":9464", nullptr, 0},
      {"127.0.0.1:0", nullptr, 0},
      {"127.0.0.1:65536", nullptr, 0},
      {"127.0.0.1:+80", nullptr, 0},
      {"127.0.0.1:94x4", nullptr, 0},
      {"::1:9464", nullptr, 0},
      {"[::1]9464", nullptr, 0},
      {"localhost:9464", nullptr, 0},  // no name is resolved
      {"[127.0.0.1:9464", nullptr, 0},
  };
  QTemporaryDir dir;
  for (const auto& c : cases) {
    const QString path = WriteIni(dir, QByteArray("[Admin]\nMetricsListen=") + c.value + "\n");
    ServerSettings t(nullptr);
    testing::internal::CaptureStderr();
    const QStringList messages = t.LoadSettings(path);
    testing::internal::GetCapturedStderr();
    // The row for the empty value has the address "", not nullptr, so it is tested here as
    // accepted.
    if (c.address) {
      EXPECT_TRUE(messages.isEmpty()) << c.value;
      EXPECT_EQ(t.MetricsListen.Address, QString::fromLatin1(c.address)) << c.value;
      EXPECT_EQ(t.MetricsListen.Port, c.port) << c.value;
      continue;
    }
    // Port 0 is also what an empty setting gives; only Refused tells a refusal from a listener
    // that is turned off.
    EXPECT_EQ(t.MetricsListen.Port, 0) << c.value;
    ASSERT_EQ(t.Refused.size(), 1) << c.value;
    EXPECT_EQ(t.Refused[0], path + QStringLiteral(": [Admin] MetricsListen: refused value \"%1\", must be "
                                                  "ADDRESS:PORT (as 127.0.0.1:9464, or [::1]:9464) with a "
                                                  "port from 1 to 65535 (line 2)").arg(c.value));
  }
}

TEST(ServerSettings, RemarksAfterValuesAndUnknownNamesAreReportedWithTheirLines) {
  QTemporaryDir dir;
  const QString path = WriteIni(dir,
                                "[ServerType]\n"
                                "product_type=service      ; service | premium | package | idc | custom\n"
                                "conections=40\n"
                                "[Database]                ; the account table\n"
                                "Driver=postgres           ; sqlite | postgres\n");
  ServerSettings t(nullptr);
  testing::internal::CaptureStderr();
  const QStringList messages = t.LoadSettings(path);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(t.Mode, ServerMode::Service);
  EXPECT_EQ(t.Database.Kind, DatabaseSettings::Driver::Postgres);
  EXPECT_EQ(messages, QStringList{path + ": [ServerType] conections: unknown key (line 3)"});
  EXPECT_NE(err.find(messages.value(0).toStdString()), std::string::npos);
  EXPECT_TRUE(t.Refused.isEmpty());  // a warning, not a refusal
}

TEST(ServerSettings, ReloadForgetsAnEarlierRefusal) {
  QTemporaryDir dir;
  ServerSettings t(nullptr);
  testing::internal::CaptureStderr();
  // Both loads use one object and one path, since WriteIni overwrites the same file. Refused has
  // to be emptied by each load, unlike the settings, which carry over; otherwise the corrected
  // file would still count as refused.
  t.LoadSettings(WriteIni(dir, "[Network]\nKeepAliveMs=1\n"));
  testing::internal::GetCapturedStderr();
  ASSERT_EQ(t.Refused.size(), 1);
  EXPECT_TRUE(t.LoadSettings(WriteIni(dir, "[Network]\nKeepAliveMs=40\n")).isEmpty());
  EXPECT_TRUE(t.Refused.isEmpty());
  EXPECT_EQ(t.KeepAliveMs, 40);
}

TEST(ServerSettings, CapacityByTypeAndConnections) {
  struct Case {
    ServerMode type;
    int connections;
    int rooms;
    int users;
    bool capped;
  };
  // Only Package depends on connections: users are the connections up to 50, and rooms are half of
  // that rounded down, so 49 gives 24 rooms and 1 gives none. The other types get 25 rooms and 50
  // users whatever the number, even 99.
  const Case cases[] = {
      {ServerMode::Package, 50, 25, 50, false},     {ServerMode::Package, 49, 24, 49, false},
      {ServerMode::Package, 1, 0, 1, false},        {ServerMode::Package, 0, 0, 0, false},
      {ServerMode::Package, 51, 25, 50, true},      {ServerMode::Package, 60, 25, 50, true},
      {ServerMode::Service, 10, 25, 50, false},     {ServerMode::PremiumService, 99, 25, 50, false},
      {ServerMode::IdcPackage, 4, 25, 50, false},  {ServerMode::Custom, 60, 25, 50, false},
  };
  for (const auto& c : cases) {
    ServerSettings t(nullptr);
    t.Mode = c.type;
    t.connections = c.connections;
    const ServerCapacity cap = t.Capacity();
    EXPECT_EQ(cap.RoomCount, c.rooms) << int(c.type) << "/" << c.connections;
    EXPECT_EQ(cap.UserCount, c.users) << int(c.type) << "/" << c.connections;
    // The note is there exactly when the connections asked for were cut, so 50 has none and 51 has
    // one.
    EXPECT_EQ(!cap.Note.isEmpty(), c.capped) << int(c.type) << "/" << c.connections;
  }
  ServerSettings t(nullptr);
  // The mode stays at its default, Package, the type for which 60 is cut. The note has to name
  // both the number asked for and what is given.
  t.connections = 60;
  EXPECT_TRUE(t.Capacity().Note.contains("60"));
  EXPECT_TRUE(t.Capacity().Note.contains("50 users and 25 rooms"));
}

}  // namespace
}  // namespace zul
