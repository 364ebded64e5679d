#!/usr/bin/env bash
# Times kestrin-cli scan against dd bs=1M reading the same page-cached file, in one run, on two
# files it makes itself: 500 MB of real PlayStation code (a fixture repeated; random data with
# planted sites stands in when the fixtures are not beside the clone) and 500 MB of random data
# with planted sites. Prints the medians of alternating runs, the scan/read ratios and the
# scan's peak memory. Usage: scan_vs_read.sh KESTRIN_CLI [FOLDER] [ROUNDS]
set -euo pipefail
cli=$1
folder=${2:-${TMPDIR:-/tmp}}
rounds=${3:-15}
fixture="$(cd "$(dirname "$0")/.." && pwd)/../shared/fixtures/yarmico2_psx.exe"
work=$(mktemp -d "$folder/kestrin-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

make_random() {
  head -c 500M /dev/urandom >"$1"
  # A Y-POS B site every 10 MB.
  for offset in $(seq 4096 10485760 524288000); do
    printf '\010\052\000\221\044' | dd of="$1" bs=1 seek="$offset" conv=notrunc status=none
  done
}
make_code() {
  if [ -f "$fixture" ]; then
    local size
    size=$(stat -c %s "$fixture")
    # head stops the loop early on purpose.
    (for _ in $(seq $((524288000 / size + 1))); do cat "$fixture"; done || true) | head -c 500M >"$1" || true
  else
    echo "(the fixtures are not beside the clone: random data stands in for real code)"
    make_random "$1"
  fi
}

median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}

measure() {
  local name=$1 file=$2 dd_times=() scan_times=()
  cat "$file" >/dev/null # into the page cache
  for round in $(seq "$rounds"); do
    if ((round % 2)); then
      dd_times+=("$(seconds dd if="$file" of=/dev/null bs=1M)")
      scan_times+=("$(seconds "$cli" scan "$file")")
    else
      scan_times+=("$(seconds "$cli" scan "$file")")
      dd_times+=("$(seconds dd if="$file" of=/dev/null bs=1M)")
    fi
  done
  local dd_median scan_median peak
  dd_median=$(printf '%s\n' "${dd_times[@]}" | median)
  scan_median=$(printf '%s\n' "${scan_times[@]}" | median)
  peak=$(/usr/bin/time -f %M "$cli" scan "$file" 2>&1 >/dev/null | tail -1)
  printf '%-28s dd bs=1M %.3f s, kestrin-cli scan %.3f s, scan/read ratio %.2f, peak memory %.1f MB\n' \
    "$name:" "$dd_median" "$scan_median" "$(echo "$scan_median / $dd_median" | bc -l)" \
    "$(echo "$peak / 1024" | bc -l)"
}

# One file at a time: this machine's page cache may not hold both.
make_code "$work/code.bin"
measure "500 MB of PlayStation code" "$work/code.bin"
rm -f "$work/code.bin"
make_random "$work/random.bin"
measure "500 MB of random data" "$work/random.bin"
