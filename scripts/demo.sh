#!/usr/bin/env bash
# The main demo: installs what is missing, builds vorn, vorn-listen and
# vorn-head (Release, in build/), and shows the whole system on the built-in
# demo scene.
#
# With a display: vorn-head binds the socket first and opens its window (the
# head that follows the figure and changes its face); vorn's window opens
# beside it. Closing vorn's window ends the demo.
# Without a display: the listener binds the socket, vorn runs one whole story
# of the demo scene (900 frames, 30 s of scene, as fast as it can) while
# recording the annotated video, and the script ends with the number of frames
# per emotion.
#
# Environment:
#   VORN_DEMO_FRAMES   frames to process headless (default 900, one story)
#   VORN_DEMO_OUTPUT   folder for the annotated video (default ./demo-output)
#   VORN_BUILD_DIR     build folder (default build)
#   VORN_DEMO_HEADLESS set to run headless even when a display is present
#
# Nothing is sent beyond this machine: the receiver's socket lives in the
# temporary folder, and the fallback address is 127.0.0.1.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

frames=${VORN_DEMO_FRAMES:-900}
output=${VORN_DEMO_OUTPUT:-$root/demo-output}
build=${VORN_BUILD_DIR:-build}

bash scripts/setup.sh

echo "demo: building vorn, vorn-listen and vorn-head (Release, in $build/)" >&2
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target vorn vorn-listen vorn-head >/dev/null

find_program() {
    local name=$1 candidate
    for candidate in "$build/shell/$name" "$build/runner/$name" "$build/tools/$name" "$build/tools/head/$name"; do
        if [ -x "$candidate" ]; then
            echo "$candidate"
            return 0
        fi
    done
    echo "demo: $name was not built" >&2
    return 1
}
vorn=$(find_program vorn)
listen=$(find_program vorn-listen)

work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-demo-XXXXXX")
socket="$work/kelvat"
listener_pid=
cleanup() {
    if [ -n "$listener_pid" ]; then
        kill -TERM "$listener_pid" 2>/dev/null || true
        wait "$listener_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# Every program of the demo uses this socket and loopback, whatever the
# caller's environment says.
export VORN_SOCKET="$socket"
export VORN_BROADCAST_ADDRESS=127.0.0.1

wait_for_socket() {
    # The receiver binds its socket at start; vorn falls back to UDP without it.
    for _ in $(seq 1 100); do
        [ -S "$socket" ] && return 0
        sleep 0.1
    done
    echo "demo: the receiver did not bind $socket" >&2
    return 1
}

status=0
desktop=
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${VORN_DEMO_HEADLESS:-}" ] && [ -x "$build/shell/vorn" ] &&
    head=$(find_program vorn-head 2>/dev/null); then
    # The head first, so that vorn finds its socket; vorn's window beside it.
    echo "demo: opening vorn-head and vorn on the demo scene; close vorn's window to end the demo" >&2
    "$head" --socket "$socket" --geometry 480x640-0+0 &
    listener_pid=$!
    wait_for_socket
    "$vorn" --source demo --socket "$socket" --broadcast 127.0.0.1 || status=$?
    desktop=1
else
    "$listen" --socket "$socket" &
    listener_pid=$!
    wait_for_socket
    mkdir -p "$output"
    rm -f "$output/demo.webm"
    echo "demo: vorn on one story of the demo scene ($frames frames, unpaced); messages as the listener receives them:" >&2
    "$vorn" --headless --source demo:unpaced --frames "$frames" \
        --socket "$socket" --broadcast 127.0.0.1 \
        --record "$output/demo.webm" --print-messages >"$work/sent.txt" || status=$?
fi

# Let the last datagrams reach the listener before it stops.
sleep 0.3
kill -TERM "$listener_pid" 2>/dev/null || true
wait "$listener_pid" 2>/dev/null || true
listener_pid=

if [ "$status" -ne 0 ]; then
    echo "demo: vorn ended with status $status" >&2
    exit "$status"
fi
if [ -n "$desktop" ]; then
    exit 0
fi
echo "demo: the annotated video is $output/demo.webm" >&2
# The messages vorn sent, one per frame: count the frames per emotion code.
awk 'NF == 6 { n[$4]++; total++ }
     END { printf "demo: %d frames; per emotion: Happy %d, Anger %d, Sad %d, Surprise %d, none %d\n",
           total, n[0], n[1], n[2], n[3], n[9] }' "$work/sent.txt"
