/*
 * Reads the upgrade options from the ini file over the values already in the struct and works out
 * which folder receives the download. Each key is checked on its own, so one bad value is reported
 * and the others still take effect. Relative install paths are made absolute while loading, so
 * later lookups do not depend on the current directory.
 */
#include "upgrade/UpgradeSettings.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <cstdio>

#include "settings/IniFile.h"
#include "settings/KnownSettings.h"
#include "upgrade/Signature.h"

namespace zul::upgrade {

namespace {

const QString kSection = QStringLiteral("Upgrade");

bool HttpUrl(const QString& text) {
  const QUrl u(text, QUrl::StrictMode);
  return u.isValid() && (u.scheme() == QStringLiteral("http") || u.scheme() == QStringLiteral("https")) && !u.host().isEmpty();
}

}  // namespace

QStringList UpgradeSettings::Load(const QString& path, const QString& workingDir) {
  QStringList messages;
  settings::IniFile ini;
  if (ini.Load(path) != settings::IniFile::LoadResult::Loaded) return messages;
  const auto malformed = [&](const QString& key, const QString& value, const QString& kept) {
    const QString line = settings::MalformedSetting(ini, path, kSection, key, value, kept);
    messages.append(line);
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
  };
  // An empty value is valid and clears the target, while a missing key leaves it untouched.
  const auto url = [&](const QString& key, QString& target) {
    const auto v = ini.Value(kSection, key);
    if (!v) return;
    if (v->isEmpty() || HttpUrl(*v))
      target = *v;
    else
      malformed(key, *v, QStringLiteral("\"%1\"").arg(target));
  };
  url(QStringLiteral("VersionFile"), VersionFile);
  url(QStringLiteral("Downfile"), Downfile);

  if (const auto v = ini.Value(kSection, QStringLiteral("AutoCheck"))) {
    const QString t = v->trimmed().toLower();
    if (t == QStringLiteral("true") || t == QStringLiteral("1") || t == QStringLiteral("yes"))
      AutoCheck = true;
    else if (t == QStringLiteral("false") || t == QStringLiteral("0") || t == QStringLiteral("no"))
      AutoCheck = false;
    else
      malformed(QStringLiteral("AutoCheck"), *v, QLatin1String(AutoCheck ? "true" : "false"));
  }
  if (const auto v = ini.Value(kSection, QStringLiteral("Version"))) {
    bool ok = false;
    // The conversion only tests the text, which is what gets stored. "2005061601" fits an int,
    // whose top is 2147483647; "2205061601" overflows, leaves ok false and is reported.
    v->trimmed().toInt(&ok);
    if (ok)
      Version = v->trimmed();
    else
      malformed(QStringLiteral("Version"), *v, Version);
  }
  // An absolute value ignores workingDir. With workingDir "/srv/app", "../zul/" becomes
  // "/srv/zul", as cleanPath resolves the ".." and drops the trailing slash.
  if (const auto v = ini.Value(kSection, QStringLiteral("InstallPath")))
    InstallPath = v->isEmpty() ? QString()
                               : QDir::cleanPath((workingDir.isEmpty() ? QDir::current() : QDir(workingDir))
                                                     .absoluteFilePath(*v));
  if (const auto v = ini.Value(kSection, QStringLiteral("SetupFile"))) {
    // A plain name inside the install folder.
    if (!v->isEmpty() && *v != QStringLiteral(".") && *v != QStringLiteral("..") && !v->contains(u'/'))
      SetupFile = *v;
    else
      malformed(QStringLiteral("SetupFile"), *v, SetupFile);
  }
  if (const auto v = ini.Value(kSection, QStringLiteral("PublisherKey"))) {
    if (v->trimmed().isEmpty()) {
      PublisherKey.clear();
    } else if (const auto key = ParsePublicKey(*v)) {
      PublisherKey = *key;
    } else {
      malformed(QStringLiteral("PublisherKey"), *v, QStringLiteral("no key (nothing is downloaded)"));
    }
  }
  if (const auto v = ini.Value(kSection, QStringLiteral("MaxDownloadMB"))) {
    bool ok = false;
    const int n = v->trimmed().toInt(&ok);
    // The upper limit is 1048576, so 0, -1 and 1048577 are all reported and the earlier value
    // stays.
    if (ok && n >= 1 && n <= MaxDownloadMBLimit)
      MaxDownloadMB = n;
    else
      malformed(QStringLiteral("MaxDownloadMB"), *v, QString::number(MaxDownloadMB));
  }
  return messages;
}

QString UpgradeSettings::ProgramFolder() {
  // Read from the link rather than the application object, which may not exist yet.
  const QFileInfo exe(QStringLiteral("/proc/self/exe"));
  return QFileInfo(exe.canonicalFilePath()).absolutePath();
}

// The ini file's folder wins over the --install-path one.
QString UpgradeSettings::InstallFolder() const {
  if (!InstallPath.isEmpty()) return InstallPath;
  return DefaultInstallPath.isEmpty() ? ProgramFolder() : DefaultInstallPath;
}

}  // namespace zul::upgrade
