// libFuzzer target: random cabinets extracted into a scratch folder. Whatever the bytes say,
// nothing may land outside the destination, and nothing may crash or leak.
#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "upgrade/CabinetError.h"
#include "upgrade/CabinetReader.h"

namespace {

// root/in.cab and root/a/b/out; a name escaping out would land in b, a or root.
struct Scratch {
  QString root;
  Scratch() {
    QByteArray t = QDir::tempPath().toUtf8() + "/zul-fuzz-cab-XXXXXX";
    if (!mkdtemp(t.data())) std::abort();
    root = QString::fromUtf8(t);
    QDir().mkpath(root + "/a/b/out");
  }
};

bool Only(const QString& dir, const QStringList& expected) {
  QStringList entries =
      QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System);
  entries.sort();
  return entries == expected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Scratch scratch;
  static zul::upgrade::CabinetReader reader;
  // Never start anything a cabinet flags to run.
  reader.OpenExtracted = [](const QString&) {};
  const QString cab = scratch.root + "/in.cab";
  const QString out = scratch.root + "/a/b/out";
  {
    QFile f(cab);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) std::abort();
    f.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
  }
  QDir(out).removeRecursively();
  QDir().mkpath(out);
  try {
    reader.ExtractCabinet(cab, out);
  } catch (const zul::upgrade::CabinetError&) {
  }
  if (!Only(scratch.root, {"a", "in.cab"}) || !Only(scratch.root + "/a", {"b"}) ||
      !Only(scratch.root + "/a/b", {"out"})) {
    std::fprintf(stderr, "a file landed outside the destination\n");
    std::abort();
  }
  return 0;
}
