/*
 * Decodes the publisher's key from hex text and checks a file against a detached signature, with a
 * verdict that tells a wrong length, a failed check and an unreadable file apart.
 */
#include "upgrade/Signature.h"

#include <QFile>
#include <sodium.h>

namespace zul::upgrade {

std::optional<QByteArray> ParsePublicKey(const QString& hex) {
  const QString t = hex.trimmed();
  if (t.size() != PublicKeyBytes * 2) return std::nullopt;
  for (QChar c : t)
    if (!c.isDigit() && !(c.toLower() >= u'a' && c.toLower() <= u'f')) return std::nullopt;
  return QByteArray::fromHex(t.toLatin1());
}

SignatureVerdict VerifyFileSignature(const QString& path, const QByteArray& signature,
                                     const QByteArray& publicKey) {
  // libsodium takes signature and key as bare pointers and reads 64 and 32 bytes, so both lengths
  // are settled before the call.
  if (signature.size() != SignatureBytes) return SignatureVerdict::WrongLength;
  // sodium_init returns 1 when it has already run, so only a negative result is a failure.
  if (publicKey.size() != PublicKeyBytes || sodium_init() < 0) return SignatureVerdict::Invalid;
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return SignatureVerdict::FileUnreadable;
  const qint64 size = f.size();
  // Ed25519 reads the message whole; mapping the file keeps it out of the heap.
  static const unsigned char empty = 0;
  const unsigned char* data = &empty;
  // An empty file cannot be mapped; it is checked as a message of length 0.
  if (size > 0) {
    data = f.map(0, size);
    if (!data) return SignatureVerdict::FileUnreadable;
  }
  const int rc = crypto_sign_verify_detached(
      reinterpret_cast<const unsigned char*>(signature.constData()), data,
      static_cast<unsigned long long>(size),
      reinterpret_cast<const unsigned char*>(publicKey.constData()));
  return rc == 0 ? SignatureVerdict::Valid : SignatureVerdict::Invalid;
}

}  // namespace zul::upgrade
