# Sourced by the benchmark scripts: a scratch folder removed at exit, with a
# vorn-listen bound to its socket so every message goes to this machine
# (the fallback points at 127.0.0.1 as well).
#
#   open_scratch_folder NAME      sets $work and exports VORN_SOCKET
#   start_local_listener LISTEN   starts LISTEN on "$work/kelvat", waits for it

listener_pid=
close_scratch_folder() {
    [ -n "$listener_pid" ] && kill -TERM "$listener_pid" 2>/dev/null && wait "$listener_pid" 2>/dev/null
    rm -rf "$work"
}

open_scratch_folder() {
    work=$(mktemp -d "${TMPDIR:-/tmp}/vorn-$1-XXXXXX")
    trap close_scratch_folder EXIT
    export VORN_SOCKET="$work/kelvat" VORN_BROADCAST_ADDRESS=127.0.0.1
}

start_local_listener() {
    "$1" --socket "$work/kelvat" >/dev/null &
    listener_pid=$!
    for _ in $(seq 1 50); do [ -S "$work/kelvat" ] && break; sleep 0.1; done
}
