#pragma once
// The publisher's detached Ed25519 signature of a download: 64 raw bytes over the exact bytes
// of the file, checked with the publisher's public key (libsodium).
#include <QByteArray>
#include <QString>
#include <optional>

namespace zul::upgrade {

inline constexpr qsizetype PublicKeyBytes = 32;
inline constexpr qsizetype SignatureBytes = 64;

enum class SignatureVerdict {
  Valid,
  WrongLength,   // the signature is not 64 bytes
  Invalid,       // it does not verify: another key, another file, or a changed file
  FileUnreadable,
};

// 64 hexadecimal digits; nothing for any other text.
std::optional<QByteArray> ParsePublicKey(const QString& hex);

SignatureVerdict VerifyFileSignature(const QString& path, const QByteArray& signature,
                                     const QByteArray& publicKey);

}  // namespace zul::upgrade
