#pragma once
// The secret key that card numbers are sealed with before they reach the order table
// (libsodium secretbox: XSalsa20-Poly1305). The key is 32 random bytes in its own file,
// created owner-only at first use; without that file no stored number can be read.
#include <QString>
#include <array>
#include <optional>
#include <string>

namespace zul::accounts {

class CardNumberKey {
 public:
  explicit CardNumberKey(QString path) : path_(std::move(path)) {}
  ~CardNumberKey();
  CardNumberKey(const CardNumberKey&) = delete;
  CardNumberKey& operator=(const CardNumberKey&) = delete;

  // Loads the key, creating its file when there is none. False (reason in Error()) when the
  // file cannot be read or made, or does not hold a key.
  bool Ready();
  const QString& Error() const { return error_; }
  const QString& Path() const { return path_; }

  // Base64 text of nonce and sealed number; empty when the key is not ready.
  std::string Seal(const std::string& number);
  // The number, or nothing when the text was not sealed with this key.
  std::optional<std::string> Unseal(const std::string& sealed);

 private:
  bool Create();

  QString path_;
  QString error_;
  bool loaded_ = false;
  std::array<unsigned char, 32> key_{};
};

}  // namespace zul::accounts
