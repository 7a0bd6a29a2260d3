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
openbox >/dev/null 2>&1 &
pids+=($!)
VORN_SOCKET="$work/kelvat" VORN_BROADCAST_ADDRESS=127.0.0.1 "$vorn" --source demo --print-messages >messages.txt 2>vorn.err &
pids+=($!)
# A sanitizer build on a busy machine can take a long time to show its window.
window="$(timeout 90 xdotool search --sync --onlyvisible --name ' - vorn$' | head -n1)"
[[ -n "$window" ]] || { echo "no window; vorn said:" >&2; tail -n 20 vorn.err >&2; exit 1; }
count() { grep -c '' messages.txt; }
sleep 2
a="$(count)"; sleep 2; b="$(count)"
xdotool windowminimize --sync "$window"
sleep 1
state="$(xprop -id "$window" WM_STATE | grep -o 'window state: [A-Za-z]*' | cut -d' ' -f3)"
c="$(count)"; sleep 2; d="$(count)"
echo "state $state normal $((b - a)) minimised $((d - c))"
