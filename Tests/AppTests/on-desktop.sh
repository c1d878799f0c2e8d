#!/usr/bin/env bash
# A test program on an X desktop of its own: a screen of the given size with a window manager
# that frames the windows and a panel of the given height at the bottom, a D-Bus session of its
# own and a throwaway runtime folder.
# Usage: on-desktop.sh <width>x<height> <panel height> <program> [<arguments>...]; ends with
# the program's status.
set -euo pipefail
size=$1 panel=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)

home=$(mktemp -d)
own_display_pid="" own_window_manager_pid=""
cleanup() {
    for pid in "$own_window_manager_pid" "$own_display_pid"; do
        if [[ -n $pid ]]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
    done
    rm -rf "$home"
}
trap cleanup EXIT
mkdir -m 0700 "$home/runtime" "$home/display"
source "$here/../Support/own-display.sh"
own_display "$home/display" "$size"
own_window_manager "$home/display" "$panel"
export XDG_RUNTIME_DIR="$home/runtime" QT_QPA_PLATFORM=xcb
# Nothing of a desktop session the tests may run in reaches the program.
unset DBUS_SESSION_BUS_ADDRESS AT_SPI_BUS_ADDRESS WAYLAND_DISPLAY SESSION_MANAGER
status=0
/usr/bin/dbus-run-session -- "$@" || status=$?
exit "$status"
