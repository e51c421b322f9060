#pragma once
// Many connections held open and never logged in, each address of 127.0.x.y carrying only a
// few, so no per-address limit of the server applies to them.
#include <cstddef>
#include <vector>

namespace zul::load {

// Raises this process's descriptor limit to its hard limit; the limit it has then.
long RaiseDescriptorLimit();

class HeldConnections {
 public:
  ~HeldConnections() { Close(); }
  // Opens `n` connections to 127.0.0.1:`port`, `perAddress` from each source address from
  // 127.0.1.1 on. False (with a line on stderr) when one cannot be made.
  bool Open(int port, int n, int perAddress = 40);
  // Reads and drops what the server sent them (keep-alives), so no socket fills; how many
  // the server has ended (a scenario whose connections are refused measures nothing).
  size_t Drain();
  void Close();
  size_t Size() const { return fds_.size(); }
  double OpenMs = 0;  // how long opening them took

 private:
  std::vector<int> fds_;
};

}  // namespace zul::load
