# Shared by start and stop of the Apache WebDAV test server; sourced, not run.

# Apache's children run as this user and must reach the served folder, the lock database and
# the password hashes. The build tree may sit below a folder they cannot enter, so those lie
# in a folder of this server folder's own under a root-owned 0755 one.
apache_daemon_user=www-data
apache_daemon_group=www-data
apache_public_root=/run/pemo-test-apache
apache_public_dir() {
    local hash
    hash=$(printf '%s' "$1" | sha256sum)
    echo "$apache_public_root/${hash:0:16}"
}

# True when pid is the Apache that start launched with this configuration (guards against a
# reused pid).
apache_is_ours() {
    local pid=$1 conf=$2 cmdline
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == /usr/sbin/apache2 ]] || return 1
    cmdline=$(tr '\0' ' ' <"/proc/$pid/cmdline" 2>/dev/null) || return 1
    [[ $cmdline == *" -f $conf "* ]]
}

# The processes of a session that still run (zombies do not count). start gives Apache a
# session of its own, so this is the server with all its children.
apache_session_alive() {
    local sid=$1 entry stat rest fields
    for entry in /proc/[0-9]*; do
        # A process that ended since the glob is passed over (under set -e a failing
        # $(<file) would end the whole function and miss the processes after it).
        read -r stat 2>/dev/null <"$entry/stat" || continue
        rest=${stat##*) }
        read -r -a fields <<<"$rest"
        [[ ${fields[3]:-} == "$sid" && ${fields[0]:-} != Z ]] && echo "${entry#/proc/}"
    done
    return 0
}

# Ends the server recorded in <dir>/apache.pid with its children, removes "env" and the
# public folder.
apache_stop_dir() {
    local dir=$1 conf=$1/httpd.conf pid
    if [[ -f $dir/apache.pid ]]; then
        pid=$(<"$dir/apache.pid")
        if [[ $pid =~ ^[0-9]+$ ]] && apache_is_ours "$pid" "$conf"; then
            # The parent ends its children on TERM; the session catches any it left behind.
            kill -TERM "$pid" 2>/dev/null || true
            local i left=()
            for ((i = 0; i < 100; i++)); do
                mapfile -t left < <(apache_session_alive "$pid")
                [[ ${#left[@]} -eq 0 ]] && break
                sleep 0.1
            done
            local p
            for p in "${left[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
        fi
    fi
    rm -f "$dir/apache.pid" "$dir/env"
    rm -rf "$(apache_public_dir "$dir")"
}
