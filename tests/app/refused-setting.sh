#!/usr/bin/env bash
# zul-server --headless with a [Network] KeepAliveMs out of range: does not start, names the key
# and the range on standard error and exits 2.
set -u
bin=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; cat "$dir/err.txt" 2>/dev/null; exit 1; }

printf '[Network]\r\nKeepAliveMs=5\r\n' > "$dir/zul-server.ini"
(cd "$dir" && exec "$bin" --headless > out.txt 2>err.txt) &
pid=$!
for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill -9 $pid; fail "still running"; }
wait $pid
rc=$?
[ $rc -eq 2 ] || fail "exit status $rc"
grep -qF 'zul-server.ini: [Network] KeepAliveMs: refused value "5", must be a whole number from 20 to 5000' \
  "$dir/err.txt" || fail "no refusal on standard error"
[ -s "$dir/out.txt" ] && fail "started anyway: $(cat "$dir/out.txt")"
echo "ok"
