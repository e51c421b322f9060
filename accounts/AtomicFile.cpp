#include "accounts/AtomicFile.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace zul::accounts {

void SyncDirectoryOf(const QString& path) {
  const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
  const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

void ReplaceFile(const QString& path, const QByteArray& bytes,
                 QFileDevice::Permissions permissions) {
  const QFileInfo target(path);
  auto fail = [&path](const QString& why) {
    throw FileWriteError(QStringLiteral("Cannot write file \"%1\". %2").arg(path, why).toStdString());
  };
  // Created private (0600); the wanted permissions are set before anything is written, so a
  // secret never sits in a file others may read.
  QTemporaryFile temp(target.absolutePath() + QLatin1String("/.") + target.fileName() +
                      QLatin1String(".XXXXXX"));
  if (!temp.open()) fail(temp.errorString());
  if (!temp.setPermissions(permissions)) fail(temp.errorString());
  if (temp.write(bytes) != bytes.size() || !temp.flush() || ::fsync(temp.handle()) != 0)
    fail(temp.errorString());
  const QByteArray from = QFile::encodeName(temp.fileName());
  const QByteArray to = QFile::encodeName(target.absoluteFilePath());
  temp.close();
  if (std::rename(from.constData(), to.constData()) != 0)
    fail(QString::fromLocal8Bit(std::strerror(errno)));
  temp.setAutoRemove(false);
  SyncDirectoryOf(path);
}

}  // namespace zul::accounts
