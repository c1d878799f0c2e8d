# Shared by start and stop of the OpenSSH test server; sourced, not run.

# What the test user itself must read (sshd opens authorized_keys as that user) cannot stay in
# the build tree, whose parents it may not be allowed to enter. Each server folder gets a
# folder of its own under a root-owned 0755 one, named after the server folder's path.
sshd_public_root=/run/pemo-test-sshd
sshd_public_dir() {
    local hash
    hash=$(printf '%s' "$1" | sha256sum)
    echo "$sshd_public_root/${hash:0:16}"
}

# The processes below a pid, children before grandchildren, read from /proc.
sshd_descendants() {
    local parent=$1 entry stat rest fields children=()
    for entry in /proc/[0-9]*; do
        # A process that ended since the glob is passed over. (Under set -e a failing
        # $(<file) ends the whole function, and the processes after it would be missed.)
        read -r stat 2>/dev/null <"$entry/stat" || continue
        rest=${stat##*) }
        read -r -a fields <<<"$rest"
        [[ ${fields[1]:-} == "$parent" ]] && children+=("${entry#/proc/}")
    done
    local child
    for child in "${children[@]}"; do
        echo "$child"
        sshd_descendants "$child"
    done
}

# The state letter of a process (R, S, Z …), empty when it is gone.
sshd_state() {
    local stat rest fields
    { stat=$(<"/proc/$1/stat"); } 2>/dev/null || return 0
    rest=${stat##*) }
    read -r -a fields <<<"$rest"
    echo "${fields[0]:-}"
}

# True when pid is the sshd that start launched with this configuration (guards against a
# reused pid).
sshd_is_ours() {
    local pid=$1 conf=$2 cmdline
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == /usr/sbin/sshd ]] || return 1
    # sshd retitles itself ("sshd: /usr/sbin/sshd -D … [listener]") but keeps the arguments.
    cmdline=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
    [[ $cmdline == *" -f $conf "* ]]
}

# Ends the server recorded in <dir>/sshd.pid with everything it started.
sshd_stop_dir() {
    local dir=$1 conf=$1/sshd_config pid
    [[ -f $dir/sshd.pid ]] || { rm -f "$dir/env"; rm -rf "$(sshd_public_dir "$dir")"; return 0; }
    pid=$(<"$dir/sshd.pid")
    if [[ $pid =~ ^[0-9]+$ ]] && sshd_is_ours "$pid" "$conf"; then
        # Freeze the listener so that no new connection process appears while the tree is read.
        kill -STOP "$pid" 2>/dev/null || true
        local tree=() round p
        for round in 1 2; do
            mapfile -t tree < <(sshd_descendants "$pid")
            for p in "${tree[@]}"; do kill -STOP "$p" 2>/dev/null || true; done
        done
        mapfile -t tree < <(sshd_descendants "$pid")
        for p in "$pid" "${tree[@]}"; do
            kill -TERM "$p" 2>/dev/null || true
            kill -CONT "$p" 2>/dev/null || true
        done
        local left i state
        for ((i = 0; i < 50; i++)); do
            left=()
            for p in "$pid" "${tree[@]}"; do
                state=$(sshd_state "$p")
                [[ -n $state && $state != Z ]] && left+=("$p")
            done
            [[ ${#left[@]} -eq 0 ]] && break
            sleep 0.1
        done
        for p in "${left[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
    fi
    rm -f "$dir/sshd.pid" "$dir/env"
    rm -rf "$(sshd_public_dir "$dir")"
}
