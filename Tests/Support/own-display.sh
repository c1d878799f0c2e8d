# Sourced by the tests that run the real program on an X server of their own.
#
#   own_display <folder> [<width>x<height>]
#
# Starts Xvfb (1400x900 unless told) and exports DISPLAY and XAUTHORITY (the cookie file lies
# in the folder); the server's process id is in own_display_pid for the caller to end. The
# server picks its own display number, so parallel runs never race for one (as lock-file
# guessing does); it takes holders of a cookie for any display number (the number comes only
# once it runs), and it is never reset, which would refuse connections for a moment whenever
# its last client left.
own_display() {
    local folder=$1 size=${2:-1400x900}
    [[ -x /usr/bin/Xvfb ]] || { echo "/usr/bin/Xvfb is missing (scripts/install-deps installs it)"; return 1; }
    export XAUTHORITY=$folder/Xauthority
    /usr/bin/python3 - "$XAUTHORITY" <<'COOKIE'
import os, struct, sys
def field(data): return struct.pack(">H", len(data)) + data
with open(os.open(sys.argv[1], os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600), "wb") as file:
    file.write(struct.pack(">H", 0xFFFF) + field(b"") + field(b"") + field(b"MIT-MAGIC-COOKIE-1") + field(os.urandom(16)))
COOKIE
    # The file exists before the server starts: the loop below may read it before the
    # background process has opened it.
    : >"$folder/display"
    /usr/bin/Xvfb -displayfd 3 -screen 0 "${size}x24" -nolisten tcp -noreset -auth "$XAUTHORITY" \
        3>"$folder/display" >"$folder/xvfb.log" 2>&1 &
    own_display_pid=$!
    local number="" deadline=$((SECONDS + 60))
    # As long as a busy machine may need; this only catches an X server that never comes.
    while ((SECONDS < deadline)); do
        number=$(tr -d '[:space:]' <"$folder/display")
        [[ -n $number ]] && break
        kill -0 "$own_display_pid" 2>/dev/null || { echo "Xvfb ended: $(cat "$folder/xvfb.log")"; return 1; }
        sleep 0.1
    done
    [[ $number =~ ^[0-9]+$ ]] || { echo "Xvfb named no display within 60 s"; return 1; }
    export DISPLAY=:$number
}

#   own_window_manager <folder> <panel height>
#
# Starts openbox on DISPLAY with a strip of the given height kept free at the bottom of the
# screen, as a desktop's panel keeps it: windows get frames with title bars, which the window
# manager puts around them only after they are shown, and the screen's available area leaves
# the strip out. The manager's process id is in own_window_manager_pid for the caller to end.
own_window_manager() {
    local folder=$1 panel=$2
    [[ -x /usr/bin/openbox && -x /usr/bin/xprop ]] || { echo "openbox or xprop is missing (scripts/install-deps installs them)"; return 1; }
    cat >"$folder/openbox.xml" <<RC
<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <margins><top>0</top><bottom>$panel</bottom><left>0</left><right>0</right></margins>
  <theme><name>Clearlooks</name></theme>
  <desktops><number>1</number></desktops>
</openbox_config>
RC
    # Its log and sessions go into the folder too, not into the home of the one running the tests.
    HOME=$folder XDG_CONFIG_HOME=$folder/config XDG_CACHE_HOME=$folder/cache XDG_DATA_HOME=$folder/data \
        /usr/bin/openbox --config-file "$folder/openbox.xml" >"$folder/openbox.log" 2>&1 &
    own_window_manager_pid=$!
    local width height area deadline=$((SECONDS + 60))
    read -r width height < <(display_size)
    local wanted="0, 0, $width, $((height - panel))"
    # As long as a busy machine may need; this only catches a manager that never comes.
    while ((SECONDS < deadline)); do
        area=$(/usr/bin/xprop -root _NET_WORKAREA 2>/dev/null || true)
        [[ $area == *"= $wanted"* ]] && return 0
        kill -0 "$own_window_manager_pid" 2>/dev/null || { echo "openbox ended: $(cat "$folder/openbox.log")"; return 1; }
        sleep 0.1
    done
    echo "openbox set no work area of $wanted within 60 s (${area:-none})"
    return 1
}

# The width and height of DISPLAY's screen.
display_size() {
    /usr/bin/xwininfo -root | awk '/^ +Width:/ { w = $2 } /^ +Height:/ { h = $2 } END { print w, h }'
}
