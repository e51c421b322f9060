/*
 * Replaces a file by filling a temporary one in the same directory and renaming it over the
 * target. TryReplaceFile returns the stage that failed, and ReplaceFile turns that into an
 * exception. The temporary's name pattern is shared with RemoveLeftoverTemporaries, so the two
 * must change together.
 */
#include "accounts/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zul::accounts {

// Syncing a file does not cover the directory entry that names it, so the directory gets its own
// fsync.
void SyncDirectoryOf(const QString& path) {
  const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
  const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

std::optional<ReplaceFailure> TryReplaceFile(const QString& path, const QByteArray& bytes,
                                             QFileDevice::Permissions permissions,
                                             const FileWriter& writer) {
  using Stage = ReplaceFailure::Stage;
  // The temporary goes into the target's own directory because rename cannot cross file systems.
  const QFileInfo target(path);
  // Created private (0600); the wanted permissions are set before anything is written, so a
  // secret never sits in a file others may read.
  QTemporaryFile temp(target.absolutePath() + QLatin1String("/.") + target.fileName() +
                      QLatin1String(".XXXXXX"));
  if (!temp.open()) return ReplaceFailure{Stage::Create, temp.errorString()};
  if (!temp.setPermissions(permissions)) return ReplaceFailure{Stage::Create, temp.errorString()};
  const qint64 written = writer ? writer(temp, bytes.constData(), bytes.size())
                                : temp.write(bytes.constData(), bytes.size());
  // The order matters: flush hands Qt's buffer to the system, and only then can fsync put those
  // bytes on disk.
  if (written != bytes.size() || !temp.flush() || ::fsync(temp.handle()) != 0)
    return ReplaceFailure{Stage::Write, temp.errorString()};
  const QByteArray from = QFile::encodeName(temp.fileName());
  const QByteArray to = QFile::encodeName(target.absoluteFilePath());
  temp.close();
  if (std::rename(from.constData(), to.constData()) != 0)
    return ReplaceFailure{Stage::Rename, QString::fromLocal8Bit(std::strerror(errno))};
  // Automatic removal stays on until the rename has succeeded, so every earlier return deletes the
  // temporary.
  temp.setAutoRemove(false);
  SyncDirectoryOf(path);
  return std::nullopt;
}

int RemoveLeftoverTemporaries(const QString& path) {
  const QFileInfo target(path);
  QDir dir = target.absoluteDir();
  // QTemporaryFile fills the six X with letters and digits.
  const QString prefix = QLatin1Char('.') + target.fileName() + QLatin1Char('.');
  int removed = 0;
  for (const QString& name : dir.entryList({prefix + QStringLiteral("??????")},
                                           QDir::Files | QDir::Hidden | QDir::System))
    if (dir.remove(name)) ++removed;
  return removed;
}

void ReplaceFile(const QString& path, const QByteArray& bytes,
                 QFileDevice::Permissions permissions) {
  if (const auto failed = TryReplaceFile(path, bytes, permissions))
    throw FileWriteError(
        QStringLiteral("Cannot write file \"%1\". %2").arg(path, failed->Reason).toStdString());
}

}  // namespace zul::accounts
