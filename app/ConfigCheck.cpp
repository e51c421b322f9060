/*
 * Walks through the settings and files, prints what start-up would use on standard output and
 * sends what is wrong to standard error. One Report is passed to the helpers and carries the
 * problem count, from which CheckConfiguration picks the exit status at the end. The settings must
 * be loaded before the later helpers run, since these take paths, mode and sizes from them. A
 * problem does not stop the run, so one pass can show several.
 */
#include "app/ConfigCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <cstdio>

#include "accounts/AccountDatabase.h"
#include "accounts/RecordFileTable.h"
#include "app/DataDirectory.h"
#include "settings/DatabaseSettings.h"
#include "settings/PortFile.h"
#include "settings/PriceStore.h"
#include "settings/ServerSettings.h"
#include "upgrade/UpgradeSettings.h"

namespace zul::app {

namespace {

// Facts and problems go to different streams, so either can be redirected alone. A non-zero count
// makes the whole check fail.
class Report {
 public:
  // The label is padded to 16 characters plus one space, so values line up from column 18. An
  // empty label gives a continuation line under the previous value.
  void Use(const char* what, const QString& value) {
    std::printf("%-16s %s\n", what, value.toLocal8Bit().constData());
  }
  void Problem(const QString& line) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    ++problems_;
  }
  // For problems the callee has already printed: adds to the count without printing them a second
  // time.
  void Counted(int n) { problems_ += n; }
  int Problems() const { return problems_; }

 private:
  int problems_ = 0;
};

// The account table, opened read-only where the driver allows it; nothing is created.
// Returns the problem, or empty with `note` telling what start-up would create.
QString CheckAccountTable(const settings::DatabaseSettings& s, QString& note) {
  const bool postgres = s.Kind == settings::DatabaseSettings::Driver::Postgres;
  // A missing SQLite file is settled before any connection is made, because the read-only open
  // below would fail on it while start-up would create it. What matters then is its folder.
  if (!postgres && !QFileInfo::exists(s.DatabaseName())) {
    const QString folder = QFileInfo(s.DatabaseName()).absolutePath();
    if (!QFileInfo(folder).isDir()) return s.DatabaseName() + QStringLiteral(": no such folder ") + folder;
    note = QStringLiteral(" (created at start)");
    return DataDirectory::WriteProblem(folder);
  }
  const QString name = QStringLiteral("zul-check-config");
  QString problem;
  {
    // The inner block ends the life of db before removeDatabase runs; Qt warns that the connection
    // is still in use when a QSqlDatabase or query on it is alive at that point.
    QSqlDatabase db = QSqlDatabase::addDatabase(postgres ? QStringLiteral("QPSQL") : QStringLiteral("QSQLITE"), name);
    if (!db.isValid()) {
      problem = QStringLiteral("the SQL driver for %1 is not installed").arg(s.Describe());
    } else {
      db.setDatabaseName(s.DatabaseName());
      if (postgres) {
        db.setHostName(s.Host);
        db.setPort(s.Port);
        if (!s.User.isEmpty()) db.setUserName(s.User);
        // libpq takes this in seconds; without it an unreachable host could hold the check up for
        // as long as the system's own connect timeout.
        db.setConnectOptions(QStringLiteral("connect_timeout=5"));
      } else {
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
      }
      if (!db.open()) {
        problem = QStringLiteral("%1 cannot be opened: %2").arg(s.Describe(), db.lastError().text());
      } else if (QSqlQuery probe(db);
                 !probe.exec(postgres ? QStringLiteral("SELECT 1")
                                      : QStringLiteral("SELECT count(*) FROM sqlite_master"))) {
        // SQLite opens any file; the first read tells whether it is a database.
        problem = QStringLiteral("%1 cannot be read: %2").arg(s.Describe(), probe.lastError().text());
      } else if (!db.tables().contains(QStringLiteral("VUSERS"), Qt::CaseInsensitive)) {
        // A missing table is a note and not a problem, since start-up makes it. The name is
        // compared without case because PostgreSQL folds unquoted names to lower case, so the
        // table may be listed as vusers.
        note = QStringLiteral(" (the table VUSERS is created at start)");
      } else if (const QStringList missing = accounts::AccountDatabase::MissingColumns(db);
                 !missing.isEmpty()) {
        problem = QStringLiteral("%1: the table VUSERS lacks the columns %2")
                      .arg(s.Describe(), missing.join(QStringLiteral(", ")));
      }
      db.close();
    }
  }
  QSqlDatabase::removeDatabase(name);
  return problem;
}

// What start-up would do about a newer version.
QString UpgradeText(const upgrade::UpgradeSettings& u) {
  // The first match wins: with no VersionFile the text is the same whatever AutoCheck says, and a
  // missing PublisherKey is mentioned just when a check would take place.
  if (u.VersionFile.isEmpty()) return QStringLiteral("no check (no VersionFile)");
  if (!u.AutoCheck) return QStringLiteral("no check (AutoCheck is false)");
  QString text = QStringLiteral("%1 read at start, this version %2").arg(u.VersionFile, u.Version);
  if (u.PublisherKey.isEmpty()) return text + QStringLiteral(", no PublisherKey: nothing is downloaded");
  return text + QStringLiteral(", %1 is run from %2").arg(u.SetupFile, u.InstallFolder());
}

// The data directory: created at start when missing, so its parent must take it.
void CheckDataDirectory(Report& r, const LaunchOptions& o) {
  if (QFileInfo(o.DataDir).isDir()) {
    if (QString p = DataDirectory::WriteProblem(o.DataDir); !p.isEmpty()) r.Problem(p);
    r.Use("data directory", o.DataDir);
  } else if (QFileInfo::exists(o.DataDir)) {
    r.Problem(QStringLiteral("the data directory %1 is not a folder").arg(o.DataDir));
  } else {
    r.Use("data directory", o.DataDir + QStringLiteral(" (created at start)"));
  }
}

// zul-server.ini: every key checked; LoadSettings prints each problem itself.
void CheckSettingsFile(Report& r, const LaunchOptions& o, settings::ServerSettings& settings) {
  const bool iniThere = QFileInfo::exists(o.ConfigFile);
  // A missing file is a problem when ConfigGiven is set and normal otherwise. LoadSettings is
  // called in both cases, so the helpers that follow can rely on settings.
  if (!iniThere && o.ConfigGiven) r.Problem(o.ConfigFile + QStringLiteral(": no such file"));
  r.Counted(static_cast<int>(settings.LoadSettings(o.ConfigFile).size()));
  r.Use("configuration", iniThere ? o.ConfigFile : o.ConfigFile + QStringLiteral(" (absent: the defaults)"));
}

void ReportServer(Report& r, const settings::ServerSettings& settings) {
  const settings::ServerCapacity capacity = settings.Capacity();
  r.Use("server type", QStringLiteral("%1, %2 rooms, %3 user records")
                           .arg(settings::ServerSettings::TypeName(settings.Mode))
                           .arg(capacity.RoomCount)
                           .arg(capacity.UserCount));
  if (!capacity.Note.isEmpty()) r.Use("", capacity.Note);
  r.Use("keep-alive", QStringLiteral("%1 ms").arg(settings.KeepAliveMs));
  const settings::ServerSettings::ListenAt& metrics = settings.MetricsListen;
  // Port 0 stands for no endpoint, as in MetricsEndpoint::Start. An IPv6 address needs brackets to
  // part its colons from the port, so ::1 is shown as [::1].
  r.Use("metrics", metrics.Port == 0 ? QStringLiteral("not served")
                                     : QStringLiteral("http://%1:%2/metrics and /health")
                                           .arg(metrics.Address.contains(u':') ? u'[' + metrics.Address + u']'
                                                                               : metrics.Address)
                                           .arg(metrics.Port));
}

// port.txt and the command line: where it listens. Returns the port.
quint16 ReportListen(Report& r, const LaunchOptions& o, const QDir& data) {
  const settings::PortSettings port = settings::LoadPortSettings(o.DataDir);
  if (!port.Problem.isEmpty()) r.Problem(port.Problem);
  // The port is settled in rising precedence: the default, then the one read from the data
  // directory, then o.Port. With 5000 in port.txt and 6000 on the command line, listenPort starts
  // as 5000 and ends as 6000, labelled --port.
  quint16 listenPort = port.Port ? static_cast<quint16>(*port.Port) : quint16(DefaultListenPort);
  QString from = QFileInfo::exists(data.filePath(QStringLiteral("port.txt"))) ? QStringLiteral("port.txt")
                                                                           : QStringLiteral("default");
  if (o.Port) {
    listenPort = *o.Port;
    from = QStringLiteral("--port");
  }
  r.Use("listen", ListenText(o.Listen, listenPort) + QStringLiteral(" (") + from + u')');
  if (port.Caption) r.Use("caption", *port.Caption);
  return listenPort;
}

// Asks the price store for its findings without changing a price. Warnings go through Problem as
// well, so a warning alone makes the check end with ExitUsage.
void ReportPrices(Report& r, const LaunchOptions& o, const settings::ServerSettings& settings) {
  const QString registry = settings.RegistryPath(o.DataDir);
  const settings::PriceStore prices(registry);
  for (const QString& p : prices.Problems()) r.Problem(p);
  for (const QString& p : prices.Warnings()) r.Problem(p);
  r.Use("prices", registry + (QFileInfo::exists(registry) ? QString() : QStringLiteral(" (created at start)")));
}

void ReportRecordFile(Report& r, const QDir& data, const settings::ServerSettings& settings) {
  const QString qdb = data.filePath(QStringLiteral("user.qdb"));
  QFile f(qdb);
  // The open is tried first to get the system's reason for an unreadable file; otherwise CheckFile
  // judges the content against dbsize. At most one of the two is reported. A file that does not
  // exist skips the open and still goes to CheckFile.
  if (f.exists() && !f.open(QIODevice::ReadOnly))
    r.Problem(QStringLiteral("the user database %1 cannot be read: %2").arg(qdb, f.errorString()));
  // Damaged, start-up would load it only up to the damage (and copy it aside first).
  else if (const QString damage = accounts::RecordFileTable::CheckFile(qdb, settings.dbsize); !damage.isEmpty())
    r.Problem(damage);
  r.Use("accounts", QStringLiteral("%1, at most %2%3")
                        .arg(qdb)
                        .arg(settings.dbsize)
                        .arg(f.exists() ? QString() : QStringLiteral(" (created at start)")));
}

void ReportAccountTable(Report& r, const QDir& data, const settings::ServerSettings& settings, quint16 listenPort) {
  settings::DatabaseSettings db = settings.Database;
  // A relative SQLite name is meant from the data directory. The server changes into that folder
  // in DataDirectory::Prepare, but this check stays where it was started, so the path is joined
  // here, on a copy: accounts.db under /srv/zul becomes /srv/zul/accounts.db.
  if (db.Kind == settings::DatabaseSettings::Driver::Sqlite && QDir::isRelativePath(db.DatabaseName()))
    db.Name = data.filePath(db.DatabaseName());
  QString note;
  if (QString p = CheckAccountTable(db, note); !p.isEmpty()) r.Problem(p);
  r.Use("account table", db.Describe() + note);
  const settings::ClusterSettings& cluster = settings.Cluster;
  // Runs decides from the mode and the resolved database. When it says no, Enabled tells a cluster
  // that was asked for but cannot run here from one that is switched off.
  if (cluster.Runs(settings.Mode, db))
    r.Use("cluster", QStringLiteral("instance %1 on %2").arg(cluster.InstanceName(listenPort), db.Describe()));
  else
    r.Use("cluster", cluster.Enabled ? QStringLiteral("off (a service server on PostgreSQL only)")
                                     : QStringLiteral("off"));
}

// The tickets folder as the server would take it, from the data directory it runs in.
void ReportTickets(Report& r, const LaunchOptions& o, const settings::ServerSettings& settings) {
  const QString tickets = settings.TicketsPath(o.DataDir);
  if (QFileInfo(tickets).isDir())
    r.Use("tickets", tickets);
  else if (QFileInfo::exists(tickets))
    r.Problem(QStringLiteral("the tickets folder %1 is not a folder").arg(tickets));
  else
    r.Use("tickets", tickets + QStringLiteral(" (created at start)"));
}

// [Upgrade]: its problems are on standard error already.
void ReportUpgrade(Report& r, const LaunchOptions& o) {
  upgrade::UpgradeSettings upgrade;
  upgrade.DefaultInstallPath = o.InstallPath;
  r.Counted(static_cast<int>(upgrade.Load(o.ConfigFile, o.DataDir).size()));
  r.Use("upgrade", UpgradeText(upgrade));
}

}  // namespace

int CheckConfiguration(const LaunchOptions& o) {
  Report r;
  const QDir data(o.DataDir);
  CheckDataDirectory(r, o);
  settings::ServerSettings settings(nullptr);
  CheckSettingsFile(r, o, settings);
  ReportServer(r, settings);
  // Kept for ReportAccountTable, which needs the port for the cluster's instance name, so this
  // call has to come first.
  const quint16 listenPort = ReportListen(r, o, data);
  ReportPrices(r, o, settings);
  // The account stores: the record file in every mode but service, the table in every mode
  // but package (Start opens it there).
  if (settings.Mode != settings::ServerMode::Service) ReportRecordFile(r, data, settings);
  if (settings.Mode != settings::ServerMode::Package) ReportAccountTable(r, data, settings, listenPort);
  ReportTickets(r, o, settings);
  ReportUpgrade(r, o);

  if (r.Problems() > 0) {
    std::fprintf(stderr, "%d problem(s) found\n", r.Problems());
    return ExitUsage;
  }
  std::printf("configuration OK\n");
  return ExitOk;
}

}  // namespace zul::app
