// The control socket's ticket commands: the store's lists (the ticket files, or the cluster's
// table) and the batch awaiting approval, kept in its file at each change.
#include <QDate>

#include "server/ControlCommands.h"
#include "server/KeptTicketBatch.h"
#include "server/MessageLog.h"
#include "server/OperatorInput.h"
#include "server/ServerOperations.h"
#include "server/StoreOperations.h"
#include "settings/Latin1.h"

namespace zul::server {

using settings::FromLatin1;

// Picks the branch by the first argument; each branch answers through `reply` and returns. Store
// and file work is answered from callbacks, possibly after this method has returned, so the
// callbacks carry their own copy of `reply`.
void ControlCommands::Tickets(const ControlRequest& r, const ControlReply& reply) {
  const QString sub = r.Args.value(0);
  KeptTicketBatch& kept = ops_.PendingTickets();
  accounts::TicketBatch& pending = kept.Batch();
  MessageLog& log = ops_.Log();
  // For a failed write that must not turn the answer into a failure: approve uses it once the
  // store has already taken the codes.
  const auto logged = [&log](const QString& error) {
    if (!error.isEmpty()) log.AddLog(QStringLiteral("The pending ticket batch is not written: ") + error);
  };
  const auto codes = [](const std::vector<std::string>& list) {
    QJsonArray a;
    for (const std::string& c : list) a.append(FromLatin1(c));
    return a;
  };
  if (sub == QLatin1String("list")) {
    QStringList args = r.Args.mid(1);
    const bool used = TakeSwitch(args, QStringLiteral("--used"));
    if (!args.isEmpty()) return reply.Usage(QStringLiteral("usage: tickets list [--used]"));
    ops_.Stores().ReadTickets([reply, used, codes](TicketLists lists, const QString& error) {
      if (!error.isEmpty()) return reply.Fail(error);
      reply.Ok({{QStringLiteral("lines"), codes(used ? lists.Used : lists.Tickets)}});
    });
    return;
  }
  if (sub == QLatin1String("pending")) {
    if (r.Args.size() != 1) return reply.Usage(QStringLiteral("usage: tickets pending"));
    return reply.Ok({{QStringLiteral("lines"), codes(pending.Codes())}});
  }
  if (sub == QLatin1String("generate")) {
    // Args counts the subcommand too, so 3 or 4 entries mean COUNT, COINS and perhaps COMPANY.
    if (r.Args.size() < 3 || r.Args.size() > 4)
      return reply.Usage(QStringLiteral("usage: tickets generate COUNT COINS [COMPANY]"));
    const QString count = r.Args[1];
    const QString company = r.Args.value(3, QStringLiteral("ADMIN"));
    // The refusal's wording decides which argument is blamed: a text starting with an apostrophe
    // or "Copies" is about COUNT, anything else about COMPANY. Rewording the texts of
    // TicketBatchRefusal can therefore change the field named here.
    if (const QString refusal = TicketBatchRefusal(count, company); !refusal.isEmpty())
      return reply.Fail(refusal, refusal.startsWith(u'\'') || refusal.startsWith(QLatin1String("Copies"))
                                     ? QStringLiteral("COUNT") : QStringLiteral("COMPANY"));
    // toInt gives 0 for text that is no number, so such text is refused here along with 0 and
    // negatives.
    if (count.trimmed().toInt() < 1) return reply.Fail(QStringLiteral("COUNT should be at least 1"), QStringLiteral("COUNT"));
    bool ok = false;
    const int coins = r.Args[2].toInt(&ok);
    // Padded to three digits to compare with the texts of TicketAmounts: 50 becomes 050. Text that
    // is no number gives 000, which is why `ok` is tested too.
    const QString amount = QStringLiteral("%1").arg(coins, 3, 10, QLatin1Char('0'));
    bool known = false;
    for (const char* a : TicketAmounts) known = known || amount == QLatin1String(a);
    if (!ok || !known) {
      QStringList all;
      for (const char* a : TicketAmounts) all << QString::number(QString::fromLatin1(a).toInt());
      return reply.Fail(QStringLiteral("COINS should be one of %1").arg(all.join(QStringLiteral(", "))),
                        QStringLiteral("COINS"));
    }
    // Copied before Generate changes the batch, because Store needs the earlier codes to go back
    // to when the write fails.
    std::vector<std::string> before = pending.Codes();
    const auto g = pending.Generate(count.trimmed().toInt(), settings::ToLatin1(company), settings::ToLatin1(amount),
                                    QDate::currentDate());
    // Answered once the codes are kept: a code shown is one a restart still holds.
    kept.Store(std::move(before), [reply, g, made = codes(pending.Codes())](const QString& error) {
      if (!error.isEmpty()) return reply.Fail(QStringLiteral("tickets: the batch could not be kept, nothing generated: ") + error);
      reply.Ok({{QStringLiteral("duplicates"), g.Duplicates},
                {QStringLiteral("pending"), g.Count},
                {QStringLiteral("lines"), made}});
    });
    return;
  }
  if (sub == QLatin1String("approve")) {
    if (r.Args.size() != 1) return reply.Usage(QStringLiteral("usage: tickets approve"));
    if (pending.Codes().empty()) return reply.Fail(QStringLiteral("tickets: no batch is pending"));
    // The codes sent to the store are also copied into `batch`, so the callback can tell whether
    // the pending batch is still the one approved.
    ops_.Stores().ApproveTickets(pending.Codes(), [reply, &kept, logged, batch = pending.Codes()](TicketApproval a, const QString& error) {
      if (!error.isEmpty()) return reply.Fail(error);
      // A batch generated meanwhile stays pending. Approved codes left in the file by a
      // failed write are skipped when approved again.
      const QJsonObject counts{{QStringLiteral("added"), a.Added}, {QStringLiteral("skipped"), a.Skipped}};
      if (kept.Codes() != batch) return reply.Ok(counts);
      // Cleared first, since Store writes the batch as it stands at the call. The approved codes
      // go along as `before`, so a failed write makes them pending again, while the answer stays a
      // success with the store's counts.
      kept.Batch().Clear();
      kept.Store(batch, [reply, logged, counts](const QString& error) {
        logged(error);
        reply.Ok(counts);
      });
    });
    return;
  }
  if (sub == QLatin1String("discard")) {
    if (r.Args.size() != 1) return reply.Usage(QStringLiteral("usage: tickets discard"));
    // Counted before Clear, which would leave nothing to count.
    const int n = int(pending.Codes().size());
    std::vector<std::string> before = pending.Codes();
    pending.Clear();
    kept.Store(std::move(before), [reply, n](const QString& error) {
      if (!error.isEmpty()) return reply.Fail(QStringLiteral("tickets: the batch could not be discarded: ") + error);
      reply.Ok({{QStringLiteral("discarded"), n}});
    });
    return;
  }
  reply.Usage(QStringLiteral("usage: tickets list [--used] | generate COUNT COINS [COMPANY] | pending | approve | discard"));
}

}  // namespace zul::server
