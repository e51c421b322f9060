#pragma once
// What the main window does with the upgrade: when a newer version exists it disables
// itself, logs "Server Need to be upgraded..." and starts the download; when the verified
// download is in place it starts the setup program (detached, no window) and ends the
// server; when the download went nowhere it logs why and is enabled again. Headless, the
// progress goes out as lines instead of a window.
#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <functional>

namespace zul::upgrade {

class UpgradeCheck;

// Progress lines at most once per interval, and the last one at the end.
class ProgressLines {
 public:
  explicit ProgressLines(qint64 intervalMs = 1000) : intervalMs_(intervalMs) {}
  // True when text is to be written now (the first one always is).
  bool Take(const QString& text, qint64 nowMs);
  // The last text if it was held back, then nothing more until the next Take.
  QString Finish();

 private:
  qint64 intervalMs_;
  qint64 lastMs_ = 0;
  bool any_ = false;
  QString held_;
};

class UpgradeActions : public QObject {
  Q_OBJECT
 public:
  using LineFn = std::function<void(const QString&)>;
  // Starts program in folder; false when it could not be started.
  using LaunchFn = std::function<bool(const QString& program, const QString& folder)>;

  // log: a line for the message log (and livelog.txt).
  UpgradeActions(UpgradeCheck& check, LineFn log, QObject* parent = nullptr);

  // Headless: the progress texts as lines.
  void EchoProgress(LineFn line);
  // By default detached, with no window, standard streams on /dev/null.
  LaunchFn Launch;
  static bool LaunchDetached(const QString& program, const QString& folder);

 signals:
  void busyChanged(bool busy);  // the window is disabled while busy
  void quitRequested();         // the setup program runs: the server ends

 private:
  void OnUpgrade();
  void OnReadyToExecute();
  void OnFailed(const QString& line);
  void OnProgress(const QString& text);
  void OnClosed();

  UpgradeCheck& check_;
  LineFn log_;
  LineFn echo_;
  ProgressLines lines_;
  QElapsedTimer clock_;
};

}  // namespace zul::upgrade
