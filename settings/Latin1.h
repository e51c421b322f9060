#pragma once
// Texts on the wire and in the stores are single-byte; Qt's are not. Every conversion
// between the two goes through here.
#include <QString>
#include <string>

namespace zul::settings {

inline QString FromLatin1(const std::string& s) {
  return QString::fromLatin1(s.data(), static_cast<qsizetype>(s.size()));
}
inline std::string ToLatin1(const QString& s) { return s.toLatin1().toStdString(); }
// False when ToLatin1 would lose a character of `s` (it writes "?" for each): such text is
// refused where it is typed, never stored changed.
inline bool IsLatin1(const QString& s) {
  for (QChar c : s)
    if (c.unicode() > 0xFF) return false;
  return true;
}

}  // namespace zul::settings
