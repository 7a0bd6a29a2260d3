#!/usr/bin/env bash
# vorn side by side with OpenCV's MOG2 (one thread) on the same generated
# file: 640 x 480, 300 frames of raw BGRx (SMPTE bars, a moving ball, mild
# per-frame noise), made by GStreamer in a temporary folder.
#
#   whole process   vorn --headless on a rawvideoparse pipeline of the file,
#                   messages to vorn-listen on a socket in the temporary
#                   folder (fallback 127.0.0.1), vs mog2_peer reading the
#                   same file and running MOG2 on its every-second-pixel
#                   sample (320 x 240);
#   background      vorn's background stage per frame on the same file
#   stage           (bench/background_on_file: four scoring frames and one
#                   learning frame, averaged) vs the peer's apply() per frame.
#
# ROUNDS rounds, the programs interleaved (the order alternates), medians and
# ratios at the end. The goals are on elapsed (wall) time, which the split of
# the sweep across the cores is there to shorten; CPU time (user + system) is
# shown beside it for the record, and it is the steadier figure on a machine
# busy with other work.
#
# Usage: bash bench/peer.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR defaults to build-bench (configured as Release if missing),
#   ROUNDS to 5. bash bench/setup.sh installs OpenCV for the peer.
# Environment: VORN_BACKGROUND_THREADS is passed through to vorn and to
# background_on_file (threads of the background sweep).
set -euo pipefail
. "$(dirname "$0")/localReceiver.sh"
cd "$(dirname "$0")/.."

build=${1:-build-bench}
rounds=${2:-5}
width=640 height=480 frames=300

if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVORN_WITH_SHELL=OFF >/dev/null
fi
if ! grep -q 'CMAKE_BUILD_TYPE:STRING=Release' "$build/CMakeCache.txt"; then
    echo "peer: $build is not a Release build; numbers would mislead" >&2
    exit 1
fi
cmake --build "$build" -j2 --target vorn vorn-listen background_on_file >/dev/null
if ! cmake --build "$build" -j2 --target mog2_peer >/dev/null 2>&1; then
    echo "peer: mog2_peer was not built: run bash bench/setup.sh (OpenCV), then reconfigure $build" >&2
    exit 1
fi
vorn=$(realpath "$build/runner/vorn")
listen=$(realpath "$build/tools/vorn-listen")
peer=$(realpath "$build/bench/mog2_peer")
stage=$(realpath "$build/bench/background_on_file")

open_scratch_folder peer

clip="$work/clip.bgrx"
echo "peer: making $frames frames of ${width}x$height raw BGRx in $work" >&2
caps="video/x-raw,format=BGRA,width=$width,height=$height,framerate=30/1"
gst-launch-1.0 -q compositor name=mix sink_1::alpha=0.02 \
    ! videoconvert ! "video/x-raw,format=BGRx,width=$width,height=$height" ! filesink location="$clip" \
    videotestsrc pattern=smpte num-buffers=$frames ! "$caps" ! mix.sink_0 \
    videotestsrc pattern=snow num-buffers=$frames ! "$caps" ! mix.sink_1 \
    videotestsrc pattern=ball background-color=0x00000000 num-buffers=$frames ! "$caps" ! mix.sink_2

start_local_listener "$listen"

source_text="filesrc location=$clip ! rawvideoparse width=$width height=$height format=bgrx framerate=30/1 ! appsink name=sink sync=false"
mkdir -p "$work/run"

# Prints "wall cpu" in seconds for the command.
timed() {
    /usr/bin/time -f '%e %U %S' -o "$work/time" "$@" >"$work/out" 2>"$work/err" || {
        echo "peer: failed: $*" >&2; cat "$work/err" >&2; exit 1; }
    awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time"
}
run_vorn() {
    (cd "$work/run" && rm -f emotion.cfg && timed "$vorn" --headless --source "$source_text" \
        --socket "$work/kelvat" --broadcast 127.0.0.1)
    grep -q " $frames frames processed" "$work/err" || { echo "peer: vorn did not process $frames frames" >&2; exit 1; }
}
run_peer() { timed "$peer" "$clip" $width $height; }
field() { awk -v k="$1" '$1 == k { print $2 }' "$work/out"; }
# The peer's apply() per frame: wall, cpu, then after its first frame: wall
# per frame and the first frame (kept in the order of the results columns).
peer_fields() {
    echo "$(field apply_ms_per_frame) $(field apply_cpu_ms_per_frame) $(field apply_ms_per_frame_after_first)" \
        "$(field first_apply_ms)"
}

: >"$work/results"
for round in $(seq 1 "$rounds"); do
    if [ $((round % 2)) -eq 1 ]; then
        v=$(run_vorn); p=$(run_peer); pf=$(peer_fields)
    else
        p=$(run_peer); pf=$(peer_fields); v=$(run_vorn)
    fi
    timed "$stage" "$clip" $width $height >/dev/null
    sf="$(field stage_ms_per_frame) $(field stage_cpu_ms_per_frame)"
    sa="$(field stage_ms_per_frame_after_first) $(field first_frame_ms)"
    # wall, cpu of vorn; wall, cpu of the peer; stage wall, cpu; apply wall,
    # cpu; after the first frame and the first frame: stage, apply
    echo "$v $p $sf $pf $sa" >>"$work/results"
    read -r -a f <<<"$v $p $sf $pf $sa"
    printf 'round %d: vorn %s / %s s, peer %s / %s s; stage %s / %s ms per frame, peer apply %s / %s ms (wall / cpu); first frames: stage %s ms, apply %s ms\n' \
        "$round" "${f[@]:0:8}" "${f[11]}" "${f[9]}" >&2
done

echo "peer: $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg), $rounds rounds, medians:"
awk -v rounds="$rounds" '
    function median(col,   i, n, v, t, j) {
        n = 0
        for (i = 1; i <= NR; ++i) v[++n] = data[i, col]
        for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (v[j] < v[i]) { t = v[i]; v[i] = v[j]; v[j] = t }
        return n % 2 ? v[(n + 1) / 2] : (v[n / 2] + v[n / 2 + 1]) / 2
    }
    # The ratio as printed is the one judged.
    function verdict(ratio, goal) { return sprintf("%.2f", ratio) + 0 <= goal ? "met" : "not met" }
    { for (c = 1; c <= NF; ++c) data[NR, c] = $c }
    END {
        vw = median(1); vc = median(2); pw = median(3); pc = median(4)
        sw = median(5); sc = median(6); aw = median(7); ac = median(8)
        printf "| figure | vorn | MOG2 peer | ratio | goal |\n|---|---|---|---|---|\n"
        printf "| whole process, 300 frames, wall | %.2f s | %.2f s | %.2f | <= 0.8: %s |\n", vw, pw, vw / pw, verdict(vw / pw, 0.8)
        printf "| whole process, 300 frames, CPU | %.2f s | %.2f s | %.2f | (for the record) |\n", vc, pc, vc / pc
        printf "| background stage per frame, wall | %.3f ms | %.3f ms | %.2f | <= 0.5: %s |\n", sw, aw, sw / aw, verdict(sw / aw, 0.5)
        printf "| background stage per frame, CPU | %.3f ms | %.3f ms | %.2f | (for the record) |\n", sc, ac, sc / ac
        # Columns 9 and 10: the peer after its first apply() and that first
        # one; 11 and 12: the stage after its first frame and that frame.
        pa = median(9); pf = median(10); sa = median(11); sf = median(12)
        printf "| background stage per frame after the first, wall | %.3f ms | %.3f ms | %.2f | (the rhythm alone) |\n", sa, pa, sa / pa
        printf "first frames (they also make the models), wall: the stage %.1f ms, the peer'"'"'s apply() %.1f ms\n", sf, pf
    }' "$work/results"
