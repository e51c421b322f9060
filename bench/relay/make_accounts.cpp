// Writes user.qdb with benchmark accounts through the server's own account console:
//   zul-make-accounts <folder> <count> [prefix] [password] [--table]
// makes <prefix>0 .. <prefix><count-1>, all with the same password. With --table they go to
// the account table that <folder>/zul-server.ini's [Database] names instead.
#include <QCoreApplication>
#include <QString>

#include <cstdio>
#include <cstdlib>

#include "accounts/FileAccountStore.h"
#include "accounts/SqlAccountStore.h"
#include "settings/DatabaseSettings.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s <folder> <count> [prefix] [password]\n", argv[0]);
    return 2;
  }
  QCoreApplication app(argc, argv);
  const int count = std::atoi(argv[2]);
  const QString prefix = argc > 3 ? argv[3] : "bench";
  const QString password = argc > 4 ? argv[4] : "secret1";
  if (argc > 5 && QString::fromLatin1(argv[5]) == QLatin1String("--table")) {
    const QString folder = QString::fromLocal8Bit(argv[1]);
    zul::settings::DatabaseSettings db = zul::settings::LoadDatabaseSettings(folder + "/zul-server.ini");
    if (db.Kind == zul::settings::DatabaseSettings::Driver::Sqlite) db.Name = folder + "/" + db.DatabaseName();
    zul::accounts::SqlAccountStore table;
    if (!table.OpenTable(db)) {
      std::fprintf(stderr, "cannot open the account table: %s\n", table.LastOpenError().toLocal8Bit().constData());
      return 1;
    }
    for (int i = 0; i < count; ++i) {
      const std::string id = (prefix + QString::number(i)).toStdString();
      if (!table.AccountExists(id) && !table.CreateAccount(id, password.toStdString(), "")) {
        std::fprintf(stderr, "%s: not created\n", id.c_str());
        return 1;
      }
    }
    return 0;
  }
  zul::accounts::SqlAccountStore closedTable;  // only user.qdb is written
  zul::accounts::FileAccountStore accounts(closedTable, QString::fromLocal8Bit(argv[1]), count);
  accounts.Table().SetLimit(count);
  accounts.ReloadUsers();
  for (int i = 0; i < count; ++i) {
    const QString r = accounts.AddAccount(prefix + QString::number(i), password, "bench");
    if (r != zul::accounts::ConsoleText::Added && r != zul::accounts::ConsoleText::IdExists) {
      std::fprintf(stderr, "%s%d: %s\n", prefix.toLatin1().constData(), i, r.toLatin1().constData());
      return 1;
    }
  }
  return 0;
}
