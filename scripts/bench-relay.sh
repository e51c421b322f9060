#!/usr/bin/env bash
# The relay benchmark: a Release build in build-bench, zul-server --headless in a temporary
# folder with generated accounts, and the reference relay beside it, both measured in one run.
#   scripts/bench-relay.sh [all|relay|idle|c10k|slow|storm|storm-pg|guess|hostile]
# relay: the four relay scenarios, one table; idle: 50 idle clients; c10k: 9,950 connections
# held open (never logged in, 40 from each of 127.0.1.1 on, under [Limits]
# PendingConnectionsPerAddress 64, PendingConnectionsPerPrefix raised to 20000) beside 50 idle logged-in clients, then beside 5 rooms x 10
# relaying 1 KB 137 100 times a second each, plus 5,000 opened and closed and 50 logins at once
# (both servers run with the descriptor limit raised to the hard limit); slow: one member that
# stops reading; storm: 48 logins at once beside a chatting pair (zul-server only: the 50
# user records hold the pair and 48 more); storm-pg: the storm in service mode with the account
# table on a throwaway PostgreSQL cluster, then again with PostgreSQL stopped (SIGSTOP) for 3 s
# from the start of the last round; guess: 100 connections x 10 wrong passwords beside a
# chatting pair (it leaves the address slowed down for a minute); hostile: on a server started
# again in service mode (friend requests need the account table, SQLite here), one client
# floods each of 2, 132, 147 and 170 at a member reading 160 KB/s beside a chatting pair.
# Ports: ZUL_BENCH_PORT (default 25202) and + 1.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
what=${1:-all}
port=${ZUL_BENCH_PORT:-25202}
ref_port=$((port + 1))

cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DZUL_TESTS=OFF -DZUL_SANITIZE=OFF >/dev/null
cmake --build build-bench -j"$(nproc)" --target zul-server zul-client-tool reference_relay \
  zul-make-accounts >/dev/null
client=build-bench/tools/zulclient/zul-client

dir=$(mktemp -d /tmp/zul-bench-XXXXXX)
server_pid=""
ref_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$ref_pid" ] && kill "$ref_pid" 2>/dev/null && wait "$ref_pid" 2>/dev/null || true
  rm -rf "$dir"
  if [ "$(type -t zul_pg_stop)" = function ]; then zul_pg_stop; fi
}
trap cleanup EXIT

printf '%s\nbench\n' "$port" >"$dir/port.txt"
if [ "$what" = storm-pg ]; then
  source scripts/test-postgres.sh
  trap cleanup EXIT
  [ -n "${ZUL_TEST_PG_PORT:-}" ] || { echo "no PostgreSQL cluster" >&2; exit 1; }
  printf '[ServerType]\nproduct_type=service\nconnections=50\n[Database]\nDriver=postgres\nHost=%s\nPort=%s\nUser=%s\nName=%s\n' \
    "$ZUL_TEST_PG_HOST" "$ZUL_TEST_PG_PORT" "$ZUL_TEST_PG_USER" "$ZUL_TEST_PG_NAME" >"$dir/zul-server.ini"
  build-bench/bench/relay/zul-make-accounts "$dir" 50 bench secret1 --table
else
  printf '[ServerType]\nproduct_type=package\nconnections=50\ndbsize=200\n' >"$dir/zul-server.ini"
  # c10k holds its connections from 250 addresses of each /24, 40 each.
  if [ "$what" = c10k ] || [ "$what" = all ]; then
    printf '[Limits]\nPendingConnectionsPerPrefix=20000\n' >>"$dir/zul-server.ini"
  fi
  build-bench/bench/relay/zul-make-accounts "$dir" 50 bench secret1
fi
# Ten thousand connections need as many descriptors, in both servers and the tool.
ulimit -n "$(ulimit -Hn)"
start_server() {
  (cd "$dir" && exec "$root/build-bench/zul-server" --headless >server.log 2>&1) &
  server_pid=$!
}
start_server
build-bench/bench/relay/reference_relay --port "$ref_port" >/dev/null &
ref_pid=$!
for p in "$port" "$ref_port"; do
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$p") 2>/dev/null && break
    sleep 0.1
  done
done

echo "machine: $(nproc) CPUs, $(uname -r); zul-server pid $server_pid, reference relay pid $ref_pid"
args=(--server-port "$port" --server-pid "$server_pid" --ref-port "$ref_port" --ref-pid "$ref_pid")
case "$what" in
  all | relay) "$client" bench "${args[@]}" ;;
esac
case "$what" in
  all | idle) "$client" idle "${args[@]}" --clients 50 --seconds 10 ;;
esac
case "$what" in
  all | c10k) "$client" c10k "${args[@]}" ;;
esac
case "$what" in
  all | slow) "$client" slow --port "$port" --pid "$server_pid" --seconds 30 ;;
esac
case "$what" in
  all | storm) "$client" storm --port "$port" --pid "$server_pid" --clients 48 --rounds 3 ;;
  storm-pg)
    "$client" storm --port "$port" --pid "$server_pid" --clients 48 --rounds 3
    postmaster=$(head -n 1 "$pg_dir/data/postmaster.pid")
    pids=$(echo "$postmaster" $(pgrep -P "$postmaster") | tr ' ' ',')
    "$client" storm --port "$port" --pid "$server_pid" --clients 48 --rounds 3 --freeze-pids "$pids" \
      --freeze-ms 3000
    ;;
esac
case "$what" in
  all | guess) "$client" guess --port "$port" --pid "$server_pid" --connections 100 --tries 10 ;;
esac
case "$what" in
  all | hostile)
    kill "$server_pid" && wait "$server_pid" 2>/dev/null || true
    server_pid=""
    printf '[ServerType]\nproduct_type=service\nconnections=50\n' >"$dir/zul-server.ini"
    build-bench/bench/relay/zul-make-accounts "$dir" 50 bench secret1 --table
    start_server
    for _ in $(seq 100); do
      (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
      sleep 0.1
    done
    "$client" hostile --port "$port" --pid "$server_pid" --seconds 5 --codes 2,132,147,170
    # How long the stop takes after the flood (store work it left behind).
    kill "$server_pid"
    stopped=""
    for i in $(seq 100); do
      kill -0 "$server_pid" 2>/dev/null || { stopped=$i; break; }
      sleep 0.1
    done
    if [ -n "$stopped" ]; then
      echo "server ended $((stopped * 100)) ms after SIGTERM"
    else
      echo "server still running 10 s after SIGTERM: killed"
      kill -9 "$server_pid"
    fi
    wait "$server_pid" 2>/dev/null || true
    server_pid=""
    ;;
esac
