/*
 * Claims a folder for one server process: Prepare makes it if needed, enters it, tries a write and
 * then takes a lock, which the destructor gives up. Prepare needs an absolute path, since a
 * relative one would be looked up inside the folder once that is the current directory.
 */
#include "app/DataDirectory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "accounts/PrivateFolder.h"

namespace zul::app {

namespace {
QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
}  // namespace

DataDirectory::~DataDirectory() {
  if (lockFd_ >= 0) ::close(lockFd_);  // the lock goes with the descriptor
}

QString DataDirectory::WriteProblem(const QString& path) {
  // The probe file is removed again when probe goes out of scope.
  QTemporaryFile probe(QDir(path).filePath(QStringLiteral(".zul-write-check-XXXXXX")));
  if (probe.open()) return {};
  return QStringLiteral("the data directory %1 is not writable: %2").arg(path, probe.errorString());
}

QString DataDirectory::Prepare(const QString& path) {
  if (!QFileInfo(path).isDir()) {
    if (QFileInfo::exists(path))
      return QStringLiteral("the data directory %1 is not a folder").arg(path);
    if (const QString why = accounts::MakePrivateFolder(path); !why.isEmpty())
      return QStringLiteral("the data directory %1 cannot be created: %2").arg(path, why);
  }
  if (!QDir::setCurrent(path))
    return QStringLiteral("cannot enter the data directory %1").arg(path);
  if (QString problem = WriteProblem(path); !problem.isEmpty()) return problem;

  const QByteArray lockPath = QFile::encodeName(QDir(path).filePath(QString::fromLatin1(LockFileName)));
  // O_CLOEXEC keeps the descriptor out of programs the server starts. The lock lasts while a copy
  // of the descriptor is open, so a child could otherwise hold it past the server's end.
  const int fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return QStringLiteral("the data directory %1 cannot be locked: %2").arg(path, SystemError(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK)
      return QStringLiteral("another zul-server is already running on the data directory %1").arg(path);
    return QStringLiteral("the data directory %1 cannot be locked: %2").arg(path, SystemError(error));
  }
  // Who holds it, for the operator who looks.
  const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
  // The lock is held by now, so a second server that fails to get it cannot wipe the holder's
  // number. Truncating matters when the old number is longer: 99 written over 12345 would leave 45
  // behind on a second line.
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t n = ::write(fd, pid.constData(), size_t(pid.size()));
  }
  lockFd_ = fd;
  return {};
}

}  // namespace zul::app
