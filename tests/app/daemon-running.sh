#!/usr/bin/env bash
# zul-server --headless as a service runs it: it makes its data directory for itself alone,
# says where it listens on standard error, stamps its output lines when asked, warns about
# a port.txt it cannot use, re-reads its settings on SIGHUP and goes on serving, keeps
# accounts and prices in files only its user may read, makes a configured tickets folder
# for its user alone, and prints its start-up lines in order.
set -u
bin=$1
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; rm -rf "$work"' EXIT
source "$(dirname "$0")/ports.sh"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
mode() { stat -c %a "$1"; }

# start DIR ARGS...: runs the server on data directory DIR and waits for its listening line.
start() {
  local dir=$1
  shift
  "$bin" --headless --data-dir "$dir" "$@" >"$work/out.txt" 2>"$work/err.txt" &
  pid=$!
  for _ in $(seq 150); do
    grep -q "^Listening on" "$work/err.txt" 2>/dev/null && return 0
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  fail "not listening: $(cat "$work/err.txt")"
  return 1
}
stop() {
  kill -TERM $pid
  wait $pid
  local rc=$?
  pid=""
  [ $rc -eq 0 ] || fail "exit status $rc on SIGTERM"
}

# A data directory that is not there yet, on one address and a port.txt that is not usable.
port=$(free_port)
data=$work/new/data
mkdir -p "$work/new"
if start "$data" --port "$port" --listen 127.0.0.1 --log-timestamps; then
  grep -qx "Listening on 127.0.0.1:$port" "$work/err.txt" || fail "listening line: $(cat "$work/err.txt")"
  listening "$port" || fail "not listening on 127.0.0.1:$port"
  grep -q "Max Rooms : 250" "$work/out.txt" || fail "start line not on standard output"
  grep -v -E '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:.]+(Z|[+-][0-9]{2}:[0-9]{2}) ' "$work/out.txt" | grep -q . &&
    fail "unstamped lines: $(cat "$work/out.txt")"
  grep -q "Listening" "$work/out.txt" && fail "the listening line is on standard output"

  # SIGHUP: the new turn interval and tickets folder are taken, one line says so, and the
  # server goes on.
  printf '[Network]\nKeepAliveMs=300\n[Tickets]\nDirectory=moved\n' >"$data/zul-server.ini"
  kill -HUP $pid
  for _ in $(seq 100); do grep -q "Settings reloaded" "$work/out.txt" && break; sleep 0.1; done
  [ "$(grep -c "Settings reloaded: KeepAliveMs 300, .*, tickets in $data/moved$" "$work/out.txt")" -eq 1 ] ||
    fail "reload line: $(cat "$work/out.txt")"
  kill -0 $pid 2>/dev/null || fail "SIGHUP ended the server"
  listening "$port" || fail "not listening after SIGHUP"
  stop
  [ "$(mode "$data")" = 700 ] || fail "data directory mode $(mode "$data")"
  [ -d "$data/moved" ] && [ "$(mode "$data/moved")" = 700 ] || fail "reloaded tickets folder: $(ls -ld "$data/moved" 2>&1)"
  for f in user.qdb registry.ini livelog.txt used.txt; do
    [ -f "$data/$f" ] || { fail "$f missing"; continue; }
    [ "$(mode "$data/$f")" = 600 ] || fail "$f mode $(mode "$data/$f")"
  done
fi

# A first line of port.txt that is no port: one warning naming file, line and the port used.
printf 'not-a-port\r\nCaption\r\n' >"$data/port.txt"
printf '[ServerType]\nproduct_type=service\n[Tickets]\nDirectory=refill/tickets\n' >"$data/zul-server.ini"
port=$(free_port)
if start "$data" --port "$port"; then
  grep -qxF "$data/port.txt: line 1: \"not-a-port\" is not a port number from 1 to 65535; listening on port $port" \
    "$work/err.txt" || fail "port.txt warning: $(cat "$work/err.txt")"
  grep -qxF "Listening on *:$port" "$work/err.txt" || fail "listening line: $(cat "$work/err.txt")"
  stop
  [ "$(mode "$data/RAVAZE.db")" = 600 ] || fail "RAVAZE.db mode $(mode "$data/RAVAZE.db")"
  [ -d "$data/refill/tickets" ] && [ "$(mode "$data/refill/tickets")" = 700 ] ||
    fail "tickets folder: $(ls -ld "$data/refill/tickets" 2>&1)"
  grep -q "Cannot create the tickets folder" "$work/out.txt" && fail "tickets folder: $(cat "$work/out.txt")"
fi

# Lines logged while the server is built reach standard output too, and the record-file
# store is loaded, and says so, before the start line.
rm -f "$data/port.txt"
printf '[ServerType]\nproduct_type=package\nconnections=60\n' >"$data/zul-server.ini"
port=$(free_port)
if start "$data" --port "$port"; then
  for _ in $(seq 100); do grep -q "^Max Rooms" "$work/out.txt" && break; sleep 0.1; done
  grep -q "^connections 60 is more than the 50 user slots" "$work/out.txt" ||
    fail "capacity note not on standard output: $(cat "$work/out.txt")"
  loaded=$(grep -n "^Finished Creating UserDatabase" "$work/out.txt" | head -1 | cut -d: -f1)
  started=$(grep -n "^Max Rooms" "$work/out.txt" | head -1 | cut -d: -f1)
  [ -n "$loaded" ] && [ -n "$started" ] && [ "$loaded" -lt "$started" ] ||
    fail "store lines after the start line: $(cat "$work/out.txt")"
  stop
fi

[ $failures -eq 0 ] || exit 1
echo "ok"
