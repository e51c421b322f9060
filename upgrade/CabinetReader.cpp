/*
 * Opens a cabinet with libmspack, follows its header links to the rest of the set, checks the
 * stored names and then lists or extracts the files. ExtractCabinet and Contents share Open, which
 * fills a Chain local to the call; its destructor closes the cabinets on return and when an error
 * is thrown. destination_ tells the two apart: it is empty while listing. Handlers can redirect,
 * skip or abort along the way, and failures leave through Raise as CabinetError with the last
 * system error attached.
 */
#include "upgrade/CabinetReader.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <list>
#include <mspack.h>
#include <sys/stat.h>
#include <vector>

#include "upgrade/CabinetError.h"
#include "upgrade/CabinetFiles.h"

namespace zul::upgrade {

namespace files = cabinet_files;

// Owns the cabinets opened for one operation. The destructor body runs before the members are
// destroyed, so the names the library points to are still there while it closes the cabinets.
struct CabinetReader::Chain {
  std::vector<mscabd_cabinet*> cabinets;  // in set order; closing the first frees them all
  std::list<QByteArray> names;            // the library keeps pointers to these
  QStringList visited;                    // canonical paths, so a loop is read once
  mscab_decompressor* decompressor = nullptr;
  bool joined = false;

  ~Chain() {
    if (cabinets.empty()) return;
    // Joined cabinets share their file and folder lists, so closing each one would free the same
    // memory twice.
    if (joined) {
      decompressor->close(decompressor, cabinets.front());
    } else {
      for (mscabd_cabinet* c : cabinets) decompressor->close(decompressor, c);
    }
  }
};

namespace {

QString StoredName(const mscabd_file* f) {
  return (f->attribs & MSCAB_ATTRIB_UTF_NAME) ? QString::fromUtf8(f->filename)
                                              : QString::fromLatin1(f->filename);
}

// Packs the year since 1980 in 7 bits, the month in 4 and the day in 5. For 15 March 2024 that is
// 44 << 9 | 3 << 5 | 15 = 0x586F.
uint16_t DosDate(const mscabd_file* f) {
  const int y = f->date_y - 1980;
  return static_cast<uint16_t>(((y & 0x7F) << 9) | ((f->date_m & 0x0F) << 5) | (f->date_d & 0x1F));
}

// Packs hours, minutes and half seconds, so an odd second is rounded down: 13:45:30 and 13:45:31
// both give 13 << 11 | 45 << 5 | 15 = 0x6DAF.
uint16_t DosTime(const mscabd_file* f) {
  return static_cast<uint16_t>(((f->time_h & 0x1F) << 11) | ((f->time_m & 0x3F) << 5) |
                               ((f->time_s / 2) & 0x1F));
}

// The stored date and time are local time; a date the calendar does not have keeps the
// file's own time.
bool SetFileTime(const QByteArray& path, const mscabd_file* f) {
  std::tm tm{};
  tm.tm_year = f->date_y - 1900;
  tm.tm_mon = f->date_m - 1;
  tm.tm_mday = f->date_d;
  tm.tm_hour = f->time_h;
  tm.tm_min = f->time_m;
  tm.tm_sec = f->time_s;
  // Leaves it to mktime to work out whether daylight saving applied on that date.
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  if (t == static_cast<std::time_t>(-1)) return false;
  const timespec times[2] = {{t, 0}, {t, 0}};
  return ::utimensat(AT_FDCWD, path.constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

// Read-only and run-after-extraction are what Linux can show; hidden, system and archive
// have no counterpart.
void SetAttributes(const QByteArray& path, int attribs) {
  struct stat st {};
  if (::lstat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  mode_t mode = st.st_mode & 07777;
  // Gives execute permission to whoever may read: 0644 becomes 0755. With the read-only bit set as
  // well, the next step makes that 0555.
  if (attribs & MSCAB_ATTRIB_EXEC) mode |= (mode & 0444) >> 2;
  if (attribs & MSCAB_ATTRIB_RDONLY) mode &= ~mode_t(0222);
  if (mode != (st.st_mode & 07777)) ::chmod(path.constData(), mode);
}

bool IsLink(const QString& path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Creates each missing folder of `relative` under `base`, refusing one that is a link.
// False with errno set when a folder cannot be made.
bool MakeFolders(const QString& base, const QStringList& parts, QString* linkAt) {
  // Parts are appended directly, so base must already end in "/". Links in base itself are not
  // looked at.
  QString at = base;
  for (const QString& part : parts) {
    at += part;
    const QByteArray p = QFile::encodeName(at);
    struct stat st {};
    if (::lstat(p.constData(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) {
        *linkAt = at;
        return false;
      }
      if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return false;
      }
    } else if (::mkdir(p.constData(), 0755) != 0 && errno != EEXIST) {
      return false;
    }
    at += u'/';
  }
  return true;
}

// A cabinet of the set named by the header: a plain file name in the same folder.
bool PlainFileName(const QString& name) {
  return !name.isEmpty() && name != QStringLiteral(".") && name != QStringLiteral("..") && !name.contains(u'/') &&
         !name.contains(u'\\');
}

// Looks for name in folder, without regard to letter case when there is no exact match.
QString FindInFolder(const QString& folder, const QString& name) {
  const QString exact = folder + name;
  if (QFileInfo::exists(exact)) return exact;
  const QStringList entries = QDir(folder).entryList(QDir::Files);
  for (const QString& e : entries)
    if (e.compare(name, Qt::CaseInsensitive) == 0) return folder + e;
  // Nothing matched; the exact path is returned so that the caller's existence test fails on the
  // name the header gave.
  return exact;
}

}  // namespace

CabinetReader::CabinetReader() {
  OpenExtracted = [](const QString& path) {
    QProcess::startDetached(QStringLiteral("xdg-open"), {path});
  };
}

// Cabinets are closed by the Chain of each call, so none is still open when the decompressor goes.
CabinetReader::~CabinetReader() {
  if (decompressor_) mspack_destroy_cab_decompressor(decompressor_);
}

// Backslashes count as separators, and empty and "." parts are dropped: "dir\.\a.txt" becomes
// "dir/a.txt". A ".." part refuses the whole name, even where it would stay inside, as in
// "a/../b". A name with nothing left, such as ".", also comes back empty and so counts as refused.
QString CabinetReader::SafeRelativeName(const QString& stored) {
  QString name = stored;
  name.replace(u'\\', u'/');
  if (name.isEmpty() || name.startsWith(u'/')) return {};
  // "C:..." names a drive.
  if (name.size() >= 2 && name[1] == u':') return {};
  QStringList kept;
  for (const QString& part : name.split(u'/')) {
    if (part.isEmpty() || part == QStringLiteral(".")) continue;
    if (part == QStringLiteral("..")) return {};
    kept.append(part);
  }
  return kept.join(u'/');
}

void CabinetReader::Raise(int32_t code, QString refusedName) const {
  throw CabinetError(false, true, code, files::LastSystemError(), std::move(refusedName));
}

// libmspack's error codes, named as the decompressor's table names them.
void CabinetReader::RaiseLibrary(int err, bool extracting) const {
  // Library errors without a closer match, read and checksum failures among them, are reported as
  // a corrupt cabinet.
  int32_t code = CabinetError::CorruptCabinet;
  switch (err) {
    case MSPACK_ERR_OPEN:
      // An open can fail on either side during extraction, for the target or for a cabinet being
      // read, so the file layer's record of the failed open decides. While the set is being opened
      // it can only be a cabinet.
      code = extracting && files::LastFailedOpenWasWrite() ? CabinetError::TargetWriteFailed
                                                             : CabinetError::CabinetNotFound;
      break;
    case MSPACK_ERR_WRITE: code = CabinetError::TargetWriteFailed; break;
    case MSPACK_ERR_SIGNATURE: code = CabinetError::NotACabinet; break;
    case MSPACK_ERR_NOMEMORY: code = CabinetError::OutOfMemory; break;
    case MSPACK_ERR_DECRUNCH: code = CabinetError::DecompressFailed; break;
    case MSPACK_ERR_READ:
    case MSPACK_ERR_SEEK:
    case MSPACK_ERR_DATAFORMAT:
    case MSPACK_ERR_CHECKSUM:
    default: code = CabinetError::CorruptCabinet; break;
  }
  Raise(code);
}

// Creates the decompressor on first use and keeps it for later operations. The self-test checks
// that the library was built compatibly with this program; if it fails, no decompressor is made
// and the error is the same as for lack of memory.
void CabinetReader::EnsureDecompressor() {
  if (decompressor_) return;
  int selftest = MSPACK_ERR_OK;
  MSPACK_SYS_SELFTEST(selftest);
  if (selftest == MSPACK_ERR_OK) decompressor_ = mspack_create_cab_decompressor(files::System());
  if (!decompressor_) Raise(CabinetError::OutOfMemory);
}

// nameStore must outlive the cabinet and stay unchanged, since the library keeps the pointer and
// opens the file again by that name when extracting.
mscabd_cabinet* CabinetReader::OpenCabinet(const QString& path, QByteArray& nameStore) {
  nameStore = QFile::encodeName(path);
  mscabd_cabinet* cab = decompressor_->open(decompressor_, nameStore.constData());
  if (!cab) RaiseLibrary(decompressor_->last_error(decompressor_), false);
  return cab;
}

// Opens the starting cabinet, then each next one its header names, joining it to the one before.
// The walk ends without an error when there is no usable next name or the file is missing. A
// handler's abort, a cabinet that cannot be opened or a failed join raises.
void CabinetReader::FollowSet(Chain& chain, unsigned flags) {
  QString current = cabinetName_;
  while (!current.isEmpty()) {
    const QString currentPath = QFileInfo(current).absolutePath() + u'/';
    chain.visited.append(QFileInfo(current).canonicalFilePath());

    // The entry is made first so that the library gets a pointer into the stored name; list nodes
    // do not move as further names are added.
    chain.names.emplace_back();
    mscabd_cabinet* cab = OpenCabinet(current, chain.names.back());
    if (!chain.cabinets.empty()) {
      if (decompressor_->append(decompressor_, chain.cabinets.back(), cab) != MSPACK_ERR_OK) {
        // This cabinet is not in the chain yet, so the destructor would not free it.
        decompressor_->close(decompressor_, cab);
        Raise(CabinetError::WrongNextCabinet);
      }
      chain.joined = true;
    }
    // Added before the handlers run, so an abort raised below still closes it.
    chain.cabinets.push_back(cab);

    const bool hasNext = (cab->flags & MSCAB_HDR_NEXTCAB) && cab->nextname;
    const QString nextName = hasNext ? QString::fromLatin1(cab->nextname) : QString();
    const QString nextDisk =
        hasNext && cab->nextinfo ? QString::fromLatin1(cab->nextinfo) : QString();
    if (OnCabinetInfo) {
      bool abort = false;
      OnCabinetInfo({nextName, nextDisk, currentPath, cab->set_id, cab->set_index}, abort);
      if (abort) Raise(CabinetError::Aborted);
    }

    // The next name comes from the cabinet's header, so one with a path in it, such as "../b.cab",
    // ends the set here, as does a cabinet that names itself.
    if ((flags & ThisCabinetOnly) || !hasNext || !PlainFileName(nextName) ||
        nextName.compare(QFileInfo(current).fileName(), Qt::CaseInsensitive) == 0)
      return;
    QString folder = currentPath;
    QString next = FindInFolder(folder, nextName);
    if (OnNextCabinet) {
      bool abort = false;
      const int32_t error =
          QFileInfo::exists(next) ? CabinetError::NoError : CabinetError::CabinetNotFound;
      OnNextCabinet(nextName, nextDisk, folder, error, abort);
      if (abort) Raise(CabinetError::Aborted);
      if (!folder.endsWith(u'/')) folder += u'/';
      // Looked up again because the handler may have changed the folder, or put the missing
      // cabinet in place while it ran.
      next = FindInFolder(folder, nextName);
    }
    // A missing next cabinet ends the set; so does one already read.
    const QFileInfo nextInfo(next);
    // Comparing canonical paths stops a loop: when a.cab names b.cab and b.cab names a.cab, the
    // walk ends after two cabinets.
    if (!nextInfo.isFile() || chain.visited.contains(nextInfo.canonicalFilePath())) return;
    current = nextInfo.absoluteFilePath();
  }
}

// Goes through the names of the whole set before the first file is written, so one refused name
// stops the operation with nothing extracted. For "a/b.txt" both the folder "a" and the file
// itself are tested for being links.
void CabinetReader::CheckNames(const Chain& chain) const {
  for (const mscabd_file* f = chain.cabinets.front()->files; f; f = f->next) {
    const QString stored = StoredName(f);
    const QString safe = SafeRelativeName(stored);
    if (safe.isEmpty()) Raise(CabinetError::Aborted, stored);
    if (destination_.isEmpty()) continue;  // only listed
    QString at = destination_;
    for (const QString& part : safe.split(u'/')) {
      at += part;
      if (IsLink(at)) Raise(CabinetError::Aborted, stored);
      at += u'/';
    }
  }
}

void CabinetReader::Open(Chain& chain, const QString& cabinet, unsigned flags) {
  cabinetName_ = QFileInfo(cabinet).absoluteFilePath();
  // A stale error of an earlier operation must not be reported with this one.
  files::ClearLastSystemError();
  EnsureDecompressor();
  // Set before any cabinet joins the chain, because the destructor closes them through it.
  chain.decompressor = decompressor_;
  FollowSet(chain, flags);
  CheckNames(chain);
}

// Pairs each file with the position of its folder, counted from 0. The first cabinet's lists cover
// the whole set once the cabinets are joined, so FollowSet must have finished.
std::vector<std::pair<mscabd_file*, int>> CabinetReader::Files(const Chain& chain) {
  int folderNo = 0;
  std::vector<std::pair<const mscabd_folder*, int>> folders;
  for (const mscabd_folder* fo = chain.cabinets.front()->folders; fo; fo = fo->next)
    folders.emplace_back(fo, folderNo++);
  std::vector<std::pair<mscabd_file*, int>> out;
  for (mscabd_file* f = chain.cabinets.front()->files; f; f = f->next) {
    int no = 0;
    for (const auto& [fo, n] : folders)
      if (fo == f->folder) no = n;
    out.emplace_back(f, no);
  }
  return out;
}

CabinetReader::FileInfo CabinetReader::Info(const mscabd_file* f, int folderNo) {
  return FileInfo{SafeRelativeName(StoredName(f)), f->length, DosDate(f), DosTime(f),
                  static_cast<uint16_t>(f->attribs), folderNo};
}

void CabinetReader::ExtractCabinet(const QString& cabinet, const QString& destination,
                                   unsigned flags) {
  destination_ = QDir(destination).absolutePath();
  // The slash lets names be appended directly and keeps the prefix test in ExtractFile exact:
  // "/out/" does not match "/outside/a.txt".
  if (!destination_.endsWith(u'/')) destination_ += u'/';
  Chain chain;
  Open(chain, cabinet, flags);
  for (const auto& [f, no] : Files(chain)) ExtractFile(f, no);
}

std::vector<CabinetReader::FileInfo> CabinetReader::Contents(const QString& cabinet, unsigned flags) {
  // Clears what an earlier extraction left, so CheckNames does not test links against that folder.
  destination_.clear();
  Chain chain;
  Open(chain, cabinet, flags);
  std::vector<FileInfo> out;
  for (const auto& [f, no] : Files(chain)) out.push_back(Info(f, no));
  return out;
}

// Extracts one file: the handler may change the target, folders are made, an existing target is
// checked, and then the library writes the data. Time and attributes follow, and the close handler
// runs last.
void CabinetReader::ExtractFile(mscabd_file* f, int folderNo) {
  const QString stored = StoredName(f);
  const FileInfo info = Info(f, folderNo);
  QString target = destination_ + info.SourceName;
  if (OnCopyFile) {
    bool abort = false;
    OnCopyFile(info, target, abort);
    if (abort) Raise(CabinetError::Aborted);
  }
  if (target.isEmpty()) return;

  // The folders of the target, and the target itself, must not be links.
  const QFileInfo targetInfo(target);
  // A handler may send the file outside the destination; every folder from the root down is then
  // tested for links.
  QString base = QStringLiteral("/");
  QStringList parts = targetInfo.absolutePath().split(u'/', Qt::SkipEmptyParts);
  if (targetInfo.absoluteFilePath().startsWith(destination_)) {
    base = destination_;
    // Only the part below the destination is checked and created: for "/out/a/b.txt" under "/out/"
    // this is "a". For "/out/b.txt" the folder is shorter than the prefix and the list is empty.
    parts = targetInfo.absolutePath().mid(destination_.size()).split(u'/', Qt::SkipEmptyParts);
    QDir().mkpath(destination_);
  }
  QString linkAt;
  if (!MakeFolders(base, parts, &linkAt)) {
    // linkAt tells the two failures apart: it is filled only when a folder turned out to be a
    // link.
    if (!linkAt.isEmpty()) Raise(CabinetError::Aborted, stored);
    Raise(CabinetError::TargetWriteFailed);
  }
  const QByteArray path = QFile::encodeName(targetInfo.absoluteFilePath());
  struct stat st {};
  if (::lstat(path.constData(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) Raise(CabinetError::Aborted, stored);
    if (!(st.st_mode & S_IWUSR)) {
      // A kept file returns here, so OnCloseFile is not called for it.
      if (Options & DontOverwriteReadOnlyFiles) return;
      ::chmod(path.constData(), (st.st_mode & 07777) | S_IWUSR);
    }
  }

  const int err = decompressor_->extract(decompressor_, f, path.constData());
  if (err != MSPACK_ERR_OK) RaiseLibrary(err, true);
  const QString written = targetInfo.absoluteFilePath();

  // Has to follow the extraction, since writing the data would set the modification time again.
  SetFileTime(path, f);
  SetAttributes(path, f->attribs);
  // The handler gets this by reference and so decides whether the file is opened; the permission
  // bits set above stay as they are.
  bool exec = (f->attribs & MSCAB_ATTRIB_EXEC) != 0;
  if (OnCloseFile) {
    bool abort = false;
    OnCloseFile(info, exec, written, abort);
    if (abort) Raise(CabinetError::Aborted);
  }
  if (exec && (Options & ExecuteOnExtract) && !written.isEmpty() && OpenExtracted)
    OpenExtracted(written);
}

}  // namespace zul::upgrade
