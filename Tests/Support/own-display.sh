# Sourced by the tests that run the real program on an X server of their own.
#
#   own_display <folder>
#
# Starts Xvfb and exports DISPLAY and XAUTHORITY (the cookie file lies in the folder); the
# server's process id is in own_display_pid for the caller to end. The server picks its own
# display number, so parallel runs never race for one (as lock-file guessing does); it takes
# holders of a cookie for any display number (the number comes only once it runs), and it is
# never reset, which would refuse connections for a moment whenever its last client left.
own_display() {
    local folder=$1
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
    /usr/bin/Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp -noreset -auth "$XAUTHORITY" \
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
