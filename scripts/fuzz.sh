#!/usr/bin/env bash
# Builds the libFuzzer targets (build-fuzz, clang) and runs each for a short
# time on a scratch copy of its seed corpus in fuzz/corpus/<name>/.
# Usage: bash scripts/fuzz.sh [seconds per target (default 10)] [target...]
# Exit status is non-zero when a build fails or a target finds a crash, a
# leak or undefined behaviour. A target's findings are left
# in build-fuzz/findings/<name>/ (crash-*, leak-*, timeout-* files).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/buildCommon.sh

seconds=${1:-10}
shift || true
# Every target: each must find nothing.
ciTargets=(configFile messageCheck channelOptions commandLine sourceText recordPattern headOptions)
# Options of single targets: record names once overflowed a parser's stack
# at tens of thousands of bytes, so that target tries long inputs at once.
declare -A options=([recordPattern]="-max_len=65536 -len_control=0")

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${ciTargets[@]}")

configurePreset fuzz
buildPreset fuzz

root=$PWD
failed=0
for name in "${targets[@]}"; do
  work=$root/build-fuzz/findings/$name
  rm -rf "$work"
  mkdir -p "$work/corpus"
  cp "$root/fuzz/corpus/$name"/* "$work/corpus/"
  # The settings-file target reads and writes emotion.cfg in its working
  # folder; every target runs in its own.
  if (cd "$work" && ASAN_OPTIONS=detect_leaks=1 "$root/build-fuzz/fuzz/${name}_fuzz" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/" ${options[$name]:-} corpus >"$work/log" 2>&1); then
    echo "fuzz: $name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$') runs, nothing found"
  else
    echo "fuzz: $name: FOUND A PROBLEM; log and input in $work" >&2
    tail -40 "$work/log" >&2
    failed=1
  fi
done
exit $failed
