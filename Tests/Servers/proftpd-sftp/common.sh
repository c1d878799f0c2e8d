# Shared by start and stop of the ProFTPD mod_sftp test server; sourced, not run.

source "$(dirname "${BASH_SOURCE[0]}")/../ftp-common.sh"

proftpd_sftp_program=/usr/sbin/proftpd

# Ends the server of <dir> with its connections and removes "env"; with "all", also the public
# folder with the account's files and authorized keys.
proftpd_sftp_stop_dir() {
    local dir=$1 what=${2:-}
    ftp_stop_daemon "$dir/proftpd.pid"
    rm -f "$dir/env"
    if [[ $what == all ]]; then
        rm -rf "$(ftp_public_dir proftpd-sftp "$dir")"
    fi
}
