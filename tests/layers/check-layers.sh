#!/usr/bin/env bash
# Checks every #include of the layer folders against the layer table: a layer includes only
# itself and the layers below it, common/protocol/state include no Qt, and nothing below
# console/ includes Qt Widgets. Usage: check-layers.sh SOURCE_DIR QTWIDGETS_INCLUDE_DIR
set -uo pipefail
root=${1:?source dir}
widgets_dir=${2:-}

declare -A allowed=(
  [common]="common"
  [protocol]="protocol common"
  [state]="state protocol common"
  [settings]="settings common"
  [upgrade]="upgrade settings common"
  [accounts]="accounts settings common"
  [net]="net state protocol common"
  [server]="server state accounts settings protocol common"
  [handlers]="handlers server state accounts settings protocol common"
  [console]="console server state accounts settings protocol common"
  [app]="app console handlers net server accounts upgrade settings state protocol common"
)
no_qt=" common protocol state "
widgets_ok=" console app "

is_widgets_header() {
  local name=$1
  [[ $name == QtWidgets* ]] && return 0
  [[ -n $widgets_dir && -e $widgets_dir/$name ]]
}

include_re='^[[:space:]]*#[[:space:]]*include[[:space:]]*([<"])([^">]+)[">]'

failures=0
fail() {
  echo "$1"
  failures=$((failures + 1))
}

for layer in "${!allowed[@]}"; do
  [[ -d $root/$layer ]] || { fail "$layer/: missing layer folder"; continue; }
  while IFS= read -r -d '' file; do
    rel=${file#"$root"/}
    lineno=0
    while IFS= read -r line; do
      lineno=$((lineno + 1))
      [[ $line =~ $include_re ]] || continue
      kind=${BASH_REMATCH[1]}
      target=${BASH_REMATCH[2]}
      if [[ $kind == '"' ]]; then
        [[ $target == */* ]] || continue  # a header beside the file
        top=${target%%/*}
        [[ -n ${allowed[$top]+x} ]] || continue  # not a layer (moc output and the like)
        [[ " ${allowed[$layer]} " == *" $top "* ]] ||
          fail "$rel:$lineno: $layer/ may not include $target"
      else
        if [[ $target == Q* ]]; then
          [[ $no_qt == *" $layer "* ]] && fail "$rel:$lineno: $layer/ uses no Qt, but includes <$target>"
          if [[ $widgets_ok != *" $layer "* ]] && is_widgets_header "$target"; then
            fail "$rel:$lineno: $layer/ is below console/, but includes <$target>"
          fi
        fi
      fi
    done <"$file"
  done < <(find "$root/$layer" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)
done

if ((failures)); then
  echo "$failures include(s) break the layer table"
  exit 1
fi
echo "every include points down the layer table"
