#!/usr/bin/env bash
# zul-server --headless ends with the status a service manager acts on and one line saying
# why: 2 a bad option or value, 3 a port it cannot listen on, 4 a data directory or account
# store it cannot use. --check-config passes the shipped examples and fails a misspelt key.
#   daemon-failures.sh ZUL_SERVER SOURCE_DIR
set -u
bin=$1
src=$2
work=$(mktemp -d)
holder=""
trap '[ -n "$holder" ] && kill -9 $holder 2>/dev/null; rm -rf "$work"' EXIT
source "$(dirname "$0")/ports.sh"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# run NAME STATUS TEXT ARGS...: runs the server from $work/NAME (made when missing) and
# expects the exit status and TEXT (fixed string) on its standard output or error.
run() {
  local name=$1 want=$2 text=$3
  shift 3
  mkdir -p "$work/$name"
  (cd "$work/$name" && exec timeout 60 "$bin" "$@" >"$work/$name.out" 2>"$work/$name.err")
  local rc=$?
  [ $rc -eq "$want" ] || fail "$name: exit status $rc, wanted $want: $(cat "$work/$name.err" "$work/$name.out")"
  grep -qF -- "$text" "$work/$name.err" "$work/$name.out" ||
    fail "$name: no \"$text\" in: $(cat "$work/$name.err" "$work/$name.out")"
}

# A bad option or value: one line naming it, and nothing started.
run bogus 2 "zul-server: unknown option '--bogus'" --headless --bogus
[ -e "$work/bogus/livelog.txt" ] && fail "bogus: started anyway"
run port 2 "zul-server: --port: '70000' is not a port number from 1 to 65535" --headless --port 70000
run listen 2 "zul-server: --listen: 'here' is not an IP address" --headless --listen here
run config 2 "no such file" --headless --config missing.ini
[ "$(wc -l <"$work/bogus.err")" -eq 1 ] || fail "bogus: more than one line: $(cat "$work/bogus.err")"

# A port someone listens on: the log line, then 3.
port=$(free_port)
mkdir -p "$work/first"
(cd "$work/first" && exec "$bin" --headless --port "$port" >out.txt 2>err.txt) &
holder=$!
for _ in $(seq 100); do grep -q "Listening on" "$work/first/err.txt" 2>/dev/null && break; sleep 0.1; done
grep -qF "Listening on *:$port" "$work/first/err.txt" || fail "first: no listening line: $(cat "$work/first/err.txt")"
run busy 3 "Cannot listen on port $port : The bound address is already in use" --headless --port "$port"

# The same data directory twice: the second finds the lock and leaves the first's log alone.
before=$(cat "$work/first/livelog.txt")
run locked 4 "another zul-server is already running on the data directory $work/first" \
  --headless --data-dir "$work/first" --port "$(free_port)"
[ "$(cat "$work/first/livelog.txt")" = "$before" ] || fail "locked: the first server's livelog.txt changed"
kill -TERM $holder
wait $holder
rc=$?
holder=""
[ $rc -eq 0 ] || fail "first: exit status $rc on SIGTERM"

# A data directory that cannot be made or written, also for root.
touch "$work/plain-file"
run under-file 4 "the data directory $work/plain-file/data cannot be created: Not a directory" \
  --headless --data-dir "$work/plain-file/data"
run proc 4 "the data directory /proc/self is not writable" --headless --data-dir /proc/self
if [ "$(id -u)" -ne 0 ]; then
  mkdir -p "$work/read-only" && chmod 555 "$work/read-only"
  run read-only 4 "the data directory $work/read-only is not writable" --headless --data-dir "$work/read-only"
  chmod 755 "$work/read-only"
fi

# An account store that cannot be opened, before a client is served.
mkdir -p "$work/garbage"
printf '[ServerType]\nproduct_type=service\n' >"$work/garbage/zul-server.ini"
head -c 4096 /dev/zero | tr '\0' 'x' >"$work/garbage/RAVAZE.db"
run garbage 4 "Fail to open DB: file is not a database" --headless --port "$(free_port)"
mkdir -p "$work/qdb-dir/user.qdb"
run qdb-dir 4 "Cannot open the user database $work/qdb-dir/user.qdb" --headless --port "$(free_port)"
if command -v sqlite3 >/dev/null; then
  mkdir -p "$work/columns"
  printf '[ServerType]\nproduct_type=service\n' >"$work/columns/zul-server.ini"
  sqlite3 "$work/columns/RAVAZE.db" 'CREATE TABLE VUSERS (ID TEXT PRIMARY KEY, Pass TEXT, Coin NUMERIC);'
  run columns 4 "the table VUSERS lacks the columns ServiceEnd, ServiceOn, Email, AccountActivated, Nickname, FriendList, RequestBackup" \
    --headless --port "$(free_port)"
  run columns-check 2 "lacks the columns ServiceEnd" --check-config --data-dir "$work/columns"
else
  echo "note: sqlite3 is not installed, the missing-columns case is not run"
fi

# --check-config: the README's and the package's examples pass; a misspelt key does not;
# nothing is written either way.
mkdir -p "$work/readme"
awk '/`zul-server.ini` \(optional\):/ { on = 1; next }
     on && /^      / { sub(/^      /, ""); print; seen = 1; next }
     on && seen && !/^$/ { exit }' "$src/README.md" >"$work/readme/zul-server.ini"
grep -q '^\[ServerType\]' "$work/readme/zul-server.ini" || fail "readme: example not found in README.md"
run readme 0 "configuration OK" --check-config
run example 0 "configuration OK" --check-config --config "$src/dist/zul-server.ini"
mkdir -p "$work/misspelt"
printf '[Network]\nKeepAlive=200\n' >"$work/misspelt/zul-server.ini"
run misspelt 2 "$work/misspelt/zul-server.ini: [Network] KeepAlive: unknown key (line 2)" --check-config
printf 'x\n' >"$work/misspelt/port.txt"
run misspelt-port 2 "$work/misspelt/port.txt: line 1: \"x\" is not a port number from 1 to 65535" \
  --check-config --data-dir "$work/misspelt"
# A damaged user.qdb and a price that is not 16 hexadecimal digits are problems too.
mkdir -p "$work/damaged"
printf '\x04abcd\x01p\x01n\x00\x00\x09ab' >"$work/damaged/user.qdb"
run damaged 2 "user.qdb: record 2 at byte 11 does not parse; kept the first 1" --check-config \
  --data-dir "$work/damaged"
mkdir -p "$work/price"
printf '[Environment]\r\nAChat=1027\r\n' >"$work/price/registry.ini"
run price 2 "$work/price/registry.ini: [Environment] AChat: refused value \"1027\", must be 16 hexadecimal digits (line 2)" \
  --check-config --data-dir "$work/price"
for d in readme example misspelt damaged price; do
  extra=$(ls -A "$work/$d" | grep -v -x -e zul-server.ini -e port.txt -e user.qdb -e registry.ini)
  [ -z "$extra" ] || fail "$d: --check-config wrote $extra"
done

[ $failures -eq 0 ] || exit 1
echo "ok"
