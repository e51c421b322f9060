#pragma once
// Texts that other clients or the log show as lines (ids, nicknames, room titles and
// passwords, system texts): a byte below 0x20 would start a forged line there, so such a
// text is refused, and logged escaped.
#include <string>
#include <string_view>

namespace zul {

// True when `text` holds a byte below 0x20.
bool HasControlBytes(std::string_view text);

// As HasControlBytes, but CR LF pairs pass: a text shown as a message body (the operator's
// system message) keeps its line breaks, while a lone CR or LF, or any other control byte,
// still counts.
bool HasControlBytesBesideLineBreaks(std::string_view text);

// `text` with each byte below 0x20 and the backslash written out (\r, \n, \t, \\, \xHH),
// so it stays on one line.
std::string EscapeControlBytes(std::string_view text);

}  // namespace zul
