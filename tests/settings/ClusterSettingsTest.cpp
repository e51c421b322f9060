/*
 * Checks how the [Cluster] section becomes settings and when those settings let a cluster run.
 * Each test hands ini text to Parse, which reads it in memory and loads it under the made-up file
 * name z.ini, so nothing on disk is touched. The table of cases then asks Runs with a server mode
 * and a database driver, while the plain tests look at the instance name and at the messages
 * collected on the way.
 */
#include "settings/ClusterSettings.h"

#include <gtest/gtest.h>

#include <QSysInfo>

#include "settings/IniFile.h"
#include "settings/ServerSettings.h"

namespace zul {
using namespace zul::settings;
namespace {

ClusterSettings Parse(const QByteArray& text, QStringList* messages = nullptr) {
  IniFile ini;
  ini.Parse(text);
  return LoadClusterSettings(ini, "z.ini", messages);
}

struct RunsCase {
  const char* Ini;
  ServerMode Mode;
  DatabaseSettings::Driver Driver;
  bool Runs;
};

class ClusterRuns : public ::testing::TestWithParam<RunsCase> {};

TEST_P(ClusterRuns, OnlyAnEnabledServiceServerOnPostgres) {
  DatabaseSettings db;
  db.Kind = GetParam().Driver;
  EXPECT_EQ(Parse(GetParam().Ini).Runs(GetParam().Mode, db), GetParam().Runs) << GetParam().Ini;
}

// Each row that must not run changes one condition of a row that does: switch missing, switch
// false, Sqlite, or another mode. A failing row thus points at the one condition that was lost.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClusterRuns,
    ::testing::Values(
        RunsCase{"[Cluster]\nEnabled=true\n", ServerMode::Service, DatabaseSettings::Driver::Postgres, true},
        RunsCase{"[Cluster]\nEnabled=1\nName=a\n", ServerMode::Service, DatabaseSettings::Driver::Postgres, true},
        RunsCase{"[Cluster]\nName=a\n", ServerMode::Service, DatabaseSettings::Driver::Postgres, false},
        RunsCase{"[Cluster]\nEnabled=false\n", ServerMode::Service, DatabaseSettings::Driver::Postgres, false},
        RunsCase{"[Cluster]\nEnabled=true\n", ServerMode::Service, DatabaseSettings::Driver::Sqlite, false},
        RunsCase{"[Cluster]\nEnabled=true\n", ServerMode::Package, DatabaseSettings::Driver::Postgres, false},
        RunsCase{"[Cluster]\nEnabled=true\n", ServerMode::PremiumService, DatabaseSettings::Driver::Postgres, false}));

TEST(ClusterSettings, AnInstanceWithoutANameIsNamedByHostAndPort) {
  EXPECT_EQ(Parse("[Cluster]\nEnabled=true\n").InstanceName(7000),
            QSysInfo::machineHostName() + ":7000");
  // The blanks around east-1 are dropped, and port 7000 is not appended to a given name.
  EXPECT_EQ(Parse("[Cluster]\nEnabled=true\nName= east-1 \n").InstanceName(7000), "east-1");
}

TEST(ClusterSettings, AMalformedSwitchStaysOffAndIsNamed) {
  QStringList messages;
  EXPECT_FALSE(Parse("[Cluster]\nEnabled=yes please\n", &messages).Enabled);
  ASSERT_EQ(messages.size(), 1);
  EXPECT_TRUE(messages[0].contains("[Cluster] Enabled")) << messages[0].toStdString();
  EXPECT_TRUE(messages[0].contains("line 2")) << messages[0].toStdString();
}

}  // namespace
}  // namespace zul
