# Shared by the scripts of the FTP test servers (vsftpd, proftpd); sourced, not run.
#
# Each server folder gets a folder of its own under a root-owned 0755 /run/pemo-test-<server>,
# named after the server folder's path: the daemon reads and writes there as the test user or
# as an unprivileged user of its own, which may not be allowed to enter the build tree.
#   <public>/root    the FTP account's "/" (the session is confined to it), owned by the user
#   <public>/empty   an empty root-owned folder for daemons that want one
# A restart keeps <public>/root, so that a test can resume a transfer cut by stopping the
# server; stop removes the whole folder.

ftp_user=pemoftp
ftp_state=/var/lib/pemo-test-servers

ftp_public_dir() {
    local server=$1 dir=$2 hash
    hash=$(printf '%s' "$dir" | sha256sum)
    echo "/run/pemo-test-$server/${hash:0:16}"
}

ftp_new_secret() { head -c 18 /dev/urandom | base64 | tr '+/' 'xy'; }

# The test user is one for the machine, so its password is too: generated once, kept where
# only root reads it, and copied into <dir>/password (0600). Several build trees and both
# servers may get here at once.
ftp_make_user() {
    local dir=$1
    mkdir -p "$ftp_state"
    chmod 0700 "$ftp_state"
    (
        flock 9
        if [[ ! -s $ftp_state/$ftp_user.password ]]; then
            (umask 077; ftp_new_secret >"$ftp_state/$ftp_user.password")
        fi
        id -u "$ftp_user" >/dev/null 2>&1 || useradd -m -s /usr/sbin/nologin "$ftp_user"
        printf '%s:%s\n' "$ftp_user" "$(<"$ftp_state/$ftp_user.password")" | chpasswd
    ) 9>"$ftp_state/lock"
    (umask 077; cp "$ftp_state/$ftp_user.password" "$dir/password.tmp")
    chmod 0600 "$dir/password.tmp"
    mv -f "$dir/password.tmp" "$dir/password"
}

# The public folder with the account's root (kept when it is there) and the empty folder.
ftp_make_public() {
    local server=$1 dir=$2 public
    public=$(ftp_public_dir "$server" "$dir")
    install -d -o root -g root -m 0755 "/run/pemo-test-$server" "$public"
    install -d -o root -g root -m 0755 "$public/empty"
    # Kept over a restart, but always the account's, also when the user was made anew.
    install -d -o "$ftp_user" -g "$(id -gn "$ftp_user")" -m 0755 "$public/root"
}

# A self-signed certificate for 127.0.0.1 and localhost in <dir>/tls, remade when it is
# missing or about to expire. The daemons load it as root before a session starts.
ftp_make_certificate() {
    local tls=$1/tls
    mkdir -p "$tls"
    chmod 0700 "$tls"
    if [[ ! -s $tls/cert.pem || ! -s $tls/key.pem ]] ||
        ! openssl x509 -checkend 86400 -noout -in "$tls/cert.pem" >/dev/null 2>&1; then
        (umask 077
         openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=127.0.0.1" \
             -addext "subjectAltName=IP:127.0.0.1,DNS:localhost" \
             -keyout "$tls/key.pem" -out "$tls/cert.pem" >/dev/null 2>&1) ||
            return 1
        chmod 0644 "$tls/cert.pem"
    fi
}

ftp_port_answers() { nc -z -w 1 127.0.0.1 "$1" >/dev/null 2>&1; }

# Field n (1-based, after the command name) of /proc/<pid>/stat; empty when it is gone.
ftp_stat_field() {
    local line rest fields
    { read -r line <"/proc/$1/stat"; } 2>/dev/null || return 0
    rest=${line##*) }
    read -r -a fields <<<"$rest"
    echo "${fields[$(($2 - 1))]:-}"
}

# "<pid> <start time>" as start records a daemon, so that stop never signals a reused pid.
ftp_process_identity() { echo "$1 $(ftp_stat_field "$1" 20)"; }

# The live processes below a pid (zombies left out), read from /proc in one pass. The servers'
# connection processes may start sessions of their own, so only the parent links tell.
ftp_descendants() {
    local root=$1 entry line rest fields
    local -A children=()
    for entry in /proc/[0-9]*; do
        { read -r line <"$entry/stat"; } 2>/dev/null || continue
        rest=${line##*) }
        read -r -a fields <<<"$rest"
        [[ ${fields[0]} == Z ]] && continue
        children[${fields[1]}]+=" ${entry#/proc/}"
    done
    local queue=("$root") pid child
    while [[ ${#queue[@]} -gt 0 ]]; do
        pid=${queue[0]}
        queue=("${queue[@]:1}")
        for child in ${children[$pid]:-}; do
            echo "$child"
            queue+=("$child")
        done
    done
}

ftp_alive() {
    local state
    state=$(ftp_stat_field "$1" 1)
    [[ -n $state && $state != Z ]]
}

# Ends the daemon recorded in the pid file with every connection process below it. The pid
# file holds the daemon's identity and its program, one per line.
ftp_stop_daemon() {
    local pidfile=$1 identity="" program="" pid started
    [[ -f $pidfile ]] || return 0
    { read -r identity; read -r program; } <"$pidfile" || true
    read -r pid started <<<"$identity"
    rm -f "$pidfile"
    [[ $pid =~ ^[0-9]+$ ]] || return 0
    # A live process of that pid that started at another time, or runs another program, is
    # someone else's.
    [[ $(ftp_stat_field "$pid" 20) == "$started" ]] || return 0
    [[ $(readlink "/proc/$pid/exe" 2>/dev/null) == "$program" ]] || return 0
    # Frozen first, so that no connection process appears while the tree is read.
    kill -STOP "$pid" 2>/dev/null || true
    local tree=() round p
    for round in 1 2; do
        mapfile -t tree < <(ftp_descendants "$pid")
        for p in "${tree[@]}"; do kill -STOP "$p" 2>/dev/null || true; done
    done
    # The connection processes catch TERM and finish what they do (vsftpd's go on sending a
    # file); they hold nothing a test needs, so they are killed outright.
    mapfile -t tree < <(ftp_descendants "$pid")
    for p in "${tree[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
    kill -TERM "$pid" 2>/dev/null || true
    kill -CONT "$pid" 2>/dev/null || true
    local i
    for ((i = 0; i < 50; i++)); do
        ftp_alive "$pid" || return 0
        sleep 0.1
    done
    kill -KILL "$pid" 2>/dev/null || true
}

# Writes <dir>/env with the lines common to both servers and the extra ones given.
ftp_write_env() {
    local server=$1 dir=$2 port=$3 here=$4 log=$5
    shift 5
    local public
    public=$(ftp_public_dir "$server" "$dir")
    {
        echo "FTP_SERVER=$server"
        echo "FTP_HOST=127.0.0.1"
        echo "FTP_PORT=$port"
        echo "FTP_USER=$ftp_user"
        echo "FTP_PASSWORD_FILE=$dir/password"
        echo "FTP_ROOT=$public/root"
        echo "FTP_CERTIFICATE=$dir/tls/cert.pem"
        echo "FTP_LOG=$log"
        echo "FTP_DIR=$dir"
        echo "FTP_START=$here/start"
        echo "FTP_STOP=$here/stop"
        local line
        for line in "$@"; do echo "$line"; done
    } >"$dir/env.tmp"
    mv -f "$dir/env.tmp" "$dir/env"
}
