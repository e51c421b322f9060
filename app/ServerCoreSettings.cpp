// What ServerCore reads from its files: the port file, the prices and the reload on SIGHUP.
#include "app/ServerCore.h"

#include <QDir>
#include <cstdio>

#include "accounts/TicketStore.h"
#include "settings/PortFile.h"

namespace zul::app {

void ServerCore::ReportRefusedPrices(const QStringList& lines) {
  for (const QString& line : lines) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    log_->AddLog(line);
  }
}

qsizetype ServerCore::ReportPriceWarnings() {
  // As zul-server.ini's lines are told: in the view and on standard error.
  const QStringList lines = priceStore_->Warnings();
  for (const QString& line : lines) {
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    log_->ViewLine(line);
  }
  return lines.size();
}

void ServerCore::ApplyPortSettings() {
  const settings::PortSettings p = settings::LoadPortSettings(workingDir_);
  portFileProblem_ = p.Problem;
  if (!p.Problem.isEmpty()) log_->ViewLine(p.Problem);
  if (p.Port) port_ = static_cast<quint16>(*p.Port);
  if (p.Caption) {
    caption_ = *p.Caption;
    emit captionChanged(caption_);
  }
  if (p.Title) {
    title_ = *p.Title;
    emit titleChanged(title_);
  }
  events_->SetPanel(server::StatusPanel::Port, p.StatusPanel ? *p.StatusPanel : QString::number(port_));
}

void ServerCore::OverridePort(quint16 port) {
  port_ = port;
  events_->SetPanel(server::StatusPanel::Port, QString::number(port));
}
void ServerCore::ApplyLimits(const settings::ServerSettings& fresh) {
  // Each is read where it is next used: what already waits, or is kept, stays.
  settings_->Limits = fresh.Limits;
  throttle_->SetLimits(fresh.Limits);
  settings_->RoomContent = fresh.RoomContent;
  state_->RoomContent = fresh.RoomContent;
  settings_->Queues = fresh.Queues;
  state_->Queues = fresh.Queues;
  settings_->FriendRequestsPerAccount = fresh.FriendRequestsPerAccount;
  friends_->SetRequestShare(static_cast<size_t>(fresh.FriendRequestsPerAccount));
  settings_->QueuedStoreRequests = fresh.QueuedStoreRequests;
  accounts_->SetQueueBound(static_cast<size_t>(fresh.QueuedStoreRequests));
  settings_->QueuedClusterEvents = fresh.QueuedClusterEvents;
  cluster_->Admission().SetBound(static_cast<size_t>(fresh.QueuedClusterEvents));
}

void ServerCore::ReloadSettings() {
  settings::ServerSettings fresh(nullptr);
  const QStringList problems = fresh.LoadSettings(iniPath_);  // each is on standard error
  // A refused value would fall back to its default, not to the one in use: all or nothing.
  const bool taken = fresh.Refused.isEmpty();
  if (taken) {
    settings_->KeepAliveMs = fresh.KeepAliveMs;
    listener_->SetTurnInterval(fresh.KeepAliveMs);
    ApplyLimits(fresh);
  }
  settings_->RegistryFile = fresh.RegistryFile;
  priceStore_->SetPath(settings_->RegistryPath(workingDir_));
  const QString tickets = fresh.TicketsPath(workingDir_);
  const bool ticketsMoved = tickets != settings_->TicketsPath(workingDir_);
  settings_->TicketsDirectory = fresh.TicketsDirectory;
  // Behind every redemption already posted; the lists of the new folder are used from then.
  if (ticketsMoved) accounts_->Post([tickets](server::AccountStores& s) { s.Tickets->Reopen(tickets); });
  // A running package server charges nothing, whatever the store holds.
  const bool pricesKeptAtZero = settings_->Mode == settings::ServerMode::Package && Active();
  bool pricesRead = true;
  QStringList priceProblems;  // a refused price keeps the one in use
  if (!pricesKeptAtZero) {
    try {
      pricesRead = priceStore_->ReadPrices(state_->Prices, &priceProblems);
    } catch (const settings::ERegistryError&) {
      pricesRead = false;
    }
  }
  ReportRefusedPrices(priceProblems);
  const qsizetype warnings = ReportPriceWarnings();
  QString line = QStringLiteral("Settings reloaded: KeepAliveMs %1, prices %2")
                     .arg(settings_->KeepAliveMs)
                     .arg(pricesKeptAtZero ? QStringLiteral("kept at 0")
                          : pricesRead     ? QStringLiteral("read from ") + priceStore_->Path()
                                           : QStringLiteral("kept, ") + priceStore_->Path() +
                                                 QStringLiteral(" cannot be read"));
  for (const QString& p : resellers_->Load()) log_->AddLog(p);
  line += QStringLiteral(", %1 reseller(s)").arg(resellers_->List().size());
  if (!taken) line += QStringLiteral(", [Limits] kept");
  if (ticketsMoved) line += QStringLiteral(", tickets in ") + tickets;
  if (!problems.isEmpty() || warnings > 0)
    line += QStringLiteral(", %1 problem(s) on standard error").arg(problems.size() + warnings);
  log_->AddLog(line);
}

}  // namespace zul::app
