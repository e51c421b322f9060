/*
 * Turns an INI file into the server's settings and hooks the start-up work into the window's first
 * activation. LoadSettings makes one pass in which a SettingsReader looks up each key, checks its
 * value and writes the matching member; an absent or bad value leaves the member as it was. Bad
 * values come in two grades: malformed gives a message, refused gives a message and an entry in
 * Refused. Order matters within the pass, since the queue limits are checked against the room
 * content limits read before them. The path and capacity functions work from the loaded members,
 * so call them after the load.
 */
#include "settings/ServerSettings.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <cstdio>

#include "settings/IniFile.h"
#include "settings/KnownSettings.h"
#include "common/Limits.h"

namespace zul::settings {

// Without an owner nothing is chained and the object just holds settings. Otherwise the current
// handler is saved before it is replaced, because FirstActivation has to call it and put it back.
ServerSettings::ServerSettings(ActivationHooks* owner) : owner_(owner) {
  if (!owner_) return;
  kept_ = owner_->OnActivate();
  owner_->SetOnActivate([this](QObject* sender) { FirstActivation(sender); });
}

// Runs the earlier handler, then puts it back before calling OnChooseAccountStore, so an
// activation raised during that call does not come back here. Mode and Caption are read at this
// point, not at construction, so a load done in between counts.
void ServerSettings::FirstActivation(QObject* sender) {
  if (kept_) kept_(sender);
  owner_->SetOnActivate(kept_);  // later activations no longer reach this component
  if (OnChooseAccountStore) OnChooseAccountStore(sender);
  if (Mode == ServerMode::Package) owner_->SetCaption(Caption);
}

// These words are also what SettingsReader::Type accepts for product_type, so changing one changes
// which configuration files are understood.
QString ServerSettings::TypeName(ServerMode t) {
  switch (t) {
    case ServerMode::Service: return QStringLiteral("service");
    case ServerMode::PremiumService: return QStringLiteral("premium");
    case ServerMode::Package: return QStringLiteral("package");
    case ServerMode::IdcPackage: return QStringLiteral("idc");
    case ServerMode::Custom: return QStringLiteral("custom");
  }
  // A number that matches no enumerator is shown as its digits.
  return QString::number(static_cast<int>(t));
}

namespace {

// Holds references only, so the file, the path and both lists must outlive it. Lookups return
// early on an absent key, which is how the target's present value serves as the default.
class SettingsReader {
 public:
  SettingsReader(const IniFile& ini, const QString& path, QStringList& messages,
                 QStringList& refused)
      : ini_(ini), path_(path), messages_(messages), refused_(refused) {}

  // The kept argument is the text of the value that stays in force, quoted in the message. The
  // refused list is left alone, so such a value does not count among those that start-up must not
  // go past.
  void Malformed(const QString& section, const QString& key, const QString& value,
                 const QString& kept) {
    Report(MalformedSetting(ini_, path_, section, key, value, kept));
  }

  // Whole number from min to max; anything else is refused.
  void Ranged(const QString& section, const QString& key, int min, int max, int& target) {
    const auto v = ini_.Value(section, key);
    if (!v) return;
    bool ok = false;
    // toInt clears ok for text that is no whole number and for one too large for an int, so both
    // are refused. For KeepAliveMs, with bounds 20 and 5000, 20 is taken and 19 is refused.
    const int n = v->trimmed().toInt(&ok);
    if (ok && n >= min && n <= max) {
      target = n;
      return;
    }
    const QString line = SettingProblem(
        path_, section, key, ini_.LineOf(section, key),
        QStringLiteral("refused value \"%1\", must be a whole number from %2 to %3")
            .arg(*v)
            .arg(min)
            .arg(max));
    Report(line);
    refused_.append(line);
  }

  // An IP address and a port, or empty for none; anything else is refused.
  void Endpoint(const QString& section, const QString& key, ServerSettings::ListenAt& target) {
    const auto v = ini_.Value(section, key);
    if (!v) return;
    const QString text = v->trimmed();
    // An empty value differs from an absent key: it resets the target to Port 0, the setting for
    // not served.
    if (text.isEmpty()) {
      target = {};
      return;
    }
    if (const auto parsed = ServerSettings::ParseListenAt(text)) {
      target = *parsed;
      return;
    }
    const QString line = SettingProblem(
        path_, section, key, ini_.LineOf(section, key),
        QStringLiteral("refused value \"%1\", must be ADDRESS:PORT (as 127.0.0.1:9464, or "
                       "[::1]:9464) with a port from 1 to 65535")
            .arg(*v));
    Report(line);
    refused_.append(line);
  }

  // Non-negative whole number.
  void Count(const QString& section, const QString& key, int32_t& target) {
    const auto v = ini_.Value(section, key);
    if (!v) return;
    bool ok = false;
    const int n = v->trimmed().toInt(&ok);
    // Zero passes, and there is no upper bound here; Capacity caps connections later. A bad value
    // is only malformed, not refused as in Ranged.
    if (!ok || n < 0) {
      Malformed(section, key, *v, QString::number(target));
      return;
    }
    target = n;
  }

  // Stores the value without trimming it, unlike the numeric readers. Whether empty is a choice or
  // a mistake depends on the key, hence allowEmpty.
  void Text(const QString& section, const QString& key, QString& target, bool allowEmpty) {
    const auto v = ini_.Value(section, key);
    if (!v) return;
    if (v->isEmpty() && !allowEmpty) {
      Malformed(section, key, *v, QStringLiteral("\"%1\"").arg(target));
      return;
    }
    target = *v;
  }

  // Compares the trimmed value with each TypeName, ignoring case: "Premium" selects
  // PremiumService, while the digit 1 matches nothing and is malformed. A new mode must be added
  // to this list as well as to TypeName.
  void Type(const QString& section, const QString& key, ServerMode& target) {
    const auto v = ini_.Value(section, key);
    if (!v) return;
    for (ServerMode t : {ServerMode::Service, ServerMode::PremiumService, ServerMode::Package, ServerMode::IdcPackage,
                      ServerMode::Custom}) {
      if (v->trimmed().compare(ServerSettings::TypeName(t), Qt::CaseInsensitive) == 0) {
        target = t;
        return;
      }
    }
    Malformed(section, key, *v, ServerSettings::TypeName(target));
  }

  // A value (given, or the default) that does not fit the others read: refused.
  void Refuse(const QString& section, const QString& key, int value, const QString& why) {
    const QString line = SettingProblem(path_, section, key, ini_.LineOf(section, key),
                                        QStringLiteral("refused value %1, %2").arg(value).arg(why));
    Report(line);
    refused_.append(line);
  }

 // The line is passed as an argument to a fixed format, so a percent sign quoted from the
 // configuration is printed as it stands.
 void Report(const QString& line) {
    messages_.append(line);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  }

 private:
  const IniFile& ini_;
  const QString& path_;
  QStringList& messages_;
  QStringList& refused_;
};

// The queue cap and the flow-control marks: each must sit under the next, and a joiner's
// catch-up (a room's kept content and its events) must fit under the cap. One that does not
// is refused; the three then keep their defaults.
void ReadQueueLimits(SettingsReader& r, const QString& limits, QueueLimits& q,
                     const RoomContentLimits& content) {
  // Reading goes into a local that starts from the defaults, so q changes only when the three
  // values fit together. A value Ranged turns down stays at its default here and still takes part
  // in the checks below.
  QueueLimits read;
  r.Ranged(limits, QStringLiteral("QueuedBytesPerConnection"), QueueLimits::MinQueuedBytes,
           QueueLimits::MaxQueuedBytes, read.QueuedBytesPerConnection);
  r.Ranged(limits, QStringLiteral("HoldBackSendersAboveBytes"), 1, QueueLimits::MaxQueuedBytes,
           read.HoldBackSendersAboveBytes);
  r.Ranged(limits, QStringLiteral("ResumeSendersBelowBytes"), 0, QueueLimits::MaxQueuedBytes,
           read.ResumeSendersBelowBytes);
  // Widened to 64 bits before adding, so two large int limits cannot overflow the sum.
  const int64_t catchUp = int64_t(content.ContentBytesPerRoom) + content.EventBytesPerRoom;
  // Equality is refused too: if the two content limits add up to 1000, a cap of 1000 fails and
  // 1001 passes. The tests form a chain, so one load reports the first misfit and not the later
  // ones.
  if (read.QueuedBytesPerConnection <= catchUp) {
    r.Refuse(limits, QStringLiteral("QueuedBytesPerConnection"), read.QueuedBytesPerConnection,
             QStringLiteral("must be more than ContentBytesPerRoom and EventBytesPerRoom together (%1)")
                 .arg(catchUp));
  } else if (read.HoldBackSendersAboveBytes >= read.QueuedBytesPerConnection) {
    r.Refuse(limits, QStringLiteral("HoldBackSendersAboveBytes"), read.HoldBackSendersAboveBytes,
             QStringLiteral("must be less than QueuedBytesPerConnection (%1)").arg(read.QueuedBytesPerConnection));
  } else if (read.ResumeSendersBelowBytes >= read.HoldBackSendersAboveBytes) {
    r.Refuse(limits, QStringLiteral("ResumeSendersBelowBytes"), read.ResumeSendersBelowBytes,
             QStringLiteral("must be less than HoldBackSendersAboveBytes (%1)").arg(read.HoldBackSendersAboveBytes));
  } else {
    q = read;
  }
}

}  // namespace

std::optional<ServerSettings::ListenAt> ServerSettings::ParseListenAt(const QString& text) {
  QString address;
  QString port;
  if (text.startsWith(u'[')) {
    // For "[::1]:9464" the closing mark is found at index 4, giving the address "::1" and the port
    // "9464".
    const qsizetype close = text.indexOf(QStringLiteral("]:"));
    if (close < 0) return std::nullopt;
    address = text.mid(1, close - 1);
    port = text.mid(close + 2);
  } else {
    const qsizetype colon = text.indexOf(u':');
    // Exactly one colon is allowed without brackets; in "::1:9464" nothing would tell where the
    // address ends and the port begins.
    if (colon < 0 || text.indexOf(u':', colon + 1) >= 0) return std::nullopt;
    address = text.left(colon);
    port = text.mid(colon + 1);
  }
  // The address is a literal (it is looked at again when listening): no name is resolved.
  const bool v6 = text.startsWith(u'[');
  if (address.isEmpty()) return std::nullopt;
  // Only characters are checked: digits and dots for IPv4, with hex digits and colons added inside
  // brackets. A name such as localhost fails at its first letter.
  for (QChar c : address) {
    const bool hex = c.isDigit() || (c.toLower() >= u'a' && c.toLower() <= u'f');
    if (!(v6 ? hex || c == u':' || c == u'.' : c.isDigit() || c == u'.')) return std::nullopt;
  }
  bool ok = false;
  const int n = port.toInt(&ok);
  // toInt would accept "+80", so a leading plus is turned down separately. Port 0 is out because
  // it stands for not served.
  if (!ok || n < 1 || n > 65535 || port.startsWith(u'+')) return std::nullopt;
  return ListenAt{address, n};
}

QStringList ServerSettings::LoadSettings(const QString& path) {
  QStringList messages;
  // These three start afresh on each load, even when the file turns out missing or unreadable.
  // Other members keep their present value unless the file sets them.
  Refused.clear();
  Database = {};
  Cluster = {};
  IniFile ini;
  const auto loaded = ini.Load(path);
  if (loaded == IniFile::LoadResult::Unreadable) {
    const QString line = QStringLiteral("%1: cannot be read, using the defaults").arg(path);
    messages.append(line);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  }
  // An unreadable file has left its message by now; any other result that is not Loaded returns an
  // empty list.
  if (loaded != IniFile::LoadResult::Loaded) return messages;

  SettingsReader r(ini, path, messages, Refused);
  const QString st = QStringLiteral("ServerType");
  r.Type(st, QStringLiteral("product_type"), Mode);
  r.Count(st, QStringLiteral("connections"), connections);
  r.Count(st, QStringLiteral("dbsize"), dbsize);
  // An empty title is a legitimate choice.
  r.Text(st, QStringLiteral("Caption"), Caption, true);
  r.Text(QStringLiteral("Registry"), QStringLiteral("File"), RegistryFile, false);
  // Empty: the working directory.
  r.Text(QStringLiteral("Tickets"), QStringLiteral("Directory"), TicketsDirectory, true);
  r.Text(QStringLiteral("Tickets"), QStringLiteral("BuiltinCode"), BuiltinTicketCode, true);
  r.Text(QStringLiteral("Orders"), QStringLiteral("KeyFile"), OrderKeyFile, false);
  r.Ranged(QStringLiteral("Network"), QStringLiteral("KeepAliveMs"), MinKeepAliveMs,
           MaxKeepAliveMs, KeepAliveMs);
  const QString limits = QStringLiteral("Limits");
  r.Ranged(limits, QStringLiteral("FailedLoginsPerConnection"), 1, MaxLimit,
           Limits.FailedLoginsPerConnection);
  r.Ranged(limits, QStringLiteral("FailedLoginsPerAddressPerMinute"), 1, MaxLimit,
           Limits.FailedLoginsPerAddressPerMinute);
  r.Ranged(limits, QStringLiteral("FailedLoginsPerPrefixPerMinute"), 1, MaxLimit,
           Limits.FailedLoginsPerPrefixPerMinute);
  r.Ranged(limits, QStringLiteral("AccountsPerAddressPerHour"), 0, MaxLimit,
           Limits.AccountsPerAddressPerHour);
  r.Ranged(limits, QStringLiteral("PendingConnectionsPerAddress"), 1, MaxLimit,
           Limits.PendingConnectionsPerAddress);
  r.Ranged(limits, QStringLiteral("PendingConnectionsPerPrefix"), 1, MaxLimit,
           Limits.PendingConnectionsPerPrefix);
  r.Ranged(limits, QStringLiteral("PasswordChecksPerSecond"), 1, MaxLimit,
           Limits.PasswordChecksPerSecond);
  r.Ranged(limits, QStringLiteral("PageBytesPerPage"), 0, RoomContentLimits::MaxContentBytes,
           RoomContent.PageBytesPerPage);
  r.Ranged(limits, QStringLiteral("ContentBytesPerRoom"), 0, RoomContentLimits::MaxContentBytes,
           RoomContent.ContentBytesPerRoom);
  r.Ranged(limits, QStringLiteral("EventBytesPerRoom"), 0, RoomContentLimits::MaxEventBytes,
           RoomContent.EventBytesPerRoom);
  r.Endpoint(QStringLiteral("Admin"), QStringLiteral("MetricsListen"), MetricsListen);
  r.Ranged(limits, QStringLiteral("FriendRequestsPerAccount"), 0, MaxLimit, FriendRequestsPerAccount);
  r.Ranged(limits, QStringLiteral("QueuedStoreRequests"), 1, MaxLimit, QueuedStoreRequests);
  r.Ranged(limits, QStringLiteral("QueuedClusterEvents"), 1, MaxLimit, QueuedClusterEvents);
  // Must follow the reads of ContentBytesPerRoom and EventBytesPerRoom, whose sum the queue cap
  // has to exceed.
  ReadQueueLimits(r, limits, Queues, RoomContent);
  QStringList more;
  Database = LoadDatabaseSettings(ini, path, &more);
  Cluster = LoadClusterSettings(ini, path, &more);
  more += UnknownSettings(ini, path);
  // Database, cluster and unknown-key lines go through Report, so they reach the returned list and
  // standard error but are not added to Refused here.
  for (const QString& line : more) r.Report(line);
  return messages;
}

// An absolute RegistryFile is used as it is, whatever dataDir says. With dataDir /srv/data,
// "../registry.ini" becomes /srv/registry.ini.
QString ServerSettings::RegistryPath(const QString& dataDir) const {
  return QDir::cleanPath(QDir(dataDir).absoluteFilePath(RegistryFile));
}

// Follows the same rule as RegistryPath, except that an empty setting means dataDir itself.
QString ServerSettings::TicketsPath(const QString& dataDir) const {
  const QDir data(dataDir);
  return QDir::cleanPath(TicketsDirectory.isEmpty() ? data.absolutePath()
                                                    : data.absoluteFilePath(TicketsDirectory));
}

ServerCapacity ServerSettings::Capacity() const {
  ServerCapacity c;
  // The connections setting counts in Package mode alone; other modes get the full tables.
  if (Mode != ServerMode::Package) {
    c.RoomCount = MaxRooms;
    c.UserCount = MaxUsers;
    return c;
  }
  // A negative count set from code is treated as 0.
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
  // Whole division: 7 connections give 7 users and 3 rooms. As n is at most MaxUsers (50) here,
  // the rooms stay within 25.
  c.RoomCount = n / 2;
  return c;
}

}  // namespace zul::settings
