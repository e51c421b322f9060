#include "accounts/TicketStore.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <map>

#include "accounts/AccountTexts.h"
#include "accounts/AtomicFile.h"
#include "accounts/PrivateFolder.h"
#include "common/CaseFold.h"

namespace zul::accounts {

namespace {
// To the view and to livelog.txt: what the operator may have to repair by hand.
void Report(const AccountLog& log, const QString& line) {
  log.ToView(line);
  log.ToLive(line.toLatin1() + "\r\n");
}
}  // namespace

QByteArray TicketFileBytes(const std::vector<std::string>& codes) {
  const std::string text = JoinLines(codes);
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

std::vector<std::string> TicketFileCodes(const QByteArray& bytes) {
  std::vector<std::string> codes;
  for (std::string& line : SplitLines(bytes.toStdString())) {
    const size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) continue;
    codes.push_back(line.substr(first, line.find_last_not_of(" \t") - first + 1));
  }
  return codes;
}

TicketStore::TicketStore(QString directory, std::string builtinCode, AccountLog log,
                         QObject* parent)
    : QObject(parent),
      directory_(std::move(directory)),
      builtinCode_(std::move(builtinCode)),
      log_(std::move(log)) {}

QString TicketStore::TicketPath() const {
  return QDir(directory_).filePath(QString::fromLatin1(TicketFile));
}

QString TicketStore::UsedPath() const {
  return QDir(directory_).filePath(QString::fromLatin1(UsedFile));
}

void TicketStore::Load() {
  usable_ = true;
  // A configured folder that is not there yet; if it cannot be made, each write says so.
  if (const QString why = MakePrivateFolder(directory_); !why.isEmpty())
    Report(log_, QStringLiteral("Cannot create the tickets folder %1 : %2").arg(directory_, why));
  auto read = [this](const QString& path, std::vector<std::string>& into) {
    into.clear();
    QFile f(path);
    if (!f.exists()) return;
    if (!f.open(QIODevice::ReadOnly)) {
      usable_ = false;
      Report(log_, QStringLiteral("Cannot read %1 : %2; tickets are refused").arg(path, f.errorString()));
      return;
    }
    for (std::string& code : TicketFileCodes(f.readAll()))
      if (code != builtinCode_) into.push_back(std::move(code));
  };
  for (const QString& path : {TicketPath(), UsedPath()})
    if (const int n = RemoveLeftoverTemporaries(path))
      Report(log_, QStringLiteral("%1: removed %2 unfinished temporary file(s)").arg(path).arg(n));
  read(TicketPath(), tickets_);
  read(UsedPath(), used_);
  emit Changed();
}

void TicketStore::Reopen(QString directory) {
  directory_ = std::move(directory);
  Load();
}

TicketStore::Approval TicketStore::Approve(const std::vector<std::string>& batch) {
  if (!usable_) throw FileWriteError("The ticket files could not be read at start-up");
  // How often each code is already known; the batch adds only occurrences beyond that, so a
  // code printed twice in one batch is two tickets, and a batch approved twice adds nothing.
  std::map<std::string, int, NoCaseLess> known;
  for (const std::string& c : tickets_) ++known[c];
  for (const std::string& c : used_) ++known[c];
  std::map<std::string, int, NoCaseLess> seen;
  std::vector<std::string> next = tickets_;
  Approval a;
  for (const std::string& code : batch) {
    if (code.empty() || (!builtinCode_.empty() && code == builtinCode_) ||
        ++seen[code] <= known[code]) {
      ++a.Skipped;
      continue;
    }
    next.push_back(code);
    ++a.Added;
  }
  if (a.Added > 0) {
    ReplaceFile(TicketPath(), TicketFileBytes(next));
    tickets_ = std::move(next);
    emit Changed();
  }
  return a;
}

bool TicketStore::UseTicket(const std::string& code) {
  if (!usable_ || code.empty()) return false;
  const auto at = std::find_if(tickets_.begin(), tickets_.end(),
                               [&](const std::string& t) { return SameNoCase(t, code); });
  if (at == tickets_.end()) return false;
  std::vector<std::string> next = tickets_;
  // The used list keeps the code as the client typed it.
  const std::string ticket = code;
  next.erase(next.begin() + (at - tickets_.begin()));
  // Out of the ticket database on disk before anything else: a crash after this leaves a
  // used code at worst, never one that can be redeemed twice.
  ReplaceFile(TicketPath(), TicketFileBytes(next));
  tickets_ = std::move(next);
  used_.push_back(ticket);
  try {
    ReplaceFile(UsedPath(), TicketFileBytes(used_));
  } catch (const FileWriteError& e) {
    Report(log_, QString::fromStdString(e.what()) + QStringLiteral(" (ticket %1 is used)").arg(QString::fromLatin1(ticket.c_str())));
  }
  emit Changed();
  return true;
}

}  // namespace zul::accounts
