#include "upgrade/TempFile.h"

#include <QFile>
#include <QRandomGenerator>
#include <cerrno>
#include <fcntl.h>

namespace zul::upgrade {

CreatedTempFile CreateTempFile(const QString& folder) {
  CreatedTempFile out;
  // Enough tries that a folder full of other downloads is not mistaken for a failure.
  for (int attempt = 0; attempt < 20000; ++attempt) {
    const QString path =
        folder + QString::number(QRandomGenerator::global()->bounded(10000)) + QStringLiteral(".tmp");
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      out.Fd = fd;
      out.Path = path;
      return out;
    }
    if (errno != EEXIST) {
      out.Error = errno;
      return out;
    }
  }
  out.Error = EEXIST;
  return out;
}

}  // namespace zul::upgrade
