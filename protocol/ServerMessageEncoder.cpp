#include "protocol/ServerMessageEncoder.h"

#include <algorithm>
#include <variant>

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

// A relayed frame's length field never reaches past the text or block it describes; the
// length written is the one actually copied, so the client's framing stays in step.
size_t Clamp(size_t announced, size_t available) { return std::min(announced, available); }

// A relayed counted text whose length comes from a P field.
template <class Out>
void CountedFrom(Out& out, uint8_t announced, const std::string& text) {
  const size_t n = Clamp(announced, text.size());
  out.Byte(static_cast<uint8_t>(n));
  out.Raw(text.data(), n);
}

// LongValue counts bytes of Data; a negative or overlong count is a broken record.
bool LongBlockValid(const Message& m) {
  return m.LongValue >= 0 && static_cast<size_t>(m.LongValue) <= m.Data.size();
}

// Checked before copying, so an oversize relay is refused instead of cut.
template <class Out>
bool Fits(const Out& out, size_t header, size_t n) {
  return header + n <= static_cast<size_t>(out.Free());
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

// Code, int32 length and the block: page frames and media frames.
template <class Out>
bool LongBlock(Out& out, const Message& m, QueuedTail* tail) {
  if (!LongBlockValid(m) || !Fits(out, 5, static_cast<size_t>(m.LongValue))) return false;
  out.Byte(m.Command);
  out.I32(m.LongValue);
  PutBlock(out, m, tail);
  return true;
}

// Client frames relayed as they came, from their own fields.
template <class Out>
bool EncodeRelayed(const Message& m, Out& out, QueuedTail* tail) {
  const uint8_t c = m.Command;
  switch (c) {
    case CMD_ROOM_CHAT:
      out.Byte(c);
      CountedFrom(out, m.P1, m.Text1);
      return true;
    case CMD_ROOM_EVENT_TEXT:
      out.Byte(c);
      out.I32(m.LongValue);
      if (m.P1 > 0) CountedFrom(out, m.P1, m.Text1);
      return true;
    case CMD_ROOM_SIGNAL:
      out.Byte(c);
      out.Byte(m.P1);
      out.Byte(m.P2);
      out.Byte(m.P3);
      return true;
    case CMD_ROOM_BLOCK:
      if (!LongBlockValid(m) || !Fits(out, 6, static_cast<size_t>(m.LongValue))) return false;
      out.Byte(c);
      out.Byte(m.P1);
      out.I32(m.LongValue);
      PutBlock(out, m, tail);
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

template <class Out>
void Counted(Out& out, const Text8& t) {
  out.Byte(t.size());
  out.Raw(t.str().data(), t.size());
}

// A uint16 length and the bytes it counts: a longer buffer is cut by the field's width.
template <class Out>
void Short(Out& out, const Bytes& b) {
  const auto n = static_cast<uint16_t>(b.size());
  out.U16(n);
  out.Raw(b.data(), n);
}

// The fields of the composed messages, which follow their code.
template <class Out>
bool Fields(Out& out, const RoleChange& b) {
  out.Byte(b.Seat);
  return true;
}
template <class Out>
bool Fields(Out& out, const CountedNotice& b) {
  Counted(out, b.Text);
  return true;
}
template <class Out>
bool Fields(Out& out, const RoomView& b) {
  out.Byte(b.Kind);
  Short(out, b.Figures);
  return true;
}
template <class Out>
bool Fields(Out& out, const LineList& b) {
  Short(out, *b.Lines);
  return true;
}
template <class Out>
bool Fields(Out& out, const RoomListing& b) {
  if (!Fits(out, 4, b.Lines->size())) return false;  // the code is written already
  out.I32(static_cast<int32_t>(b.Lines->size()));
  out.Raw(b.Lines->data(), b.Lines->size());
  return true;
}
template <class Out>
bool Fields(Out& out, const MemberLeft& b) {
  out.Raw(b.Figures.data(), b.Figures.size());
  return true;
}
template <class Out>
bool Fields(Out& out, const MemberJoined& b) {
  out.Byte(b.Seat);
  out.Byte(b.ClientType);
  Counted(out, b.UserId);
  return true;
}
template <class Out>
bool Fields(Out& out, const PrivateText& b) {
  Counted(out, b.Sender);
  Counted(out, b.Recipient);
  Counted(out, b.Text);
  return true;
}
template <class Out>
bool Fields(Out& out, const InvitationNotice& b) {
  out.Byte(b.Value);
  out.Byte(b.SenderId.size());
  out.Byte(b.Password.size());
  out.Raw(b.SenderId.str().data(), b.SenderId.size());
  out.Raw(b.Password.str().data(), b.Password.size());
  return true;
}
template <class Out>
bool Fields(Out& out, const PresenceNotice& b) {
  out.Byte(b.State);
  Counted(out, b.Id);
  return true;
}
template <class Out>
bool Fields(Out&, const RoomClosed&) {
  return true;
}
template <class Out>
bool Fields(Out& out, const VideoSlotChange& b) {
  out.Byte(b.Slot);
  out.Byte(b.Seat);
  return true;
}

// A composed message: its code, then its fields; a whole frame carries its own code.
template <class Out, class Body>
bool Put(Out& out, uint8_t code, const Body& body) {
  out.Byte(code);
  return Fields(out, body);
}
template <class Out>
bool Put(Out& out, uint8_t, const WholeFrame& b) {
  const auto n = static_cast<uint16_t>(b.Frame->size());
  if (n == 0) return false;
  out.Raw(b.Frame->data(), n);
  return true;
}

template <class Out>
bool Encode(const Message& m, const Recipient& r, Out& out, QueuedTail* tail) {
  const uint8_t c = m.Command;
  if (IsRoomEvent(c) || IsPageFrame(c)) {
    if (!r.InRoom) return false;
  }
  if (IsMediaFrame(c) && !r.InRoom && r.LobbyMediaOff) return false;
  if (!m.Body) return EncodeRelayed(m, out, tail);
  return std::visit([&](const auto& body) { return Put(out, c, body); }, *m.Body);
}

// Stands in for a SendBuffer to keep what is written as bytes of its own.
class ByteAppend : public ByteWrites<ByteAppend> {
 public:
  Bytes bytes;
  int32_t Free() const { return SendBuffer::Size - static_cast<int32_t>(bytes.size()); }
  void Raw(const void* p, size_t n) {
    if (n > static_cast<size_t>(Free())) throw SendBufferOverflow();
    const auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
  }
};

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

Bytes EncodeWhole(const Message& m) {
  ByteAppend all;
  try {
    if (Encode(m, Recipient{true, false}, all, nullptr)) return std::move(all.bytes);
  } catch (const SendBufferOverflow&) {
  }
  return {};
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
  if (m.Body && std::holds_alternative<PrivateText>(*m.Body))
    Encode(m, Recipient{true, false}, out, nullptr);
}

}  // namespace zul::protocol
