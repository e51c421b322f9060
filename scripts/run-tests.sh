#!/usr/bin/env bash
# Sets up, builds with ASan/UBSan (clang, so the fuzzer is built too) and runs the whole test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
source scripts/test-postgres.sh
cmake -S . -B build-test -DCMAKE_BUILD_TYPE=Debug -DZUL_SANITIZE=ON -DZUL_BENCH=ON \
  -DCMAKE_CXX_COMPILER=clang++ >/dev/null
cmake --build build-test -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
(cd build-test && ctest --output-on-failure -j"$(nproc)" --timeout 600)
if [ -x build-test/fuzz/fuzz_parse ]; then
  mkdir -p build-test/fuzz-corpus
  build-test/fuzz/fuzz_parse -max_total_time="${ZUL_FUZZ_SECONDS:-60}" -print_final_stats=1 \
    build-test/fuzz-corpus 2>&1 | tail -n 15
fi
if [ -x build-test/fuzz/fuzz_cabinet ]; then
  # Seeded with a real cabinet, so the fuzzer starts past the signature.
  mkdir -p build-test/fuzz-cab-corpus
  if command -v gcab >/dev/null && [ ! -e build-test/fuzz-cab-corpus/seed.cab ]; then
    (cd build-test/fuzz-cab-corpus && printf 'seed\n' > seed.txt && gcab -c -z seed.cab seed.txt &&
      rm seed.txt)
  fi
  build-test/fuzz/fuzz_cabinet -max_total_time="${ZUL_FUZZ_SECONDS:-60}" -print_final_stats=1 \
    build-test/fuzz-cab-corpus 2>&1 | tail -n 15
fi
