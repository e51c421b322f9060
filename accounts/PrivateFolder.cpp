#include "accounts/PrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace zul::accounts {

QString MakePrivateFolder(const QString& path) {
  if (QFileInfo(path).isDir()) return {};
  const QByteArray native = QFile::encodeName(path);
  int made = ::mkdir(native.constData(), 0700);
  if (made != 0 && errno == ENOENT) {
    // A failure to make the parents shows in the second try's reason.
    QDir().mkpath(QFileInfo(path).absolutePath());
    made = ::mkdir(native.constData(), 0700);
  }
  if (made == 0) return {};
  const int error = errno;
  // Made meanwhile by someone else: as good as made here.
  if (error == EEXIST && QFileInfo(path).isDir()) return {};
  return QString::fromLocal8Bit(std::strerror(error));
}

}  // namespace zul::accounts
