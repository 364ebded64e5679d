#!/usr/bin/env bash
# Keeps the tree's layers: a folder includes only from the folders below it. The allowed order is
# written here once; tests/, bench/ and fuzz/ stand outside it and may include anything.
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# Each folder, and the folders it may include from (besides itself).
declare -A allowed=(
  [base]=""
  [disc]="base"
  [scan]="base disc"
  [patch]="base disc scan"
  [emu]="base disc"
  [check]="base disc scan emu"
  [gui/widgets]="base"
  [gui]="base disc scan patch emu check gui/widgets"
  [cli]="base disc scan patch emu check"
)

# The layer a path belongs to: its first folder, or gui/widgets below gui.
layer_of() {
  case "$1" in
    gui/widgets/*) echo gui/widgets ;;
    */*) echo "${1%%/*}" ;;
    *) echo "" ;;
  esac
}

status=0
while IFS= read -r file; do
  from=$(layer_of "$file")
  case "$from" in tests | bench | fuzz | tools | "") continue ;; esac
  if [[ ! -v allowed[$from] ]]; then
    echo "$file: the folder $from has no place in the layer order (tests/layering_test.sh)" >&2
    status=1
    continue
  fi
  while IFS= read -r included; do
    to=$(layer_of "$included")
    [ -z "$to" ] || [ "$to" = "$from" ] && continue
    if [[ " ${allowed[$from]} " != *" $to "* ]]; then
      echo "$file includes \"$included\": $from may include only from: ${allowed[$from]:-nothing}" >&2
      status=1
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$file")
done < <(git ls-files '*.cpp' '*.h')
if [ "$status" = 0 ]; then
  echo "Every include goes down the layers."
fi
exit "$status"
