#!/usr/bin/env bash
# The layer check itself: a tree with one include of each forbidden kind must fail, naming
# each; the same tree without them must pass.
set -euo pipefail
check=$(dirname "$0")/check-layers.sh
tree=$(mktemp -d)
widgets=$(mktemp -d)
trap 'rm -rf "$tree" "$widgets"' EXIT
touch "$widgets/QWidget"
for layer in common protocol state settings upgrade accounts net server handlers console app; do
  mkdir -p "$tree/$layer"
  echo '#include "common/Money.h"' >"$tree/$layer/Fine.h"
done
echo '#include <QWidget>' >"$tree/console/Window.h"
echo '#include "server/Rooms.h"' >"$tree/app/Core.cpp"

bash "$check" "$tree" "$widgets" >/dev/null || { echo "a clean tree failed"; exit 1; }

echo '#include "server/Rooms.h"' >"$tree/state/Up.h"            # a header-only leak upward
echo '#include <QString>' >"$tree/protocol/Qt.h"                # Qt below settings
echo '#  include <QWidget>' >"$tree/server/Window.cpp"          # Widgets below console
echo '#include "net/Connection.h"' >"$tree/handlers/Sideways.cpp"  # a layer not below
if out=$(bash "$check" "$tree" "$widgets"); then
  echo "violations passed"; exit 1
fi
for want in "state/Up.h:1" "protocol/Qt.h:1" "server/Window.cpp:1" "handlers/Sideways.cpp:1" \
            "4 include(s)"; do
  grep -qF "$want" <<<"$out" || { echo "missing: $want"; echo "$out"; exit 1; }
done
echo "the check catches every kind of upward include"
