// The real server with few descriptors: a logged-in pair, then more connections than it can
// open. While it cannot accept, it must sleep (and say so once), keep serving the pair, and
// take new clients again once descriptors are free.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "soak/ServerProcess.h"
#include "zulclient/ClientConnection.h"
#include "zulclient/ProcStats.h"

namespace {

using zul::soak::ServerProcess;
namespace client = zul::client;

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

int Count(const std::string& text, const std::string& part) {
  int n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// A connection from 127.<a>.<b>.1 (Linux loopback answers all of 127/8), not waited for.
int ConnectFrom(int a, int b, int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl((127u << 24) | (uint32_t(a) << 16) | (uint32_t(b) << 8) | 1u);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
    close(fd);
    return -1;
  }
  connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);  // EINPROGRESS
  return fd;
}

std::unique_ptr<client::Connection> Account(int port, const std::string& id) {
  auto c = std::make_unique<client::Connection>();
  if (!c->Connect("127.0.0.1", port)) return nullptr;
  if (!c->Send(client::CreateAccount(id, "secret1", "")) || !c->NextOf(192, 10000)) return nullptr;
  if (!c->Send(client::Login(id, "secret1")) || !c->NextOf(0, 10000)) return nullptr;
  return c;
}

struct Crowd {
  const char* Name;
  int Addresses;  // each in a network of its own
  int Each;
};

class DescriptorLimit : public ::testing::TestWithParam<Crowd> {};

TEST_P(DescriptorLimit, AcceptingSleepsWhileOutOfDescriptorsAndResumes) {
  const Crowd crowd = GetParam();
  char pattern[] = "/tmp/zul-fds-XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const std::string dir = pattern;
  std::ofstream(dir + "/zul-server.ini") << "[ServerType]\nproduct_type=service\n";
  const int port = zul::soak::QuietPort(uint32_t(getpid()) * 7919u + uint32_t(time(nullptr)));
  ServerProcess server;
  ASSERT_TRUE(server.Start(ZUL_SERVER_BINARY, dir, port, 200)) << ReadFile(dir + "/server.log");

  auto alice = Account(port, "alice01");
  auto bob = Account(port, "bobby01");
  ASSERT_TRUE(alice && bob);

  std::vector<int> crowdFds;
  for (int a = 0; a < crowd.Addresses; ++a)
    for (int i = 0; i < crowd.Each; ++i) {
      const int fd = ConnectFrom(1 + a / 200, 1 + a % 200, port);
      ASSERT_GE(fd, 0);
      crowdFds.push_back(fd);
    }
  // The server takes what it can; the rest wait in the kernel's queue.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  const auto before = client::SampleProcess(server.Pid());
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const auto after = client::SampleProcess(server.Pid());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ASSERT_TRUE(before.Ok && after.Ok);
  const double share = (after.CpuSeconds - before.CpuSeconds) / wall;
  RecordProperty("cpu_percent", std::to_string(share * 100));
  EXPECT_LT(share, 0.05) << "CPU while out of descriptors: " << share * 100 << " %";

  // The pair is still served.
  ASSERT_TRUE(alice->Send(client::OnlineList()));
  EXPECT_TRUE(alice->NextOf(212, 3000));

  const std::string log = ReadFile(dir + "/livelog.txt");
  EXPECT_EQ(Count(log, "Listener out of descriptors or buffers: "), 1) << "once a minute";

  // With the crowd gone the listener takes new clients again.
  for (int fd : crowdFds) close(fd);
  auto carol = Account(port, "carol01");
  EXPECT_TRUE(carol);
  EXPECT_EQ(server.Stop(), 0);
  if (!HasFailure()) std::system(("rm -rf '" + dir + "'").c_str());
  else std::printf("kept %s\n", dir.c_str());
}

INSTANTIATE_TEST_SUITE_P(Crowds, DescriptorLimit,
                         ::testing::Values(Crowd{"TwentyAddresses", 20, 20},
                                           Crowd{"FourHundredAddresses", 400, 1}),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
