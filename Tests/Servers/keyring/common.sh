# Shared by the scripts of the Secret Service test harness; sourced, not run.

# The state letter of a process (R, S, T, Z …), empty when it is gone.
keyring_state() {
    local stat rest fields
    { stat=$(<"/proc/$1/stat"); } 2>/dev/null || return 0
    rest=${stat##*) }
    read -r -a fields <<<"$rest"
    echo "${fields[0]:-}"
}

# True when pid runs program and has marker in its command line or environment: a process this
# harness started for this folder, not one that inherited a reused pid.
keyring_is_ours() {
    local pid=$1 program=$2 marker=$3
    [[ $pid =~ ^[0-9]+$ ]] || return 1
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$program" ]] || return 1
    # grep reads everything (no -q), so that pipefail sees no broken pipe.
    { tr '\0' '\n' <"/proc/$pid/cmdline"; tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null |
        grep -xF -- "$marker" >/dev/null
}

# Ends the processes recorded in <dir> (the keyring daemon first, then the buses), also when
# a test left one stopped, and removes "env" and the bus sockets. Instances that tests started
# for themselves in <dir>/private/ go too, should a test have died before stopping its own.
keyring_stop_dir() {
    local dir=$1 pids=() name pid program marker own
    for own in "$dir"/private/*/; do
        [[ -d $own ]] && keyring_stop_dir "${own%/}"
    done
    for name in keyring bus empty-bus; do
        [[ -f $dir/$name.pid ]] || continue
        pid=$(<"$dir/$name.pid")
        if [[ $name == keyring ]]; then
            program=/usr/bin/gnome-keyring-daemon marker="XDG_RUNTIME_DIR=$dir/runtime"
        else
            program=/usr/bin/dbus-daemon marker="--config-file=$dir/bus.conf"
        fi
        if keyring_is_ours "$pid" "$program" "$marker"; then
            kill -TERM "$pid" 2>/dev/null || true
            kill -CONT "$pid" 2>/dev/null || true
            pids+=("$pid")
        fi
    done
    local left=() i p state
    for ((i = 0; i < 50; i++)); do
        left=()
        for p in "${pids[@]}"; do
            state=$(keyring_state "$p")
            [[ -n $state && $state != Z ]] && left+=("$p")
        done
        [[ ${#left[@]} -eq 0 ]] && break
        sleep 0.1
    done
    for p in "${left[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
    local address socket
    for name in bus empty-bus; do
        [[ -f $dir/$name.address ]] || continue
        address=$(<"$dir/$name.address")
        socket=${address#unix:path=}
        socket=${socket%%,*}
        [[ $address == unix:path=* && -S $socket ]] && rm -f "$socket"
    done
    rm -f "$dir/env" "$dir"/{keyring,bus,empty-bus}.pid "$dir"/{bus,empty-bus}.address
}
