#!/usr/bin/env bash
# zul-server --check-config takes every relative path from the data directory the server
# would run in, wherever it is started from, and counts the [Upgrade] problems with the
# rest, each named as a headless start names it.
#   check-config.sh ZUL_SERVER
set -u
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# check NAME STATUS ARGS...: runs the check from / on the data directory $work/NAME (made when
# missing) and expects the exit status.
check() {
  local name=$1 want=$2
  shift 2
  mkdir -p "$work/$name"
  (cd / && exec timeout 60 "$bin" --check-config --data-dir "$work/$name" "$@" \
    >"$work/$name.out" 2>"$work/$name.err")
  local rc=$?
  [ $rc -eq "$want" ] || fail "$name: exit status $rc, wanted $want: $(cat "$work/$name.err" "$work/$name.out")"
}
# has NAME FILE LINE: the output FILE (out or err) of NAME holds LINE whole.
has() { grep -qxF -- "$3" "$work/$1.$2" || fail "$1: no line \"$3\" in: $(cat "$work/$1.$2")"; }
used() { printf '%-16s %s' "$1" "$2"; }

# The tickets folder: the data directory itself by default, a relative one inside it, not
# made by the check; a plain file in its place is a problem.
check plain-default 0
has plain-default out "$(used tickets "$work/plain-default")"
mkdir -p "$work/relative"
printf '[Tickets]\nDirectory=refill\n[Registry]\nFile=prices/reg.ini\n' >"$work/relative/zul-server.ini"
check relative 0
has relative out "$(used tickets "$work/relative/refill (created at start)")"
has relative out "$(used prices "$work/relative/prices/reg.ini (created at start)")"
[ -e "$work/relative/refill" ] && fail "relative: the check made the tickets folder"
mkdir -p "$work/file"
printf '[Tickets]\nDirectory=refill\n' >"$work/file/zul-server.ini"
touch "$work/file/refill"
check file 2
has file err "the tickets folder $work/file/refill is not a folder"

# [Upgrade]: each malformed value is one problem with file, key and line; the rest is shown.
mkdir -p "$work/upgrade"
ini=$work/upgrade/zul-server.ini
printf '[Upgrade]\nVersionFile=http://updates.example/v.txt\nPublisherKey=nothex\nAutoCheck=maybe\n' >"$ini"
check upgrade 2
has upgrade err "$ini: [Upgrade] PublisherKey: malformed value \"nothex\", keeping no key (nothing is downloaded) (line 3)"
has upgrade err "$ini: [Upgrade] AutoCheck: malformed value \"maybe\", keeping true (line 4)"
has upgrade err "2 problem(s) found"
has upgrade out "$(used upgrade "http://updates.example/v.txt read at start, this version 2005061601, no PublisherKey: nothing is downloaded")"
key=$(printf '%064d' 0 | tr 0 a)
printf '[Upgrade]\nVersionFile=http://updates.example/v.txt\nPublisherKey=%s\nInstallPath=inst\n' "$key" >"$ini"
check upgrade 0
has upgrade out "$(used upgrade "http://updates.example/v.txt read at start, this version 2005061601, setupDURORA.exe is run from $work/upgrade/inst")"
has upgrade out "configuration OK"
# --install-path is where an empty InstallPath points (the package's unit gives one).
printf '[Upgrade]\nVersionFile=http://updates.example/v.txt\nPublisherKey=%s\n' "$key" >"$ini"
check upgrade 0 --install-path "$work/state/upgrade"
has upgrade out "$(used upgrade "http://updates.example/v.txt read at start, this version 2005061601, setupDURORA.exe is run from $work/state/upgrade")"
printf '[Upgrade]\nAutoCheck=false\nVersionFile=http://updates.example/v.txt\n' >"$ini"
check upgrade 0
has upgrade out "$(used upgrade "no check (AutoCheck is false)")"

[ $failures -eq 0 ] || exit 1
echo "ok"
