// The real server, stopped (SIGTERM) while one client floods it with friend requests for a
// user who is off line: it ends within 5 s, with exit status 0.
//   flooded_stop_test --server <zul-server>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "soak/ServerProcess.h"
#include "zulclient/ClientConnection.h"
#include "zulclient/ProcStats.h"

namespace client = zul::client;
using zul::soak::ServerProcess;
using Clock = std::chrono::steady_clock;

namespace {

const char* const Password = "secret1";

// The account counts as created only once a message of type 192 comes back; the && chain gives up
// at the first step that fails.
bool Register(int port, const std::string& id) {
  client::Connection c;
  return c.Connect("127.0.0.1", port) && c.Send(client::CreateAccount(id, Password, "")) &&
         c.NextOf(192, 10000).has_value();
}

}  // namespace

int main(int argc, char** argv) {
  std::string server;
  // Arguments are read as name and value pairs. The bound i + 1 < argc keeps argv[i + 1] valid, so
  // a last name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2)
    if (!std::strcmp(argv[i], "--server")) server = argv[i + 1];
  if (server.empty()) {
    std::fprintf(stderr, "usage: %s --server <zul-server>\n", argv[0]);
    return 2;
  }
  // mkdtemp writes the final name over the X characters, so this has to be a writable array.
  char dirTemplate[] = "/tmp/zul-flooded-stop.XXXXXX";
  if (!mkdtemp(dirTemplate)) return 2;
  const std::string dir = dirTemplate;
  std::ofstream(dir + "/zul-server.ini") << "[ServerType]\nproduct_type=service\n";
  // Process id and time are mixed so that runs started side by side pass different values.
  const int port = zul::soak::QuietPort(uint32_t(getpid()) * 2654435761u ^ uint32_t(time(nullptr)));
  ServerProcess proc;
  if (!proc.Start(server, dir, port)) {
    std::fprintf(stderr, "FAIL: the server did not start (see %s/server.log)\n", dir.c_str());
    return 1;
  }
  if (!Register(port, "flood1") || !Register(port, "target")) {
    std::fprintf(stderr, "FAIL: cannot create the accounts\n");
    return 1;
  }
  client::Connection flooder;
  if (!flooder.Connect("127.0.0.1", port) || !flooder.Send(client::Login("flood1", Password)) ||
      !flooder.NextOf(0, 10000)) {
    std::fprintf(stderr, "FAIL: the flooder cannot log in\n");
    return 1;
  }

  const client::Bytes one = client::FriendRequest("target");
  client::Bytes chunk;
  // Many requests are joined in one buffer, so a single send can carry a large number of them.
  for (int i = 0; i < 10000; ++i) chunk.insert(chunk.end(), one.begin(), one.end());
  std::atomic<bool> stop{false};
  std::atomic<long> sent{0};
  std::thread flood([&, fd = flooder.Fd()] {
    size_t at = 0;
    while (!stop) {
      // MSG_DONTWAIT keeps the loop returning to the stop flag when the socket buffer is full.
      // MSG_NOSIGNAL turns a closed connection into an error instead of a SIGPIPE that would end
      // the test.
      const ssize_t n = ::send(fd, chunk.data() + at, chunk.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) break;  // the server is gone
      if (n <= 0) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      // A send may end in the middle of a request. Going on from that exact byte, and wrapping
      // only at the end of the chunk, keeps the stream made of whole requests.
      at += size_t(n);
      // Whole requests are counted per send and the remainder is dropped, so the printed total is
      // a lower bound.
      sent += long(n) / long(one.size());
      if (at == chunk.size()) at = 0;
    }
  });
  const uint64_t startKb = client::SampleProcess(proc.Pid()).RssKb;
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const uint64_t floodedKb = client::SampleProcess(proc.Pid()).RssKb;
  const auto before = Clock::now();
  // The flood is still running here, since the stop flag is set only afterwards. The limit of
  // 30000 lies well above the 5000 ms allowed below, so a slow exit is measured and reported.
  const int status = proc.Stop(30000);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - before).count();
  stop = true;
  flood.join();
  std::printf("%ld requests sent; resident %llu KB before the flood, %llu KB after 1.5 s of it; "
              "SIGTERM to exit: %lld ms, status %d\n",
              sent.load(), (unsigned long long)startKb, (unsigned long long)floodedKb,
              (long long)ms, status);
  int failures = 0;
  if (status != 0) {
    std::fprintf(stderr, "FAIL: exit status %d (see %s/server.log)\n", status, dir.c_str());
    ++failures;
  }
  if (ms >= 5000) {
    std::fprintf(stderr, "FAIL: %lld ms from SIGTERM to exit\n", (long long)ms);
    ++failures;
  }
  // After a failure the directory stays, because the messages point to the log inside it.
  if (failures == 0) std::filesystem::remove_all(dir);
  return failures == 0 ? 0 : 1;
}
