#!/usr/bin/env bash
# Sets up, builds and runs the server headless in ./run (its working directory).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUL_TESTS=OFF >/dev/null
cmake --build build -j"$(nproc)" --target zul-server
mkdir -p run
cd run
exec ../build/zul-server --headless
