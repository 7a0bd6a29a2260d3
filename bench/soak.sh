#!/usr/bin/env bash
# Soak run: vorn --headless on the demo scene as fast as it goes
# (demo:unpaced) for a long time, with vorn-listen receiving on a socket in a
# temporary folder (fallback address 127.0.0.1: nothing leaves the machine).
# Every ~30 s it samples vorn's resident memory, open descriptors and
# threads; at the end it prints the samples, the growth from the first
# sample to the last, and the listener's count of lost or malformed messages.
#
# Usage: bash bench/soak.sh [MINUTES (default 60)] [BUILD_DIR (default build)]
#   VORN_SOAK_INTERVAL changes the sampling interval in seconds (default 30).
# Exit status is non-zero when vorn or the listener fails.
set -euo pipefail
cd "$(dirname "$0")/.."

minutes=${1:-60}
build=${2:-build}
interval=${VORN_SOAK_INTERVAL:-30}

cmake --build "$build" -j2 --target vorn vorn-listen >/dev/null
vorn=
for candidate in "$build/runner/vorn" "$build/shell/vorn"; do
    [ -x "$candidate" ] && vorn=$(realpath "$candidate") && break
done
listen=$(realpath "$build/tools/vorn-listen")
[ -n "$vorn" ] || { echo "soak: vorn was not built in $build" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-soak-XXXXXX")
vorn_pid=
listener_pid=
cleanup() {
    for pid in $vorn_pid $listener_pid; do
        kill -TERM "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
export VORN_SOCKET="$work/kelvat"
export VORN_BROADCAST_ADDRESS=127.0.0.1

"$listen" --socket "$work/kelvat" >/dev/null 2>"$work/listen.err" &
listener_pid=$!
for _ in $(seq 1 50); do [ -S "$work/kelvat" ] && break; sleep 0.1; done
[ -S "$work/kelvat" ] || { echo "soak: vorn-listen did not bind $work/kelvat" >&2; cat "$work/listen.err" >&2; exit 1; }

mkdir "$work/run"
(cd "$work/run" && exec "$vorn" --headless --source demo:unpaced \
    --socket "$work/kelvat" --broadcast 127.0.0.1 >/dev/null 2>"$work/vorn.err") &
vorn_pid=$!

sample() { # seconds since start, RSS kB, descriptors, threads
    local rss threads fds
    rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$vorn_pid/status")
    threads=$(awk '/^Threads:/ {print $2}' "/proc/$vorn_pid/status")
    fds=$(ls "/proc/$vorn_pid/fd" | wc -l)
    echo "$1 $rss $fds $threads"
}

echo "soak: $minutes min of demo:unpaced, a sample every $interval s (pid $vorn_pid)" >&2
printf '%8s %10s %12s %8s\n' seconds rss_kB descriptors threads
start=$SECONDS
end=$((start + minutes * 60))
samples=()
while [ $SECONDS -lt $end ]; do
    sleep $(( interval < end - SECONDS ? interval : end - SECONDS ))
    kill -0 "$vorn_pid" 2>/dev/null || { echo "soak: vorn ended early" >&2; cat "$work/vorn.err" >&2; exit 1; }
    line=$(sample $((SECONDS - start)))
    samples+=("$line")
    printf '%8s %10s %12s %8s\n' $line
done

kill -TERM "$vorn_pid"
status=0
wait "$vorn_pid" || status=$?
vorn_pid=
kill -TERM "$listener_pid"
wait "$listener_pid" || true
listener_pid=

read -r t0 rss0 fd0 th0 <<<"${samples[0]}"
read -r t1 rss1 fd1 th1 <<<"${samples[-1]}"
echo "growth from ${t0} s to ${t1} s: rss $((rss1 - rss0)) kB ($rss0 -> $rss1), descriptors $((fd1 - fd0)) ($fd0 -> $fd1), threads $((th1 - th0)) ($th0 -> $th1)"
echo "$(grep -m1 'frames processed' "$work/vorn.err" || tail -1 "$work/vorn.err")"
echo "$(tail -1 "$work/listen.err")"
[ $status -eq 0 ]
