/*
 * Lets a test drive Qt event code, put files on disk and build cabinets whose every byte it
 * controls. The cabinet builders rest on the Put and Get helpers, which read and write
 * little-endian numbers at fixed offsets in a byte array. WithNextCabinet patches a finished
 * cabinet, while StoredCabinet lays one out from nothing. Keys makes a fresh signing pair for each
 * object, so no key has to be kept with the tests. Code that waits on events needs EnsureApp()
 * first, since the event loops want an application object.
 */
#pragma once
// What the upgrade tests share: the application object, files, cabinets made with gcab or by
// hand, and publisher keys made for the test.
#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <sodium.h>
#include <functional>
#include <vector>

namespace zul::upgrade_test {

// QCoreApplication keeps references to argc and argv, so both are static and outlive this call.
// The object is not deleted and stays until the process ends; later calls find it and return at
// once.
inline void EnsureApp() {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static char name[] = "upgrade_tests";
  static char* argv[] = {name, nullptr};
  new QCoreApplication(argc, argv);
}

// Runs the event loop until cond holds; generous, since a loaded machine is slow.
inline bool WaitUntil(const std::function<bool()>& cond, int ms = 20000) {
  QElapsedTimer t;
  t.start();
  // The condition is tested before the clock, so one that already holds succeeds even with ms at
  // 0. Between tests a short-lived loop handles events for about 5 ms.
  while (!cond()) {
    if (t.elapsed() > ms) return false;
    QEventLoop loop;
    QTimer::singleShot(5, &loop, &QEventLoop::quit);
    loop.exec();
  }
  return true;
}

// Missing parent folders are made first, and an existing file is replaced. A write that takes
// fewer bytes than given counts as failure.
inline bool WriteFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// A file that cannot be opened reads as empty, so a caller cannot tell it from an empty file.
inline QByteArray ReadFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Every file under dir, relative, sorted.
inline QStringList FilesUnder(const QString& dir) {
  QStringList out;
  QDir base(dir);
  // A lambda cannot name itself while its own type is being deduced, so it receives itself as the
  // first argument in order to recurse.
  const auto walk = [&](const auto& self, const QString& at) -> void {
    const QDir d(at);
    for (const QFileInfo& e : d.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System)) {
      // A link to a folder is listed as an entry and not entered, so links that form a circle
      // cannot make the walk endless.
      if (e.isDir() && !e.isSymLink())
        self(self, e.filePath());
      else
        out.append(base.relativeFilePath(e.filePath()));
    }
  };
  walk(walk, dir);
  out.sort();
  return out;
}

inline bool HaveGcab() { return !QStandardPaths::findExecutable(QStringLiteral("gcab")).isEmpty(); }

// gcab -c [-z] cab names..., run in folder so the stored names keep their sub-folders.
inline bool Gcab(const QString& folder, const QString& cab, const QStringList& names, bool zip = true) {
  QStringList args{QStringLiteral("-c")};
  if (zip) args << QStringLiteral("-z");
  args << cab << names;
  QProcess p;
  p.setWorkingDirectory(folder);
  p.start(QStringLiteral("gcab"), args);
  // False also when gcab could not be started, crashed or ran past 30 seconds, not just on a
  // non-zero exit code.
  return p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Writes the low byte first: 0x1234 is stored as 34 12. The array must already reach past at + 1,
// since nothing here makes it longer.
inline void Put16(QByteArray& b, qsizetype at, uint16_t v) {
  b[at] = char(v & 0xFF);
  b[at + 1] = char(v >> 8);
}
inline void Put32(QByteArray& b, qsizetype at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}
inline uint16_t Get16(const QByteArray& b, qsizetype at) {
  return uint16_t(uint8_t(b[at]) | uint8_t(b[at + 1]) << 8);
}
inline uint32_t Get32(const QByteArray& b, qsizetype at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uint8_t(b[at + i]);
  return v;
}

// Gives a cabinet without set fields (as gcab makes them) a next cabinet in its header.
inline QByteArray WithNextCabinet(QByteArray cab, const QByteArray& next, const QByteArray& disk = "Disk2") {
  // Two zero-terminated strings, the cabinet's name and its disk's name. "b.cab" with "Disk2"
  // takes 5 + 1 + 5 + 1 = 12 bytes.
  const QByteArray fields = next + '\0' + disk + '\0';
  const uint16_t folders = Get16(cab, 26);
  // Bit 0x0002 of the header flags tells a reader that the next-cabinet strings are present.
  Put16(cab, 30, Get16(cab, 30) | 0x0002);
  // The strings belong right behind the 36-byte fixed header, which holds only if no optional
  // field is there yet. All that follows moves back by n, so each stored offset must grow by n
  // too: the total size at 8, the file table at 16 and the data start of each folder.
  cab.insert(36, fields);
  const auto n = uint32_t(fields.size());
  Put32(cab, 8, Get32(cab, 8) + n);
  Put32(cab, 16, Get32(cab, 16) + n);
  for (uint16_t i = 0; i < folders; ++i) {
    // Folder entries take 8 bytes each and have moved behind the new strings; their first four
    // bytes are the data offset.
    const qsizetype at = 36 + fields.size() + 8 * i;
    Put32(cab, at, Get32(cab, at) + n);
  }
  return cab;
}

// A cabinet made by hand: one stored (uncompressed) folder, names and attributes as given.
struct CabEntry {
  QByteArray Name;
  QByteArray Data;
  uint16_t Attribs = 0x20;
  // DOS date and time: the year counts from 1980, so 25 means 2005, and the seconds would sit in
  // the low five bits of Time.
  uint16_t Date = (25 << 9) | (6 << 5) | 16;  // 2005-06-16
  uint16_t Time = (12 << 11) | (30 << 5);     // 12:30:00
};
// Where the cabinet stands in a set. An empty Prev or Next means no neighbour on that side:
// StoredCabinet then leaves out the flag and both strings, so a disk name alone has no effect.
struct CabSet {
  QByteArray Prev, PrevDisk, Next, NextDisk;
  uint16_t SetId = 0x1234;
  uint16_t Index = 0;
};

// The parts are built first and the header last, because the header holds offsets that depend on
// their sizes. The order in the result is header, neighbour strings, one folder entry, file
// entries, data blocks.
inline QByteArray StoredCabinet(const std::vector<CabEntry>& entries, const CabSet& set = {}) {
  uint16_t flags = 0;
  QByteArray strings;
  if (!set.Prev.isEmpty()) {
    flags |= 0x0001;
    strings += set.Prev + '\0' + set.PrevDisk + '\0';
  }
  if (!set.Next.isEmpty()) {
    flags |= 0x0002;
    strings += set.Next + '\0' + set.NextDisk + '\0';
  }
  QByteArray data;
  for (const CabEntry& e : entries) data += e.Data;
  QByteArray files;
  uint32_t offset = 0;
  for (const CabEntry& e : entries) {
    QByteArray f(16, '\0');
    Put32(f, 0, uint32_t(e.Data.size()));
    // The offset counts within the folder's joined, unpacked data, not within the cabinet: entries
    // of 10 and 5 bytes start at 0 and 10.
    Put32(f, 4, offset);
    Put16(f, 8, 0);
    Put16(f, 10, e.Date);
    Put16(f, 12, e.Time);
    Put16(f, 14, e.Attribs);
    files += f + e.Name + '\0';
    offset += uint32_t(e.Data.size());
  }
  QByteArray blocks;
  uint16_t blockCount = 0;
  // A data block holds at most 32768 unpacked bytes. 40000 bytes become two blocks, of 32768 and
  // 7232.
  for (qsizetype at = 0; at < data.size(); at += 32768) {
    const QByteArray part = data.mid(at, 32768);
    QByteArray h(8, '\0');  // checksum 0: not checked
    Put16(h, 4, uint16_t(part.size()));
    // The packed and unpacked sizes are equal because the data is stored as it is.
    Put16(h, 6, uint16_t(part.size()));
    blocks += h + part;
    ++blockCount;
  }
  const qsizetype headerSize = 36 + strings.size();
  const qsizetype folderAt = headerSize;
  const qsizetype filesAt = folderAt + 8;
  // With no neighbours and one file named "a.txt", the file table starts at 36 + 8 = 44, its entry
  // takes 16 + 5 + 1 = 22 bytes, and the data starts at 66.
  const qsizetype dataAt = filesAt + files.size();
  QByteArray cab(headerSize + 8, '\0');
  cab.replace(0, 4, "MSCF");
  Put32(cab, 8, uint32_t(dataAt + blocks.size()));
  Put32(cab, 16, uint32_t(filesAt));
  cab[24] = 3;
  cab[25] = 1;
  Put16(cab, 26, 1);
  Put16(cab, 28, uint16_t(entries.size()));
  Put16(cab, 30, flags);
  Put16(cab, 32, set.SetId);
  Put16(cab, 34, set.Index);
  // Replaces as many zero bytes as it writes, so the size and the offsets worked out above stay
  // right.
  cab.replace(36, strings.size(), strings);
  Put32(cab, folderAt, uint32_t(dataAt));
  Put16(cab, folderAt + 4, blockCount);
  Put16(cab, folderAt + 6, 0);
  return cab + files + blocks;
}

// If libsodium cannot be initialised, both arrays stay empty. A return of 1 only means it was
// initialised before, so only negative values stop here.
struct Keys {
  QByteArray Public;
  QByteArray Secret;
  Keys() {
    if (sodium_init() < 0) return;
    Public.resize(crypto_sign_PUBLICKEYBYTES);
    Secret.resize(crypto_sign_SECRETKEYBYTES);
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(Public.data()),
                        reinterpret_cast<unsigned char*>(Secret.data()));
  }
  // Returns the signature alone, without the message. Secret must have been filled by the
  // constructor.
  QByteArray Sign(const QByteArray& message) const {
    QByteArray sig(crypto_sign_BYTES, '\0');
    crypto_sign_detached(reinterpret_cast<unsigned char*>(sig.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.constData()),
                         static_cast<unsigned long long>(message.size()),
                         reinterpret_cast<const unsigned char*>(Secret.constData()));
    return sig;
  }
  QString PublicHex() const { return QString::fromLatin1(Public.toHex()); }
};

}  // namespace zul::upgrade_test
