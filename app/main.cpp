#include <cstdio>

int main() {
  std::printf("zul-server %s\n", ZUL_VERSION);
  return 0;
}
