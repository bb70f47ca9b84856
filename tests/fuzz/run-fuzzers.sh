#!/usr/bin/env bash
# Runs every fuzz target of an existing fuzz build for a bounded time, each
# from our own seed corpus, and prints per target the executions run, their
# rate and the crashes found. Builds nothing. Exits non-zero when any target crashed,
# leaked, timed out or did not run.
# Usage: tests/fuzz/run-fuzzers.sh BUILD-DIR SECONDS-PER-TARGET
set -euo pipefail
if [ $# -ne 2 ] || ! [[ $2 =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: $0 BUILD-DIR SECONDS-PER-TARGET" >&2
  exit 64
fi
build=$(cd "$1" && pwd)
seconds=$2
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/bin
work=$build/fuzz-runs

# target  corpus kind  dictionary  longest input. The longest inputs fit the
# formats' real sizes, past which a target does no new work, only slower: a
# firmware text of a few long records, a frame of up to 253 bytes across the
# reports it spans, the 7 bytes of fault settings and the 16 reports that the
# frame of a whole write packet (at most 1000 bytes) takes.
targets=(
  "hex-file         hex       hex_file.dict 2048"
  "frame-decoder    frames    frames.dict   512"
  "bootloader-model requests  frames.dict   1031"
)

for program in kelvox-fuzz-seeds kelvox-fuzz-hex-file kelvox-fuzz-frame-decoder kelvox-fuzz-bootloader-model; do
  if [ ! -x "$bin/$program" ]; then
    echo "run-fuzzers: $bin/$program is missing; build the fuzz preset's kelvox_fuzzers target first" >&2
    exit 66
  fi
done

failed=0
printf '%-18s %14s %8s %8s\n' target executions exec/s crashes
for line in "${targets[@]}"; do
  read -r name kind dictionary max_len <<<"$line"
  dir=$work/$name
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  "$bin/kelvox-fuzz-seeds" "$kind" "$dir/corpus"
  status=0
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
    "$bin/kelvox-fuzz-$name" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -max_len="$max_len" -dict="$here/$dictionary" -artifact_prefix="$dir/artifacts/" \
    "$dir/corpus" >"$dir/log" 2>&1 || status=$?
  # libFuzzer's closing figures: the executed-units statistic, or its Done line.
  runs=$(sed -n 's/^stat::number_of_executed_units: *\([0-9]*\).*/\1/p' "$dir/log" | tail -n 1)
  [ -n "$runs" ] || runs=$(sed -n 's/^Done \([0-9]*\) runs.*/\1/p' "$dir/log" | tail -n 1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *\([0-9]*\).*/\1/p' "$dir/log" | tail -n 1)
  crashes=$(find "$dir/artifacts" -type f | wc -l)
  printf '%-18s %14s %8s %8d\n' "$name" "${runs:-?}" "${rate:-?}" "$crashes"
  if [ "$status" -ne 0 ] || [ "$crashes" -ne 0 ] || [ -z "$runs" ]; then
    failed=1
    echo "---- $name: exit status $status; its log ends:" >&2
    tail -n 40 "$dir/log" >&2
    find "$dir/artifacts" -type f -exec echo "found input: {}" \; >&2
  fi
done
exit "$failed"
