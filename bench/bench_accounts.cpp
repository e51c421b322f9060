// Login cost (one password hash verification, and a whole login on each store) and the
// cost of one durable balance write on SQLite and on PostgreSQL (ZUL_TEST_PG_* or skipped).
#include <benchmark/benchmark.h>

#include <memory>

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include "accounts/FileAccountStore.h"
#include "accounts/PasswordHash.h"
#include "accounts/SqlAccountStore.h"

namespace {

// QCoreApplication keeps references to argc and argv for its whole life, hence the statics. The
// object is made once and left in place, and later calls find it through instance().
void EnsureApp() {
  static int argc = 1;
  static char name[] = "bench_accounts";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

void BM_PasswordVerify(benchmark::State& state) {
  // Hashed once outside the loop, so only the verification is timed.
  const std::string hash = zul::accounts::HashPassword("PASSWORD1");
  for (auto _ : state) benchmark::DoNotOptimize(zul::accounts::VerifyPasswordHash(hash, "PASSWORD1"));
}
BENCHMARK(BM_PasswordVerify)->Unit(benchmark::kMillisecond);

// Times a login against a record file of 50 accounts in a temporary folder. The SQL store is there
// only because the constructor takes one; it is never opened.
void BM_RecordFileLogin(benchmark::State& state) {
  QTemporaryDir dir;
  zul::accounts::SqlAccountStore closedTable;
  zul::accounts::FileAccountStore console(closedTable, dir.path(), 50);
  console.Table().SetLimit(50);
  console.ReloadUsers();
  // The number is padded to two digits, so i = 7 gives user07 and the names run from user00 to
  // user49. The timed login, user25, lies in the middle.
  for (int i = 0; i < 50; ++i) console.AddAccount(QString("user%1").arg(i, 2, 10, QChar('0')), "pw", "n");
  for (auto _ : state) benchmark::DoNotOptimize(console.CheckLogin("user25", "pw"));
}
BENCHMARK(BM_RecordFileLogin)->Unit(benchmark::kMillisecond);

// The database for one run; PostgreSQL gets a throwaway database of its own.
struct Database {
  bool postgres;
  zul::settings::DatabaseSettings settings;
  QTemporaryDir dir;
  QString adminName;
  // True once the settings name a usable database. For PostgreSQL it also means that CREATE
  // DATABASE succeeded, so there is something to drop.
  bool ok = false;

  explicit Database(bool pg) : postgres(pg) {
    EnsureApp();
    if (!postgres) {
      settings.Name = dir.filePath("RAVAZE.db");
      ok = true;
      return;
    }
    // Without a host `ok` stays false, and OpenStore() marks the run skipped instead of failing.
    if (!qEnvironmentVariableIsSet("ZUL_TEST_PG_HOST")) return;
    settings.Kind = zul::settings::DatabaseSettings::Driver::Postgres;
    settings.Host = qEnvironmentVariable("ZUL_TEST_PG_HOST");
    settings.Port = qEnvironmentVariable("ZUL_TEST_PG_PORT").toInt();
    settings.User = qEnvironmentVariable("ZUL_TEST_PG_USER");
    // Id128 gives 32 hex digits without braces or dashes. The first 20 make a 26-character name in
    // lower case, which is valid in SQL without quotes.
    settings.Name = "zul_b_" + QUuid::createUuid().toString(QUuid::Id128).left(20);
    ok = Admin("CREATE DATABASE " + settings.Name);
  }
  ~Database() {
    // FORCE ends sessions still connected, which would otherwise block the drop. The benchmarks
    // declare the store after the Database, so the store is destroyed first.
    if (postgres && ok) Admin("DROP DATABASE IF EXISTS " + settings.Name + " WITH (FORCE)");
  }
  // Runs one statement over a short connection to the database in ZUL_TEST_PG_NAME, as PostgreSQL
  // cannot drop the database a session is connected to. Returns false if opening or executing
  // fails.
  bool Admin(const QString& sql) {
    const QString name = "bench-admin-" + QUuid::createUuid().toString();
    bool done = false;
    {
      // The inner block destroys `db` and the query before removeDatabase(), which needs a
      // connection no longer in use.
      QSqlDatabase db = QSqlDatabase::addDatabase("QPSQL", name);
      db.setHostName(settings.Host);
      db.setPort(settings.Port);
      db.setUserName(settings.User);
      db.setDatabaseName(qEnvironmentVariable("ZUL_TEST_PG_NAME"));
      done = db.open() && QSqlQuery(db).exec(sql);
    }
    QSqlDatabase::removeDatabase(name);
    return done;
  }
};

// The account table of the database the benchmark's argument names (0 SQLite, 1 PostgreSQL),
// or nothing with the run marked skipped.
std::unique_ptr<zul::accounts::SqlAccountStore> OpenStore(benchmark::State& state, Database& database) {
  if (!database.ok) {
    state.SkipWithError("PostgreSQL not available (ZUL_TEST_PG_HOST unset)");
    return nullptr;
  }
  auto store = std::make_unique<zul::accounts::SqlAccountStore>();
  if (!store->OpenTable(database.settings)) {
    state.SkipWithError("cannot open the account table");
    return nullptr;
  }
  return store;
}

// Times AddCoin() alone: the database, the table and its 50 accounts are made before the loop. The
// benchmark library may call this function several times to settle the iteration count, and each
// call starts with a new database.
void BM_BalanceWrite(benchmark::State& state) {
  Database database(state.range(0) == 1);
  auto opened = OpenStore(state, database);
  if (!opened) return;
  zul::accounts::SqlAccountStore& store = *opened;
  for (int i = 0; i < 50; ++i) store.CreateAccount("user" + std::to_string(i), "pw", "");
  // Adding 1 each time changes the stored balance on every pass, so no write is a repeat of the
  // same value.
  for (auto _ : state) store.AddCoin("user25", 1, zul::accounts::BelowZero::StoredAsZero);
  state.SetLabel(state.range(0) == 1 ? "PostgreSQL" : "SQLite");
}
// Argument 0 runs on SQLite and 1 on PostgreSQL, reported as two separate results.
BENCHMARK(BM_BalanceWrite)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_TableLogin(benchmark::State& state) {
  Database database(state.range(0) == 1);
  auto opened = OpenStore(state, database);
  if (!opened) return;
  zul::accounts::SqlAccountStore& store = *opened;
  store.CreateAccount("user25", "pw", "");
  for (auto _ : state) {
    // A fresh LoginInfo for each pass keeps one login's results out of the next; making it is part
    // of the measured time.
    zul::accounts::LoginInfo info;
    benchmark::DoNotOptimize(store.VerifyLogin("user25", "pw", info));
  }
  state.SetLabel(state.range(0) == 1 ? "PostgreSQL" : "SQLite");
}
BENCHMARK(BM_TableLogin)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
