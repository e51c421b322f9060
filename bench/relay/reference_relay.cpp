// The reference relay: the least server that does the relay job of the benchmark, as fast as
// one thread can. Logins are taken without checks; rooms are numbered from 1; chat goes to
// every member, room events, page frames and media to the others (139 by video window).
// Bytes are written straight from the reader's buffer; only what a socket does not take at
// once is copied, into that receiver's backlog. While any receiver's backlog is over the
// limit the relay stops reading its senders, so memory stays bounded.
//   reference_relay --port P
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <map>
#include <memory>
#include <vector>

namespace {

constexpr size_t BacklogLimit = 1 << 20;
constexpr size_t InCapacity = 512 * 1024;
constexpr int VideoWindow = 10;

struct Room;

struct Client {
  int fd = -1;
  // Bytes read and not yet relayed: [head, tail) of a buffer that holds several of the
  // largest messages.
  std::unique_ptr<uint8_t[]> in{new uint8_t[InCapacity]};
  size_t head = 0, tail = 0;
  std::vector<uint8_t> out;  // what the socket did not take
  size_t outAt = 0;
  Room* room = nullptr;
  uint8_t seat = 0;
  uint8_t videoBase = 1;
  bool paused = false;  // not read while a receiver is backed up
  bool dead = false;
};

struct Room {
  std::vector<Client*> members;
  uint8_t nextSeat = 1;
};

int epfd = -1;
std::map<int, Room> rooms;
std::vector<Client*> pausedSenders;
std::vector<Client*> dying;

void Kill(Client* c) {
  if (c->dead) return;
  c->dead = true;
  dying.push_back(c);
}

void Watch(Client* c) {
  epoll_event ev{};
  ev.events = (c->paused ? 0u : uint32_t(EPOLLIN)) | (c->out.size() > c->outAt ? uint32_t(EPOLLOUT) : 0u);
  ev.data.ptr = c;
  epoll_ctl(epfd, EPOLL_CTL_MOD, c->fd, &ev);
}

size_t Backlog(const Client* c) { return c->out.size() - c->outAt; }

void Write(Client* to, const uint8_t* p, size_t n) {
  if (to->dead) return;
  if (Backlog(to) == 0) {
    const ssize_t w = send(to->fd, p, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
      Kill(to);
      return;
    }
    const size_t done = w > 0 ? size_t(w) : 0;
    if (done == n) return;
    p += done;
    n -= done;
    to->out.clear();
    to->outAt = 0;
    to->out.insert(to->out.end(), p, p + n);
    Watch(to);
    return;
  }
  to->out.insert(to->out.end(), p, p + n);
}

void Leave(Client* c) {
  if (!c->room) return;
  auto& m = c->room->members;
  for (size_t i = 0; i < m.size(); ++i)
    if (m[i] == c) {
      m.erase(m.begin() + long(i));
      break;
    }
  c->room = nullptr;
}

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

// Length of the first whole client message, 0 while incomplete, -1 for one we do not take.
long MessageLength(const uint8_t* d, size_t n) {
  if (n < 1) return 0;
  auto need = [&](size_t k) -> long { return n >= k ? long(k) : 0; };
  const uint8_t c = d[0];
  if (c == 2) return n < 2 ? 0 : need(2 + d[1]);
  if (c >= 57 && c <= 69) return need(5);
  if ((c >= 71 && c <= 75) || (c >= 137 && c <= 139)) {
    if (n < 5) return 0;
    const int32_t len = int32_t(Le32(d + 1));
    return len < 0 || len > 99999 ? -1 : need(5 + size_t(len));
  }
  switch (c) {
    case 103: case 112: case 128: return 1;
    case 118: return need(2);
    case 141: return n < 2 ? 0 : need(2 + d[1] + 4);
    case 100: {  // title, capacity, kind, host pays, password
      if (n < 2) return 0;
      const size_t at = 2 + d[1] + 3;
      return n <= at ? 0 : need(at + 1 + d[at]);
    }
    case 101: return n < 3 ? 0 : need(3 + d[2]);
    default: return -1;
  }
}

// One message from `c`; false ends the connection.
bool Handle(Client* c, const uint8_t* d, size_t n) {
  const uint8_t code = d[0];
  if (code == 141) {
    uint8_t ok[45] = {0, 1, 2};  // slot 1, pay per use, prices 0, no names, balance 0
    Write(c, ok, sizeof ok);
    return true;
  }
  if (code == 112) return true;
  if (code == 128) return false;
  if (code == 118) {
    c->videoBase = d[1];
    return true;
  }
  if (code == 100) {
    Leave(c);
    int no = 1;
    while (rooms.count(no) && !rooms[no].members.empty()) ++no;
    Room& r = rooms[no];
    r = Room{};
    r.members.push_back(c);
    c->room = &r;
    c->seat = r.nextSeat++;
    const uint8_t made[3] = {100, uint8_t(no), c->seat};
    Write(c, made, 3);
    return true;
  }
  if (code == 101) {
    auto it = rooms.find(d[1] + 1);
    if (it == rooms.end() || it->second.members.empty()) {
      const uint8_t failed[2] = {124, 3};
      Write(c, failed, 2);
      return true;
    }
    Leave(c);
    c->room = &it->second;
    c->seat = c->room->nextSeat++;
    c->videoBase = 1;
    c->room->members.push_back(c);
    const uint8_t state[4] = {101, 0, 0, 0};
    Write(c, state, 4);
    return true;
  }
  if (code == 103) {
    Leave(c);
    const uint8_t left[9] = {125};
    Write(c, left, 9);
    return true;
  }
  if (code >= 71 && code <= 75) {
    const uint8_t ack = 144;
    Write(c, &ack, 1);
  }
  if (!c->room) return true;
  const bool everyone = code == 2;
  for (Client* m : c->room->members) {
    if (m == c && !everyone) continue;
    if (code == 139 && !(m->videoBase <= c->seat && c->seat < m->videoBase + VideoWindow)) continue;
    Write(m, d, n);
  }
  return true;
}


// Relays every whole message buffered from `c`; stops when a receiver is backed up.
bool Relay(Client* c) {
  while (!c->paused) {
    const uint8_t* d = c->in.get() + c->head;
    const size_t n = c->tail - c->head;
    const long len = MessageLength(d, n);
    if (len < 0) return false;
    if (len == 0) break;
    if (!Handle(c, d, size_t(len))) return false;
    c->head += size_t(len);
    if (c->room)
      for (Client* m : c->room->members)
        if (Backlog(m) > BacklogLimit && !c->paused) {
          c->paused = true;
          pausedSenders.push_back(c);
          Watch(c);
        }
  }
  if (c->head == c->tail) {
    c->head = c->tail = 0;
  } else if (c->tail == InCapacity) {
    std::memmove(c->in.get(), c->in.get() + c->head, c->tail - c->head);
    c->tail -= c->head;
    c->head = 0;
  }
  return true;
}

void Resume() {
  std::vector<Client*> waiting;
  waiting.swap(pausedSenders);
  for (Client* s : waiting) {
    if (s->dead) continue;
    s->paused = false;
    Watch(s);
    if (!Relay(s)) Kill(s);
  }
}

// The listening socket on the loopback address, watched under a null pointer; -1 on failure.
int Listen(int port) {
  const int lfd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  const int one = 1;
  setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(uint16_t(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(lfd, SOMAXCONN) != 0) return -1;
  epoll_event lev{};
  lev.events = EPOLLIN;
  lev.data.ptr = nullptr;
  epoll_ctl(epfd, EPOLL_CTL_ADD, lfd, &lev);
  return lfd;
}

void AcceptAll(int lfd) {
  const int one = 1;
  int fd;
  while ((fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK)) >= 0) {
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    auto* c = new Client;
    c->fd = fd;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = c;
    epoll_ctl(epfd, EPOLL_CTL_ADD, fd, &ev);
  }
}

void Flush(Client* c) {
  while (Backlog(c) > 0) {
    const ssize_t w = send(c->fd, c->out.data() + c->outAt, Backlog(c), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w <= 0) {
      if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) Kill(c);
      break;
    }
    c->outAt += size_t(w);
  }
  if (Backlog(c) == 0) {
    c->out.clear();
    c->outAt = 0;
  }
  if (!c->dead) Watch(c);
  if (Backlog(c) < BacklogLimit / 4 && !pausedSenders.empty()) Resume();
}

void Receive(Client* c) {
  const ssize_t r = recv(c->fd, c->in.get() + c->tail, InCapacity - c->tail, MSG_DONTWAIT);
  if (r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
    Kill(c);
  } else if (r > 0) {
    c->tail += size_t(r);
    if (!Relay(c)) Kill(c);
  }
}

// Connections that ended in this pass go once nothing refers to them any more.
void Bury() {
  for (Client* c : dying) {
    Leave(c);
    pausedSenders.erase(std::remove(pausedSenders.begin(), pausedSenders.end(), c), pausedSenders.end());
    epoll_ctl(epfd, EPOLL_CTL_DEL, c->fd, nullptr);
    close(c->fd);
  }
  for (Client* c : dying) delete c;
  dying.clear();
}

}  // namespace

int main(int argc, char** argv) {
  int port = 25102;
  for (int i = 1; i + 1 < argc; ++i)
    if (!std::strcmp(argv[i], "--port")) port = std::atoi(argv[i + 1]);
  signal(SIGPIPE, SIG_IGN);
  epfd = epoll_create1(0);
  const int lfd = Listen(port);
  if (lfd < 0) {
    std::perror("reference_relay: listen");
    return 1;
  }
  std::printf("reference relay listening on %d\n", port);
  std::fflush(stdout);

  epoll_event evs[256];
  for (;;) {
    const int k = epoll_wait(epfd, evs, 256, -1);
    for (int i = 0; i < k; ++i) {
      if (!evs[i].data.ptr) {
        AcceptAll(lfd);
        continue;
      }
      auto* c = static_cast<Client*>(evs[i].data.ptr);
      if (c->dead) continue;
      if (evs[i].events & EPOLLOUT) Flush(c);
      if (!c->dead && !c->paused && (evs[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR))) Receive(c);
    }
    Bury();
  }
}
