#!/usr/bin/env bash
# zul-server --headless draws nothing, so it loads no GUI platform and no fonts: its output
# holds the server's own lines alone, also with no home directory and no XDG_RUNTIME_DIR,
# and also as an unprivileged user (run through setpriv when the test runs as root).
set -u
bin=$1
work=$(mktemp -d)
chmod 755 "$work"
pid=""
trap '[ -n "$pid" ] && kill -9 $pid 2>/dev/null; rm -rf "$work"' EXIT
source "$(dirname "$0")/ports.sh"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run NAME PREFIX...: a start and a stop on a fresh data directory, the command run through
# PREFIX; both outputs must be exactly the server's lines.
run() {
  local name=$1
  shift
  local data=$work/$name port
  port=$(free_port)
  mkdir -p "$data"
  [ "$(id -u)" -eq 0 ] && chown "$runas" "$data"
  "$@" env -i PATH=/usr/bin:/bin ASAN_OPTIONS="${ASAN_OPTIONS:-}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-}" \
    "$bin" --headless --data-dir "$data/d" --port "$port" --listen 127.0.0.1 \
    >"$work/$name.out" 2>"$work/$name.err" &
  pid=$!
  # Its listening line, not a probe connection: that would add a line of its own.
  for _ in $(seq 150); do
    grep -q "^Listening on" "$work/$name.err" 2>/dev/null && break
    kill -0 $pid 2>/dev/null || break
    sleep 0.1
  done
  grep -q "^Listening on" "$work/$name.err" || fail "$name: not listening: $(cat "$work/$name.err")"
  kill -TERM $pid
  wait $pid
  local rc=$?
  pid=""
  [ $rc -eq 0 ] || fail "$name: exit status $rc"
  printf '%s\n' "Make User Database..." "Finished Creating UserDatabase(3 bytes)" \
    "Max Rooms : 250, Max Concurrent : 10000, Unlimited User Registration..." >"$work/want.out"
  printf 'Listening on 127.0.0.1:%s\n' "$port" >"$work/want.err"
  diff "$work/want.out" "$work/$name.out" >/dev/null || fail "$name: standard output: $(cat "$work/$name.out")"
  diff "$work/want.err" "$work/$name.err" >/dev/null || fail "$name: standard error: $(cat "$work/$name.err")"
}

runas=nobody
run same-user
if [ "$(id -u)" -eq 0 ]; then
  # The package's user: no home, no runtime directory.
  if id nobody >/dev/null 2>&1 && command -v setpriv >/dev/null; then
    # The build folder may sit where nobody cannot reach it (a private temporary folder).
    cp "$bin" "$work/zul-server" && chmod 755 "$work/zul-server" && bin=$work/zul-server
    run unprivileged setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups
  else
    echo "no nobody user or no setpriv: the unprivileged run is skipped"
  fi
else
  echo "not root: the unprivileged run is skipped"
fi

[ $failures -eq 0 ] || exit 1
echo "ok"
