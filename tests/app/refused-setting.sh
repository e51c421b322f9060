#!/usr/bin/env bash
# zul-server --headless with a refused setting does not start, names it on standard error and
# exits 2. Cases: keepalive ([Network] KeepAliveMs out of range; nothing echoed) and price (a
# registry.ini price that is not 16 hexadecimal digits; the file is left as it was).
set -u
bin=$1
case=$2
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; cat "$dir/err.txt" 2>/dev/null; exit 1; }

case "$case" in
  keepalive) printf '[Network]\r\nKeepAliveMs=5\r\n' > "$dir/zul-server.ini" ;;
  price)
    printf '[Environment]\r\nAChat=10270000000000\xff\r\n' > "$dir/registry.ini"
    cp "$dir/registry.ini" "$dir/before.ini"
    ;;
  *) fail "unknown case $case" ;;
esac

(cd "$dir" && exec "$bin" --headless > out.txt 2>err.txt) &
pid=$!
for _ in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null && { kill -9 $pid; fail "still running"; }
wait $pid
rc=$?
[ $rc -eq 2 ] || fail "exit status $rc"

case "$case" in
  keepalive)
    grep -qF 'zul-server.ini: [Network] KeepAliveMs: refused value "5", must be a whole number from 20 to 5000' \
      "$dir/err.txt" || fail "no refusal on standard error"
    [ -s "$dir/out.txt" ] && fail "started anyway: $(cat "$dir/out.txt")"
    ;;
  price)
    grep -qF 'registry.ini: [Environment] AChat: refused value' "$dir/err.txt" || fail "no refusal on standard error"
    grep -qF 'must be 16 hexadecimal digits' "$dir/err.txt" || fail "no rule on standard error"
    cmp -s "$dir/registry.ini" "$dir/before.ini" || fail "registry.ini was rewritten"
    ;;
esac
echo "ok"
