/*
 * Finds control bytes in a text or writes them out, testing bytes as unsigned so that those from
 * 0x80 up do not count as control bytes.
 */
#include "common/LineText.h"

#include <algorithm>

namespace zul {

bool HasControlBytes(std::string_view text) {
  return std::any_of(text.begin(), text.end(),
                     [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

bool HasControlBytesBesideLineBreaks(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (static_cast<unsigned char>(text[i]) >= 0x20) continue;
    // The pair is skipped whole, so "a\r\nb" passes while "\n\r" fails at its first byte.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      continue;
    }
    return true;
  }
  return false;
}

std::string EscapeControlBytes(std::string_view text) {
  static const char* const digits = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    // Doubled, so a backslash from the text cannot be read as the start of an escape.
    if (b == '\\') {
      out += "\\\\";
    } else if (b == '\r') {
      out += "\\r";
    } else if (b == '\n') {
      out += "\\n";
    } else if (b == '\t') {
      out += "\\t";
    } else if (b < 0x20) {
      out += "\\x";
      out += digits[b >> 4];
      out += digits[b & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace zul
