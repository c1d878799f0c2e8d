# Shared by start and stop of the ProFTPD test server; sourced, not run.

source "$(dirname "${BASH_SOURCE[0]}")/../ftp-common.sh"

proftpd_program=/usr/sbin/proftpd

# Ends the server of <dir> with its connections and removes "env"; with "all", also the public
# folder with the account's files.
proftpd_stop_dir() {
    local dir=$1 what=${2:-}
    ftp_stop_daemon "$dir/proftpd.pid"
    rm -f "$dir/env"
    if [[ $what == all ]]; then
        rm -rf "$(ftp_public_dir proftpd "$dir")"
    fi
}
