#!/usr/bin/env bash
# cpack -G DEB in the build folder makes a package that holds the binary, the unit, the man
# page and the example settings, depends on the libraries the binary needs, and unpacks into
# a server that runs; systemd accepts the unit where systemd-analyze is there.
#   package.sh BUILD_DIR INSTALL_PREFIX     (exit 77: skipped)
set -u
build=$1
prefix=${2#/}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
for tool in cpack dpkg-deb dpkg-shlibdeps; do
  command -v $tool >/dev/null || { echo "skipped: $tool is not installed"; exit 77; }
done

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/*.deb 2>/dev/null | head -n 1)
[ -n "$deb" ] || { cat "$work/cpack.log"; fail "no .deb made"; }
dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x failed"
root=$work/root/$prefix

for f in bin/zul-server lib/systemd/system/zul-server.service share/man/man1/zul-server.1 \
  share/doc/zul-server/zul-server.ini lib/sysusers.d/zul-server.conf; do
  [ -f "$root/$f" ] || fail "the package lacks $prefix/$f: $(dpkg-deb -c "$deb")"
done
[ -x "$root/bin/zul-server" ] || fail "zul-server is not executable"

depends=$(dpkg-deb -f "$deb" Depends)
for lib in libqt6core6 libqt6network6 libqt6sql6 libqt6sql6-sqlite libsodium; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -q 'postinst$' || fail "no postinst"

unit=$root/lib/systemd/system/zul-server.service
grep -qx "ExecStart=/$prefix/bin/zul-server --headless --data-dir /var/lib/zul-server --install-path /var/lib/zul-server/upgrade" "$unit" ||
  fail "ExecStart: $(grep ExecStart "$unit")"
for line in "StateDirectory=zul-server" "Restart=on-failure" "ProtectSystem=strict" \
  "NoNewPrivileges=yes" "User=zul-server"; do
  grep -qx "$line" "$unit" || fail "the unit lacks $line"
done

# The unpacked server runs and passes its own example.
"$root/bin/zul-server" --version | grep -q "^zul-server " || fail "--version"
"$root/bin/zul-server" --check-config --config "$root/share/doc/zul-server/zul-server.ini" \
  --data-dir "$work/data" >"$work/check.txt" 2>&1 || fail "example: $(cat "$work/check.txt")"

if command -v systemd-analyze >/dev/null; then
  # Pointed at the unpacked binary, which is not installed at its place.
  sed "s|/$prefix/bin/zul-server|$root/bin/zul-server|" "$unit" >"$work/zul-server.service"
  if ! systemd-analyze verify --man=no "$work/zul-server.service" >"$work/verify.txt" 2>&1; then
    # Without a running systemd the manager parts of verify cannot run; only unit errors count.
    grep -v -e "Failed to" -e "System has not been booted" -e "Cannot" "$work/verify.txt" |
      grep -i "zul-server.service" && fail "systemd-analyze verify: $(cat "$work/verify.txt")"
  fi
fi
echo "ok: $(basename "$deb")"
