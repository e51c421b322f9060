/*
 * Runs the upgrade as a chain of network replies: the version file, then on request the download,
 * then its signature, and last the placing in the install folder. One reply is active at a time,
 * held in reply_, and stage_ tells which step it serves; buffer_ collects the version file and
 * later the signature, while the download goes to temp_. Starting a check or a download aborts
 * whatever was running. Once a download has begun, errors end in Fail, which cleans up before it
 * emits, whereas a failed version check stays silent.
 */
#include "upgrade/UpgradeCheck.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <cstring>
#include <unistd.h>

#include "upgrade/CabinetError.h"
#include "upgrade/InstallerRegistry.h"
#include "upgrade/Signature.h"
#include "upgrade/StagedInstall.h"
#include "upgrade/TempFile.h"
#include "upgrade/VersionFile.h"

namespace zul::upgrade {

namespace {

// A response the server answered with success; a transport error or any other status is not.
bool Succeeded(QNetworkReply* r) {
  if (r->error() != QNetworkReply::NoError) return false;
  const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // A reply without an HTTP status, as from a file address, counts on its transport result alone.
  return !status.isValid() || (status.toInt() >= 200 && status.toInt() < 300);
}

bool StatusKnownBad(QNetworkReply* r) {
  const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  return status.isValid() && (status.toInt() < 200 || status.toInt() >= 300);
}

QString Why(QNetworkReply* r) {
  const QVariant status = r->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  if (status.isValid() && (status.toInt() < 200 || status.toInt() >= 300))
    return QStringLiteral("HTTP %1").arg(status.toInt());
  return r->errorString();
}

QString OneLine(QString text) {
  // CRLF goes first, or each one would leave a carriage return in front of the space.
  text.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
  text.replace(u'\n', u' ');
  return text;
}

}  // namespace

UpgradeCheck::UpgradeCheck(UpgradeSettings settings, QObject* parent)
    : QObject(parent),
      settings_(std::move(settings)),
      installPath_(settings_.InstallFolder()),
      tempFolder_(InstallerRegistry::TempFolder()) {}

UpgradeCheck::~UpgradeCheck() { Abort(); }

void UpgradeCheck::SetDefaultInstallPath(const QString& folder) {
  settings_.DefaultInstallPath = folder;
  installPath_ = settings_.InstallFolder();
}

void UpgradeCheck::SetTempFolder(const QString& folder) {
  // CreateTempFile puts its number straight after this text: /tmp without the slash would give
  // /tmp42.tmp.
  tempFolder_ = folder.endsWith(u'/') ? folder : folder + u'/';
}

// Gives 512/2048, or 512/-1 when the server announced no length.
QString UpgradeCheck::ProgressText(qint64 received, qint64 total) {
  return QString::number(received) + u'/' + QString::number(total);
}

bool UpgradeCheck::IsCabinet() const {
  return settings_.Downfile.endsWith(QStringLiteral(".cab"), Qt::CaseInsensitive);
}

QNetworkReply* UpgradeCheck::Get(const QString& url) {
  QNetworkRequest request{QUrl(url)};
  // The bytes signed are the bytes sent; no transfer encoding may stand between them.
  request.setRawHeader("Accept-Encoding", "identity");
  request.setTransferTimeout(TransferTimeoutMs);
  reply_ = net_.get(request);
  return reply_;
}

void UpgradeCheck::DropReply() {
  if (!reply_) return;
  QNetworkReply* r = reply_;
  // reply_ is cleared and the signals cut before abort, because abort emits finished at once and
  // would run the finish handler for a dropped reply. deleteLater is needed since this can run
  // inside a slot of that same reply.
  reply_ = nullptr;
  r->disconnect(this);
  r->abort();
  r->deleteLater();
}

void UpgradeCheck::Abort() {
  DropReply();
  RemoveTemp();
  stage_ = Stage::Idle;
}

void UpgradeCheck::CheckOnActivate() {
  if (settings_.AutoCheck) StartCheck();
}

void UpgradeCheck::StartCheck() {
  if (settings_.VersionFile.isEmpty()) return;
  Abort();
  buffer_.clear();
  stage_ = Stage::Checking;
  QNetworkReply* r = Get(settings_.VersionFile);
  connect(r, &QNetworkReply::readyRead, this, &UpgradeCheck::VersionData);
  connect(r, &QNetworkReply::finished, this, &UpgradeCheck::VersionFinished);
}

void UpgradeCheck::VersionData() {
  buffer_ += reply_->readAll();
  // A version file is under 100 bytes; anything longer is not one, and is not kept.
  if (buffer_.size() >= VersionFileLimit) {
    DropReply();
    buffer_.clear();
    stage_ = Stage::Idle;
  }
}

void UpgradeCheck::VersionFinished() {
  QNetworkReply* r = reply_;
  buffer_ += r->readAll();
  const bool ok = Succeeded(r);
  // Settled before the verdict is emitted: a slot on upgradeAvailable may call StartDownload,
  // which sets reply_ and stage_ anew, and clearing them later would lose the running download.
  reply_ = nullptr;
  r->deleteLater();
  stage_ = Stage::Idle;
  // An unreachable server or a failed request raises nothing.
  if (!ok) return;
  switch (ParseVersionFile(buffer_, settings_.Version)) {
    case VersionVerdict::Newer: emit upgradeAvailable(); break;
    case VersionVerdict::Current: emit versionCurrent(); break;
    case VersionVerdict::NetworkStop: emit networkStopped(); break;
    case VersionVerdict::None: break;
  }
}

void UpgradeCheck::StartDownload() {
  Abort();
  // Refused before any request, as the signature could not be checked at the end.
  if (settings_.PublisherKey.size() != PublicKeyBytes) {
    emit failed(QStringLiteral("Upgrade not downloaded: no publisher key is set ([Upgrade] PublisherKey)"));
    return;
  }
  if (settings_.Downfile.isEmpty()) {
    emit failed(QStringLiteral("Upgrade not downloaded: no download address is set ([Upgrade] Downfile)"));
    return;
  }
  begun_ = false;
  received_ = 0;
  contentLength_ = -1;
  stage_ = Stage::Downloading;
  QNetworkReply* r = Get(settings_.Downfile);
  connect(r, &QNetworkReply::readyRead, this, &UpgradeCheck::DownloadData);
  connect(r, &QNetworkReply::finished, this, &UpgradeCheck::DownloadFinished);
}

qint64 UpgradeCheck::DownloadLimit() const {
  // Megabytes to bytes, widened first so the shift is done in 64 bits: 5 becomes 5242880.
  return qint64(settings_.MaxDownloadMB) << 20;
}

QString UpgradeCheck::TooLong(const QString& what) const {
  return QStringLiteral("Upgrade refused: %1 %2, more than [Upgrade] MaxDownloadMB (%3 MB)")
      .arg(settings_.Downfile, what)
      .arg(settings_.MaxDownloadMB);
}

bool UpgradeCheck::BeginDownload() {
  begun_ = true;
  // Refused before a byte is written.
  const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
  contentLength_ = length.isValid() ? length.toLongLong() : -1;
  // An unannounced length is -1 and passes here; SaveChunk then enforces the limit as bytes
  // arrive.
  if (contentLength_ > DownloadLimit()) {
    Fail(TooLong(QStringLiteral("announces %1 bytes").arg(contentLength_)));
    return false;
  }
  const CreatedTempFile created = CreateTempFile(tempFolder_);
  if (created.Fd < 0) {
    Fail(QStringLiteral("Upgrade download failed: cannot create a temporary file in %1: %2")
             .arg(tempFolder_, QString::fromLocal8Bit(std::strerror(created.Error))));
    return false;
  }
  // Recorded before the open, so Fail deletes the file even if temp_ does not accept the
  // descriptor.
  tempPath_ = created.Path;
  if (!temp_.open(created.Fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
    ::close(created.Fd);
    Fail(QStringLiteral("Upgrade download failed: cannot write %1").arg(created.Path));
    return false;
  }
  emit downloadBegun(contentLength_);
  return true;
}

void UpgradeCheck::DownloadData() {
  if (!begun_) {
    // An error page is not the download.
    if (StatusKnownBad(reply_)) {
      // Read and discarded; DownloadFinished reports the status.
      reply_->readAll();
      return;
    }
    if (!BeginDownload()) return;
  }
  if (temp_.isOpen()) SaveChunk(reply_->readAll());
}

void UpgradeCheck::SaveChunk(const QByteArray& chunk) {
  if (chunk.isEmpty()) return;
  // Tested before writing, so the file never exceeds the limit. With a limit of 1048576 and
  // 1048000 received, a chunk of 576 still fits and one of 577 is refused.
  if (received_ + chunk.size() > DownloadLimit()) {
    Fail(TooLong(QStringLiteral("goes on past %1 bytes").arg(DownloadLimit())));
    return;
  }
  if (temp_.write(chunk) != chunk.size()) {
    Fail(QStringLiteral("Upgrade download failed: cannot write %1: %2")
             .arg(tempPath_, temp_.errorString()));
    return;
  }
  received_ += chunk.size();
  emit progress(ProgressText(received_, contentLength_), received_, contentLength_);
}

void UpgradeCheck::DownloadFinished() {
  if (!Succeeded(reply_)) {
    Fail(QStringLiteral("Upgrade download failed: %1: %2").arg(settings_.Downfile, Why(reply_)));
    return;
  }
  // A response with an empty body may finish without readyRead, so the temporary file is made
  // here.
  if (!begun_ && !BeginDownload()) return;
  SaveChunk(reply_->readAll());
  // SaveChunk returns nothing, so the stage shows the failure: Fail has set it to Idle and cleared
  // reply_, which must not be used then.
  if (stage_ != Stage::Downloading) return;  // the last chunk failed
  QNetworkReply* r = reply_;
  reply_ = nullptr;
  r->deleteLater();
  FinishDownload();
}

void UpgradeCheck::FinishDownload() {
  emit stageChanged(QStringLiteral("Download done"));
  // Flushed apart from close, which reports no result. The verification opens the file again by
  // path, so buffered bytes must have been written by then.
  const bool flushed = temp_.flush();
  temp_.close();
  if (!flushed) {
    Fail(QStringLiteral("Upgrade download failed: cannot write %1").arg(tempPath_));
    return;
  }
  stage_ = Stage::Signature;
  buffer_.clear();
  QNetworkReply* r = Get(settings_.Downfile + QStringLiteral(".sig"));
  connect(r, &QNetworkReply::readyRead, this, &UpgradeCheck::SignatureData);
  connect(r, &QNetworkReply::finished, this, &UpgradeCheck::SignatureFinished);
}

void UpgradeCheck::SignatureData() {
  buffer_ += reply_->readAll();
  if (buffer_.size() > SignatureLimit) {
    Fail(QStringLiteral("Upgrade refused: the signature at %1.sig is longer than %2 bytes")
             .arg(settings_.Downfile)
             .arg(SignatureBytes));
  }
}

void UpgradeCheck::SignatureFinished() {
  if (!Succeeded(reply_)) {
    Fail(QStringLiteral("Upgrade refused: no signature for %1 (%2)")
             .arg(settings_.Downfile, Why(reply_)));
    return;
  }
  buffer_ += reply_->readAll();
  QNetworkReply* r = reply_;
  reply_ = nullptr;
  r->deleteLater();
  // The signature must have its exact length: one saved with a newline at its end has 65 bytes and
  // is refused as WrongLength. Nothing reaches the install folder before Valid.
  switch (VerifyFileSignature(tempPath_, buffer_, settings_.PublisherKey)) {
    case SignatureVerdict::Valid: break;
    case SignatureVerdict::WrongLength:
      Fail(QStringLiteral("Upgrade refused: the signature of %1 is %2 bytes, not %3")
               .arg(settings_.Downfile)
               .arg(buffer_.size())
               .arg(SignatureBytes));
      return;
    case SignatureVerdict::Invalid:
      Fail(QStringLiteral("Upgrade refused: %1 is not signed by the configured publisher")
               .arg(settings_.Downfile));
      return;
    case SignatureVerdict::FileUnreadable:
      Fail(QStringLiteral("Upgrade refused: cannot read %1").arg(tempPath_));
      return;
  }
  Place();
}

void UpgradeCheck::Place() {
  emit stageChanged(QStringLiteral("Extract Files..."));
  QString problem;
  if (IsCabinet()) {
    // Only the cabinet that was signed: other cabinets of its set would not be.
    try {
      problem = InstallCabinet(tempPath_, installPath_);
    } catch (const CabinetError& e) {
      Fail(QStringLiteral("Upgrade failed: cannot extract %1: %2")
               .arg(settings_.Downfile, OneLine(e.Message())));
      return;
    }
  } else {
    // The address's own last part, as written: nothing decoded can add a folder to it.
    const qsizetype slash = settings_.Downfile.lastIndexOf(u'/');
    // A Downfile ending in /pkg/setup.bin gives setup.bin. One ending in a slash gives an empty
    // name, and . or .. would name a folder, so these are refused.
    const QString name = slash < 0 ? QString() : settings_.Downfile.mid(slash + 1);
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral("..")) {
      Fail(QStringLiteral("Upgrade failed: %1 names no file").arg(settings_.Downfile));
      return;
    }
    problem = InstallProgram(tempPath_, installPath_, name);
  }
  if (!problem.isEmpty()) {
    Fail(QStringLiteral("Upgrade failed: ") + problem);
    return;
  }
  // Both ways of placing leave the download itself where it was, so it is deleted here. The state
  // is idle before the slots run, since they may start the setup program and end the server.
  RemoveTemp();
  stage_ = Stage::Idle;
  emit downloadClosed();
  emit readyToExecute();
}

void UpgradeCheck::RemoveTemp() {
  if (temp_.isOpen()) temp_.close();
  if (!tempPath_.isEmpty()) QFile::remove(tempPath_);
  tempPath_.clear();
}

void UpgradeCheck::Fail(const QString& line) {
  DropReply();
  RemoveTemp();
  // Read before the reset. The stage is still Signature during Place, so a failed placing emits
  // downloadClosed too.
  const bool wasDownloading = stage_ == Stage::Downloading || stage_ == Stage::Signature;
  stage_ = Stage::Idle;
  if (wasDownloading) emit downloadClosed();
  emit failed(line);
}

}  // namespace zul::upgrade
