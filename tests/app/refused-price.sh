#!/usr/bin/env bash
# zul-server --headless with a price in registry.ini that is not 16 hexadecimal digits: does not
# start, names the value on standard error and exits 2; the file is left as it was.
set -u
bin=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; cat "$dir/err.txt" 2>/dev/null; exit 1; }

printf '[Environment]\r\nAChat=10270000000000\xff\r\n' > "$dir/registry.ini"
cp "$dir/registry.ini" "$dir/before.ini"
(cd "$dir" && exec "$bin" --headless > out.txt 2>err.txt) &
pid=$!
for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill -9 $pid; fail "still running"; }
wait $pid
rc=$?
[ $rc -eq 2 ] || fail "exit status $rc"
grep -qF 'registry.ini: [Environment] AChat: refused value' "$dir/err.txt" || fail "no refusal on standard error"
grep -qF 'must be 16 hexadecimal digits' "$dir/err.txt" || fail "no rule on standard error"
cmp -s "$dir/registry.ini" "$dir/before.ini" || fail "registry.ini was rewritten"
echo "ok"
