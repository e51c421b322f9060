/*
 * Holds the settings that say which kind of server runs, and derives its capacity and paths from
 * them. LoadSettings overwrites the fields with values from an ini file through SettingsReader;
 * Capacity, RegistryPath and TicketsPath compute from the fields at each call, so they give the
 * configured values only after loading. Separately, the constructor hooks the owner's activation
 * handler so that FirstActivation runs once and then steps aside.
 */
#include "distribution/VCType.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>

#include "distribution/IniFile.h"
#include "server/ServerState.h"

namespace zul {

void TActivationOwner::Activate(QObject* sender) {
  if (!onActivate_) return;
  // A handler replaces itself while it runs; call a copy so it is not destroyed mid-call.
  Handler h = onActivate_;
  h(sender);
}

// Saves the owner's handler and puts its own in place. That handler captures this object, which
// must therefore live until the first activation. With a null owner there is no hook and only the
// settings are used.
TVCServerType::TVCServerType(TActivationOwner* owner) : owner_(owner) {
  if (!owner_) return;
  kept_ = owner_->OnActivate();
  owner_->SetOnActivate([this](QObject* sender) { FirstActivation(sender); });
}

// Runs the owner's original handler first, then puts it back before loading the database, so an
// activation caused by the load goes straight to that handler. The restore also overwrites any
// handler that kept_ installed while it ran.
void TVCServerType::FirstActivation(QObject* sender) {
  if (kept_) kept_(sender);
  owner_->SetOnActivate(kept_);  // later activations no longer reach this component
  if (OnLoadAspDatabase) OnLoadAspDatabase(sender);
  if (product_type == ZUL_PACKAGE) owner_->SetCaption(Caption);
}

QString TVCServerType::DefaultIniPath() {
  return QDir::current().absoluteFilePath(QStringLiteral("zul-server.ini"));
}

// These names are also what SettingsReader accepts for product_type, so changing one changes which
// ini files are understood. A value outside the enum comes back as its number.
QString TVCServerType::TypeName(VC_TYPE t) {
  switch (t) {
    case ZUL_SERVICE: return QStringLiteral("service");
    case ZUL_PREMIUM_SERVICE: return QStringLiteral("premium");
    case ZUL_PACKAGE: return QStringLiteral("package");
    case ZUL_IDC_PACKAGE: return QStringLiteral("idc");
    case VC_TYPE_Custom: return QStringLiteral("custom");
  }
  return QString::number(static_cast<int>(t));
}

namespace {

// Reads one key at a time into a field that already holds its default. A missing key leaves the
// field alone without a word; a malformed one leaves it alone and is reported. The reader keeps
// references, so the ini, the path and the message list must outlive it.
class SettingsReader {
 public:
  SettingsReader(const TIniFile& ini, const QString& path, QStringList& messages)
      : ini_(ini), path_(path), messages_(messages) {}

  void Malformed(const QString& section, const QString& key, const QString& value,
                 const QString& kept) {
    // One arg call with all the texts fills the places in a single pass, so a "%1" inside a value
    // is not replaced in turn.
    const QString line = QStringLiteral("%1: [%2] %3: malformed value \"%4\", keeping %5")
                             .arg(QFileInfo(path_).fileName(), section, key, value, kept);
    messages_.append(line);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  }

  // Non-negative whole number.
  void Count(const QString& section, const QString& key, int32_t& target) {
    const auto v = ini_.Value(section, key);
    if (!v) return;
    bool ok = false;
    const int n = v->trimmed().toInt(&ok);
    // Zero is accepted. An empty text, "12x", "-1" and "3000000000", which overflows an int, are
    // all malformed.
    if (!ok || n < 0) {
      Malformed(section, key, *v, QString::number(target));
      return;
    }
    target = n;
  }

  void Text(const QString& section, const QString& key, QString& target, bool allowEmpty) {
    const auto v = ini_.Value(section, key);
    if (!v) return;
    if (v->isEmpty() && !allowEmpty) {
      Malformed(section, key, *v, QStringLiteral("\"%1\"").arg(target));
      return;
    }
    target = *v;
  }

  void Type(const QString& section, const QString& key, VC_TYPE& target) {
    const auto v = ini_.Value(section, key);
    if (!v) return;
    // Compares names without regard to case or outer blanks, so " Premium " matches; a number does
    // not.
    for (VC_TYPE t : {ZUL_SERVICE, ZUL_PREMIUM_SERVICE, ZUL_PACKAGE, ZUL_IDC_PACKAGE,
                      VC_TYPE_Custom}) {
      if (v->trimmed().compare(TVCServerType::TypeName(t), Qt::CaseInsensitive) == 0) {
        target = t;
        return;
      }
    }
    Malformed(section, key, *v, TVCServerType::TypeName(target));
  }

 private:
  const TIniFile& ini_;
  const QString& path_;
  QStringList& messages_;
};

}  // namespace

// Returns the lines it also printed to stderr. An unreadable file is reported, while any other
// result than Loaded returns quietly. Fields whose key is absent keep their present value, so a
// second load does not bring the defaults back.
QStringList TVCServerType::LoadSettings(const QString& path) {
  QStringList messages;
  TIniFile ini;
  const auto loaded = ini.Load(path);
  if (loaded == TIniFile::LoadResult::Unreadable) {
    const QString line = QStringLiteral("%1: cannot be read, using the defaults").arg(path);
    messages.append(line);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  }
  if (loaded != TIniFile::LoadResult::Loaded) return messages;

  SettingsReader r(ini, path, messages);
  const QString st = QStringLiteral("ServerType");
  r.Type(st, QStringLiteral("product_type"), product_type);
  r.Count(st, QStringLiteral("connections"), connections);
  r.Count(st, QStringLiteral("dbsize"), dbsize);
  // An empty title is a legitimate choice.
  r.Text(st, QStringLiteral("Caption"), Caption, true);
  r.Text(QStringLiteral("Registry"), QStringLiteral("File"), RegistryFile, false);
  r.Text(QStringLiteral("Tickets"), QStringLiteral("Directory"), TicketsDirectory, false);
  return messages;
}

QString TVCServerType::RegistryPath() const {
  // A relative name is taken from the working directory at the time of the call; an absolute one
  // is used as it is.
  return QDir::current().absoluteFilePath(RegistryFile);
}

QString TVCServerType::TicketsPath() const {
  if (!TicketsDirectory.isEmpty()) return QDir::current().absoluteFilePath(TicketsDirectory);
  // Read from the link rather than the application object, which may not exist yet.
  const QFileInfo exe(QStringLiteral("/proc/self/exe"));
  // Resolving the link gives the real executable, so the default is the directory it lies in,
  // whatever the working directory is.
  return QFileInfo(exe.canonicalFilePath()).absolutePath();
}

// Only ZUL_PACKAGE is limited by connections; the other types get the full number of rooms and
// users. A package asking for more than MaxUsers gets the maximum too, with a note.
TServerCapacity TVCServerType::Capacity() const {
  TServerCapacity c;
  if (product_type != ZUL_PACKAGE) {
    c.RoomCount = MaxRooms;
    c.UserCount = MaxUsers;
    return c;
  }
  // A negative count, which code may set although the ini reader refuses it, becomes 0.
  const int n = std::max(connections, 0);
  if (n > MaxUsers) {
    c.RoomCount = MaxRooms;
    c.UserCount = MaxUsers;
    c.Note = QStringLiteral("connections %1 is more than the %2 user slots: running with %2 "
                            "users and %3 rooms")
                 .arg(n)
                 .arg(MaxUsers)
                 .arg(MaxRooms);
    return c;
  }
  c.UserCount = n;
  // One room for two users, rounded down: 51 connections give 25 rooms, and 1 gives none.
  c.RoomCount = n / 2;
  return c;
}

}  // namespace zul
