#!/usr/bin/env bash
# The long soak: a RelWithDebInfo build in build-soak, then the soak run against its
# zul-server for ZUL_SOAK_SECONDS (default 1800). It prints the server's resident memory
# once a minute and at start, peak and end; compare the end with a 60-second run's
# (`scripts/soak-long.sh` with ZUL_SOAK_SECONDS=60) on the same build.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${ZUL_SOAK_SECONDS:-1800}
cmake -S . -B build-soak -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUL_BENCH=OFF -DZUL_SANITIZE=OFF >/dev/null
cmake --build build-soak -j"$(nproc)" --target zul-server soak_test >/dev/null
exec build-soak/tests/soak_test --server build-soak/zul-server --seconds "$seconds" "$@"
