#pragma once
// Builds client byte streams for the tests.
#include <cstdint>
#include <string>
#include <vector>

namespace zul::test {

struct Wire {
  std::vector<uint8_t> b;
  Wire& u8(uint8_t v) { b.push_back(v); return *this; }
  Wire& i32(int32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(uint32_t(v) >> (8 * i)));
    return *this;
  }
  Wire& raw(const std::string& s) { b.insert(b.end(), s.begin(), s.end()); return *this; }
  Wire& text(const std::string& s) { return u8(uint8_t(s.size())).raw(s); }
  Wire& fill(size_t n, uint8_t v = 0xAB) { b.insert(b.end(), n, v); return *this; }
  Wire& add(const Wire& o) { b.insert(b.end(), o.b.begin(), o.b.end()); return *this; }
};

inline Wire Login(const std::string& id, const std::string& pw, uint8_t type = 1,
                  int32_t version = 20050615) {
  Wire w;
  // The length byte counts the fields after it but the version: n + 4 bytes follow it.
  w.u8(141).u8(uint8_t(3 + id.size() + pw.size()));
  w.u8(uint8_t(id.size())).u8(uint8_t(pw.size())).u8(type).i32(version).raw(id).raw(pw);
  return w;
}

}  // namespace zul::test
