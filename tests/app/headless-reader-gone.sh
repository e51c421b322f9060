#!/usr/bin/env bash
# zul-server --headless whose standard output is a pipe with no reader left: the echo stops,
# the server keeps listening and exits 0 on SIGTERM.
set -u
bin=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
fail() { echo "FAIL: $*"; cat "$dir/err.txt" 2>/dev/null; exit 1; }
source "$(dirname "$0")/ports.sh"

port=$(free_port)
printf '%s\r\nTest Caption\r\n' "$port" > "$dir/port.txt"
mkfifo "$dir/out.fifo"
(cd "$dir" && exec "$bin" --headless > out.fifo 2>err.txt) &
pid=$!
# Opening lets the server's open of the pipe finish; closing leaves it without a reader
# before its first line.
exec 4<"$dir/out.fifo"
exec 4<&-
for _ in $(seq 100); do listening "$port" && break; kill -0 $pid 2>/dev/null || break; sleep 0.1; done
kill -0 $pid 2>/dev/null || { wait $pid; fail "ended with status $? once the reader was gone"; }
listening "$port" || { kill -9 $pid; fail "not listening on $port"; }
kill -TERM $pid
wait $pid
rc=$?
[ $rc -eq 0 ] || fail "exit status $rc on SIGTERM"
echo "ok"
