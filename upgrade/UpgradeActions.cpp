/*
 * Connects the upgrade's signals to the log, the busy state of the window and the start of the
 * setup program. OnUpgrade raises the busy state and OnFailed is the one place that lowers it;
 * after a successful launch it stays raised and quitRequested follows. Progress texts are thinned
 * by ProgressLines before they are echoed, and the last one held back is written when the download
 * closes.
 */
#include "upgrade/UpgradeActions.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "upgrade/UpgradeCheck.h"

namespace zul::upgrade {

// With an interval of 1000, texts at 0, 400, 900 and 1200 ms give lines at 0 and 1200: 900
// replaces 400 as the held text, and 1200 drops it because a newer line went out.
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
  // The next download's first text is then written at once, however soon it comes.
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
  // StartDownload can fail before it returns and so lower the busy state; raising it afterwards
  // would leave the window disabled.
  emit busyChanged(true);
  log_(QStringLiteral("Server Need to be upgraded..."));
  check_.StartDownload();
}

void UpgradeActions::OnReadyToExecute() {
  const QString folder = check_.InstallPath();
  const QString program = QDir(folder).filePath(check_.Settings().SetupFile);
  // Never through a link: opened as it is, and made runnable through that descriptor.
  const int fd = ::open(QFile::encodeName(program).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  // Kept now, since fstat, fchmod and close may change errno before the message is chosen.
  const int error = errno;
  struct stat st {};
  const bool regular = fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  // The download was verified and placed by us; a program extracted from a cabinet may
  // not carry the execute bit.
  if (regular) ::fchmod(fd, (st.st_mode & 07777) | S_IXUSR);
  if (fd >= 0) ::close(fd);
  if (!regular) {
    OnFailed(fd < 0 && error == ELOOP
                 ? QStringLiteral("Upgrade refused: %1 is a link, not started").arg(program)
             : fd < 0 && error == ENOENT
                 ? QStringLiteral("Upgrade failed: %1 is not in the download").arg(program)
                 : QStringLiteral("Upgrade failed: %1 is not a file").arg(program));
    return;
  }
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
  // UpgradeCheck emits downloadClosed ahead of readyToExecute, and ahead of failed for a download
  // under way, so the held text comes out before the outcome.
  const QString last = lines_.Finish();
  if (echo_ && !last.isEmpty()) echo_(last);
}

}  // namespace zul::upgrade
