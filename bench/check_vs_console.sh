#!/usr/bin/env bash
# How long `kestrin-cli check --pal` takes beside the time a console takes for the same start.
# For each fixture: the frames the original's start runs until its display settles (the
# "frames" of "original" in `check --pal --json`), what they take on a console (frames / 50 Hz
# for a PAL original, / 59.94 Hz for an NTSC one, from the original's "standard"), the whole
# check's wall-clock time and CPU time (original run, converted run and centring; median of the
# runs with their spread, timed by hyperfine without a shell between it and the program), and
# the ratios check/console of the wall-clock median and of the CPU time (on a busy machine the
# wall clock also counts other programs' turns on the cores). A fixture whose original run is
# inconclusive has no console time, and says so.
# Usage: check_vs_console.sh BUILD_FOLDER [RUNS]
set -euo pipefail
build=$1
runs=${2:-3}
cli=$build/kestrin-cli
fixtures="$(cd "$(dirname "$0")/.." && pwd)/../shared/fixtures"
work=$(mktemp -d "${TMPDIR:-/tmp}/kestrin-check-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

if [ ! -d "$fixtures" ]; then
  echo "(the fixtures are not beside the clone: no check to time)"
  exit 0
fi

ms() { echo "$1 * 1000" | bc -l; }

echo "kestrin-cli check --pal per fixture: console = the original's frames at its own rate;" \
  "check = wall-clock median (min-max) and CPU time (user + system, mean) of $runs runs"
for name in evoke_psxiso.bin evoke_MAIN.EXE wch376s_main.ps-exe yarmico2_psx.exe \
  yarmico_scei.bin barestmetal_rle_main.exe cotordo_template.exe libagmv_main.exe; do
  file=$fixtures/$name
  if [ ! -f "$file" ]; then
    printf '%-26s missing from %s\n' "$name:" "$fixtures"
    continue
  fi
  # 0 converted, 3 the conversion fails, 4 inconclusive: each is a finished check.
  status=0
  "$cli" check --pal --json "$file" >"$work/check.json" 2>"$work/check.log" || status=$?
  if ((status != 0 && status != 3 && status != 4)); then
    echo "kestrin-cli check --pal --json $file failed with status $status:" >&2
    cat "$work/check.log" >&2
    exit 1
  fi
  outcome=$(jq -r '.original.outcome' "$work/check.json")
  frames=$(jq -r '.original.frames' "$work/check.json")
  standard=$(jq -r '.original.standard' "$work/check.json")
  hyperfine -N -i --style basic --warmup 0 --runs "$runs" --export-json "$work/time.json" \
    "$cli check --pal $file" >"$work/hyperfine.log" 2>&1 ||
    { cat "$work/hyperfine.log" >&2; exit 1; }
  median=$(jq -r '.results[0].median' "$work/time.json")
  min=$(jq -r '.results[0].min' "$work/time.json")
  max=$(jq -r '.results[0].max' "$work/time.json")
  cpu=$(jq -r '.results[0].user + .results[0].system' "$work/time.json")
  check=$(printf 'check %6.0f ms (%.0f-%.0f) wall, %6.0f ms CPU' "$(ms "$median")" \
    "$(ms "$min")" "$(ms "$max")" "$(ms "$cpu")")
  if [ "$outcome" != "display set" ] || [ "$standard" = null ]; then
    reason=$(jq -r '.original.reason // "no display set"' "$work/check.json")
    printf '%-26s inconclusive (%s): no console time; %s\n' "$name:" "$reason" "$check"
    continue
  fi
  rate=50
  [ "$standard" = NTSC ] && rate=59.94
  console=$(echo "$frames / $rate" | bc -l)
  printf '%-26s %4d frames %-4s = console %5.0f ms; %s; check/console %.2f wall, %.2f CPU\n' \
    "$name:" "$frames" "$standard" "$(ms "$console")" "$check" \
    "$(echo "$median / $console" | bc -l)" "$(echo "$cpu / $console" | bc -l)"
done
