/*
 * Encrypts short texts with libsodium's secretbox under a 32-byte key kept in a file. Seal and
 * Unseal both call Ready first, which loads the key once and creates the file when it is absent. A
 * sealed text is the base64 of a random nonce followed by the authentication tag and the
 * ciphertext, so opening it takes only that text and the key.
 */
#include "accounts/CardNumberKey.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <cerrno>
#include <cstring>
#include <sodium.h>
#include <unistd.h>

#include "accounts/AtomicFile.h"

namespace zul::accounts {

static_assert(crypto_secretbox_KEYBYTES == 32);

// Uses sodium_memzero because a compiler may drop a plain memset on memory about to be freed.
CardNumberKey::~CardNumberKey() { sodium_memzero(key_.data(), key_.size()); }

bool CardNumberKey::Create() {
  const QFileInfo target(path_);
  // Private from the start (QTemporaryFile makes 0600); linked into place only when whole,
  // and never over a key another start made meanwhile.
  QTemporaryFile temp(target.absolutePath() + QLatin1String("/.") + target.fileName() +
                      QLatin1String(".XXXXXX"));
  if (!temp.open()) {
    error_ = QStringLiteral("Cannot create %1 : %2").arg(path_, temp.errorString());
    return false;
  }
  std::array<unsigned char, 32> key;
  randombytes_buf(key.data(), key.size());
  const bool written = temp.write(reinterpret_cast<const char*>(key.data()), 32) == 32 &&
                       temp.flush() && ::fsync(temp.handle()) == 0;
  // Wiped whether or not the write succeeded; Ready reads the key back from the file.
  sodium_memzero(key.data(), key.size());
  if (!written) {
    error_ = QStringLiteral("Cannot write %1 : %2").arg(path_, temp.errorString());
    return false;
  }
  const QByteArray from = QFile::encodeName(temp.fileName());
  const QByteArray to = QFile::encodeName(target.absoluteFilePath());
  // Unlike rename, link fails when the target exists. EEXIST counts as success: Ready then reads
  // the key already there, so both starts use the same one. The temporary name goes with the
  // QTemporaryFile, while the linked name stays.
  if (::link(from.constData(), to.constData()) != 0 && errno != EEXIST) {
    error_ = QStringLiteral("Cannot create %1 : %2").arg(path_, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
  }
  SyncDirectoryOf(path_);
  return true;
}

bool CardNumberKey::Ready() {
  if (loaded_) return true;
  // Must come before Create, which draws random bytes. A repeated call returns 1, so only a
  // negative result is a failure.
  if (sodium_init() < 0) {
    error_ = QStringLiteral("no random source");
    return false;
  }
  if (!QFileInfo::exists(path_) && !Create()) return false;
  QFile f(path_);
  if (!f.open(QIODevice::ReadOnly)) {
    error_ = QStringLiteral("Cannot read %1 : %2").arg(path_, f.errorString());
    return false;
  }
  // Asks for one byte more than a key has, so a longer file shows up as 33 bytes and is refused
  // instead of being cut.
  QByteArray bytes = f.read(33);
  if (bytes.size() != 32) {
    error_ = QStringLiteral("%1 does not hold a key").arg(path_);
    return false;
  }
  std::memcpy(key_.data(), bytes.constData(), 32);
  sodium_memzero(bytes.data(), static_cast<size_t>(bytes.size()));
  loaded_ = true;
  return true;
}

std::string CardNumberKey::Seal(const std::string& number) {
  // An empty result means failure only: even an empty number seals to a nonce and a tag.
  if (!Ready()) return {};
  QByteArray box(static_cast<qsizetype>(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES +
                                        number.size()),
                 Qt::Uninitialized);
  auto* out = reinterpret_cast<unsigned char*>(box.data());
  // A new nonce for each call makes the same number seal to different texts, so sealed texts
  // cannot be compared to find equal numbers.
  randombytes_buf(out, crypto_secretbox_NONCEBYTES);
  crypto_secretbox_easy(out + crypto_secretbox_NONCEBYTES,
                        reinterpret_cast<const unsigned char*>(number.data()), number.size(), out,
                        key_.data());
  return box.toBase64().toStdString();
}

std::optional<std::string> CardNumberKey::Unseal(const std::string& sealed) {
  if (!Ready()) return std::nullopt;
  const QByteArray box = QByteArray::fromBase64(QByteArray::fromStdString(sealed));
  const size_t overhead = crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES;
  // Keeps the subtraction below from wrapping around to a huge size.
  if (static_cast<size_t>(box.size()) < overhead) return std::nullopt;
  const auto* in = reinterpret_cast<const unsigned char*>(box.constData());
  std::string number(static_cast<size_t>(box.size()) - overhead, '\0');
  // The tag is verified before anything is decrypted, so an altered text or another key gives
  // nullopt, not garbled digits.
  if (crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(number.data()),
                                 in + crypto_secretbox_NONCEBYTES,
                                 static_cast<size_t>(box.size()) - crypto_secretbox_NONCEBYTES, in,
                                 key_.data()) != 0)
    return std::nullopt;
  return number;
}

}  // namespace zul::accounts
