#pragma once
// The checks of what an operator types, shared by the windows and the control socket: a
// refusal is the text the window shows.
#include <QString>
#include <optional>
#include <string>

namespace zul::server {

// A price in coins: the system's number format, else the C one; at most 1e9 either way
// (past that a price is a typing slip, and its count of ten-thousandths would not fit).
std::optional<float> ParsePrice(const QString& text);
QString PriceRefusal(const QString& text);

// The system message: what the memo holds, counting a line break as the two bytes it is
// sent as, is at most this.
constexpr int SystemMessageMaxLength = 255;
// Empty when the memo can be sent; clients get single bytes only.
QString SystemMessageRefusal(const QString& memo);
// The memo's lines, each followed by CR LF, tabs as spaces, single-byte and at most
// SystemMessageMaxLength bytes (a cut through a line end drops its CR too).
std::string SystemMessageBytes(const QString& memo);

// A batch of refill codes: `copies` as typed, the 5-character company code. Empty when
// they can be generated.
QString TicketBatchRefusal(const QString& copies, const QString& company);
// The amounts a batch can be worth, as the code carries them.
inline constexpr const char* TicketAmounts[] = {"005", "010", "020", "030", "050", "100", "200", "500"};

}  // namespace zul::server
