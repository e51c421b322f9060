/*
 * Drives one group of clients through repeated sessions: log in, fill a room, exchange stamped
 * messages, wait for delivery, leave, and begin again until Stop is set. A stamp names sender,
 * stream and sequence number. Each member keeps, per sender and stream, the next number expected
 * and the count still due, so loss, reordering, repeats and damage show up as failures in Shared.
 * Sequence numbers run on across sessions, while the expectations are rebuilt whenever the room is
 * full. One thread does all the sending and reading of a group.
 */
#include "soak/ChurnGroup.h"

#include <poll.h>

#include <array>
#include <map>

#include "zulclient/Stamp.h"

namespace zul::soak {
namespace {

using client::Frame;
using client::Stamp;
using Clock = std::chrono::steady_clock;

// The values are array indexes and also travel in the stamps, so StreamCount has to stay last.
enum Stream : uint8_t { ChatStream, MediaStream, PageStream, EventStream, StreamCount };

struct Member {
  int Index = 0;  // global client index, the stamp's sender
  std::string Id;
  std::unique_ptr<client::Connection> Conn;
  // Not reset between sessions or logins, so a message left over from an earlier session does not
  // carry the number expected now.
  std::array<uint32_t, StreamCount> NextSeq{};  // what this member sends next
  // What this member still expects from each sender this session: next seq and count left.
  std::map<int, std::array<uint32_t, StreamCount>> Expect;
  std::map<int, std::array<uint32_t, StreamCount>> Left;
  int PageAcks = 0;
};

class Group {
 public:
  Group(Shared& sh, int group, int n, int first, uint32_t seed) : sh_(sh), g_(group), rng_(seed) {
    for (int i = 0; i < n; ++i) {
      Member m;
      m.Index = first + i;
      m.Id = "soak" + std::to_string(m.Index);
      m_.push_back(std::move(m));
    }
  }

  void Run() {
    // A member that left by leave-room is still connected on the next pass, and LoginAll skips it.
    while (!sh_.Stop) {
      if (!LoginAll()) continue;
      const int room = MakeRoom();
      if (room <= 0) {
        LeaveAll();
        continue;
      }
      if (!EnterAll(room)) {
        LeaveAll();
        continue;
      }
      Traffic(1 + int(rng_() % 6));
      LeaveAll();
      ++sh_.Cycles;
      SleepMs(int(rng_() % 200));
    }
    for (auto& m : m_) m.Conn.reset();
  }

 private:
  std::string Who(const Member& m) const { return "group " + std::to_string(g_) + " " + m.Id; }

  bool LoginAll() {
    // One 30 s limit for the whole group, and it applies to refusals only; a login without an
    // answer is reported and tried again until Stop.
    const auto end = Clock::now() + std::chrono::seconds(30);
    for (auto& m : m_) {
      while (!m.Conn) {
        if (sh_.Stop) return false;
        const LoginResult r = TryLogin(sh_, m.Id, m.Conn);
        if (r == LoginResult::NoAnswer) {
          sh_.Fail(Who(m) + ": login got no answer");
          SleepMs(500);
        } else if (r == LoginResult::Refused) {
          if (Clock::now() > end) {
            sh_.Fail(Who(m) + ": login refused for 30 s");
            return false;
          }
          SleepMs(50 + int(rng_() % 100));
        }
      }
    }
    return true;
  }

  // The next message of `code` for member m, handling stamped relays that come in between.
  std::optional<Frame> Await(Member& m, std::initializer_list<uint8_t> codes, int ms = 15000) {
    const auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
      auto f = m.Conn->Next(50);
      if (!f) {
        // Looked at only when no frame is waiting, so what arrived before the close is still read.
        if (m.Conn->Closed()) return std::nullopt;
        continue;
      }
      for (uint8_t c : codes)
        if (f->Code == c) return f;
      Check(m, *f);
    }
    return std::nullopt;
  }

  int MakeRoom() {
    Member& host = m_[0];
    const std::string pw = "pw" + std::to_string(g_);
    if (!host.Conn->Send(client::MakeRoom("  soak", uint8_t(m_.size()), 0, 0, pw))) return -1;
    // Code 100 carries the new room's number in its first byte; 126 means no room is free, which
    // is not a failure. Run takes 0 and below as no room.
    auto f = Await(host, {100, 126});
    if (!f) {
      sh_.Fail(Who(host) + ": no answer to make room");
      return -1;
    }
    if (f->Code == 126) {
      SleepMs(100);  // every room taken for now
      return -1;
    }
    return f->U8(0);
  }

  bool EnterAll(int room) {
    const std::string pw = "pw" + std::to_string(g_);
    // Starts at 1 because member 0 made the room and is already in it.
    for (size_t i = 1; i < m_.size(); ++i) {
      Member& m = m_[i];
      if (!m.Conn->Send(client::EnterRoom(room, pw))) return Lost(m, "enter room send");
      auto f = Await(m, {101, 124});
      if (!f) return Lost(m, "no answer to enter room");
      if (f->Code == 124) {
        sh_.Fail(Who(m) + ": could not enter its group's room, reason " + std::to_string(f->U8(0)));
        return false;
      }
    }
    // From here on every member is in the room: each expects every sender from its next seq.
    for (auto& r : m_) {
      r.Expect.clear();
      r.Left.clear();
      r.PageAcks = 0;
      // Copies the sender's counters as they are now, so this has to happen before Traffic moves
      // them on.
      for (auto& s : m_) r.Expect[s.Index] = s.NextSeq;
    }
    return true;
  }

  // Dropping the connection makes LoginAll log this member in afresh. The false result lets
  // callers return it directly.
  bool Lost(Member& m, const std::string& what) {
    sh_.Fail(Who(m) + ": " + what);
    m.Conn.reset();
    return false;
  }

  // A failed send is still counted as due at the receivers, so WaitDelivered can report it a
  // second time.
  void Send(Member& s, const client::Bytes& bytes) {
    if (!s.Conn->Send(bytes, 10000)) sh_.Fail(Who(s) + ": send failed");
  }

  void Traffic(int rounds) {
    for (int r = 0; r < rounds; ++r) {
      for (auto& s : m_) {
        Stamp st;
        st.Sender = uint16_t(s.Index);
        for (uint8_t k = 0; k < StreamCount; ++k) {
          st.Stream = k;
          st.Seq = s.NextSeq[k]++;
          st.SentNs = client::NowNs();
          switch (k) {
            case ChatStream: Send(s, client::Chat(client::StampedText(st, 20 + rng_() % 200))); break;
            case MediaStream:
              Send(s, client::Media(137, client::StampedPayload(st, 32 + rng_() % 6000)));
              break;
            case PageStream:
              Send(s, client::PageFrame(72, client::StampedPayload(st, 32 + rng_() % 3000)));
              break;
            // An event has room for one integer only: the sender sits above the low 20 bits and
            // the sequence number in them, so sender 3 with number 5 is 3145733. This needs an
            // Index below 2048 and a number below 1048576.
            case EventStream: Send(s, client::RoomEvent(57, int32_t(s.Index << 20 | st.Seq))); break;
          }
          // Chat comes back to its sender, the other streams go to the rest only: in a group of
          // three, one round adds three chats due but two of each other kind per sender. Counting
          // after the send is fine, as this same thread reads the relays later.
          for (auto& to : m_)
            if (&to != &s || k == ChatStream) ++to.Left[s.Index][k];
        }
      }
      // Read between rounds, so no one's socket backs up while the group writes.
      for (auto& m : m_)
        while (auto f = m.Conn->Next(0)) Check(m, *f);
    }
    WaitDelivered(rounds);
  }

  void WaitDelivered(int rounds) {
    // The time limit is shared by all members, not granted to each anew.
    const auto end = Clock::now() + std::chrono::seconds(30);
    for (auto& m : m_) {
      while (!Done(m, rounds) && Clock::now() < end) {
        auto f = m.Conn->Next(50);
        if (f) Check(m, *f);
        else if (m.Conn->Closed()) break;
      }
      if (!Done(m, rounds)) {
        std::string missing;
        for (auto& [sender, left] : m.Left)
          for (int k = 0; k < StreamCount; ++k)
            if (left[k]) missing += " from " + std::to_string(sender) + " stream " +
                                    std::to_string(k) + ": " + std::to_string(left[k]);
        if (m.PageAcks < rounds) missing += " page acks " + std::to_string(m.PageAcks);
        sh_.Fail(Who(m) + (m.Conn->Closed() ? ": closed by the server," : ": not delivered:") + missing);
      }
    }
  }

  bool Done(const Member& m, int rounds) const {
    // One page is sent per round and each is acknowledged to its sender, so the acks must reach
    // the number of rounds.
    if (m.PageAcks < rounds) return false;
    for (auto& [sender, left] : m.Left)
      for (uint32_t n : left)
        if (n) return false;
    return true;
  }

  // One relayed message at member m: who sent it, and is it the next one in order, intact?
  void Check(Member& m, const Frame& f) {
    std::optional<Stamp> st;
    uint8_t stream = 0;
    if (f.Code == 144) {
      ++m.PageAcks;
      return;
    }
    if (f.Code == 2) {
      st = client::ReadStamp(f.Text(0));
      stream = ChatStream;
    } else if (f.Code == 137) {
      st = client::ReadStamp(f.Block());
      stream = MediaStream;
    } else if (f.Code == 72) {
      st = client::ReadStamp(f.Block());
      stream = PageStream;
    } else if (f.Code == 57) {
      const int32_t v = f.I32(0);
      // The reverse of the packing in Traffic; an event has no room for a send time, hence 0.
      st = Stamp{uint16_t(v >> 20), EventStream, uint32_t(v & 0xfffff), 0};
      stream = EventStream;
    } else {
      return;  // lists, notices, keep-alives
    }
    if (!st || st->Stream != stream) {
      sh_.Fail(Who(m) + ": corrupted message " + std::to_string(f.Code));
      return;
    }
    auto exp = m.Expect.find(st->Sender);
    if (exp == m.Expect.end()) {
      sh_.Fail(Who(m) + ": message " + std::to_string(f.Code) + " from " +
               std::to_string(st->Sender) + ", who is not in its room");
      return;
    }
    uint32_t& next = exp->second[stream];
    if (st->Seq != next) {
      sh_.Fail(Who(m) + ": from " + std::to_string(st->Sender) + " stream " +
               std::to_string(stream) + " got seq " + std::to_string(st->Seq) + ", expected " +
               std::to_string(next));
    }
    // Follows the number that came, so a gap is reported once: after 7 instead of 5, the next
    // expected is 8. The two lost ones stay in Left and are reported by WaitDelivered.
    next = st->Seq + 1;
    uint32_t& left = m.Left[st->Sender][stream];
    // Without this test a repeated message would wrap the unsigned count round to a huge number.
    if (left == 0) {
      sh_.Fail(Who(m) + ": more than was sent from " + std::to_string(st->Sender));
      return;
    }
    --left;
    ++sh_.Delivered;
  }

  // Everyone leaves the room: by leave-room, by logoff, or by dropping the connection.
  void LeaveAll() {
    for (auto& m : m_) {
      if (!m.Conn) continue;
      // Half the draws keep the connection for the next session, a quarter log off and a quarter
      // just drop it.
      switch (rng_() % 4) {
        case 0:
        case 1:
          if (m.Conn->Send(client::ExitRoom())) {
            // A member still in the lobby (make or enter failed) gets no 125; that is fine.
            Await(m, {125}, 2000);
          }
          break;
        case 2:
          m.Conn->Send(client::Logoff());
          if (!m.Conn->WaitClosed(10000)) sh_.Fail(Who(m) + ": logoff did not end the connection");
          m.Conn.reset();
          break;
        default: m.Conn.reset(); break;
      }
    }
    // Cleared only after the loop above, because Await still checks late relays against these
    // maps.
    for (auto& m : m_) {
      m.Expect.clear();
      m.Left.clear();
    }
  }

  Shared& sh_;
  int g_;
  std::mt19937 rng_;
  std::vector<Member> m_;
};

}  // namespace

// Blocks until sh.Stop is set. The group needs at least one member, since the first acts as host,
// and index ranges must not overlap between groups, as login names are built from them.
void RunChurnGroup(Shared& sh, int group, int members, int firstIndex, uint32_t seed) {
  Group(sh, group, members, firstIndex, seed).Run();
}

}  // namespace zul::soak
