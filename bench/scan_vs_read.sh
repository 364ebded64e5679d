#!/usr/bin/env bash
# Times kestrin-cli scan against dd bs=1M reading the same page-cached file, with hyperfine (no
# shell between it and the programs, warm-up runs, both commands in one run, the file read into
# the page cache before every run), on three kinds of 500 MB file that bench_make_file writes:
# real PlayStation code (a fixture repeated), mixed disc content, and random data. Prints each
# median with its spread, the scan/read ratio, the scan's peak memory, and whether the page cache
# held the file. Each kind is timed twice: on the machine as it is ("quiet"), and beside a load
# this script starts on every core and stops after ("loaded": one busy process per core, as a
# `make -jN` build keeps them busy), each with its own scan/dd ratio.
# Usage: scan_vs_read.sh BUILD_FOLDER [FOLDER] [RUNS]
set -euo pipefail
build=$1
folder=${2:-${TMPDIR:-/tmp}}
runs=${3:-15}
cli=$build/kestrin-cli
maker=$build/bench/bench_make_file
fixture="$(cd "$(dirname "$0")/.." && pwd)/../shared/fixtures/yarmico2_psx.exe"
work=$(mktemp -d "$folder/kestrin-bench-XXXXXX")
load_pids=()
stop_load() {
  if ((${#load_pids[@]})); then
    kill "${load_pids[@]}" 2>/dev/null || true
    wait "${load_pids[@]}" 2>/dev/null || true
  fi
  load_pids=()
}
trap 'stop_load; rm -rf "$work"' EXIT

# One process that keeps a core busy, per core.
start_load() {
  local core
  for ((core = 0; core < $(nproc); core++)); do
    yes >/dev/null &
    load_pids+=($!)
  done
}

# Percent of the file's pages in the page cache, from fincore.
cached_percent() {
  local pages size
  read -r pages size < <(fincore --noheadings --bytes --output PAGES,SIZE "$1")
  echo $((pages * 4096 * 100 / (size > 0 ? size : 1)))
}

# The value of a field of the second command's results in hyperfine's JSON (the first is dd).
json_field() { grep -o "\"$2\": *[0-9.e+-]*" "$1" | sed -n "$3p" | sed 's/.*: *//'; }

measure() {
  local name=$1 file=$2
  cat "$file" >/dev/null
  # Random data holds no site, and the scan then ends with status 1: only 2 or more is a failure.
  local status=0
  "$cli" scan "$file" >/dev/null 2>&1 || status=$?
  if ((status > 1)); then
    echo "kestrin-cli scan $file failed with status $status" >&2
    exit 1
  fi
  local load
  for load in quiet loaded; do
    if [ "$load" = loaded ]; then start_load; fi
    timed "$name" "$file" "$load"
    stop_load
  done
}

# One hyperfine run of dd and the scan, and its line.
timed() {
  local name=$1 file=$2 load=$3 json=$work/result.json
  local before
  before=$(cached_percent "$file")
  hyperfine -N -i --style basic --warmup 3 --runs "$runs" --prepare "cat $file" \
    --export-json "$json" "dd if=$file of=/dev/null bs=1M" "$cli scan $file" >"$work/hyperfine.log" 2>&1 ||
    { cat "$work/hyperfine.log" >&2; exit 1; }
  local after
  after=$(cached_percent "$file")
  local dd_median scan_median dd_min dd_max scan_min scan_max peak
  dd_median=$(json_field "$json" median 1)
  scan_median=$(json_field "$json" median 2)
  dd_min=$(json_field "$json" min 1)
  dd_max=$(json_field "$json" max 1)
  scan_min=$(json_field "$json" min 2)
  scan_max=$(json_field "$json" max 2)
  peak=$( (/usr/bin/time -f %M "$cli" scan "$file" 2>&1 >/dev/null || true) | tail -1)
  printf '%-22s %-6s dd %4.0f ms (%.0f-%.0f), scan %4.0f ms (%.0f-%.0f), scan/dd %.2f, peak %.1f MB\n' \
    "$name:" "$load" "$(echo "$dd_median * 1000" | bc -l)" "$(echo "$dd_min * 1000" | bc -l)" \
    "$(echo "$dd_max * 1000" | bc -l)" "$(echo "$scan_median * 1000" | bc -l)" \
    "$(echo "$scan_min * 1000" | bc -l)" "$(echo "$scan_max * 1000" | bc -l)" \
    "$(echo "$scan_median / $dd_median" | bc -l)" "$(echo "$peak / 1024" | bc -l)"
  if ((before < 100 || after < 100)); then
    echo "  the page cache did not hold the whole file ($before % before the runs, $after % after):" \
      "the times include reads from the disk"
  fi
}

# One file at a time: the page cache may not hold two.
for kind in code mixed random; do
  file=$work/$kind.bin
  if [ "$kind" = code ] && [ ! -f "$fixture" ]; then
    echo "(the fixtures are not beside the clone: no file of real PlayStation code)"
    continue
  fi
  "$maker" "$kind" 500 "$file" "$fixture"
  case $kind in
    code) measure "500 MB of game code" "$file" ;;
    mixed) measure "500 MB of disc content" "$file" ;;
    random) measure "500 MB of random data" "$file" ;;
  esac
  rm -f "$file"
done
