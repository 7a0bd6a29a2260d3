#!/usr/bin/env bash
# Headless throughput and latency on 640x480 file sources, whole process:
#   - a PNG sequence and an MJPEG AVI made by GStreamer in a temporary folder,
#   - the demo scene delivered as fast as it is taken (demo:unpaced),
#   - the demo scene as a live 30 fps source (its rate bounds the throughput).
#   - a live 30 fps GStreamer test pattern (videotestsrc is-live=true), and
#     what drawing that pattern costs without vorn.
# For each: frames per second over the whole run (start-up included and
# excluded), the time from a frame leaving the queue to its message being
# sent (median and 99th percentile) and from its entering the queue (which
# adds its wait there and the wake-up of the thread that takes it), as
# vorn --latency reports them, and the
# process's share of one core (CPU time / wall time; for the live sources the
# figure that matters: what vorn costs the machine at the camera's rate).
#
# Usage: bash bench/headless_bench.sh [BUILD_DIR] [FRAMES] [LIVE_ROUNDS]
#   BUILD_DIR defaults to build-bench (configured as Release if missing),
#   FRAMES to 300, LIVE_ROUNDS to 3: the two live sources run that many
#   rounds, alternating, and their goals are judged on the medians of the
#   rounds (on a virtual machine the host may stall a run for tens of ms,
#   which one 300-frame run's 99th percentile cannot absorb); every round is
#   printed.
# Messages go to vorn-listen on a socket in the temporary folder; nothing
# leaves the machine (fallback address 127.0.0.1).
set -euo pipefail
. "$(dirname "$0")/localReceiver.sh"
cd "$(dirname "$0")/.."

build=${1:-build-bench}
frames=${2:-300}
live_rounds=${3:-3}
case $live_rounds in ''|*[!0-9]*|0) echo "bench: LIVE_ROUNDS must be a whole number of at least 1" >&2; exit 1 ;; esac

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORN_WITH_SHELL=OFF >/dev/null
fi
if ! grep -q 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt"; then
    echo "bench: $build is not a Release build; numbers would mislead" >&2
    exit 1
fi
cmake --build "$build" -j2 --target vorn vorn-listen >/dev/null

vorn=
for candidate in "$build/runner/vorn" "$build/shell/vorn"; do
    [ -x "$candidate" ] && vorn=$(realpath "$candidate") && break
done
listen=$(realpath -m "$build/tools/vorn-listen")
[ -n "$vorn" ] || { echo "bench: vorn was not built" >&2; exit 1; }

open_scratch_folder bench

echo "bench: making $frames frames of 640x480 in $work" >&2
# The moving ball gives the pipeline an object to find on a static background.
gst-launch-1.0 -q videotestsrc pattern=ball num-buffers="$frames" \
    ! video/x-raw,width=640,height=480,framerate=30/1 ! videoconvert \
    ! pngenc compression-level=1 ! multifilesink location="$work/f%05d.png"
gst-launch-1.0 -q videotestsrc pattern=ball num-buffers="$frames" \
    ! video/x-raw,width=640,height=480,framerate=30/1 ! videoconvert \
    ! jpegenc quality=90 ! avimux ! filesink location="$work/clip.avi"

if [ -x "$listen" ]; then
    start_local_listener "$listen"
fi

# Goals for a live source at 30 fps: what vorn may cost the machine, and how
# long a frame may take from the queue to its message (99th percentile).
live_share_goal=8
live_p99_goal_ms=3

run_case() {
    local label=$1 source=$2 live=${3:-}
    mkdir -p "$work/run"
    rm -f "$work/run/emotion.cfg"
    local start end
    start=$(date +%s.%N)
    (cd "$work/run" && /usr/bin/time -f '%e %U %S' -o "$work/time" "$vorn" --headless --source "$source" \
        --frames "$frames" --latency --socket "$work/kelvat" --broadcast 127.0.0.1 >/dev/null 2>"$work/err")
    end=$(date +%s.%N)
    local summary latency
    summary=$(grep 'frames processed' "$work/err")
    latency=$(grep 'latency' "$work/err")
    local processed mean
    processed=$(sed -E 's/^vorn: ([0-9]+) frames processed.*/\1/' <<<"$summary")
    mean=$(sed -E 's/.*mean ([0-9.]+) fps.*/\1/' <<<"$summary")
    awk -v label="$label" -v n="$processed" -v s="$start" -v e="$end" -v mean="$mean" \
        'BEGIN { printf "%-22s %5d frames  whole process %7.1f fps (%.2f s)  frame loop %7.1f fps\n", label, n, n / (e - s), e - s, mean }'
    local share_goal="" p99_goal=""
    if [ -n "$live" ]; then
        share_goal="  (goal <= $live_share_goal %)"
        p99_goal="  (goal: 99th percentile <= $live_p99_goal_ms ms)"
    fi
    awk -v goal="$share_goal" '{ printf "    share of one core: %.1f %% (CPU %.2f s over %.2f s)%s\n", 100 * ($2 + $3) / $1, $2 + $3, $1, goal }' "$work/time"
    sed -E "s/^vorn: latency from frame out of the queue to message sent: [0-9]+ frames, /    queue to message: /; s/; from frame into the queue: /$p99_goal\n    queued to message: /" <<<"$latency"
    if [ -n "$live" ]; then
        # label, share of one core in %, 99th percentile from the queue in ms
        awk -v label="$label" -v p99="$(sed -E 's/^[^;]*99th percentile ([0-9.]+) ms.*/\1/' <<<"$latency")" \
            '{ printf "%s\t%.2f\t%s\n", label, 100 * ($2 + $3) / $1, p99 }' "$work/time" >>"$work/live"
    fi
}

echo "bench: vorn $("$vorn" --version | tr -d '\n'), $(nproc) cores" >&2
run_case "PNG sequence" "$work/f%05d.png"
run_case "MJPEG AVI" "$work/clip.avi"
run_case "demo scene (unpaced)" "demo:unpaced"
# A live source at 30 fps: the newest frame wins, so the latency is the one an
# operator sees; the rate is the camera's, not the machine's.
: >"$work/live"
for round in $(seq 1 "$live_rounds"); do
    [ "$live_rounds" -gt 1 ] && echo "live round $round of $live_rounds:"
    run_case "demo scene (live 30fps)" "demo" live
    run_case "test pattern (live 30fps)" \
        "videotestsrc is-live=true pattern=ball ! video/x-raw,width=640,height=480,framerate=30/1 ! videoconvert ! appsink name=sink" live
done
# What drawing the test pattern costs by itself (a camera delivers its frames
# nearly for free): the same source into a fakesink, without vorn.
/usr/bin/time -f '%e %U %S' -o "$work/time" gst-launch-1.0 -q videotestsrc is-live=true pattern=ball \
    num-buffers="$frames" ! video/x-raw,width=640,height=480,framerate=30/1 ! videoconvert \
    ! video/x-raw,format=BGRx ! fakesink >/dev/null
awk '{ printf "    the test pattern alone, without vorn: share of one core %.1f %% (CPU %.2f s over %.2f s)\n", 100 * ($2 + $3) / $1, $2 + $3, $1 }' "$work/time"
awk -F '\t' -v rounds="$live_rounds" -v shareGoal="$live_share_goal" -v p99Goal="$live_p99_goal_ms" '
    function median(list, n,   i, j, t) {
        for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (list[j] < list[i]) { t = list[i]; list[i] = list[j]; list[j] = t }
        return n % 2 ? list[(n + 1) / 2] : (list[n / 2] + list[n / 2 + 1]) / 2
    }
    { if (!($1 in count)) order[++labels] = $1; n = ++count[$1]; share[$1, n] = $2; p99[$1, n] = $3 }
    END {
        printf "live sources, median of %d round%s:\n", rounds, (rounds > 1 ? "s" : "")
        for (k = 1; k <= labels; ++k) {
            label = order[k]; n = count[label]
            for (i = 1; i <= n; ++i) { s[i] = share[label, i]; p[i] = p99[label, i] }
            ms = median(s, n); mp = median(p, n)
            printf "    %-26s share of one core %.1f %% (goal <= %s %%: %s), 99th percentile %.3f ms (goal <= %s ms: %s)\n",
                label, ms, shareGoal, ms <= shareGoal ? "met" : "not met", mp, p99Goal, mp <= p99Goal ? "met" : "not met"
        }
    }' "$work/live"
