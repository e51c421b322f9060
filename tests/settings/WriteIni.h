#pragma once
// The settings tests' file: `text` as zul-server.ini in `dir`.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

namespace zul {

inline QString WriteIni(const QTemporaryDir& dir, const QByteArray& text) {
  const QString path = dir.filePath("zul-server.ini");
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(text);
  return path;
}

}  // namespace zul
