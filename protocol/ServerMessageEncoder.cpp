#include "protocol/ServerMessageEncoder.h"

#include <algorithm>

#include "protocol/Codes.h"

namespace zul::protocol {

namespace {

// Stands in for a SendBuffer when only the length of what would be written is wanted: the
// encoder's one switch then gives both the bytes and their count, without copying a block.
class ByteCount {
 public:
  int32_t Length() const { return length_; }
  int32_t Free() const { return SendBuffer::Size - length_; }
  void Byte(uint8_t) { Raw(nullptr, 1); }
  void U16(uint16_t) { Raw(nullptr, 2); }
  void I32(int32_t) { Raw(nullptr, 4); }
  void Raw(const void*, size_t n) {
    if (n > static_cast<size_t>(Free())) throw SendBufferOverflow();
    length_ += static_cast<int32_t>(n);
  }

 private:
  int32_t length_ = 0;
};

// A length taken from a record field never reaches past the text or block it describes;
// the length written is the one actually copied, so the client's framing stays in step.
size_t Clamp(size_t announced, size_t available) { return std::min(announced, available); }

// A counted text whose length comes from a P field.
template <class Out>
void CountedFrom(Out& out, uint8_t announced, const std::string& text) {
  const size_t n = Clamp(announced, text.size());
  out.Byte(static_cast<uint8_t>(n));
  out.Raw(text.data(), n);
}

template <class Out>
void CountedFrom(Out& out, uint8_t announced, const DataBlock& block) {
  const size_t n = Clamp(announced, block.size());
  out.Byte(static_cast<uint8_t>(n));
  out.Raw(block.data(), n);
}

// A uint16 length from ShortLen and that many bytes of Data.
template <class Out>
void Short(Out& out, const Message& m) {
  const size_t n = Clamp(m.ShortLen, m.Data.size());
  out.U16(static_cast<uint16_t>(n));
  out.Raw(m.Data.data(), n);
}

// LongValue counts bytes of Data; a negative or overlong count is a broken record.
bool LongBlockValid(const Message& m) {
  return m.LongValue >= 0 && static_cast<size_t>(m.LongValue) <= m.Data.size();
}

// Checked before copying, so an oversize relay is refused instead of cut.
template <class Out>
bool Fits(const Out& out, size_t header, int32_t n) {
  return header + static_cast<size_t>(n) <= static_cast<size_t>(out.Free());
}

// The block itself: copied into `out`, or, when the caller takes a tail, left where it is.
template <class Out>
void PutBlock(Out& out, const Message& m, QueuedTail* tail) {
  if (tail) {
    tail->Data = m.Data.data();
    tail->Size = static_cast<size_t>(m.LongValue);
  } else {
    out.Raw(m.Data.data(), static_cast<size_t>(m.LongValue));
  }
}

// Code, int32 length and the block: page frames, the room list, media frames.
template <class Out>
bool LongBlock(Out& out, const Message& m, QueuedTail* tail) {
  if (!LongBlockValid(m) || !Fits(out, 5, m.LongValue)) return false;
  out.Byte(m.Command);
  out.I32(m.LongValue);
  PutBlock(out, m, tail);
  return true;
}

template <class Out>
void TextMessage(Out& out, const Message& m) {
  out.Byte(MSG_TEXT_MESSAGE);
  CountedFrom(out, m.P1, m.Text1);
  CountedFrom(out, m.P2, m.Text2);
  CountedFrom(out, m.P3, m.Text3);
}

template <class Out>
bool Encode(const Message& m, const Recipient& r, Out& out, QueuedTail* tail) {
  const uint8_t c = m.Command;
  if (IsRoomEvent(c) || IsPageFrame(c)) {
    if (!r.InRoom) return false;
  }
  if (IsMediaFrame(c) && !r.InRoom && r.LobbyMediaOff) return false;

  switch (c) {
    case CMD_SET_FLOOR:
    case CMD_SET_PRESENTER:
    case CMD_SET_HOST:
      out.Byte(c);
      out.Byte(m.P1);
      return true;
    case CMD_ROOM_CHAT:
    case MSG_FRIEND_ADDED:
    case MSG_FRIEND_DELETED:
    case MSG_FRIEND_REQUEST:
      out.Byte(c);
      CountedFrom(out, m.P1, m.Text1);
      return true;
    case CMD_ROOM_EVENT_TEXT:
      out.Byte(c);
      out.I32(m.LongValue);
      if (m.P1 > 0) CountedFrom(out, m.P1, m.Text1);
      return true;
    case MSG_ROOM_STATE:
    case MSG_ROOM_PREVIEW:
      out.Byte(c);
      out.Byte(m.P1);
      Short(out, m);
      return true;
    case MSG_USER_DIRECTORY:
    case MSG_FRIEND_LIST:
    case MSG_ONLINE_FRIENDS:
      out.Byte(c);
      Short(out, m);
      return true;
    case MSG_ROOM_LIST:
      return LongBlock(out, m, nullptr);
    case MSG_MEMBER_LEFT:  // the five figures follow the code with no length field
      if (!LongBlockValid(m) || !Fits(out, 1, m.LongValue)) return false;
      out.Byte(c);
      out.Raw(m.Data.data(), static_cast<size_t>(m.LongValue));
      return true;
    case MSG_MEMBER_JOINED:
      out.Byte(c);
      out.Byte(m.P1);
      out.Byte(m.P2);
      CountedFrom(out, m.P3, m.Text3);
      return true;
    case MSG_USER_LOGGED_IN:
    case MSG_ONLINE_USERS:
    case MSG_SERVER_STATUS: {
      // Prebuilt whole messages, code byte included.
      const size_t n = Clamp(m.ShortLen, m.Data.size());
      if (n == 0) return false;
      out.Raw(m.Data.data(), n);
      return true;
    }
    case MSG_TEXT_MESSAGE:
      TextMessage(out, m);
      return true;
    case CMD_ROOM_SIGNAL:
      out.Byte(c);
      out.Byte(m.P1);
      out.Byte(m.P2);
      out.Byte(m.P3);
      return true;
    case CMD_ROOM_BLOCK:
      if (!LongBlockValid(m) || !Fits(out, 6, m.LongValue)) return false;
      out.Byte(c);
      out.Byte(m.P1);
      out.I32(m.LongValue);
      PutBlock(out, m, tail);
      return true;
    case MSG_NICKNAME_CHANGED:
    case MSG_FRIEND_ONLINE:
    case MSG_FRIEND_OFFLINE:
      out.Byte(c);
      CountedFrom(out, m.P1, m.Data);
      return true;
    case MSG_INVITATION: {
      const size_t l1 = Clamp(m.P4, m.Text1.size());
      const size_t l2 = Clamp(m.P2, m.Text2.size());
      out.Byte(c);
      out.Byte(m.P1);
      out.Byte(static_cast<uint8_t>(l1));
      out.Byte(static_cast<uint8_t>(l2));
      out.Raw(m.Text1.data(), l1);
      out.Raw(m.Text2.data(), l2);
      return true;
    }
    case MSG_PRESENCE:
      out.Byte(c);
      out.Raw(m.Data.data(), Clamp(m.P1, m.Data.size()));
      return true;
    case MSG_ROOM_CLOSED:
      out.Byte(c);
      return true;
    case CMD_VIDEO_SLOT:
      out.Byte(c);
      out.Byte(m.P1);
      out.Byte(m.P2);
      return true;
    default:
      break;
  }

  if (c >= CMD_ROOM_EVENT_FIRST && c < CMD_ROOM_EVENT_TEXT) {
    out.Byte(c);
    out.I32(m.LongValue);
    return true;
  }
  if (IsPageFrame(c) || IsMediaFrame(c)) return LongBlock(out, m, tail);
  // 150 copies to the other members, and everything without a queued form.
  return false;
}

}  // namespace

bool EncodeQueued(const Message& m, const Recipient& r, SendBuffer& out,
                  QueuedTail* tail) {
  out.Clear();
  if (tail) *tail = QueuedTail{};
  bool wrote = false;
  try {
    wrote = Encode(m, r, out, tail);
  } catch (const SendBufferOverflow&) {
    wrote = false;  // the size checks above make this unreachable; the buffer is the backstop
  }
  if (!wrote) {
    out.Clear();
    if (tail) *tail = QueuedTail{};
  }
  return wrote;
}

size_t QueuedSize(const Message& m) {
  ByteCount count;
  try {
    // In a room with media on: the most a recipient can be sent of it.
    if (Encode(m, Recipient{true, false}, count, nullptr)) return static_cast<size_t>(count.Length());
  } catch (const SendBufferOverflow&) {
  }
  return 0;
}

MessagePtr FriendListMessage(uint8_t code, const std::string& text) {
  auto m = NewMessage(code);
  m->ShortLen = static_cast<uint16_t>(text.size());
  m->Data = DataBlock(Bytes(text.begin(), text.end()));
  return m;
}

MessagePtr CountedTextMessage(uint8_t code, const std::string& text) {
  auto m = NewMessage(code);
  m->P1 = static_cast<uint8_t>(text.size());
  m->Text1 = text;
  return m;
}

MessagePtr CountedDataMessage(uint8_t code, const std::string& text) {
  auto m = NewMessage(code);
  m->P1 = static_cast<uint8_t>(text.size());
  m->Data = DataBlock(Bytes(text.begin(), text.end()));
  return m;
}

MessagePtr PrivateTextMessage(const std::string& sender, const std::string& recipient,
                              const std::string& text) {
  auto m = NewMessage(MSG_TEXT_MESSAGE);
  m->Text1 = sender;
  m->P1 = static_cast<uint8_t>(sender.size());
  m->Text2 = recipient;
  m->P2 = static_cast<uint8_t>(recipient.size());
  m->Text3 = text;
  m->P3 = static_cast<uint8_t>(text.size());
  return m;
}

MessagePtr PresenceMessage(uint8_t code, uint8_t state, const std::string& id) {
  if (id.size() > 253) return nullptr;
  auto m = NewMessage(code);
  Bytes bytes{state, static_cast<uint8_t>(id.size())};
  bytes.insert(bytes.end(), id.begin(), id.end());
  m->Data = DataBlock(std::move(bytes));
  m->P1 = static_cast<uint8_t>(id.size() + 2);
  return m;
}

void ReplyLoginOk(SendBuffer& out, int32_t slotId, uint8_t plan,
                  const std::array<Money, 4>& prices, const std::string& nickName,
                  Money balance) {
  out.Clear();
  out.Byte(MSG_LOGIN_OK);
  out.Byte(static_cast<uint8_t>(slotId));
  out.Byte(plan);
  for (Money p : prices) out.I64(p);
  out.Byte(0);  // the display name's length: users have none
  out.Counted(nickName);
  out.I64(balance);
}

void ReplyCode(SendBuffer& out, uint8_t code) {
  out.Clear();
  out.Byte(code);
}

void ReplyReason(SendBuffer& out, uint8_t code, uint8_t reason) {
  out.Clear();
  out.Byte(code);
  out.Byte(reason);
}

void ReplyMakeFailed(SendBuffer& out, uint8_t reason) {
  out.Clear();
  out.Byte(MSG_MAKE_FAILED);
  out.Byte(reason);
  out.Byte(0);
}

void ReplyRoomMade(SendBuffer& out, uint8_t roomNo, uint8_t seat) {
  out.Clear();
  out.Byte(MSG_ROOM_MADE);
  out.Byte(roomNo);
  out.Byte(seat);
}

void ReplyMoney(SendBuffer& out, uint8_t code, Money amount) {
  out.Clear();
  out.Byte(code);
  out.I64(amount);
}

void ReplyCounted(SendBuffer& out, uint8_t code, const std::string& text) {
  out.Clear();
  out.Byte(code);
  out.Counted(text);
}

void ReplyBalanceInfo(SendBuffer& out, bool found, Money balance) {
  out.Clear();
  out.Byte(MSG_BALANCE_INFO);
  out.Byte(found ? 1 : 0);
  out.I64(found ? balance : 0);
}

void ReplyOnlineList(SendBuffer& out, const std::string& text) {
  const uint16_t n = static_cast<uint16_t>(text.size());
  out.Clear();
  out.Byte(MSG_ONLINE_LIST);
  out.U16(n);
  out.Raw(text.data(), n);
}

void ReplyResellerSet(SendBuffer& out) {
  out.Clear();
  out.Byte(MSG_RESELLER_SET);
  out.Byte(CMD_RESELLER_SETTINGS);
}

void ReplyResellerOk(SendBuffer& out, const std::string& text) {
  out.Clear();
  if (text.size() > static_cast<size_t>(SendBuffer::Size - 6)) throw SendBufferOverflow();
  out.Byte(MSG_RESELLER_OK);
  out.Byte(0);
  out.U32(static_cast<uint32_t>(text.size()));
  out.Raw(text.data(), text.size());
}

void ReplyTextMessage(SendBuffer& out, const Message& m) {
  out.Clear();
  TextMessage(out, m);
}

}  // namespace zul::protocol
