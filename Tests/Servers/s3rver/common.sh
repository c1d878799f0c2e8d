# Shared by start and stop of the S3 test server; sourced, not run.

# Where scripts/install-extra/s3rver installs the pinned package.
s3rver_install_dir=/opt/ftp-pemo-test/s3rver

# The state letter of a process (R, S, Z …), empty when it is gone.
s3rver_state() {
    local stat rest fields
    { stat=$(<"/proc/$1/stat"); } 2>/dev/null || return 0
    rest=${stat##*) }
    read -r -a fields <<<"$rest"
    echo "${fields[0]:-}"
}

# True when pid is the node that start launched for this server folder (guards against a
# reused pid): node running serve.js with this folder's data folder.
s3rver_is_ours() {
    local pid=$1 dir=$2 node
    [[ $pid =~ ^[0-9]+$ ]] || return 1
    node=$(command -v node) || return 1
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$(readlink -f "$node")" ]] || return 1
    # grep reads everything (no -q), so that pipefail sees no broken pipe.
    tr '\0' '\n' <"/proc/$pid/cmdline" 2>/dev/null | grep -xF -- "$dir/data" >/dev/null
}

# Ends the server recorded in <dir>/s3rver.pid and removes "env".
s3rver_stop_dir() {
    local dir=$1 pid i state
    rm -f "$dir/env"
    [[ -f $dir/s3rver.pid ]] || return 0
    pid=$(<"$dir/s3rver.pid")
    if s3rver_is_ours "$pid" "$dir"; then
        kill -TERM "$pid" 2>/dev/null || true
        kill -CONT "$pid" 2>/dev/null || true
        for ((i = 0; i < 50; i++)); do
            state=$(s3rver_state "$pid")
            [[ -z $state || $state == Z ]] && break
            sleep 0.1
        done
        state=$(s3rver_state "$pid")
        [[ -n $state && $state != Z ]] && kill -KILL "$pid" 2>/dev/null || true
    fi
    rm -f "$dir/s3rver.pid"
}
