#pragma once
// The program's command line: what it asks for, read before any window or server exists.
#include <QHostAddress>
#include <QString>
#include <QStringList>
#include <optional>

namespace zul::app {

// Exit codes a service manager can act on.
enum ExitCode : int {
  ExitOk = 0,
  ExitUsage = 2,      // a bad option or setting, or --check-config found a problem
  ExitListen = 3,     // the port cannot be listened on
  ExitStorage = 4,    // the data directory or the account store cannot be used
};

struct LaunchOptions {
  bool Headless = false;
  bool CheckConfig = false;
  bool LogTimestamps = false;
  QString DataDir;     // absolute
  QString ConfigFile;  // absolute
  bool ConfigGiven = false;  // --config named it, so it must exist
  std::optional<quint16> Port;
  QHostAddress Listen = QHostAddress::Any;
  QString InstallPath;  // absolute; empty: the program's folder, unless [Upgrade] names one
};

struct CommandLine {
  std::optional<LaunchOptions> Options;  // set when the server is to run or check
  int Exit = ExitOk;                      // otherwise: exit with this code...
  QString Text;                           // ...after printing this (help and version on
  bool ToStdout = false;                  // standard output, errors on standard error)
};

// args[0] is the program. Relative paths are taken from `currentDir`.
CommandLine ParseCommandLine(const QStringList& args, const QString& currentDir);

// "*:25002", "127.0.0.1:25002", "[::1]:25002".
QString ListenText(const QHostAddress& address, quint16 port);

}  // namespace zul::app
