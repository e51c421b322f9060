#pragma once
// Replacing a whole file so that a reader, or the next start after a crash at any point,
// finds either the old content or the new one: written beside the target, flushed to disk,
// renamed over it, and the rename itself made durable.
#include <QByteArray>
#include <QFile>
#include <QFileDevice>
#include <QString>
#include <functional>
#include <optional>
#include <stdexcept>

namespace zul::accounts {

class FileWriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a replacement failed, with the system's reason; the old file is then untouched.
struct ReplaceFailure {
  enum class Stage { Create, Write, Rename } At;
  QString Reason;
};

// Writes the bytes into an open file; returns how many were written. Tests stand in for it.
using FileWriter = std::function<qint64(QFile& file, const char* data, qint64 size)>;

// The replacement itself; nullopt when it went through.
std::optional<ReplaceFailure> TryReplaceFile(const QString& path, const QByteArray& bytes,
                                             QFileDevice::Permissions permissions,
                                             const FileWriter& writer = {});

// Throws FileWriteError (with the system's reason) when the file cannot be replaced; the old
// file is then untouched. `permissions` apply to the new file.
void ReplaceFile(const QString& path, const QByteArray& bytes,
                 QFileDevice::Permissions permissions = QFileDevice::ReadOwner |
                                                        QFileDevice::WriteOwner |
                                                        QFileDevice::ReadGroup |
                                                        QFileDevice::ReadOther);

// Owner read and write only: for files holding what others must not read.
constexpr QFileDevice::Permissions OwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Removes the temporary files a replacement of `path` left when the process was killed
// mid-write (".<name>.XXXXXX" beside it); returns how many. Only while this process is the
// one server on its data directory, so no other replacement is under way.
int RemoveLeftoverTemporaries(const QString& path);

// Makes a rename or a new name in the directory of `path` durable.
void SyncDirectoryOf(const QString& path);

}  // namespace zul::accounts
