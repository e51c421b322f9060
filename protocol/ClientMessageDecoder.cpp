#include "protocol/ClientMessageDecoder.h"

#include "common/Bytes.h"
#include "protocol/Codes.h"

namespace zul::protocol {
namespace {

// Field readers over the ring: each one reads only when all of its bytes are stored.
struct Fields {
  ReceiveRing& ring;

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
    if (n > ring.StoredCount()) return false;
    uint8_t sink[256];
    while (n > 0) {
      const int32_t k = n < 256 ? n : 256;
      ring.Read(sink, k);
      n -= k;
    }
    return true;
  }
};

std::string Who(const DecodeContext& ctx) {
  return ctx.LoggedIn() ? ctx.UserID() : ctx.PeerAddress();
}

enum class BlockCheck { Ok, Incomplete, Refused };

// A relayed block must be stored whole before it is allocated, and must be one that can
// ever be stored and sent; anything else ends the connection.
BlockCheck CheckBlock(ReceiveRing& ring, DecodeContext& ctx, DecodeOutput& out, uint8_t code,
                      int32_t n, int32_t limit) {
  if (n < 0 || n > MaxRingBlock || n > limit) {
    ctx.LogLine("Refused block : " + Who(ctx) + " / " + std::to_string(code) + " length " +
                std::to_string(n));
    out.Stop = true;
    return BlockCheck::Refused;
  }
  return n <= ring.StoredCount() ? BlockCheck::Ok : BlockCheck::Incomplete;
}

bool ReadBlock(ReceiveRing& ring, int32_t n, Bytes& out) {
  out.resize(static_cast<size_t>(n));
  return n == 0 || ring.Read(out.data(), n) == n;
}

bool IsKnown(uint8_t c) {
  switch (c) {
    case 1: case 2: case 100: case 101: case 102: case 103: case 104: case 105: case 109:
    case 112: case 118: case 128: case 132: case 140: case 141: case 142: case 143:
    case 146: case 147: case 148: case 150: case 152: case 161: case 162: case 164:
    case 165: case 170: case 183: case 185: case 188: case 189: case 201: case 203:
    case 208: case 209: case 210: case 212: case 255:
      return true;
    default:
      return IsRoomEvent(c) || IsPageFrame(c) || IsMediaFrame(c);
  }
}

// Decodes the payload of c. Returns false when a field is incomplete or the connection
// must end; `message` stays null for commands acted upon without a record.
bool Decode(uint8_t c, ReceiveRing& ring, DecodeContext& ctx, DecodeOutput& out) {
  MessagePtr& message = out.Message;
  Fields f{ring};
  auto m = NewMessage(c);

  if (IsRoomEvent(c)) {
    if (!f.I32(m->LongValue)) return false;
    if (c == CMD_ROOM_EVENT_TEXT) {
      if (!f.Text(m->Text1)) return false;
      m->P1 = static_cast<uint8_t>(m->Text1.size());
    }
    message = m;
    return true;
  }

  if (IsPageFrame(c) || IsMediaFrame(c)) {
    int32_t n = 0;
    if (!f.I32(n)) return false;
    if (CheckBlock(ring, ctx, out, c, n, MaxRelayBlock) != BlockCheck::Ok) return false;
    if (IsPageFrame(c)) {
      out.AckPage = true;
      if (!ctx.InRoom()) return f.Skip(n);
      Bytes block;
      ReadBlock(ring, n, block);
      if (c == CMD_PAGE_START || c == CMD_PAGE_START_LAST) {
        auto at = [&](size_t i) -> uint8_t { return i < block.size() ? block[i] : 0; };
        m->P2 = at(1);  // the sender's page range
        m->P3 = at(2);
        m->P1 = at(3);
      } else if (!block.empty()) {
        m->P1 = block[0];
      }
      m->LongValue = n;
      m->Data = DataBlock(std::move(block));
      message = m;
      return true;
    }
    ctx.AddReadBytes(n);
    if (!ctx.InRoom()) return f.Skip(n);
    Bytes block;
    ReadBlock(ring, n, block);
    m->LongValue = n;
    m->Data = DataBlock(std::move(block));
    message = m;
    return true;
  }

  switch (c) {
    case CMD_SET_FLOOR: case CMD_SET_PRESENTER: case CMD_SET_HOST: case CMD_ROOM_PREVIEW:
      if (!f.Byte(m->P1)) return false;
      break;
    case CMD_ROOM_CHAT: case CMD_REDEEM_TICKET:
      if (!f.Text(m->Text1)) return false;
      m->P1 = static_cast<uint8_t>(m->Text1.size());
      break;
    case CMD_MAKE_ROOM: case CMD_ROOM_SETTINGS:
      if (!f.Text(m->Text1) || !f.Byte(m->P1) || !f.Byte(m->P2) || !f.Byte(m->P3) ||
          !f.Text(m->Text2))
        return false;
      break;
    case CMD_ENTER_ROOM:
      if (!f.Byte(m->P1)) return false;
      if (!f.Text(m->Text1)) {
        ctx.LogLine("make room exit :" + std::to_string(m->P1));
        return false;
      }
      break;
    case CMD_ROOM_LIST: case CMD_EXIT_ROOM: case CMD_LOGOFF: case CMD_USER_DIRECTORY:
    case CMD_CLEAR_PAGES: case CMD_NOTICE: case CMD_ONLINE_LIST:
      break;
    case CMD_KEEP_ALIVE:
      break;
    case CMD_VERSION_NOTICE: case CMD_MEDIA_NOTICE:
      return true;
    case CMD_VIDEO_BASE:
      if (!f.Byte(m->P1)) return false;
      break;
    case CMD_TEXT_MESSAGE:
      if (!f.Text(m->Text1) || !f.Text(m->Text2) || !f.Text(m->Text3)) return false;
      m->P1 = static_cast<uint8_t>(m->Text1.size());
      m->P2 = static_cast<uint8_t>(m->Text2.size());
      m->P3 = static_cast<uint8_t>(m->Text3.size());
      break;
    case CMD_LOGIN: {
      uint8_t n = 0, l1 = 0, l2 = 0;
      if (!f.Byte(n) || ring.StoredCount() < n + 4) return false;
      if (!f.Byte(l1) || !f.Byte(l2) || !f.Byte(m->P1) || !f.I32(m->LongValue) ||
          !f.Fixed(m->Text1, l1) || !f.Fixed(m->Text2, l2))
        return false;
      break;
    }
    case CMD_ROOM_SIGNAL:
      if (!f.Byte(m->P1) || !f.Byte(m->P2) || !f.Byte(m->P3)) return false;
      break;
    case CMD_ROOM_BLOCK: {
      int32_t n = 0;
      if (!f.Byte(m->P1) || !f.I32(n)) return false;
      if (CheckBlock(ring, ctx, out, c, n, MaxRoomBlock) != BlockCheck::Ok) return false;
      Bytes block;
      ReadBlock(ring, n, block);
      m->LongValue = n;
      m->Data = DataBlock(std::move(block));
      break;
    }
    case CMD_ADD_FRIEND: case CMD_DELETE_FRIEND: case CMD_SET_NICKNAME:
    case CMD_FRIEND_REQUEST: case CMD_CHECK_ID: case CMD_BALANCE_QUERY:
      if (!f.Text(m->Text1)) return false;
      break;
    case CMD_INVITE: case CMD_INVITE_ALT:
      if (!f.Byte(m->P1) || !f.Text(m->Text1)) return false;
      break;
    case CMD_PRESENCE: {
      std::string unused;
      if (!f.Byte(m->P1) || !f.Text(unused)) return false;
      break;
    }
    case CMD_CREATE_ACCOUNT: {
      uint8_t l1 = 0, l2 = 0, l3 = 0;
      if (!f.Byte(l1) || !f.Byte(l2) || !f.Byte(l3) || !f.Fixed(m->Text1, l1) ||
          !f.Fixed(m->Text2, l2) || !f.Fixed(m->Text3, l3))
        return false;
      break;
    }
    case CMD_CREDIT_ORDER: {
      Bytes block;
      if (!ring.ReadBlock(block)) return false;
      m->LongValue = static_cast<int32_t>(block.size());
      m->Data = DataBlock(std::move(block));
      break;
    }
    case CMD_VIDEO_SLOT:
      if (!f.Byte(m->P1) || !f.Byte(m->P2)) return false;
      break;
    case CMD_RESELLER_SETTINGS:
      if (!f.Byte(m->P1) || !f.Text(m->Text1)) return false;
      break;
    case CMD_RESELLER_LOGIN: {
      uint8_t n = 0, l1 = 0, l2 = 0;
      if (!f.Byte(n) || ring.StoredCount() < n) return false;
      if (!f.Byte(l1) || !f.Byte(l2) || !f.Fixed(m->Text1, l1) || !f.Fixed(m->Text2, l2))
        return false;
      break;
    }
    default:
      return false;
  }
  message = m;
  return true;
}

}  // namespace

bool AllowedBeforeLogin(uint8_t command) {
  switch (command) {
    case CMD_KEEP_ALIVE: case CMD_CHECK_ID: case CMD_CREATE_ACCOUNT: case CMD_BALANCE_QUERY:
    case CMD_RESELLER_SETTINGS: case CMD_RESELLER_LOGIN: case CMD_LOGIN:
      return true;
    default:
      return false;
  }
}

bool DecodeClientMessage(ReceiveRing& ring, DecodeContext& ctx, DecodeOutput& out) {
  out.Message.reset();
  out.Stop = false;
  out.AckPage = false;
  uint8_t c = 0;
  if (ring.Read(&c, 1) != 1) return false;

  if (!IsKnown(c)) {
    if (ctx.LoggedIn())
      ctx.LogLine("Unknown command : " + ctx.UserID() + " / " + std::to_string(c) +
                  " lastcmd" + std::to_string(out.LastCommand));
    else
      ctx.LogLine("Unknown command : " + ctx.PeerAddress() + " " + std::to_string(c));
    out.Stop = true;
    return false;
  }
  // A command that needs a login is never executed before one; the connection ends. It is
  // decoded all the same, so a whole page frame is still acknowledged.
  if (!ctx.LoggedIn() && !AllowedBeforeLogin(c)) {
    out.Stop = true;
    if (!Decode(c, ring, ctx, out)) out.AckPage = false;
    out.Message.reset();
    return false;
  }

  if (!Decode(c, ring, ctx, out)) {
    // A refused block ends the connection; an incomplete message leaves nothing behind.
    out.Message.reset();
    out.AckPage = false;
    return false;
  }
  out.LastCommand = c;
  return true;
}

}  // namespace zul::protocol
