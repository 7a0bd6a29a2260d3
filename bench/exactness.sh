#!/usr/bin/env bash
# End-to-end exactness: the program as it is now against a plain build of an
# earlier commit (before the background stage was made faster), on generated
# scenes; every message and every recorded frame must be the same, bit for
# bit. The current program runs once per thread count of the background
# sweep (VORN_BACKGROUND_THREADS), the reference once; the current program
# runs once more without a recording (no overlay, frames read in place where
# the source lends them), whose messages must be the same too.
#
# Scenes (all non-live, so every frame is processed in order):
#   long     200 x 150, 5100 frames: SMPTE bars with mild noise, a moving
#            shadow (a disk darkened by a quarter) and a ball; the models'
#            learning phase ends at their 1000th update, frame 5000
#   demo     the built-in scene, 640 x 480, 900 frames: a figure walks in,
#            comes closer, steps back and leaps away; a box crosses twice.
#            Its story changed after the plain build, so it is compared with
#            DEMO_REFERENCE (default 81d4879, the first commit that tells it
#            so; that commit's frames matched the plain build's up to the
#            change)
#   largest  800 x 700 (the largest frame accepted), 300 frames of a ball on
#            noise, with the model view and the crosses drawn
#
# Usage: bash bench/exactness.sh [REFERENCE_COMMIT] [THREAD_COUNTS]
#   REFERENCE_COMMIT defaults to the last commit before the faster stage;
#   THREAD_COUNTS to "1 2". Builds go to build-exact/ and
#   build-exact/reference-<commit>/ (Release, without the desktop shell).
# Messages go to vorn-listen on a socket in a temporary folder (fallback
# 127.0.0.1). Exit status 0 when everything agrees, 1 otherwise.
set -euo pipefail
. "$(dirname "$0")/localReceiver.sh"
cd "$(dirname "$0")/.."

reference=${1:-3ce047b}
thread_counts=${2:-"1 2"}
demo_reference=${DEMO_REFERENCE:-81d4879}
build=build-exact

configure_and_build() {
    local src=$1 dir=$2
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        launcher=()
        command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
        cmake -S "$src" -B "$dir" -DCMAKE_BUILD_TYPE=Release -DVORN_WITH_SHELL=OFF -DVORN_WITH_BENCH=OFF \
            "${launcher[@]}" >/dev/null
    fi
    cmake --build "$dir" -j2 --target vorn vorn-listen >/dev/null
}

# Prints the path of a Release vorn built from COMMIT.
reference_program() {
    local commit
    commit=$(git rev-parse --short "$1")
    local src=$build/reference-$commit-source dir=$build/reference-$commit
    if [ ! -f "$src/.commit" ]; then
        rm -rf "$src" "$dir"
        mkdir -p "$src"
        git archive "$commit" | tar -x -C "$src"
        echo "$commit" >"$src/.commit"
    fi
    configure_and_build "$src" "$dir"
    realpath "$dir/runner/vorn"
}

echo "exactness: building the current tree, $reference and $demo_reference" >&2
configure_and_build . "$build"
vorn=$(realpath "$build/runner/vorn")
vorn_reference=$(reference_program "$reference")
vorn_demo_reference=$(reference_program "$demo_reference")
listen=$(realpath "$build/tools/vorn-listen")

open_scratch_folder exact
start_local_listener "$listen"

# Raw BGRx files made by GStreamer: bars (or black) with noise, a ball, and
# for the long scene a moving shadow.
make_scene() {
    local file=$1 width=$2 height=$3 frames=$4 base=$5 shadow=$6
    local caps="video/x-raw,format=BGRA,width=$width,height=$height,framerate=30/1"
    local shadow_branch=()
    if [ "$shadow" = yes ]; then
        shadow_branch=(videotestsrc pattern=ball foreground-color=0xff000000 background-color=0x00000000
            motion=sweep num-buffers="$frames" ! "$caps" ! mix.sink_3)
    fi
    gst-launch-1.0 -q compositor name=mix sink_1::alpha=0.02 sink_3::alpha=0.25 \
        ! videoconvert ! "video/x-raw,format=BGRx,width=$width,height=$height" ! filesink location="$file" \
        videotestsrc pattern="$base" num-buffers="$frames" ! "$caps" ! mix.sink_0 \
        videotestsrc pattern=snow num-buffers="$frames" ! "$caps" ! mix.sink_1 \
        videotestsrc pattern=ball background-color=0x00000000 num-buffers="$frames" ! "$caps" ! mix.sink_2 \
        "${shadow_branch[@]}"
}
raw_source() { # file width height
    echo "filesrc location=$1 ! rawvideoparse width=$2 height=$3 format=bgrx framerate=30/1 ! appsink name=sink sync=false"
}

echo "exactness: making the scenes in $work" >&2
make_scene "$work/long.bgrx" 200 150 5100 smpte yes
make_scene "$work/largest.bgrx" 800 700 300 smpte75 no

# run NAME PROGRAM SOURCE FRAMES [OPTIONS...]: messages into $work/NAME.messages
# and one checksum per recorded frame into $work/NAME.frames. With RECORD=no
# nothing is recorded (frames a source can lend are read in place and no
# overlay is drawn) and only the messages are kept.
run() {
    local name=$1 program=$2 source=$3 frames=$4
    shift 4
    local dir="$work/run-$name" record=()
    [ "${RECORD:-yes}" = yes ] && record=(--record out/%05d.png)
    mkdir -p "$dir/out"
    (cd "$dir" && "$program" --headless --source "$source" --frames "$frames" --print-messages \
        "${record[@]}" --socket "$work/kelvat" --broadcast 127.0.0.1 "$@" >"$work/$name.messages" 2>"$dir/err") || {
        echo "exactness: $name failed:" >&2; cat "$dir/err" >&2; return 1; }
    if [ ${#record[@]} -ne 0 ]; then
        (cd "$dir/out" && md5sum -- *.png) >"$work/$name.frames"
    fi
    rm -rf "$dir"
}

failures=0
compare_scene() { # scene reference-program source frames options...
    local scene=$1 reference_vorn=$2 source=$3 frames=$4
    shift 4
    run "$scene-reference" "$reference_vorn" "$source" "$frames" "$@"
    local n_messages n_frames
    n_messages=$(grep -c . "$work/$scene-reference.messages" || true)
    n_frames=$(wc -l <"$work/$scene-reference.frames")
    for threads in $thread_counts; do
        VORN_BACKGROUND_THREADS=$threads run "$scene-$threads" "$vorn" "$source" "$frames" "$@"
        if cmp -s "$work/$scene-reference.messages" "$work/$scene-$threads.messages" &&
            cmp -s "$work/$scene-reference.frames" "$work/$scene-$threads.frames" && [ "$n_frames" -eq "$frames" ]; then
            echo "exactness: $scene, $threads thread(s): $n_messages messages and $n_frames frames the same"
        else
            failures=$((failures + 1))
            echo "exactness: $scene, $threads thread(s): DIFFERENT from the reference ($n_frames of $frames frames recorded)"
            diff "$work/$scene-reference.messages" "$work/$scene-$threads.messages" | head -5 || true
            diff "$work/$scene-reference.frames" "$work/$scene-$threads.frames" | head -5 || true
        fi
    done
    RECORD=no run "$scene-unrecorded" "$vorn" "$source" "$frames" "$@"
    if cmp -s "$work/$scene-reference.messages" "$work/$scene-unrecorded.messages"; then
        echo "exactness: $scene, not recorded: $n_messages messages the same"
    else
        failures=$((failures + 1))
        echo "exactness: $scene, not recorded: messages DIFFERENT from the reference"
        diff "$work/$scene-reference.messages" "$work/$scene-unrecorded.messages" | head -5 || true
    fi
}

compare_scene long "$vorn_reference" "$(raw_source "$work/long.bgrx" 200 150)" 5100
compare_scene demo "$vorn_demo_reference" "demo:unpaced" 900
compare_scene largest "$vorn_reference" "$(raw_source "$work/largest.bgrx" 800 700)" 300 --draw-binary --draw-cross

if [ "$failures" -ne 0 ]; then
    echo "exactness: $failures comparison(s) failed"
    exit 1
fi
echo "exactness: everything the same as $reference (demo: $demo_reference)"
