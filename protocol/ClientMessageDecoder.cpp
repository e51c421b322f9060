/*
 * Turns the bytes at the front of the ring into one Message. DecodeClientMessage takes the code
 * byte, finds its entry in a table expanded from the command list at compile time, and runs that
 * entry's decoder, which moves fields into a new record through CommandFields. A failed read
 * returns false all the way up with earlier bytes already consumed, so the caller must mark the
 * ring beforehand and restore it. False with Stop set ends the connection; without it, more bytes
 * are needed.
 */
#include "protocol/ClientMessageDecoder.h"

#include <array>

#include "common/Bytes.h"
#include "protocol/Codes.h"

namespace zul::protocol {

// Field readers over the ring: each one reads only when all of its bytes are stored.
struct CommandFields {
  ReceiveRing& ring;
  DecodeContext& ctx;
  DecodeOutput& out;
  uint8_t code;
  bool keep = true;  // cleared by a command acted on without a record

  bool Byte(uint8_t& v) { return ring.Read(&v, 1) == 1; }
  bool I32(int32_t& v) {
    uint8_t b[4];
    if (ring.Read(b, 4) != 4) return false;
    v = LoadI32(b);
    return true;
  }
  bool Text(std::string& s) { return ring.ReadString(s); }
  bool Fixed(std::string& s, uint8_t n) {
    s.resize(n);
    return n == 0 || ring.Read(s.data(), n) == n;
  }
  bool Skip(int32_t n) {
    // Checked up front so the loop's reads cannot fall short: 600 bytes go as 256, 256 and 88.
    if (n > ring.StoredCount()) return false;
    uint8_t sink[256];
    while (n > 0) {
      const int32_t k = n < 256 ? n : 256;
      ring.Read(sink, k);
      n -= k;
    }
    return true;
  }
  // The block, already stored whole, becomes the record's payload.
  void KeepBlock(int32_t n, Message& m) {
    // Needs BlockStored to have returned true first: a negative n would become a huge size here,
    // and the result of Read is not checked.
    Bytes b(static_cast<size_t>(n));
    if (n > 0) ring.Read(b.data(), n);
    m.LongValue = n;
    m.Data = DataBlock(std::move(b));
  }
  // A relayed block must be stored whole before it is allocated, and must be one that can
  // ever be stored and sent; anything else ends the connection.
  bool BlockStored(int32_t n, int32_t limit) {
    // Tested before the stored count, because a negative length would pass that test and one
    // beyond the ring would wait for bytes that can never fit.
    if (n < 0 || n > MaxRingBlock || n > limit) {
      const std::string who = ctx.LoggedIn() ? ctx.UserID() : ctx.PeerAddress();
      ctx.LogLine("Refused block : " + who + " / " + std::to_string(code) + " length " +
                  std::to_string(n));
      out.Stop = true;
      return false;
    }
    return n <= ring.StoredCount();
  }
  // Outside a room a frame's block is read past and nothing is executed.
  bool SkipOutsideRoom(int32_t n) {
    keep = false;
    return Skip(n);
  }
};

namespace {

// A counted text holds at most 255 bytes, so the cast loses nothing.
uint8_t CountOf(const std::string& s) { return static_cast<uint8_t>(s.size()); }

bool DecodeNothing(CommandFields&, Message&) { return true; }
bool DecodeNoRecord(CommandFields& in, Message&) {
  in.keep = false;
  return true;
}
bool DecodeByte(CommandFields& in, Message& m) { return in.Byte(m.P1); }
bool DecodeTwoBytes(CommandFields& in, Message& m) { return in.Byte(m.P1) && in.Byte(m.P2); }
bool DecodeThreeBytes(CommandFields& in, Message& m) {
  return in.Byte(m.P1) && in.Byte(m.P2) && in.Byte(m.P3);
}
bool DecodeText(CommandFields& in, Message& m) { return in.Text(m.Text1); }
bool DecodeByteText(CommandFields& in, Message& m) { return in.Byte(m.P1) && in.Text(m.Text1); }
bool DecodeCountedText(CommandFields& in, Message& m) {
  if (!in.Text(m.Text1)) return false;
  m.P1 = CountOf(m.Text1);
  return true;
}
bool DecodeEventValue(CommandFields& in, Message& m) { return in.I32(m.LongValue); }
bool DecodeEventText(CommandFields& in, Message& m) {
  return DecodeEventValue(in, m) && DecodeCountedText(in, m);
}

bool DecodePageFrame(CommandFields& in, Message& m) {
  int32_t n = 0;
  if (!in.I32(n) || !in.BlockStored(n, MaxRelayBlock)) return false;
  // Set only once the block is stored whole, so an incomplete frame asks for no acknowledgement,
  // and before the room test, so a skipped frame still gets one.
  in.out.AckPage = true;
  if (!in.ctx.InRoom()) return in.SkipOutsideRoom(n);
  in.KeepBlock(n, m);
  // Positions past the block's end give 0: a two-byte start frame sets P2 from byte 1 and leaves
  // P3 and P1 at 0.
  auto at = [&](size_t i) -> uint8_t { return i < m.Data.size() ? m.Data.data()[i] : 0; };
  if (in.code == CMD_PAGE_START || in.code == CMD_PAGE_START_LAST) {
    m.P2 = at(1);  // the sender's page range
    m.P3 = at(2);
    m.P1 = at(3);
  } else {
    m.P1 = at(0);
  }
  return true;
}

bool DecodeMediaFrame(CommandFields& in, Message& m) {
  int32_t n = 0;
  if (!in.I32(n) || !in.BlockStored(n, MaxRelayBlock)) return false;
  // Counted after the whole block is stored, so a frame decoded again after an incomplete attempt
  // is not counted twice.
  in.ctx.AddReadBytes(n);
  if (!in.ctx.InRoom()) return in.SkipOutsideRoom(n);
  in.KeepBlock(n, m);
  return true;
}

bool DecodeRoomBlock(CommandFields& in, Message& m) {
  int32_t n = 0;
  if (!in.Byte(m.P1) || !in.I32(n) || !in.BlockStored(n, MaxRoomBlock)) return false;
  in.KeepBlock(n, m);
  return true;
}

bool DecodeRoomSetup(CommandFields& in, Message& m) {
  return in.Text(m.Text1) && in.Byte(m.P1) && in.Byte(m.P2) && in.Byte(m.P3) && in.Text(m.Text2);
}

bool DecodeEnterRoom(CommandFields& in, Message& m) {
  if (!in.Byte(m.P1)) return false;
  if (!in.Text(m.Text1)) {
    in.ctx.LogLine("make room exit :" + std::to_string(m.P1));
    return false;
  }
  return true;
}

bool DecodeTextMessage(CommandFields& in, Message& m) {
  if (!in.Text(m.Text1) || !in.Text(m.Text2) || !in.Text(m.Text3)) return false;
  m.P1 = CountOf(m.Text1);
  m.P2 = CountOf(m.Text2);
  m.P3 = CountOf(m.Text3);
  return true;
}

bool DecodeLogin(CommandFields& in, Message& m) {
  uint8_t n = 0, l1 = 0, l2 = 0;
  // n serves only this early test, as an int, so 255 + 4 is 259 and does not wrap. The text
  // lengths come from l1 and l2, and each read below checks the ring itself.
  if (!in.Byte(n) || in.ring.StoredCount() < n + 4) return false;
  return in.Byte(l1) && in.Byte(l2) && in.Byte(m.P1) && in.I32(m.LongValue) &&
         in.Fixed(m.Text1, l1) && in.Fixed(m.Text2, l2);
}

bool DecodePresence(CommandFields& in, Message& m) {
  std::string unused;
  // The text is dropped, but reading it leaves the ring at the next command's code.
  return in.Byte(m.P1) && in.Text(unused);
}

bool DecodeNewAccount(CommandFields& in, Message& m) {
  // The three lengths precede the texts: 4, 6 and 9 are followed by 19 bytes, split in that order.
  uint8_t l1 = 0, l2 = 0, l3 = 0;
  return in.Byte(l1) && in.Byte(l2) && in.Byte(l3) && in.Fixed(m.Text1, l1) &&
         in.Fixed(m.Text2, l2) && in.Fixed(m.Text3, l3);
}

bool DecodeOrder(CommandFields& in, Message& m) {
  Bytes block;
  if (!in.ring.ReadBlock(block)) return false;
  // Taken before the move empties the block; a one-byte length keeps it at 255 or less.
  m.LongValue = static_cast<int32_t>(block.size());
  m.Data = DataBlock(std::move(block));
  return true;
}

bool DecodeResellerLogin(CommandFields& in, Message& m) {
  uint8_t n = 0, l1 = 0, l2 = 0;
  if (!in.Byte(n) || in.ring.StoredCount() < n) return false;
  return in.Byte(l1) && in.Byte(l2) && in.Fixed(m.Text1, l1) && in.Fixed(m.Text2, l2);
}

#define ZUL_COMMAND_ENTRY(first, last, name, decoder, handler, access, answer) \
  CommandInfo{first, last, name, decoder, Access::access, Answer::answer},
constexpr CommandInfo Registry[] = {ZUL_CLIENT_COMMANDS(ZUL_COMMAND_ENTRY)};
#undef ZUL_COMMAND_ENTRY

// Code -> index into Registry + 1 (0: no client sends it).
constexpr std::array<uint8_t, 256> BuildIndex() {
  std::array<uint8_t, 256> index{};
  for (size_t i = 0; i < std::size(Registry); ++i)
    for (int c = Registry[i].First; c <= Registry[i].Last; ++c) {
      // Reached during constant evaluation, this throw stops the build. The loop's c is an int
      // because a uint8_t could never pass a Last of 255.
      if (index[c] != 0) throw "a code stands twice in the command list";
      index[c] = static_cast<uint8_t>(i + 1);
    }
  return index;
}
constexpr std::array<uint8_t, 256> Index = BuildIndex();
static_assert(std::size(Registry) < 255);

bool Decode(uint8_t c, const CommandInfo& info, ReceiveRing& ring, DecodeContext& ctx,
            DecodeOutput& out) {
  CommandFields in{ring, ctx, out, c};
  auto m = NewMessage(c);
  if (!info.Decode(in, *m)) return false;
  // With keep cleared the decode still succeeds: the bytes are consumed and Message stays null.
  if (in.keep) out.Message = std::move(m);
  return true;
}

}  // namespace

const CommandInfo* FindCommand(uint8_t code) {
  return Index[code] == 0 ? nullptr : &Registry[Index[code] - 1];
}

const char* CommandName(uint8_t code) {
  const CommandInfo* c = FindCommand(code);
  return c ? c->Name : nullptr;
}

bool DecodeClientMessage(ReceiveRing& ring, DecodeContext& ctx, DecodeOutput& out) {
  // LastCommand is not cleared, because the log line for an unknown code names the command taken
  // before it.
  out.Message.reset();
  out.Stop = false;
  out.AckPage = false;
  uint8_t c = 0;
  if (ring.Read(&c, 1) != 1) return false;

  const CommandInfo* info = FindCommand(c);
  if (!info) {
    if (ctx.LoggedIn())
      ctx.LogLine("Unknown command : " + ctx.UserID() + " / " + std::to_string(c) +
                  " lastcmd" + std::to_string(out.LastCommand));
    else
      ctx.LogLine("Unknown command : " + ctx.PeerAddress() + " " + std::to_string(c));
    out.Stop = true;
    return false;
  }
  // A command that needs a login is never executed before one; the connection ends. It is
  // decoded all the same, so a whole page frame is still acknowledged. (The room rule needs
  // the room table: the handlers' dispatch checks it, from the same entry.)
  if (!ctx.LoggedIn() && info->Who != Access::BeforeLogin) {
    // Set whatever the decode gives, so an incomplete message ends the connection too.
    out.Stop = true;
    if (!Decode(c, *info, ring, ctx, out)) out.AckPage = false;
    out.Message.reset();
    return false;
  }

  if (!Decode(c, *info, ring, ctx, out)) {
    // A refused block ends the connection; an incomplete message leaves nothing behind.
    out.Message.reset();
    out.AckPage = false;
    return false;
  }
  // Refused and incomplete commands return earlier and leave the previous value.
  out.LastCommand = c;
  return true;
}

}  // namespace zul::protocol
