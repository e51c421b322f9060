#pragma once
// Extracts every file of a cabinet, or of the set of cabinets it starts, into a folder, over
// libmspack. The library joins the cabinets of a set before any file is read, so a file that
// spans two cabinets is delivered whole. Stored names are checked before anything is written:
// an absolute name, a ".." part, a drive prefix, or a path through a link is refused with
// CabinetError. Failures raise CabinetError and leave the files already extracted in place.
// Main thread; one extraction at a time.
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>
#include <vector>

struct mscab_decompressor;
struct mscabd_cabinet;
struct mscabd_file;

namespace zul::upgrade {

class CabinetReader {
 public:
  enum Option : unsigned {
    ExecuteOnExtract = 1u << 0,            // open a file flagged to run, once it is closed
    DontOverwriteReadOnlyFiles = 1u << 1,  // keep an existing read-only target
  };
  // ExtractCabinet flags: bit 0 reads the given cabinet only, not the rest of its set.
  static constexpr unsigned ThisCabinetOnly = 1u << 0;

  // Stored attribute bits (the cabinet's attribute word).
  static constexpr uint16_t AttrReadOnly = 0x01, AttrHidden = 0x02, AttrSystem = 0x04,
                            AttrArchive = 0x20, AttrExecute = 0x40;

  struct CabinetInfo {
    QString NextName;  // empty when the header names none
    QString NextDisk;
    QString CabPath;   // the folder of the cabinet, ending in "/"
    uint16_t SetId = 0;
    uint16_t CabNo = 0;
  };
  struct FileInfo {
    QString SourceName;  // as stored, folders separated by "/"
    uint32_t Size = 0;
    uint16_t Date = 0;   // packed DOS date and time, local time
    uint16_t Time = 0;
    uint16_t Attrs = 0;
    int FolderNo = 0;
  };

  unsigned Options = 0;
  // Each handler may set abort, which stops the extraction with the "aborted" error.
  std::function<void(const CabinetInfo&, bool& abort)> OnCabinetInfo;
  // destination starts as the folder joined with the stored name; empty skips the file.
  std::function<void(const FileInfo&, QString& destination, bool& abort)> OnCopyFile;
  std::function<void(const FileInfo&, bool& exec, const QString& destination, bool& abort)>
      OnCloseFile;
  // Before the next cabinet of the set is read: cabPath may be changed (a folder); error is
  // CabinetNotFound when the cabinet is not where the header says.
  std::function<void(const QString& cabName, const QString& diskName, QString& cabPath,
                     int32_t error, bool& abort)>
      OnNextCabinet;
  // How a file flagged to run is opened (ExecuteOnExtract): by default with xdg-open.
  std::function<void(const QString& path)> OpenExtracted;

  CabinetReader();
  ~CabinetReader();
  CabinetReader(const CabinetReader&) = delete;
  CabinetReader& operator=(const CabinetReader&) = delete;

  void ExtractCabinet(const QString& cabinet, const QString& destination, unsigned flags = 0);
  // The files ExtractCabinet would write, in its order, SourceName as SafeRelativeName
  // gives it; nothing is written. An unsafe stored name raises CabinetError as there.
  std::vector<FileInfo> Contents(const QString& cabinet, unsigned flags = 0);

  // The stored name as a relative path with "/" separators; empty when it is unsafe.
  static QString SafeRelativeName(const QString& stored);

 private:
  struct Chain;
  void EnsureDecompressor();
  mscabd_cabinet* OpenCabinet(const QString& path, QByteArray& nameStore);
  void FollowSet(Chain& chain, unsigned flags);
  void Open(Chain& chain, const QString& cabinet, unsigned flags);
  void CheckNames(const Chain& chain) const;
  static std::vector<std::pair<mscabd_file*, int>> Files(const Chain& chain);
  static FileInfo Info(const mscabd_file* file, int folderNo);
  void ExtractFile(mscabd_file* file, int folderNo);
  [[noreturn]] void Raise(int32_t code, QString refusedName = {}) const;
  [[noreturn]] void RaiseLibrary(int mspackError, bool extracting) const;

  mscab_decompressor* decompressor_ = nullptr;
  QString cabinetName_;  // full path of the cabinet the extraction started from
  QString destination_;  // ends in "/"
};

}  // namespace zul::upgrade
