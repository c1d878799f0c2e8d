# Shared by start and stop of the pyftpdlib test server; sourced, not run.

source "$(dirname "${BASH_SOURCE[0]}")/../ftp-common.sh"

pyftpdlib_program=$(readlink -f /usr/bin/python3)

# Ends the server of <dir> with its connections and removes "env"; with "all", also the public
# folder with the account's files.
pyftpdlib_stop_dir() {
    local dir=$1 what=${2:-}
    ftp_stop_daemon "$dir/pyftpdlib.pid"
    rm -f "$dir/env"
    if [[ $what == all ]]; then
        rm -rf "$(ftp_public_dir pyftpdlib "$dir")"
    fi
}
