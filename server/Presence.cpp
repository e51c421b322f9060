#include "engine/Commands.h"
#include "server/Queues.h"
#include "server/ServerOperations.h"
#include "server/ServerUnit.h"

namespace zul {
namespace {

void PutI32(Bytes& b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}

// A message whose Data is a whole frame, code byte included, written as it is.
MessagePtr FrameMessage(uint8_t command, const SharedBytes& frame) {
  auto m = NewMessage(command);
  m->ShortLen = static_cast<uint16_t>(frame->size());
  m->Data = DataBlock(frame);
  return m;
}

constexpr size_t UserListCapacity = 10000;

}  // namespace

void TPresence::BroadcastServerStatus() {
  TDazuvAvadodeForm& form = ops_.Form;
  if (!form.Accounts) return;
  TServerState& st = form.State();
  Bytes frame(13, 0);
  frame[0] = MSG_SERVER_STATUS;
  PutI32(frame, 5, static_cast<int32_t>(st.OnlineUsers.size()));
  const int64_t third =
      form.ProductType() == ZUL_IDC_PACKAGE ? st.TotalBytes / 1000 : st.LobbyCount;
  PutI32(frame, 9, static_cast<int32_t>(third));
  // One immutable frame for every recipient.
  const auto shared = std::make_shared<const Bytes>(std::move(frame));
  for (const auto& [id, ref] : st.OnlineUsers) {
    TArxUser* u = Follow(ref);
    if (!u) continue;
    try {
      QueueSend(*u, FrameMessage(MSG_SERVER_STATUS, shared));
    } catch (...) {
      form.ViewLine("Broadcast To All");
    }
  }
}

void TPresence::BroadcastPresence(uint8_t command, TArxUser& user) {
  TDazuvAvadodeForm& form = ops_.Form;
  SharedBytes frame;
  try {
    const auto n = static_cast<uint8_t>(user.UserID.size());
    Bytes b{command, n};
    b.insert(b.end(), user.UserID.begin(), user.UserID.begin() + n);
    frame = std::make_shared<const Bytes>(std::move(b));
  } catch (...) {
    form.ViewLine("LOGINUSER LOGOFFUSER Exception");
    return;
  }
  for (const auto& [id, ref] : form.State().OnlineUsers) {
    TArxUser* u = Follow(ref);
    if (!u) continue;
    try {
      QueueSend(*u, FrameMessage(command, frame));
    } catch (...) {
      form.ViewLine("Broadcast To All");
    }
  }
}

void TPresence::BuildUserListPacket() {
  const TServerState& st = ops_.Form.State();
  Bytes b{MSG_ONLINE_USERS, 0, 0, static_cast<uint8_t>(st.OnlineUsers.size())};
  for (const auto& [id, ref] : st.OnlineUsers) {
    const TArxUser* u = Follow(ref);
    if (!u) continue;
    const auto m = static_cast<uint8_t>(u->UserID.size());
    // The packet keeps to its 10,000-byte buffer: an entry that does not fit is left out.
    if (b.size() + 1 + m > UserListCapacity) break;
    b.push_back(m);
    b.insert(b.end(), u->UserID.begin(), u->UserID.begin() + m);
  }
  const auto l = static_cast<uint16_t>(b.size() - 3);
  b[1] = static_cast<uint8_t>(l);
  b[2] = static_cast<uint8_t>(l >> 8);
  userList_ = std::make_shared<const Bytes>(std::move(b));
}

void TPresence::SendUserListPacket(TArxUser& user) {
  try {
    if (userList_ && !userList_->empty()) QueueSend(user, FrameMessage(MSG_ONLINE_USERS, userList_));
  } catch (...) {
    ops_.Form.ViewLine("CONNECTED ALL USERS");
  }
}

void TPresence::SendAllUsers(TArxUser& user) {
  TDazuvAvadodeForm& form = ops_.Form;
  const VC_TYPE type = form.ProductType();
  if (type != ZUL_PACKAGE && type != ZUL_IDC_PACKAGE) return;
  try {
    SharedBytes directory = form.Accounts->UserDirectory();
    if (!directory) directory = std::make_shared<const Bytes>();
    auto m = NewMessage(MSG_USER_DIRECTORY);
    m->ShortLen = static_cast<uint16_t>(directory->size());
    m->Data = DataBlock(directory);
    QueueSend(user, m);
  } catch (...) {
    form.ViewLine("ALL USERS DB");
  }
}

void TPresence::SendInvitation(TArxRoom* room, const std::string& targetId, uint8_t value,
                               const std::string& senderId) {
  TArxUser* target = ops_.Form.State().WalkOnline(targetId);
  if (!target) return;
  auto m = NewMessage(MSG_INVITATION);
  m->P1 = value;
  m->Text1 = senderId;
  m->P4 = static_cast<uint8_t>(senderId.size());
  if (room) {
    m->Text2 = room->Password;
    m->P2 = static_cast<uint8_t>(room->Password.size());
  }
  QueueSend(*target, m);
}

void TPresence::SendSystemMessage(const std::string& text) {
  TDazuvAvadodeForm& form = ops_.Form;
  for (const auto& [id, ref] : form.State().OnlineUsers) {
    TArxUser* u = Follow(ref);
    if (!u) continue;
    try {
      auto m = NewMessage(MSG_TEXT_MESSAGE);
      m->Text1 = "system";
      m->P1 = 6;
      m->Text2 = u->UserID;
      m->P2 = static_cast<uint8_t>(u->UserID.size());
      m->Text3 = text;
      m->P3 = static_cast<uint8_t>(text.size());
      QueueSend(*u, m);
    } catch (...) {
      form.ViewLine("SEND SYSTEM MESSAGE");
    }
  }
}

}  // namespace zul
