/*
 * Checks what the [Database] section yields for good, missing and malformed values. Load writes
 * the given text to a temporary file, reads it back through LoadDatabaseSettings and returns the
 * settings by value, with the messages joined into one string when the caller wants them. The
 * temporary folder goes away when Load returns, so the tests work only on the returned copy.
 */
#include "settings/DatabaseSettings.h"

#include <gtest/gtest.h>

#include "accounts/AccountsTestSupport.h"

namespace zul {
using namespace zul::settings;
namespace {

DatabaseSettings Load(const QByteArray& ini, std::string* err = nullptr) {
  QTemporaryDir dir;
  const QString path = dir.filePath("zul-server.ini");
  testing::WriteAll(path, ini);
  QStringList messages;
  DatabaseSettings s = LoadDatabaseSettings(path, &messages);
  if (err) *err = messages.join('\n').toStdString();
  return s;
}

TEST(DatabaseSettingsFile, DefaultsToSqliteRavazeInTheWorkingDirectory) {
  std::string err;
  // The driver is given under a foreign section, so it must neither count nor cause a message.
  const DatabaseSettings s = Load("[Other]\nDriver=postgres\n", &err);
  EXPECT_EQ(s.Kind, DatabaseSettings::Driver::Sqlite);
  EXPECT_EQ(s.DatabaseName(), "RAVAZE.db");
  EXPECT_EQ(err, "");
}

TEST(DatabaseSettingsFile, ReadsEveryKeyAndIgnoresUnknownOnes) {
  std::string err;
  const DatabaseSettings s =
      Load("[Database]\nDriver=postgres\nName=accounts\nHost=db.local\nPort=6543\nUser=zul\n"
           "StatementTimeoutMs=750\nPassword=never-read\nColour=blue\n", &err);
  EXPECT_EQ(s.Kind, DatabaseSettings::Driver::Postgres);
  EXPECT_EQ(s.DatabaseName(), "accounts");
  EXPECT_EQ(s.Host, "db.local");
  EXPECT_EQ(s.Port, 6543);
  EXPECT_EQ(s.User, "zul");
  EXPECT_EQ(s.StatementTimeoutMs, 750);
  EXPECT_EQ(err, "");
  // The default name depends on the driver: RAVAZE.db for Sqlite, ravaze for Postgres.
  EXPECT_EQ(Load("[Database]\nDriver=postgres\n").DatabaseName(), "ravaze");
}

TEST(DatabaseSettingsFile, MalformedValuesAreReportedAndKeepTheirDefaults) {
  std::string err;
  // An empty Host counts as malformed too, and localhost stays.
  const DatabaseSettings s = Load("[Database]\nDriver=oracle\nPort=http\nHost=\n", &err);
  EXPECT_EQ(s.Kind, DatabaseSettings::Driver::Sqlite);
  EXPECT_EQ(s.Port, 5432);
  EXPECT_EQ(s.Host, "localhost");
  EXPECT_NE(err.find("Driver"), std::string::npos);
  EXPECT_NE(err.find("Port"), std::string::npos);
  EXPECT_NE(err.find("Host"), std::string::npos);
  EXPECT_NE(err.find("[Database] Port: malformed value \"http\", keeping 5432 (line 3)"), std::string::npos)
      << err;
  // 70000 is a whole number but above 65535, the highest TCP port.
  EXPECT_EQ(Load("[Database]\nPort=70000\n").Port, 5432);
  // The first three are numbers outside the accepted range; 3s must be refused as a whole and not
  // read as 3. err is emptied each round so that an earlier message cannot satisfy the check.
  for (const char* timeout : {"0", "99", "600001", "3s"}) {
    err.clear();
    EXPECT_EQ(Load(QByteArray("[Database]\nStatementTimeoutMs=") + timeout + "\n", &err).StatementTimeoutMs, 3000)
        << timeout;
    EXPECT_NE(err.find("StatementTimeoutMs"), std::string::npos) << timeout;
  }
}

}  // namespace
}  // namespace zul
