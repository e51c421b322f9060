#include "upgrade/StagedInstall.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "upgrade/CabinetReader.h"
#include "upgrade/TempFile.h"

namespace zul::upgrade {

namespace {

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      Close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { Close(); }
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  int fd_;
};

QString ErrorText(int error) { return QString::fromLocal8Bit(std::strerror(error)); }
QByteArray Name(const QString& s) { return QFile::encodeName(s); }

QString LinkRefused(const QString& path) {
  return QStringLiteral("%1 is a link; nothing is placed through it").arg(path);
}

Fd OpenFolder(const QString& path) {
  return Fd(::open(Name(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// Opens the folder `parts` beneath `at` one part at a time, never through a link. With `made`,
// a missing part is created and its path (relative to `at`, "/" between parts) appended.
// Invalid with errno set when a part cannot be opened (ELOOP or ENOTDIR for a link).
Fd OpenBeneath(int at, const QStringList& parts, QStringList* made) {
  Fd current(::fcntl(at, F_DUPFD_CLOEXEC, 0));
  QString relative;
  for (const QString& part : parts) {
    const QByteArray p = Name(part);
    relative += (relative.isEmpty() ? QString() : QStringLiteral("/")) + part;
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
    int fd = ::openat(current.get(), p.constData(), flags);
    if (fd < 0 && errno == ENOENT && made) {
      if (::mkdirat(current.get(), p.constData(), 0755) != 0) return Fd();
      made->append(relative);
      fd = ::openat(current.get(), p.constData(), flags);
    }
    if (fd < 0) return Fd();
    current = Fd(fd);
  }
  return current;
}

// The first part of `relative` beneath `root` that is a link ("a/b" of "a/b/c"); empty when
// none is, as far as the path exists.
QString LinkOnTheWay(int root, const QString& relative) {
  const QStringList parts = relative.split(u'/');
  Fd at(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  QString seen;
  for (qsizetype i = 0; i < parts.size(); ++i) {
    const QByteArray p = Name(parts[i]);
    seen += (seen.isEmpty() ? QString() : QStringLiteral("/")) + parts[i];
    struct stat st {};
    if (::fstatat(at.get(), p.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) return {};
    if (S_ISLNK(st.st_mode)) return seen;
    if (i + 1 == parts.size() || !S_ISDIR(st.st_mode)) return {};
    at = Fd(::openat(at.get(), p.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!at) return {};
  }
  return {};
}

// The staging folder inside the install folder, removed with everything in it when it goes.
class Staging {
 public:
  explicit Staging(const QString& installPath) {
    QByteArray name = Name(QDir(installPath).filePath(QStringLiteral(".zul-staging-XXXXXX")));
    if (!::mkdtemp(name.data())) {
      error_ = errno;
      return;
    }
    path_ = QFile::decodeName(name);
    folder_ = OpenFolder(path_);
    if (!folder_ || ::mkdirat(folder_.get(), "new", 0700) != 0 ||
        ::mkdirat(folder_.get(), "old", 0700) != 0) {
      error_ = errno;
      return;
    }
    old_ = Fd(::openat(folder_.get(), "old", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!old_) error_ = errno;
  }
  ~Staging() {
    if (!path_.isEmpty()) QDir(path_).removeRecursively();
  }
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  int Error() const { return error_; }
  const QString& Path() const { return path_; }
  QString NewPath() const { return path_ + QStringLiteral("/new"); }
  int Folder() const { return folder_.get(); }
  int Old() const { return old_.get(); }

 private:
  QString path_;
  Fd folder_;
  Fd old_;
  int error_ = 0;
};

// Renames staged files over their targets, keeping each old one until all are in place.
class Placing {
 public:
  Placing(const QString& installPath, int root, int staged, int old)
      : installPath_(installPath), root_(root), staged_(staged), old_(old) {}
  Placing(const Placing&) = delete;
  Placing& operator=(const Placing&) = delete;

  // One staged file into its place; the problem, or empty.
  QString Put(const QString& relative) {
    QStringList folders = relative.split(u'/');
    const QByteArray leaf = Name(folders.takeLast());
    const QString shown = QDir(installPath_).filePath(relative);
    Fd target = OpenBeneath(root_, folders, &made_);
    if (!target) {
      const int e = errno;
      return e == ELOOP ? LinkRefused(QFileInfo(shown).path())
                        : QStringLiteral("cannot make the folder of %1: %2").arg(shown, ErrorText(e));
    }
    const Fd source = OpenBeneath(staged_, folders, nullptr);
    // On disk before it takes the old one's place.
    const Fd file(source ? ::openat(source.get(), leaf.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC) : -1);
    if (!file || ::fsync(file.get()) != 0)
      return QStringLiteral("cannot write %1: %2").arg(shown, ErrorText(errno));
    struct stat st {};
    const bool had = ::fstatat(target.get(), leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (had && S_ISLNK(st.st_mode)) return LinkRefused(shown);
    if (had && !S_ISREG(st.st_mode)) return QStringLiteral("%1 is not a file").arg(shown);
    const QByteArray kept = QByteArray::number(static_cast<qulonglong>(steps_.size()));
    // A file system without hard links: the old file is moved aside instead.
    if (had && ::linkat(target.get(), leaf.constData(), old_, kept.constData(), 0) != 0 &&
        ::renameat(target.get(), leaf.constData(), old_, kept.constData()) != 0)
      return QStringLiteral("cannot keep %1: %2").arg(shown, ErrorText(errno));
    const bool renamed = ::renameat(source.get(), leaf.constData(), target.get(), leaf.constData()) == 0;
    const int e = errno;
    if (renamed || had) steps_.push_back({std::move(target), leaf, had, kept});
    return renamed ? QString() : QStringLiteral("cannot replace %1: %2").arg(shown, ErrorText(e));
  }

  // Every old file back, every new one and every folder made for them gone.
  void Undo() {
    for (auto s = steps_.rbegin(); s != steps_.rend(); ++s) {
      if (s->had)
        ::renameat(old_, s->kept.constData(), s->folder.get(), s->leaf.constData());
      else
        ::unlinkat(s->folder.get(), s->leaf.constData(), 0);
    }
    for (auto m = made_.crbegin(); m != made_.crend(); ++m)
      ::unlinkat(root_, Name(*m).constData(), AT_REMOVEDIR);
    steps_.clear();
  }

  // The renames on disk.
  void Sync() {
    for (const Step& s : steps_) ::fsync(s.folder.get());
  }

 private:
  struct Step {
    Fd folder;
    QByteArray leaf;
    bool had;
    QByteArray kept;  // its name in the old folder
  };
  QString installPath_;
  int root_, staged_, old_;
  std::vector<Step> steps_;
  QStringList made_;
};

// Room for every file, counted in whole blocks, and one block more each for its entry.
QString CheckSpace(int folder, const QString& path, const std::vector<CabinetReader::FileInfo>& files) {
  struct statvfs vs {};
  if (::fstatvfs(folder, &vs) != 0) return {};  // nothing to go by: the writes will tell
  const unsigned long long block = vs.f_frsize ? vs.f_frsize : 4096;
  unsigned long long need = 0;
  for (const CabinetReader::FileInfo& f : files) need += (f.Size + block - 1) / block * block + block;
  const unsigned long long free = static_cast<unsigned long long>(vs.f_bavail) * block;
  if (need <= free) return {};
  return QStringLiteral("not enough space in %1: %2 bytes needed, %3 free").arg(path).arg(need).arg(free);
}

}  // namespace

QString InstallCabinet(const QString& cabinet, const QString& installPath) {
  CabinetReader reader;
  // Only the cabinet that was signed: other cabinets of its set would not be.
  const std::vector<CabinetReader::FileInfo> files = reader.Contents(cabinet, CabinetReader::ThisCabinetOnly);
  QDir().mkpath(installPath);
  const Fd root = OpenFolder(installPath);
  if (!root) return QStringLiteral("cannot open %1: %2").arg(installPath, ErrorText(errno));
  for (const CabinetReader::FileInfo& f : files)
    if (const QString link = LinkOnTheWay(root.get(), f.SourceName); !link.isEmpty())
      return LinkRefused(QDir(installPath).filePath(link));

  const Staging staging(installPath);
  if (staging.Error() != 0)
    return QStringLiteral("cannot make a staging folder in %1: %2").arg(installPath, ErrorText(staging.Error()));
  if (QString full = CheckSpace(staging.Folder(), installPath, files); !full.isEmpty()) return full;
  reader.ExtractCabinet(cabinet, staging.NewPath(), CabinetReader::ThisCabinetOnly);

  const Fd staged(::openat(staging.Folder(), "new", O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!staged) return QStringLiteral("cannot open %1: %2").arg(staging.NewPath(), ErrorText(errno));
  Placing placing(installPath, root.get(), staged.get(), staging.Old());
  QSet<QString> placed;  // a name stored twice was extracted once, the last one kept
  for (const CabinetReader::FileInfo& f : files) {
    if (placed.contains(f.SourceName)) continue;
    placed.insert(f.SourceName);
    if (QString problem = placing.Put(f.SourceName); !problem.isEmpty()) {
      placing.Undo();
      return problem;
    }
  }
  placing.Sync();
  return {};
}

QString InstallProgram(const QString& file, const QString& installPath, const QString& name) {
  const QString target = QDir(installPath).filePath(name);
  QDir().mkpath(installPath);
  const Fd folder = OpenFolder(installPath);
  if (!folder) return QStringLiteral("cannot open %1: %2").arg(installPath, ErrorText(errno));
  const QByteArray leaf = Name(name);
  struct stat st {};
  if (::fstatat(folder.get(), leaf.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return LinkRefused(target);

  const CreatedTempFile created = CreateTempFile(installPath + u'/');
  if (created.Fd < 0) return QStringLiteral("cannot write in %1: %2").arg(installPath, ErrorText(created.Error));
  const Fd out(created.Fd);
  const QByteArray temp = Name(QFileInfo(created.Path).fileName());
  const Fd in(::open(Name(file).constData(), O_RDONLY | O_CLOEXEC));
  bool ok = static_cast<bool>(in);
  char block[1 << 16];
  while (ok) {
    const ssize_t n = ::read(in.get(), block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    for (ssize_t done = 0; ok && done < n;) {
      const ssize_t w = ::write(out.get(), block + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      ok = w > 0;
      done += w > 0 ? w : 0;
    }
  }
  ok = ok && ::fchmod(out.get(), 0755) == 0 && ::fsync(out.get()) == 0 &&
       ::renameat(folder.get(), temp.constData(), folder.get(), leaf.constData()) == 0;
  if (!ok) {
    const int e = errno;
    ::unlinkat(folder.get(), temp.constData(), 0);
    return QStringLiteral("cannot write %1: %2").arg(target, ErrorText(e));
  }
  ::fsync(folder.get());
  return {};
}

}  // namespace zul::upgrade
