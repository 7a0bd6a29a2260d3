#!/usr/bin/env bash
# Builds the libFuzzer targets (build-fuzz, clang) and runs each for a short
# time on a scratch copy of its seed corpus in fuzz/corpus/<name>/.
# Usage: bash scripts/fuzz.sh [seconds per target (default 10)] [target...]
# Exit status is non-zero when a build fails or a target in the CI list
# finds a crash, a leak or undefined behaviour. A target's findings are left
# in build-fuzz/findings/<name>/ (crash-*, leak-*, timeout-* files).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/buildCommon.sh

seconds=${1:-10}
shift || true
# The targets CI holds to: they find nothing on today's code.
ciTargets=(configFile messageCheck channelOptions commandLine sourceText)
# Run and reported, but not failing the run: the record-pattern check is
# known to crash on today's code (a long run of digits overflows the stack
# inside std::regex) until the numbered-pattern rule replaces it.
knownCrashing=(recordPattern)

targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${ciTargets[@]}" "${knownCrashing[@]}")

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
        -artifact_prefix="$work/" corpus >"$work/log" 2>&1); then
    echo "fuzz: $name: $(grep -o 'stat::number_of_executed_units: *[0-9]*' "$work/log" | grep -o '[0-9]*$') runs, nothing found"
  elif printf '%s\n' "${knownCrashing[@]}" | grep -qx "$name"; then
    echo "fuzz: $name: found a crash, as expected on today's code (not failing the run): $(grep -m1 -o 'ERROR: .*' "$work/log" || tail -1 "$work/log")"
  else
    echo "fuzz: $name: FOUND A PROBLEM; log and input in $work" >&2
    tail -40 "$work/log" >&2
    failed=1
  fi
done
exit $failed
