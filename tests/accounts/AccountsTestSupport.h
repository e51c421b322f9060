#pragma once
// Helpers shared by the accounts tests: a scratch directory, file bytes, a Qt application.
#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <string>
#include <vector>

namespace zul::testing {

inline void EnsureQtApp() {
  static int argc = 1;
  static char name[] = "accounts_tests";
  static char* argv[] = {name, nullptr};
  if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

inline QByteArray ReadAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return f.readAll();
}

inline void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

inline QByteArray Hex(const char* hex) { return QByteArray::fromHex(hex); }

}  // namespace zul::testing
