#!/usr/bin/env bash
# The real program on an X server of its own, in a throwaway home: its window opens, a second
# start hands its link to the first and ends with 0, and after the first one is killed its
# stale socket does not keep a new start from opening the window. Usage: AppLaunchTest.sh
# <program> <screenshot folder>.
set -euo pipefail
program=$1
shots=$2
here=$(cd "$(dirname "$0")" && pwd)

home=$(mktemp -d)
first=""
own_display_pid=""
cleanup() {
    if [[ -n $first ]]; then kill "$first" 2>/dev/null || true; wait "$first" 2>/dev/null || true; fi
    if [[ -n $own_display_pid ]]; then kill "$own_display_pid" 2>/dev/null || true; wait "$own_display_pid" 2>/dev/null || true; fi
    rm -rf "$home"
}
trap cleanup EXIT
mkdir -m 0700 "$home/runtime" "$home/display"
source "$here/../Support/own-display.sh"
own_display "$home/display"
export HOME="$home" XDG_RUNTIME_DIR="$home/runtime" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" PEMO_DB="$home/pemo.sqlite"
unset QT_QPA_PLATFORM

# Waits for a window whose title begins with the text: up to 100 s, as a sanitizer build on a
# busy machine was seen to take over 20 s to show it; only a window that never comes fails.
window() {
    for _ in $(seq 1000); do
        if xdotool search --onlyvisible --name "^$1" >/dev/null 2>&1; then return 0; fi
        sleep 0.1
    done
    echo "no window '$1'"; return 1
}

"$program" & first=$!
window "ftp-pemo — "
mkdir -p "$shots"
import -window root "$shots/launch.png"

# A second start hands its link over and ends; the limit only catches one that stays, as a
# start of a sanitizer build on a busy machine may take as long as the first window.
timeout 120 "$program" "ftp-pemo://connect?bookmark=Nothing%20here"
kill -0 "$first" || { echo "the first instance ended"; exit 1; }
[[ $(xdotool search --onlyvisible --name "^ftp-pemo — " | wc -l) -eq 1 ]] || { echo "a second window opened"; exit 1; }

# Killed, the first instance leaves its socket behind; the next start takes its place.
kill -9 "$first"; wait "$first" 2>/dev/null || true; first=""
[[ -n $(find "$XDG_RUNTIME_DIR" -type s) ]] || { echo "no socket left behind"; exit 1; }
"$program" & first=$!
window "ftp-pemo — "
kill -0 "$first"
