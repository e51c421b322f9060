/*
 * Keeps the reseller records in memory and in a tab-separated file. Load parses the file and hands
 * the result to Install, which swaps it in but reuses the objects of keys already known, since
 * connections and state_.Resellers point at them. Add and Remove check the records in memory, then
 * Write edits a copy and saves it as posted store work; Install runs only after the save
 * succeeded, so a failed write leaves memory as it was.
 */
#include "server/Resellers.h"

#include <QFile>
#include <algorithm>
#include <memory>
#include <sstream>

#include "accounts/AccountStore.h"
#include "accounts/AtomicFile.h"
#include "accounts/PasswordHash.h"
#include "common/LineText.h"
#include "server/AccountStoreThread.h"
#include "server/StoreOperations.h"
#include "settings/Latin1.h"

namespace zul::server {

using state::Reseller;

namespace {

std::vector<std::string> Split(const std::string& line, char at) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, at)) out.push_back(field);
  // getline gives no field after a final separator, so "a" and a tab would yield one field instead
  // of two.
  if (!line.empty() && line.back() == at) out.emplace_back();
  return out;
}

// Coins as written ("12.5"), in ten-thousandths; nothing when it is not such a number.
std::optional<Money> ParseCoins(const std::string& text) {
  // An empty or absent column counts as zero, so a line may stop after the password.
  if (text.empty()) return Money(0);
  size_t at = 0;
  const bool negative = text[0] == '-';
  if (negative) at = 1;
  Money whole = 0, fraction = 0;
  int places = 0;
  bool digits = false, point = false;
  for (; at < text.size(); ++at) {
    const char c = text[at];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    if (c < '0' || c > '9') return std::nullopt;
    digits = true;
    if (point) {
      // A fifth decimal is refused rather than rounded: ten-thousandths are the smallest unit.
      if (++places > 4) return std::nullopt;
      fraction = fraction * 10 + (c - '0');
    } else {
      // Checked before the digit is added, so whole ends at 1,000,000,000,009 at most and cannot
      // overflow however long the text is.
      if (whole > 100000000000LL) return std::nullopt;
      whole = whole * 10 + (c - '0');
    }
  }
  // Refuses "-" and "." alone, while ".5" and "5." pass.
  if (!digits) return std::nullopt;
  while (places++ < 4) fraction *= 10;
  // For "12.5" whole is 12 and fraction is 5, padded above to 5000 for four places. The sign is
  // applied last because a whole of 0, as in "-0.5", could not carry it.
  const Money m = whole * OneCoin + fraction;
  return negative ? -m : m;
}

}  // namespace

Resellers::Resellers(state::ServerState& state, AccountStoreThread& stores, QString path)
    : state_(state), stores_(stores), path_(std::move(path)) {}

// An empty result means the key can be used. A key is one field of one line in the file, so a tab
// or line break in it would split the record. Add does not ask this itself; its caller has to.
QString Resellers::KeyRefusal(const QString& key) {
  if (key.isEmpty()) return QStringLiteral("KEY is empty");
  if (!settings::IsLatin1(key)) return QStringLiteral("Can not use characters outside Latin-1 in KEY");
  const std::string bytes = settings::ToLatin1(key);
  if (HasControlBytes(bytes) || bytes.find('\t') != std::string::npos)
    return QStringLiteral("Can not use control characters in KEY");
  if (bytes.size() > 255) return QStringLiteral("KEY is longer than 255 bytes");
  return {};
}

QStringList Resellers::Load() {
  QStringList problems;
  Records records;
  QFile f(path_);
  // A missing file means no resellers and empties the set, unlike a file that exists but cannot be
  // opened, which changes nothing.
  if (!f.exists()) {
    Install(records);
    return problems;
  }
  if (!f.open(QIODevice::ReadOnly)) {
    problems << QStringLiteral("%1: cannot be read: %2").arg(path_, f.errorString());
    return problems;  // the records in memory stay
  }
  int number = 0;
  for (QByteArray raw : f.readAll().split('\n')) {
    // Counted before blank lines are skipped, so the number in a problem matches the line in an
    // editor.
    ++number;
    if (raw.endsWith('\r')) raw.chop(1);
    if (raw.trimmed().isEmpty()) continue;
    const std::vector<std::string> fields = Split(raw.toStdString(), '\t');
    Reseller r;
    r.Key = fields[0];
    r.Password = fields.size() > 1 ? fields[1] : std::string();
    const auto first = ParseCoins(fields.size() > 2 ? fields[2] : std::string());
    const auto second = ParseCoins(fields.size() > 4 ? fields[4] : std::string());
    // Key and password are required, the other five columns optional. A skipped line never reaches
    // memory, so the next Write, which starts from memory, leaves it out of the file.
    if (r.Key.empty() || HasControlBytes(r.Key) || r.Password.empty() || !first || !second || fields.size() > 7) {
      problems << QStringLiteral("%1 line %2: not a reseller (KEY TAB PASSWORD [TAB ...]), skipped").arg(path_).arg(number);
      continue;
    }
    r.FirstFigure = *first;
    r.TextFigure = fields.size() > 3 ? fields[3] : std::string();
    r.SecondFigure = *second;
    r.Switch = fields.size() > 5 && fields[5] == "1";
    r.Settings = fields.size() > 6 ? fields[6] : std::string();
    records.push_back(std::move(r));
  }
  Install(records);
  return problems;
}

void Resellers::Install(const Records& records) {
  std::map<std::string, std::unique_ptr<Reseller>> next;
  for (const Reseller& r : records) {
    auto it = records_.find(r.Key);
    std::unique_ptr<Reseller> record =
        it != records_.end() ? std::move(it->second) : std::make_unique<Reseller>();
    // Taking reused records out leaves in records_ just the keys the new set no longer has, for
    // the loop below.
    if (it != records_.end()) records_.erase(it);
    // A logged-in reseller keeps its flag, and its connection keeps the record.
    const uint8_t loggedIn = record->LoggedIn;
    std::vector<state::OnlineUser*> users = std::move(record->Users);
    *record = r;
    // The incoming record may be a copy from Stored, with these two fields as they were when the
    // write was posted; the live values win.
    record->LoggedIn = loggedIn;
    record->Users = std::move(users);
    next[r.Key] = std::move(record);
  }
  // A removed record still in use moves to retired_, which keeps its address valid for the
  // connections holding it. The rest are freed when records_ is replaced.
  for (auto& [key, gone] : records_)
    if (gone->LoggedIn || !gone->Users.empty()) retired_.push_back(std::move(gone));
  records_ = std::move(next);
  state_.Resellers.clear();
  for (auto& [key, record] : records_) state_.Resellers[key] = record.get();
}

std::vector<std::pair<std::string, bool>> Resellers::List() const {
  std::vector<std::pair<std::string, bool>> out;
  for (const auto& [key, record] : records_) out.emplace_back(key, record->LoggedIn != 0);
  return out;
}

Resellers::Records Resellers::Stored() const {
  Records out;
  for (const auto& [key, record] : records_) out.push_back(*record);
  return out;
}

// Writes the seven columns in the order Load reads them; the CR is taken off again there.
std::string Resellers::FileText(const Records& records) {
  std::string text;
  for (const Reseller& r : records)
    text += r.Key + '\t' + r.Password + '\t' + CoinText(r.FirstFigure) + '\t' + r.TextFigure + '\t' +
            CoinText(r.SecondFigure) + '\t' + (r.Switch ? "1" : "0") + '\t' + r.Settings + "\r\n";
  return text;
}

// edit runs inside the posted work, so it should capture by value and touch nothing but the
// records it is given.
void Resellers::Write(std::function<void(Records&)> edit, Done done) {
  auto records = std::make_shared<Records>(Stored());
  stores_.Post(
      [records, edit = std::move(edit), path = path_](AccountStores&) {
        // If edit throws, ReplaceFile is not reached and the file stays untouched.
        edit(*records);
        accounts::ReplaceFile(path, QByteArray::fromStdString(FileText(*records)), accounts::OwnerOnly);
      },
      [this, records, done = std::move(done)](std::exception_ptr error) {
        if (error) {
          if (done) done(ErrorText(error));
          return;
        }
        Install(*records);
        if (done) done({});
      });
}

void Resellers::Add(const std::string& key, const std::string& password, Done done) {
  if (records_.count(key)) {
    if (done) done(QStringLiteral("a reseller with that KEY exists"));
    return;
  }
  Write(
      [key, password](Records& records) {
        Reseller r;
        r.Key = key;
        // Hashed inside the posted work, so the caller of Add does not wait for it.
        r.Password = accounts::HashPassword(password);
        // An empty hash must not be stored: Load would skip the line for its missing password.
        if (r.Password.empty()) throw accounts::AccountStoreError("the password cannot be hashed");
        records.push_back(std::move(r));
      },
      std::move(done));
}

void Resellers::Remove(const std::string& key, Done done) {
  const auto it = records_.find(key);
  if (it == records_.end()) {
    if (done) done(QStringLiteral("no reseller with that KEY"));
    return;
  }
  // A login arriving after this check but before the write is done is covered by Install, which
  // retires the record instead of freeing it.
  if (it->second->LoggedIn) {
    if (done) done(QStringLiteral("the reseller is logged in"));
    return;
  }
  Write(
      [key](Records& records) {
        records.erase(std::remove_if(records.begin(), records.end(), [&](const Reseller& r) { return r.Key == key; }),
                      records.end());
      },
      std::move(done));
}

}  // namespace zul::server
