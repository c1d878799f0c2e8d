#!/usr/bin/env bash
# The real program's first window in a throwaway home, on the desktop of on-desktop.sh: once
# the window manager has framed it, the frame, title bar included, lies within the screen's
# available area (the panel's strip left out). Usage: FirstWindowTest.sh <program> <screenshot>.
set -euo pipefail
program=$1 shot=$2

home=$(mktemp -d)
app=""
cleanup() {
    if [[ -n $app ]]; then kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; fi
    rm -rf "$home"
}
trap cleanup EXIT
mkdir -m 0700 "$home/runtime"
export HOME="$home" XDG_RUNTIME_DIR="$home/runtime" XDG_CONFIG_HOME="$home/.config" \
    XDG_DATA_HOME="$home/.local/share" XDG_CACHE_HOME="$home/.cache" PEMO_DB="$home/pemo.sqlite"

# The first four numbers of an X property as "a b c d", or nothing.
numbers() { sed -n 's/^[^=]*= *//p' | tr -d ',' | awk 'NF >= 4 { print $1, $2, $3, $4 }'; }

read -r area_x area_y area_width area_height < <(xprop -root _NET_WORKAREA | numbers)
"$program" & app=$!
# Up to 100 s, as a sanitizer build on a busy machine may take long to show and frame the window;
# only a frame that never lies within the area fails.
frame="" deadline=$((SECONDS + 100))
while ((SECONDS < deadline)); do
    sleep 0.1
    kill -0 "$app" 2>/dev/null || { echo "the program ended"; app=""; exit 1; }
    # "ftp-pemo — …"; xdotool's pattern does not match the dash under every locale.
    window=$(xdotool search --onlyvisible --name "^ftp-pemo ." 2>/dev/null | head -1 || true)
    [[ -n $window ]] || continue
    extents=$(xprop -id "$window" _NET_FRAME_EXTENTS 2>/dev/null | numbers || true)
    [[ -n $extents ]] || continue # not framed yet
    read -r left right top bottom <<<"$extents"
    geometry=$(xwininfo -id "$window" 2>/dev/null) || continue
    x=$(awk '/Absolute upper-left X/ { print $NF }' <<<"$geometry")
    y=$(awk '/Absolute upper-left Y/ { print $NF }' <<<"$geometry")
    width=$(awk '/^ +Width:/ { print $NF }' <<<"$geometry")
    height=$(awk '/^ +Height:/ { print $NF }' <<<"$geometry")
    frame="$((width + left + right)) × $((height + top + bottom)) at $((x - left)), $((y - top))"
    if ((x - left >= area_x && y - top >= area_y && x + width + right <= area_x + area_width
        && y + height + bottom <= area_y + area_height)); then
        mkdir -p "$(dirname "$shot")"
        import -window root "$shot"
        exit 0
    fi
done
echo "the window's frame (${frame:-never framed}) lies outside the area of $area_width × $area_height at $area_x, $area_y"
exit 1
