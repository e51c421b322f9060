#include "upgrade/UpgradeActions.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include "upgrade/UpgradeCheck.h"

namespace zul::upgrade {

bool ProgressLines::Take(const QString& text, qint64 nowMs) {
  if (!any_ || nowMs - lastMs_ >= intervalMs_) {
    any_ = true;
    lastMs_ = nowMs;
    held_.clear();
    return true;
  }
  held_ = text;
  return false;
}

QString ProgressLines::Finish() {
  QString last = held_;
  held_.clear();
  any_ = false;
  return last;
}

UpgradeActions::UpgradeActions(UpgradeCheck& check, LineFn log, QObject* parent)
    : QObject(parent), Launch(&UpgradeActions::LaunchDetached), check_(check), log_(std::move(log)) {
  clock_.start();
  connect(&check_, &UpgradeCheck::upgradeAvailable, this, &UpgradeActions::OnUpgrade);
  connect(&check_, &UpgradeCheck::readyToExecute, this, &UpgradeActions::OnReadyToExecute);
  connect(&check_, &UpgradeCheck::failed, this, &UpgradeActions::OnFailed);
  connect(&check_, &UpgradeCheck::progress, this, &UpgradeActions::OnProgress);
  connect(&check_, &UpgradeCheck::downloadClosed, this, &UpgradeActions::OnClosed);
}

void UpgradeActions::EchoProgress(LineFn line) { echo_ = std::move(line); }

bool UpgradeActions::LaunchDetached(const QString& program, const QString& folder) {
  QProcess p;
  p.setProgram(program);
  p.setWorkingDirectory(folder);
  p.setStandardInputFile(QProcess::nullDevice());
  p.setStandardOutputFile(QProcess::nullDevice());
  p.setStandardErrorFile(QProcess::nullDevice());
  return p.startDetached();
}

void UpgradeActions::OnUpgrade() {
  emit busyChanged(true);
  log_(QStringLiteral("Server Need to be upgraded..."));
  check_.StartDownload();
}

void UpgradeActions::OnReadyToExecute() {
  const QString folder = check_.InstallPath();
  const QString program = QDir(folder).filePath(check_.Settings().SetupFile);
  QFile file(program);
  if (!file.exists()) {
    OnFailed(QStringLiteral("Upgrade failed: %1 is not in the download").arg(program));
    return;
  }
  // The download was verified and placed by us; a program extracted from a cabinet may
  // not carry the execute bit.
  file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
  if (!Launch || !Launch(program, folder)) {
    OnFailed(QStringLiteral("Upgrade failed: cannot start %1").arg(program));
    return;
  }
  log_(QStringLiteral("Upgrade: started %1").arg(program));
  emit quitRequested();
}

void UpgradeActions::OnFailed(const QString& line) {
  log_(line);
  emit busyChanged(false);
}

void UpgradeActions::OnProgress(const QString& text) {
  if (echo_ && lines_.Take(text, clock_.elapsed())) echo_(text);
}

void UpgradeActions::OnClosed() {
  const QString last = lines_.Finish();
  if (echo_ && !last.isEmpty()) echo_(last);
}

}  // namespace zul::upgrade
