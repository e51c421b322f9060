// Reading and writing the ".qdb" record file.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "accounts/RecordFileTable.h"

namespace zul::accounts {

namespace {

// Reads length-prefixed strings; any short read marks the reader failed.
class RecordReader {
 public:
  explicit RecordReader(QFile& f) : f_(f) {}
  bool Byte(uint8_t& out) {
    char c;
    if (!f_.getChar(&c)) return false;
    out = static_cast<uint8_t>(c);
    return true;
  }
  bool String(std::string& out) {
    uint8_t n;
    return Byte(n) && Bytes(n, out);
  }
  bool Bytes(size_t n, std::string& out) {
    out.resize(n);
    return n == 0 || f_.read(out.data(), static_cast<qint64>(n)) == static_cast<qint64>(n);
  }

 private:
  QFile& f_;
};

void AppendString(QByteArray& out, const std::string& s) {
  out.append(static_cast<char>(static_cast<uint8_t>(s.size())));
  out.append(s.data(), static_cast<qsizetype>(s.size()));
}

void SyncDirectoryOf(const QString& path) {
  const QByteArray dir = QFile::encodeName(QFileInfo(path).absolutePath());
  const int fd = ::open(dir.constData(), O_RDONLY | O_DIRECTORY);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

}  // namespace

void RecordFileTable::LoadFromFile() {
  QFile f(fileName_);
  // ReadWrite creates a missing file, for its owner only; a file we may not write is still
  // read, never replaced.
  if (!f.open(QIODevice::ReadWrite, QFile::ReadOwner | QFile::WriteOwner) &&
      !f.open(QIODevice::ReadOnly)) {
    records_.clear();
    return;
  }
  records_.clear();
  RecordReader in(f);
  const int32_t limit = limit_;
  for (int32_t i = 0; i < limit; ++i) {
    uint8_t keyLength;
    if (!in.Byte(keyLength)) break;
    std::string key, password, nickname, extra;
    uint8_t status;
    // A record cut short is dropped, with everything after it.
    if (!in.Bytes(keyLength, key) || !in.String(password) || !in.String(nickname) ||
        !in.String(extra) || !in.Byte(status))
      break;
    AddRecord(key, password, nickname, extra);
  }
}

void RecordFileTable::SaveToFile() {
  QByteArray image;
  for (const auto& r : records_) {
    AppendString(image, r->Key);
    AppendString(image, r->Password);
    AppendString(image, r->Nickname);
    AppendString(image, r->Extra);
    image.append(static_cast<char>(r->Status));
  }

  // The old file stays whole until the new one is complete on disk.
  const QFileInfo target(fileName_);
  QTemporaryFile temp(target.absolutePath() + QLatin1String("/.") + target.fileName() +
                      QLatin1String(".XXXXXX"));
  if (!temp.open())
    throw RecordFileError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName_, temp.errorString()));
  const qint64 written = writer_ ? writer_(temp, image.constData(), image.size())
                                 : temp.write(image.constData(), image.size());
  if (written != image.size() || !temp.flush() || ::fsync(temp.handle()) != 0)
    throw RecordFileError(QStringLiteral("Cannot write file \"%1\". %2").arg(fileName_, temp.errorString()));
  // Keep the old file's permissions; a new one holds password hashes and stays the owner's.
  if (target.exists()) temp.setPermissions(QFile(fileName_).permissions());
  else temp.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  const QByteArray from = QFile::encodeName(temp.fileName());
  const QByteArray to = QFile::encodeName(fileName_);
  temp.close();
  if (std::rename(from.constData(), to.constData()) != 0)
    throw RecordFileError(QStringLiteral("Cannot create file \"%1\". %2")
                       .arg(fileName_, QString::fromLocal8Bit(std::strerror(errno))));
  temp.setAutoRemove(false);
  SyncDirectoryOf(fileName_);
}

}  // namespace zul::accounts
