// Reading and writing the ".qdb" record file.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <limits>

#include "accounts/AtomicFile.h"
#include "accounts/RecordFileTable.h"
#include "common/LineText.h"

namespace zul::accounts {

namespace {

struct ParsedRecord {
  std::string Key, Password, Nickname, Extra;
  uint8_t Status = 0;
  qint64 Start = 0;
};

// The records of a file image, and where reading them stopped short of its end, if it did.
struct ParsedFile {
  std::vector<ParsedRecord> Records;
  std::optional<LoadDamage> Damage;
};

// Reads length-prefixed strings out of an image; any short read fails.
class RecordReader {
 public:
  explicit RecordReader(const QByteArray& bytes) : bytes_(bytes) {}
  qint64 Position() const { return pos_; }
  bool AtEnd() const { return pos_ >= bytes_.size(); }
  bool Byte(uint8_t& out) {
    if (AtEnd()) return false;
    out = static_cast<uint8_t>(bytes_[pos_++]);
    return true;
  }
  bool String(std::string& out) {
    uint8_t n;
    return Byte(n) && Bytes(n, out);
  }
  bool Bytes(size_t n, std::string& out) {
    if (bytes_.size() - pos_ < static_cast<qint64>(n)) return false;
    out.assign(bytes_.constData() + pos_, n);
    pos_ += static_cast<qint64>(n);
    return true;
  }

 private:
  const QByteArray& bytes_;
  qint64 pos_ = 0;
};

// A record this server (or the one before it) could have written. Asked only of a file that
// has already failed to parse to its end, to find where the damage began: a wrong length byte
// goes on reading whole but shifted "records" for a while.
bool Plausible(const ParsedRecord& r) {
  return !r.Key.empty() && (r.Status == 0 || r.Status == 2) && !HasControlBytes(r.Key);
}

ParsedFile Parse(const QByteArray& bytes, int32_t limit) {
  ParsedFile out;
  RecordReader in(bytes);
  bool whole = true;
  while (!in.AtEnd()) {
    if (static_cast<int64_t>(out.Records.size()) >= limit) {
      LoadDamage d;
      d.Record = static_cast<int>(out.Records.size()) + 1;
      d.Byte = in.Position();
      d.Kept = static_cast<int>(out.Records.size());
      d.PastLimit = true;
      out.Damage = d;
      return out;
    }
    ParsedRecord r;
    r.Start = in.Position();
    if (!in.String(r.Key) || !in.String(r.Password) || !in.String(r.Nickname) ||
        !in.String(r.Extra) || !in.Byte(r.Status)) {
      whole = false;
      LoadDamage d;
      d.Record = static_cast<int>(out.Records.size()) + 1;
      d.Byte = r.Start;
      out.Damage = d;
      break;
    }
    out.Records.push_back(std::move(r));
  }
  // Read to its very end, a file is taken as it is (an older server left any status byte
  // on records it had loaded); one with an empty key holds no account from there on.
  size_t keep = 0;
  while (keep < out.Records.size() &&
         (whole ? !out.Records[keep].Key.empty() : Plausible(out.Records[keep])))
    ++keep;
  if (keep < out.Records.size()) {
    LoadDamage d;
    d.Record = static_cast<int>(keep) + 1;
    d.Byte = out.Records[keep].Start;
    out.Damage = d;
    out.Records.resize(keep);
  }
  if (out.Damage) out.Damage->Kept = static_cast<int>(out.Records.size());
  return out;
}

void AppendString(QByteArray& out, const std::string& s) {
  out.append(static_cast<char>(static_cast<uint8_t>(s.size())));
  out.append(s.data(), static_cast<qsizetype>(s.size()));
}

// Writes `image` to `path` through a temporary file beside it: the old file stays whole until
// the new one is complete on disk. `writer` may stand in for the write (tests). Throws.
void WriteWhole(const QString& path, const QByteArray& image, const RecordFileTable::Writer& writer) {
  // Keep the old file's permissions; a new one holds password hashes and stays the owner's.
  const QFileDevice::Permissions permissions =
      QFileInfo::exists(path) ? QFile(path).permissions() : OwnerOnly;
  const auto failed = TryReplaceFile(path, image, permissions, writer);
  if (!failed) return;
  const QString what = failed->At == ReplaceFailure::Stage::Write ? QStringLiteral("Cannot write file")
                                                                   : QStringLiteral("Cannot create file");
  throw RecordFileError(QStringLiteral("%1 \"%2\". %3").arg(what, path, failed->Reason));
}

// A name beside `path` that no file has yet: <path>.damaged-YYYYMMDD-HHMMSS[-n].
QString DamagedCopyName(const QString& path) {
  const QString base = path + QStringLiteral(".damaged-") +
                       QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
  QString name = base;
  for (int n = 2; QFileInfo::exists(name); ++n) name = base + QLatin1Char('-') + QString::number(n);
  return name;
}

}  // namespace

QString LoadDamage::Line(const QString& fileName) const {
  if (PastLimit)
    return QStringLiteral("%1: record %2 at byte %3 is past the limit; kept the first %4")
        .arg(fileName).arg(Record).arg(Byte).arg(Kept);
  return QStringLiteral("%1: record %2 at byte %3 does not parse; kept the first %4")
      .arg(fileName).arg(Record).arg(Byte).arg(Kept);
}

QString LoadDamage::CopyLine(const QString& fileName) const {
  if (!Copy.isEmpty())
    return QStringLiteral("%1: the whole file is kept as %2").arg(fileName, QFileInfo(Copy).fileName());
  return QStringLiteral("%1: could not be copied aside (%2); it will not be rewritten")
      .arg(fileName, CopyError);
}

QString RecordFileTable::CheckFile(const QString& path, int32_t limit) {
  QFile f(path);
  if (!f.exists()) return {};
  if (!f.open(QIODevice::ReadOnly))
    return QStringLiteral("%1: cannot be read: %2").arg(QFileInfo(path).fileName(), f.errorString());
  const ParsedFile parsed = Parse(f.readAll(), limit);
  return parsed.Damage ? parsed.Damage->Line(QFileInfo(path).fileName()) : QString();
}

RecordFileTable::BackupLoad RecordFileTable::LoadBackup(const QString& path) {
  BackupLoad out;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) {
    out.Unreadable = f.errorString();
    return out;
  }
  const QByteArray bytes = f.readAll();
  f.close();
  // Parsed whole first: a backup damaged anywhere is refused, not cut at the limit.
  ParsedFile parsed = Parse(bytes, std::numeric_limits<int32_t>::max());
  if (parsed.Damage) {
    out.Damage = parsed.Damage;
    return out;
  }
  const size_t taken = std::min(parsed.Records.size(), static_cast<size_t>(std::max(limit_, 0)));
  out.Taken = static_cast<int>(taken);
  out.LeftOut = static_cast<int>(parsed.Records.size() - taken);
  if (taken == 0) return out;
  damage_.reset();  // the table no longer holds what the last load left out of its own file
  records_.clear();
  for (size_t i = 0; i < taken; ++i) {
    const ParsedRecord& r = parsed.Records[i];
    AddRecord(r.Key, r.Password, r.Nickname, r.Extra);
  }
  return out;
}

void RecordFileTable::LoadFromFile() {
  damage_.reset();
  // A rewrite killed half-way leaves its temporary file; the file itself is still whole.
  RemoveLeftoverTemporaries(fileName_);
  QFile f(fileName_);
  // ReadWrite creates a missing file, for its owner only; a file we may not write is still
  // read, never replaced.
  if (!f.open(QIODevice::ReadWrite, QFile::ReadOwner | QFile::WriteOwner) &&
      !f.open(QIODevice::ReadOnly)) {
    records_.clear();
    return;
  }
  records_.clear();
  const QByteArray bytes = f.readAll();
  f.close();
  ParsedFile parsed = Parse(bytes, limit_);
  for (const ParsedRecord& r : parsed.Records) AddRecord(r.Key, r.Password, r.Nickname, r.Extra);
  if (!parsed.Damage) return;
  // What is not loaded would be gone at the next save: the file is kept whole first.
  LoadDamage& d = *parsed.Damage;
  const QString copy = DamagedCopyName(fileName_);
  try {
    WriteWhole(copy, bytes, writer_);
    d.Copy = copy;
  } catch (const RecordFileError& e) {
    d.CopyError = e.message();
  }
  damage_ = d;
}

void RecordFileTable::SaveToFile() {
  if (damage_ && damage_->Copy.isEmpty())
    throw RecordFileError(damage_->CopyLine(QFileInfo(fileName_).fileName()));
  QByteArray image;
  for (const auto& r : records_) {
    AppendString(image, r->Key);
    AppendString(image, r->Password);
    AppendString(image, r->Nickname);
    AppendString(image, r->Extra);
    image.append(static_cast<char>(r->Status));
  }
  WriteWhole(fileName_, image, writer_);
}

}  // namespace zul::accounts
