/*
 * Turns one JSON request line from a control client into a call on the server's operations and
 * sends the result back as JSON. Handle checks the shape of the request, finds the handler by
 * command name and gives it a ControlReply, which holds the client weakly and can be copied into
 * callbacks that answer later. The handlers here check their arguments before they act: a wrong
 * request form goes to Usage, a wrong value to Fail. A request has to end in one final answer,
 * because that lets the client go on to its next line; log --follow is the exception and keeps the
 * request open.
 */
#include "server/ControlCommands.h"

#include <QDateTime>
#include <QDir>
#include <QJsonDocument>
#include <QTimer>
#include <map>

#include "common/Money.h"
#include "server/MessageLog.h"
#include "server/OperatorInput.h"
#include "server/ServerOperations.h"
#include "server/StoreOperations.h"
#include "server/TrafficHistory.h"
#include "settings/Latin1.h"

namespace zul::server {

using settings::FromLatin1;

namespace {

// A value outside the listed modes gives an empty name, so the status answer still goes out.
QString ModeName(settings::ServerMode m) {
  switch (m) {
    case settings::ServerMode::Service: return QStringLiteral("service");
    case settings::ServerMode::PremiumService: return QStringLiteral("premium");
    case settings::ServerMode::Package: return QStringLiteral("package");
    case settings::ServerMode::IdcPackage: return QStringLiteral("idc");
    case settings::ServerMode::Custom: return QStringLiteral("custom");
  }
  return {};
}

// A time point exactly at the epoch counts as not set and gives empty text. Other times are
// written in local time, to the second and without a zone offset.
QString TimeText(std::chrono::system_clock::time_point t) {
  if (t.time_since_epoch().count() == 0) return {};
  return QDateTime::fromMSecsSinceEpoch(
             std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count())
      .toString(Qt::ISODate);
}

QString Coins(Money m) { return QString::fromStdString(CoinText(m)); }

// Indexed by room kind. PriceFields and the price array use the same order, so index 1 is "audio
// conference" here and ACONF there; reorder them together.
const char* const KindNames[4] = {"audio chat", "audio conference", "video chat", "video conference"};
// Also the order of the arguments to prices set, and the field names that a refused price is
// reported under.
const char* const PriceFields[4] = {"ACHAT", "ACONF", "VCHAT", "VCONF"};

// A count typed by the operator: a whole number from `low` to `high`.
std::optional<int> Count(const QString& text, int low, int high) {
  bool ok = false;
  // toInt reads base ten and fails on empty text, trailing letters such as "12x" and numbers
  // beyond int, so ok has to be tested before the range.
  const int v = text.toInt(&ok);
  if (!ok || v < low || v > high) return std::nullopt;
  return v;
}

}  // namespace

// The fields are taken by value so that "ok" can be added, replacing a key of that name. If the
// client has gone, the answer is dropped, but the work behind it stays done.
void ControlReply::Ok(QJsonObject fields) const {
  if (!client_) return;
  fields.insert(QStringLiteral("ok"), true);
  client_->Send(QJsonDocument(fields).toJson(QJsonDocument::Compact).toStdString());
}

// "field" and "usage" are written only when they apply, so a reader has to treat a missing key as
// not given or false.
void ControlReply::Fail(const QString& error, const QString& field, bool usage) const {
  if (!client_) return;
  QJsonObject o{{QStringLiteral("ok"), false}, {QStringLiteral("error"), error}};
  if (!field.isEmpty()) o.insert(QStringLiteral("field"), field);
  if (usage) o.insert(QStringLiteral("usage"), true);
  client_->Send(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString());
}

// Goes out through Ok, so it is a final answer. The extra fields land beside "columns" and "rows",
// and those two names win over equal keys in them.
void ControlReply::Table(const QStringList& columns, const QJsonArray& rows, QJsonObject fields) const {
  fields.insert(QStringLiteral("columns"), QJsonArray::fromStringList(columns));
  fields.insert(QStringLiteral("rows"), rows);
  Ok(std::move(fields));
}

// The false tells Send that this is not the last line, so the client stays busy and its next
// request waits. Nothing is added to the line: a caller that wants "ok" in it puts it there.
void ControlReply::Stream(const QJsonObject& line) const {
  if (client_) client_->Send(QJsonDocument(line).toJson(QJsonDocument::Compact).toStdString(), false);
}

std::optional<QString> TakeOption(QStringList& args, const QString& name) {
  const qsizetype at = args.indexOf(name);
  if (at < 0 || at + 1 >= args.size()) return std::nullopt;
  const QString value = args.at(at + 1);
  args.remove(at, 2);
  return value;
}

// Takes out every occurrence, so a repeated switch counts as one and leaves nothing behind for the
// left-over check.
bool TakeSwitch(QStringList& args, const QString& name) { return args.removeAll(name) > 0; }

// The operations are kept by reference and have to outlive this object, and also the zero timer
// that the stop command starts. The working directory is where orders export puts its file.
ControlCommands::ControlCommands(ServerOperations& operations, QString workingDir, Resellers* resellers)
    : ops_(operations), workingDir_(std::move(workingDir)), resellers_(resellers) {}

void ControlCommands::Handle(ControlClient& client, const std::string& line) {
  const ControlReply reply(client);
  QJsonParseError parseError{};
  const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(line), &parseError);
  // Text that does not parse and valid JSON that is not an object both end here; the parse error
  // decides which of the two reasons is given.
  if (!doc.isObject()) {
    reply.Usage(QStringLiteral("malformed request: ") +
                (parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                              : QStringLiteral("not a JSON object")));
    return;
  }
  const QJsonObject o = doc.object();
  ControlRequest r;
  // A missing command, or one that is not a string, becomes empty text and is answered as no
  // "command" at the lookup below.
  r.Command = o.value(QStringLiteral("command")).toString();
  const QJsonValue args = o.value(QStringLiteral("args"));
  // Leaving "args" out is the same as an empty list, but an explicit null is not undefined and is
  // refused.
  if (!args.isUndefined() && !args.isArray()) {
    reply.Usage(QStringLiteral("malformed request: \"args\" is not an array"));
    return;
  }
  for (const QJsonValue& a : args.toArray()) {
    // Numbers are not converted: [5] is refused where ["5"] is taken, so handlers do their own
    // parsing from text.
    if (!a.isString()) {
      reply.Usage(QStringLiteral("malformed request: every argument is a string"));
      return;
    }
    r.Args << a.toString();
  }
  // Input stays unset when it is missing or not a string, which keeps it apart from an input that
  // is given but empty.
  if (o.value(QStringLiteral("input")).isString()) r.Input = o.value(QStringLiteral("input")).toString();

  using Handler = void (ControlCommands::*)(const ControlRequest&, const ControlReply&);
  // Built once, at the first request that gets this far. reload and stop are handled by name below
  // and are not in the table, so a new command belongs here only if it has a handler of this
  // signature.
  static const std::map<QString, Handler> commands = {
      {QStringLiteral("status"), &ControlCommands::Status},
      {QStringLiteral("rooms"), &ControlCommands::Rooms},
      {QStringLiteral("users"), &ControlCommands::Users},
      {QStringLiteral("kick"), &ControlCommands::Kick},
      {QStringLiteral("message"), &ControlCommands::Message},
      {QStringLiteral("log"), &ControlCommands::Log},
      {QStringLiteral("traffic"), &ControlCommands::Traffic},
      {QStringLiteral("prices"), &ControlCommands::Prices},
      {QStringLiteral("tickets"), &ControlCommands::Tickets},
      {QStringLiteral("orders"), &ControlCommands::Orders},
      {QStringLiteral("accounts"), &ControlCommands::Accounts},
      {QStringLiteral("resellers"), &ControlCommands::ResellerCommand},
  };
  if (r.Command == QLatin1String("reload")) {
    if (!r.Args.isEmpty()) return reply.Usage(QStringLiteral("reload takes no arguments"));
    // Reload returns nothing to report, so the Ok after it says only that the call was made and
    // came back.
    ops_.Reload();
    return reply.Ok();
  }
  if (r.Command == QLatin1String("stop")) {
    if (!r.Args.isEmpty()) return reply.Usage(QStringLiteral("stop takes no arguments"));
    reply.Ok();
    // After this step, so the answer is written first.
    QTimer::singleShot(0, [ops = &ops_] { ops->Stop(); });
    return;
  }
  const auto found = commands.find(r.Command);
  // The name is matched exactly, including case, so "Status" is unknown.
  if (found == commands.end()) {
    reply.Usage(r.Command.isEmpty() ? QStringLiteral("malformed request: no \"command\"")
                                    : QStringLiteral("unknown command '%1'").arg(r.Command));
    return;
  }
  (this->*(found->second))(r, reply);
}

void ControlCommands::Status(const ControlRequest& r, const ControlReply& reply) {
  if (!r.Args.isEmpty()) return reply.Usage(QStringLiteral("status takes no arguments"));
  const ServerStatus s = ops_.Status();
  // The byte counts and the uptime go out as doubles, the number type of JSON here, which holds
  // whole numbers exactly up to 2^53.
  reply.Ok({{QStringLiteral("status"),
             QJsonObject{{QStringLiteral("mode"), ModeName(s.Mode)},
                         {QStringLiteral("listening"), s.Listening},
                         {QStringLiteral("address"), s.Address},
                         {QStringLiteral("uptime_seconds"), double(s.UptimeSeconds)},
                         {QStringLiteral("rooms_in_use"), s.RoomsInUse},
                         {QStringLiteral("rooms"), s.RoomCount},
                         {QStringLiteral("users_online"), s.UsersOnline},
                         {QStringLiteral("user_slots"), s.UserCount},
                         {QStringLiteral("connections"), s.Connections},
                         {QStringLiteral("bytes_read"), double(s.BytesRead)},
                         {QStringLiteral("bytes_sent"), double(s.BytesSent)},
                         {QStringLiteral("store"), s.Store},
                         {QStringLiteral("upgrade"), s.Upgrade}}}});
}

void ControlCommands::Rooms(const ControlRequest& r, const ControlReply& reply) {
  if (!r.Args.isEmpty()) return reply.Usage(QStringLiteral("rooms takes no arguments"));
  QJsonArray rows;
  // A kind of 4 or more has no name in the table and is shown as "?". Host and title are held as
  // Latin-1 and converted for JSON.
  for (const RoomRow& room : ops_.Rooms())
    rows.append(QJsonArray{room.Number, QString::fromLatin1(room.Kind < 4 ? KindNames[room.Kind] : "?"),
                           room.Members, room.Capacity, room.Locked, room.HostPays, FromLatin1(room.Host),
                           FromLatin1(room.Title), TimeText(room.Created)});
  // The names have to stay in the order of the values appended above, since a row is a plain array
  // without keys.
  reply.Table({"number", "kind", "members", "capacity", "locked", "host_pays", "host", "title", "created"}, rows);
}

void ControlCommands::Users(const ControlRequest& r, const ControlReply& reply) {
  if (!r.Args.isEmpty()) return reply.Usage(QStringLiteral("users takes no arguments"));
  QJsonArray rows;
  // Room number 0 means in no room and is shown as "lobby"; number 12 becomes "#12".
  for (const UserRow& u : ops_.Users())
    rows.append(QJsonArray{FromLatin1(u.Id),
                           u.RoomNo == 0 ? QStringLiteral("lobby") : QLatin1Char('#') + QString::number(u.RoomNo),
                           double(u.KbpsToClient), double(u.KbpsFromClient), FromLatin1(u.Address),
                           TimeText(u.Since), Coins(u.Balance)});
  reply.Table({"id", "where", "kbps_to_client", "kbps_from_client", "address", "since", "coins"}, rows);
}

void ControlCommands::Kick(const ControlRequest& r, const ControlReply& reply) {
  if (r.Args.size() != 1) return reply.Usage(QStringLiteral("usage: kick ID"));
  // The id is tested for Latin-1 first, because the operations take it in that encoding. One that
  // cannot be converted gets the same answer as an id nobody uses, and Kick is not called for it.
  if (!settings::IsLatin1(r.Args[0]) || !ops_.Kick(settings::ToLatin1(r.Args[0])))
    return reply.Fail(QStringLiteral("kick: nobody is on line as '%1'").arg(r.Args[0]), QStringLiteral("ID"));
  reply.Ok();
}

void ControlCommands::Message(const ControlRequest& r, const ControlReply& reply) {
  // Only a leading switch: "--everywhere" alone is a text like any other.
  const bool everywhere = r.Args.size() == 2 && r.Args[0] == QLatin1String("--everywhere");
  // With two arguments the first has to be the switch, so a text with unquoted spaces ends here
  // instead of being sent in part.
  if (r.Args.size() != 1 && !everywhere) return reply.Usage(QStringLiteral("usage: message [--everywhere] TEXT|-"));
  const QString memo = r.Args.back();
  if (!ops_.Status().Listening) return reply.Fail(QStringLiteral("message: the server is not listening"));
  // An empty refusal means the text is accepted; the same convention holds for SendSystemMessage
  // below.
  if (const QString refusal = SystemMessageRefusal(memo); !refusal.isEmpty())
    return reply.Fail(refusal, QStringLiteral("TEXT"));
  // The window keeps the memo within the limit as it is typed; a whole text is refused.
  const qsizetype sent = memo.size() + memo.count(u'\n') + 2;
  // Each line break counts twice and two more are added for the whole text: "ab", a line break and
  // "cd" are 5 characters, so 5 + 1 + 2 = 8.
  if (sent > SystemMessageMaxLength)
    return reply.Fail(QStringLiteral("message: TEXT is %1 bytes as sent, at most %2").arg(sent).arg(SystemMessageMaxLength),
                      QStringLiteral("TEXT"));
  // Checked before sending, so a message meant for every instance is not quietly delivered to this
  // one alone.
  if (everywhere && !ops_.Clustered())
    return reply.Fail(QStringLiteral("message: --everywhere needs cluster mode"), QStringLiteral("--everywhere"));
  const auto reach = everywhere ? ServerOperations::Reach::EveryInstance : ServerOperations::Reach::ThisInstance;
  if (const QString refusal = ops_.SendSystemMessage(memo, reach); !refusal.isEmpty())
    return reply.Fail(refusal, QStringLiteral("TEXT"));
  reply.Ok({{QStringLiteral("bytes"), int(SystemMessageBytes(memo).size())}});
}

void ControlCommands::Log(const ControlRequest& r, const ControlReply& reply) {
  QStringList args = r.Args;
  // Taken out before --lines is read, so in "--lines --follow" the switch is not mistaken for the
  // number; --lines is then left without a value and refused.
  const bool follow = TakeSwitch(args, QStringLiteral("--follow"));
  int count = 50;
  // Looking for the name first separates an absent option, which keeps the default of 50, from one
  // without a value, which is an error.
  if (args.contains(QStringLiteral("--lines"))) {
    const std::optional<QString> n = TakeOption(args, QStringLiteral("--lines"));
    // Zero is allowed: with --follow it shows no old lines, only those that come after.
    const std::optional<int> v = n ? Count(*n, 0, int(MessageLog::ViewLineLimit)) : std::nullopt;
    if (!v) return reply.Fail(QStringLiteral("log: --lines takes a number from 0 to %1").arg(MessageLog::ViewLineLimit),
                              QStringLiteral("N"));
    count = *v;
  }
  if (!args.isEmpty()) return reply.Usage(QStringLiteral("usage: log [--follow] [--lines N]"));
  const QStringList& lines = ops_.LogLines();
  QJsonArray shown;
  // Shows the end of the list: 120 lines with a count of 50 start at index 70, and 30 lines start
  // at 0 because the negative difference is raised to it.
  for (qsizetype i = std::max<qsizetype>(0, lines.size() - count); i < lines.size(); ++i) shown.append(lines[i]);
  if (!follow) return reply.Ok({{QStringLiteral("lines"), shown}});
  // The first line carries "ok" and the old lines; no final answer follows, so the request lasts
  // as long as the connection. If this send closes the client, the object is only deleted later
  // and can still serve as the context of the connection made below. That context ends the
  // connection when the client is destroyed.
  reply.Stream({{QStringLiteral("ok"), true}, {QStringLiteral("lines"), shown}});
  // Each new view line, while the client is there.
  QObject::connect(&ops_.Log(), &MessageLog::lineAdded, reply.Client(),
                   [reply](const QString& line) { reply.Stream({{QStringLiteral("line"), line}}); });
}

void ControlCommands::Traffic(const ControlRequest& r, const ControlReply& reply) {
  QStringList args = r.Args;
  int count = 60;
  if (args.contains(QStringLiteral("--lines"))) {
    const std::optional<QString> n = TakeOption(args, QStringLiteral("--lines"));
    const std::optional<int> v = n ? Count(*n, 0, 1000000) : std::nullopt;
    if (!v) return reply.Fail(QStringLiteral("traffic: --lines takes a number from 0 to 1000000"), QStringLiteral("N"));
    count = *v;
  }
  if (!args.isEmpty()) return reply.Usage(QStringLiteral("usage: traffic [--lines N]"));
  const std::vector<TrafficSample>& samples = ops_.TrafficSamples();
  QJsonArray rows;
  // Sample dates are day counts from this day: 1 is 1899-12-31 and 45000 is 2023-03-15.
  const QDate epoch(1899, 12, 30);
  // The sizes are compared before subtracting because they are unsigned: 10 samples less 60 would
  // wrap to a huge index. With 100 samples and a count of 60 the rows start at index 40.
  for (size_t i = samples.size() > size_t(count) ? samples.size() - size_t(count) : 0; i < samples.size(); ++i) {
    const TrafficSample& s = samples[i];
    rows.append(QJsonArray{epoch.addDays(qint64(s.Date)).toString(Qt::ISODate), double(s.TotalBytes),
                           double(s.TotalRead), double(s.TotalSent)});
  }
  // The counters beside the table are read at this moment from the status; they are not sums of
  // the rows shown.
  const ServerStatus now = ops_.Status();
  reply.Table({"date", "total_bytes", "bytes_read", "bytes_sent"}, rows,
              {{QStringLiteral("bytes_read"), double(now.BytesRead)},
               {QStringLiteral("bytes_sent"), double(now.BytesSent)}});
}

void ControlCommands::Prices(const ControlRequest& r, const ControlReply& reply) {
  // With no argument the command shows the prices, so "prices" and "prices show" are the same.
  const QString sub = r.Args.value(0, QStringLiteral("show"));
  if (sub == QLatin1String("show")) {
    if (r.Args.size() > 1) return reply.Usage(QStringLiteral("usage: prices [show]"));
    QJsonArray rows;
    const auto& prices = ops_.Prices();
    for (int i = 0; i < 4; ++i)
      rows.append(QJsonArray{QString::fromLatin1(PriceFields[i]), QString::fromLatin1(KindNames[i]), Coins(prices[size_t(i)])});
    return reply.Table({"field", "room", "coins_per_minute"}, rows);
  }
  if (sub != QLatin1String("set")) return reply.Usage(QStringLiteral("unknown prices command '%1'").arg(sub));
  // Five words: "set" itself and the four prices.
  if (r.Args.size() != 5) return reply.Usage(QStringLiteral("usage: prices set ACHAT ACONF VCHAT VCONF"));
  std::array<float, 4> values{};
  // All four are parsed before anything is stored, so one bad price leaves the stored ones as they
  // were. Argument 0 is "set", hence i + 1: ACONF, index 1, comes from argument 2.
  for (int i = 0; i < 4; ++i) {
    const std::optional<float> v = ParsePrice(r.Args[i + 1]);
    if (!v) return reply.Fail(QString::fromLatin1(PriceFields[i]) + QStringLiteral(": ") + PriceRefusal(r.Args[i + 1]),
                              QString::fromLatin1(PriceFields[i]));
    values[size_t(i)] = *v;
  }
  // The reply is captured by value because the callback may run after Handle has returned; the
  // request must not be captured by reference, as it lives on Handle's stack. The client stays
  // busy until the callback answers.
  ops_.Stores().StorePrices(values, [reply](bool stored) {
    if (!stored) return reply.Fail(QStringLiteral("The prices could not be stored"));
    reply.Ok();
  });
}

void ControlCommands::Orders(const ControlRequest& r, const ControlReply& reply) {
  // No argument gives empty text, which matches none of the names and reaches the usage line at
  // the end.
  const QString sub = r.Args.value(0);
  if (sub == QLatin1String("list")) {
    if (r.Args.size() != 1) return reply.Usage(QStringLiteral("usage: orders list"));
    ops_.Stores().ReadOrders([reply](OrderList orders, const QString& error) {
      if (!error.isEmpty()) return reply.Fail(error);
      // A table that is not open is reported as a failure, so it is not taken for an empty list of
      // orders.
      if (!orders.Open) return reply.Fail(QStringLiteral("orders: the order table is not open"));
      QJsonArray rows;
      Money total = 0;
      for (const accounts::OrderRow& o : orders.Rows) {
        // The card number and its expiry stay hidden, as in the window.
        rows.append(QJsonArray{double(o.Serial), FromLatin1(o.Id), FromLatin1(o.Card), o.Date, Coins(o.Amount),
                               FromLatin1(o.CardHolder),
                               o.Confirmed ? QJsonValue(*o.Confirmed) : QJsonValue(QJsonValue::Null)});
        // The total covers every row listed, confirmed or not. An order whose confirmation is
        // unset is written as null, apart from false.
        total += o.Amount;
      }
      reply.Table({"serial", "id", "card", "date", "amount", "cardholder", "confirmed"}, rows,
                  {{QStringLiteral("total"), Coins(total)}});
    });
    return;
  }
  if (sub == QLatin1String("export")) {
    if (r.Args.size() != 1) return reply.Usage(QStringLiteral("usage: orders export"));
    // The name is fixed, so each export goes to the same path. The path is captured below so that
    // the answer can tell the operator where the file is.
    const QString path = QDir(workingDir_).filePath(QStringLiteral("ARX.txt"));
    ops_.Stores().ExportOrders(path, [reply, path](const QString& error) {
      if (!error.isEmpty()) return reply.Fail(error);
      reply.Ok({{QStringLiteral("file"), path}});
    });
    return;
  }
  if (sub == QLatin1String("confirm")) {
    if (r.Args.size() != 2) return reply.Usage(QStringLiteral("usage: orders confirm SERIAL"));
    bool ok = false;
    const qint64 serial = r.Args[1].toLongLong(&ok);
    // Zero, negative numbers and text such as "12a" are refused here, before the store is asked.
    if (!ok || serial < 1) return reply.Fail(QStringLiteral("orders: SERIAL should be a whole number from 1"), QStringLiteral("SERIAL"));
    ops_.Stores().ConfirmOrder(serial, [reply](const QString& error) {
      if (!error.isEmpty()) return reply.Fail(error, QStringLiteral("SERIAL"));
      reply.Ok();
    });
    return;
  }
  reply.Usage(QStringLiteral("usage: orders list | export | confirm SERIAL"));
}

}  // namespace zul::server
