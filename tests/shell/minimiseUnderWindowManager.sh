#!/usr/bin/env bash
# Runs vorn on the demo scene under a private X server with a real window
# manager, minimises the window the way a user would, and prints how many
# messages the program sent in two seconds before and while minimised:
#   "state <WM_STATE> normal <count> minimised <count>"
# Exit status 77: Xvfb, openbox or xdotool is not installed.
#   minimiseUnderWindowManager.sh <vorn binary> <scratch directory>
set -u
vorn="$1"
work="$2"
for tool in Xvfb openbox xdotool xprop; do
    command -v "$tool" >/dev/null || { echo "no $tool" >&2; exit 77; }
done
cd "$work"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; wait 2>/dev/null' EXIT
Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>display.txt 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [[ -s display.txt ]] && break; sleep 0.1; done
export DISPLAY=":$(head -n1 display.txt)"
unset WAYLAND_DISPLAY QT_QPA_PLATFORM
# A window mapped while openbox is still starting can stay unmapped: vorn
# starts once openbox has announced itself on the root window. Now and then
# (about one start in forty on the busy development machine) openbox does
# not get that far: it is started again, up to three times.
wm_ready() { xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; }
for attempt in 1 2 3; do
    openbox >/dev/null 2>>openbox.err &
    openboxpid=$!
    pids+=($openboxpid)
    for _ in $(seq 100); do
        wm_ready && break
        sleep 0.1
    done
    wm_ready && break
    echo "openbox attempt $attempt: not ready after 10 s" >>openbox.err
    if [[ $attempt -eq 3 ]]; then
        echo "openbox did not start; it said:" >&2
        cat openbox.err >&2
        if command -v gdb >/dev/null && kill -0 "$openboxpid" 2>/dev/null; then
            echo "--- openbox's threads:" >&2
            gdb -batch -nx -p "$openboxpid" -ex 'thread apply all bt' </dev/null 2>&1 | grep -E '^(Thread|#)' >&2
        fi
        exit 1
    fi
    kill -9 "$openboxpid" 2>/dev/null
done
VORN_SOCKET="$work/kelvat" VORN_BROADCAST_ADDRESS=127.0.0.1 "$vorn" --source demo --print-messages >messages.txt 2>vorn.err &
vornpid=$!
pids+=($vornpid)
# A sanitizer build on a busy machine can take a long time to show its window.
window="$(timeout 90 xdotool search --sync --onlyvisible --name ' - vorn$' | head -n1)"
if [[ -z "$window" ]]; then
    echo "no window; vorn said:" >&2
    tail -n 20 vorn.err >&2
    echo "--- windows named vorn, visible or not:" >&2
    for w in $(xdotool search --name 'vorn' 2>/dev/null); do
        xwininfo -id "$w" 2>&1 | grep -E 'xwininfo|Map State' >&2
    done
    # Where it was, when a debugger is at hand.
    if command -v gdb >/dev/null && kill -0 "$vornpid" 2>/dev/null; then
        echo "--- vorn's threads:" >&2
        gdb -batch -nx -p "$vornpid" -ex 'thread apply all bt' </dev/null 2>&1 | grep -E '^(Thread|#)' >&2
    fi
    exit 1
fi
count() { grep -c '' messages.txt; }
sleep 2
a="$(count)"; sleep 2; b="$(count)"
xdotool windowminimize --sync "$window"
sleep 1
state="$(xprop -id "$window" WM_STATE | grep -o 'window state: [A-Za-z]*' | cut -d' ' -f3)"
c="$(count)"; sleep 2; d="$(count)"
echo "state $state normal $((b - a)) minimised $((d - c))"
