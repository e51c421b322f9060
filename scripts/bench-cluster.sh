#!/usr/bin/env bash
# The cluster benchmark: a Release build in build-bench, a throwaway PostgreSQL cluster, three
# zul-server --headless instances on one database with 150 accounts (i and i + 50 friends),
# and zul-cluster-bench against them. Ports: ZUL_BENCH_PORT (default 25212) and the next two.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
port=${ZUL_BENCH_PORT:-25212}

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZUL_TESTS=OFF -DZUL_SANITIZE=OFF >/dev/null
cmake --build build-bench -j6 --target zul-server zul-make-accounts zul-cluster-bench >/dev/null

dir=$(mktemp -d /tmp/zul-cluster-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null || true; done
  rm -rf "$dir"
  if [ "$(type -t zul_pg_stop)" = function ]; then zul_pg_stop; fi
}
trap cleanup EXIT
source scripts/test-postgres.sh
trap cleanup EXIT
[ -n "${ZUL_TEST_PG_PORT:-}" ] || { echo "no PostgreSQL cluster" >&2; exit 1; }
psql=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)/psql
sql() { "$psql" -q -h "$ZUL_TEST_PG_HOST" -p "$ZUL_TEST_PG_PORT" -U "$ZUL_TEST_PG_USER" "$ZUL_TEST_PG_NAME" -c "$1" >/dev/null; }

for n in 0 1 2; do
  mkdir -p "$dir/$n"
  printf '%s\nbench\n' "$((port + n))" >"$dir/$n/port.txt"
  printf '[ServerType]\nproduct_type=service\nconnections=50\n[Database]\nDriver=postgres\nHost=%s\nPort=%s\nUser=%s\nName=%s\n[Cluster]\nEnabled=true\nName=bench-%s\n[Limits]\nAccountsPerAddressPerHour=1000\nFailedLoginsPerAddressPerMinute=1000\nFailedLoginsPerPrefixPerMinute=1000\nPasswordChecksPerSecond=1000\n' \
    "$ZUL_TEST_PG_HOST" "$ZUL_TEST_PG_PORT" "$ZUL_TEST_PG_USER" "$ZUL_TEST_PG_NAME" "$n" >"$dir/$n/zul-server.ini"
done
build-bench/bench/relay/zul-make-accounts "$dir/0" 150 bench secret1 --table
sql "UPDATE VUSERS SET FriendList = 'bench' || (substring(ID from 6)::int + 50) || ':f' || chr(13) || chr(10) WHERE substring(ID from 6)::int < 50"
sql "UPDATE VUSERS SET FriendList = 'bench' || (substring(ID from 6)::int - 50) || ':f' || chr(13) || chr(10) WHERE substring(ID from 6)::int BETWEEN 50 AND 99"
# All three at once on the empty database.
for n in 0 1 2; do
  (cd "$dir/$n" && exec "$root/build-bench/zul-server" --headless >server.log 2>&1) &
  pids+=($!)
done
for n in 0 1 2; do  # its tables open and its link started
  for _ in $(seq 100); do grep -q "Cluster: instance" "$dir/$n/server.log" && break; sleep 0.1; done
done
sleep 0.5
echo "machine: $(nproc) CPUs, $(uname -r); 3 instances on one PostgreSQL $("$psql" --version | awk '{print $3}')"
build-bench/bench/relay/zul-cluster-bench "$port" "$((port + 1))" "$((port + 2))" bench || { for n in 0 1 2; do grep -v "No Success\|last buffer\|disconnected" "$dir/$n/server.log" | tail -n 8 >&2; done; exit 1; }
