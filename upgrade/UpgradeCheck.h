#pragma once
// The automatic upgrade: asks the maker's version file whether a newer server exists and,
// when told to, downloads the new setup program chunk by chunk into a temporary file,
// fetches its detached signature (Downfile + ".sig"), and only when that verifies with the
// publisher's key puts it into the install folder (extracting it first when it is a
// cabinet; StagedInstall). A download that is not signed by the publisher replaces nothing;
// one longer than [Upgrade] MaxDownloadMB is refused from its announced length, or cut when
// its body passes it, before the signature is asked for. Every
// transfer is asynchronous, in the main thread; one at a time.
#include <QByteArray>
#include <QFile>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>

#include "upgrade/UpgradeSettings.h"

class QNetworkReply;

namespace zul::upgrade {

class UpgradeCheck : public QObject {
  Q_OBJECT
 public:
  // A transfer that makes no progress for this long fails.
  static constexpr int TransferTimeoutMs = 60000;
  static constexpr qsizetype SignatureLimit = 1024;

  explicit UpgradeCheck(UpgradeSettings settings, QObject* parent = nullptr);
  ~UpgradeCheck() override;

  const UpgradeSettings& Settings() const { return settings_; }
  // The folder that receives the download.
  const QString& InstallPath() const { return installPath_; }
  // Where the download goes when [Upgrade] InstallPath is empty (--install-path).
  void SetDefaultInstallPath(const QString& folder);
  // Where the download is written first; ends in "/". The system's temporary folder.
  void SetTempFolder(const QString& folder);

  // The first activation: the version check when AutoCheck is set.
  void CheckOnActivate();
  // Requests the version file (nothing when VersionFile is empty).
  void StartCheck();
  // Ends whatever transfer runs and downloads Downfile (nothing without a publisher key:
  // failed() tells why).
  void StartDownload();
  // Ends any transfer; a download in progress leaves nothing behind.
  void Abort();

  bool Busy() const { return reply_ != nullptr; }
  // The temporary file of the download in progress (empty when none).
  QString TempPath() const { return tempPath_; }

  // "<received>/<content length>" (-1 when the response announces none).
  static QString ProgressText(qint64 received, qint64 total);

 signals:
  void upgradeAvailable();  // the version file names a newer version
  void versionCurrent();
  void networkStopped();    // the version file says the service is stopped
  void downloadBegun(qint64 contentLength);  // -1 when unknown
  void progress(const QString& text, qint64 received, qint64 contentLength);
  void stageChanged(const QString& text);  // "Download done", "Extract Files..."
  void downloadClosed();                   // the progress display is done, either way
  void readyToExecute();                   // the verified download is in place
  void failed(const QString& line);        // the download went nowhere; one line for the log

 private:
  enum class Stage { Idle, Checking, Downloading, Signature };

  QNetworkReply* Get(const QString& url);
  void DropReply();
  void VersionData();
  void VersionFinished();
  qint64 DownloadLimit() const;  // bytes
  QString TooLong(const QString& what) const;
  bool BeginDownload();
  void DownloadData();
  void DownloadFinished();
  void SaveChunk(const QByteArray& chunk);
  void FinishDownload();
  void SignatureData();
  void SignatureFinished();
  void Place();
  void Fail(const QString& line);
  void RemoveTemp();
  bool IsCabinet() const;

  UpgradeSettings settings_;
  QString installPath_;
  QString tempFolder_;
  QNetworkAccessManager net_;
  QNetworkReply* reply_ = nullptr;
  Stage stage_ = Stage::Idle;
  QByteArray buffer_;  // the version file, or the signature
  QFile temp_;  // opened on the descriptor made exclusively
  QString tempPath_;
  bool begun_ = false;
  qint64 received_ = 0;
  qint64 contentLength_ = -1;
};

}  // namespace zul::upgrade
