#!/usr/bin/env bash
# zul-server --headless in an empty folder: listens on port.txt's port (and on 25002 without
# one), echoes the message view to standard output, and exits 0 on SIGTERM.
set -u
bin=$1
fail() { echo "FAIL: $*"; cat "$dir/out.txt" 2>/dev/null; exit 1; }
source "$(dirname "$0")/ports.sh"

run_case() {
  local port=$1
  dir=$(mktemp -d)
  [ -n "${2:-}" ] && printf '%s\r\nTest Caption\r\n' "$2" > "$dir/port.txt"
  (cd "$dir" && exec "$bin" --headless > out.txt 2>err.txt) &
  local pid=$!
  for _ in $(seq 100); do listening "$port" && break; sleep 0.1; done
  listening "$port" || { kill -9 $pid; fail "not listening on $port"; }
  grep -q "Max Rooms : 250, Max Concurrent : 10000, Unlimited User Registration..." "$dir/out.txt" ||
    fail "start line not echoed"
  kill -TERM $pid
  wait $pid
  local rc=$?
  [ $rc -eq 0 ] || fail "exit status $rc on SIGTERM"
  [ -f "$dir/livelog.txt" ] && [ -f "$dir/used.txt" ] || fail "working files missing"
  rm -rf "$dir"
}

port=$(free_port)
run_case "$port" "$port"
# The default port, only when nothing else holds it.
if ! listening 25002; then run_case 25002; fi
echo "ok"
