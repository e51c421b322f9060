#pragma once
// The record-file table: a keyed table of string records kept in memory and stored whole in
// a ".qdb" file (records back to back, each string a length byte and its bytes, then a
// status byte). Holds the local account store user.qdb and the console's backups.
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "accounts/AtomicFile.h"


namespace zul::accounts {

struct RecordField {
  std::string Key;       // the account id; unique without regard to letter case
  std::string Password;  // the stored password (a hash once written by this server)
  std::string Nickname;
  std::string Spare;     // never stored, always empty
  std::string Extra;     // the record's fourth string in the file
  uint8_t Status = 0;    // 0 inserted, 2 changed since the load
};

// A file error of SaveToFile, with the system's message.
class RecordFileError : public std::runtime_error {
 public:
  explicit RecordFileError(const QString& message)
      : std::runtime_error(message.toStdString()), message_(message) {}
  const QString& message() const { return message_; }

 private:
  QString message_;
};

// Where the last load stopped short of the file's end: at a record that does not parse, or
// at one past the table's limit. The whole file was copied aside before anything could
// rewrite it.
struct LoadDamage {
  int Record = 0;          // the first record not taken, counted from 1
  qint64 Byte = 0;         // where it starts in the file
  int Kept = 0;            // records read before it (duplicates counted)
  bool PastLimit = false;  // it would parse, but the table is full
  QString Copy;            // the copy of the whole file; empty when it could not be made
  QString CopyError;

  // "user.qdb: record 3 at byte 40 does not parse; kept the first 2"
  QString Line(const QString& fileName) const;
  // Where the bytes are, or why the file will not be rewritten.
  QString CopyLine(const QString& fileName) const;
};

class RecordFileTable {
 public:
  // Writes `size` bytes of the new file's image (or of a damaged file's copy); returns the
  // count written or -1. A seam so tests can make a save fail half-way.
  using Writer = FileWriter;

  static constexpr size_t MaxStringBytes = 255;

  RecordFileTable();
  ~RecordFileTable();
  RecordFileTable(const RecordFileTable&) = delete;
  RecordFileTable& operator=(const RecordFileTable&) = delete;

  const QString& FileName() const { return fileName_; }
  void SetFileName(const QString& path) { fileName_ = path; }
  int32_t Limit() const { return limit_; }
  void SetLimit(int32_t limit);

  // None when the table is full, the key is present or a string does not fit its length byte.
  RecordField* InsertRecord(const std::string& key, const std::string& password,
                            const std::string& nickname, const std::string& extra);
  bool AddRecord(const std::string& key, const std::string& password, const std::string& nickname,
                 const std::string& extra);
  // None when the key is absent or a string does not fit; Key and Spare are kept.
  RecordField* UpdateRecord(const std::string& key, const std::string& password,
                            const std::string& nickname, const std::string& extra);
  RecordField* FindRecord(const std::string& key) const;
  bool DeleteRecord(const std::string& key);

  // Replaces the table with the file's records; never fails (see the .cpp). A file that
  // holds more than its whole records, or more records than the limit, is copied whole to
  // <file>.damaged-YYYYMMDD-HHMMSS first (see Damage()).
  void LoadFromFile();
  // What the last LoadFromFile left out, if anything.
  const std::optional<LoadDamage>& Damage() const { return damage_; }
  // Rewrites the file through a temporary file beside it; throws RecordFileError, also when
  // the last load found damage it could not copy aside (the file is then never replaced).
  void SaveToFile();

  // The problem LoadFromFile would find in `path` with `limit`, as its log line; empty when
  // the file is whole (or missing). Reads only.
  static QString CheckFile(const QString& path, int32_t limit);

  // What LoadBackup took from a file.
  struct BackupLoad {
    QString Unreadable;                // the system's reason the file could not be read
    std::optional<LoadDamage> Damage;  // where it stops parsing (no limit applies here)
    int Taken = 0;                     // records read, duplicates counted; at most Limit
    int LeftOut = 0;                   // records past the limit
  };
  // Replaces the table with the first Limit records of `path`, a file that is not the table's
  // own (a backup): FileName stays and nothing is copied aside, since the file is not
  // rewritten. A file that cannot be read, does not parse to its end or yields no record
  // leaves the table as it was.
  BackupLoad LoadBackup(const QString& path);

  size_t Count() const { return records_.size(); }
  // In ascending key order; valid until the record is removed.
  RecordField* Record(size_t index) const { return records_[index].get(); }

  void SetWriter(Writer writer);

 private:
  std::vector<std::unique_ptr<RecordField>>::const_iterator LowerBound(const std::string& key) const;
  RecordField* Add(const std::string& key, const std::string& password,
                   const std::string& nickname, const std::string& extra, uint8_t status);

  QString fileName_;
  int32_t limit_ = 0;
  std::vector<std::unique_ptr<RecordField>> records_;
  Writer writer_;
  std::optional<LoadDamage> damage_;
};

}  // namespace zul::accounts
