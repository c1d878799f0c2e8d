# Shared by start and stop of the vsftpd test server; sourced, not run.

source "$(dirname "${BASH_SOURCE[0]}")/../ftp-common.sh"

# The Debian package cannot be installed beside proftpd-core; scripts/install-extra/vsftpd
# unpacks its program here instead.
vsftpd_program() {
    local program
    for program in /usr/sbin/vsftpd /opt/ftp-pemo-test/vsftpd/usr/sbin/vsftpd; do
        [[ -x $program ]] && { echo "$program"; return 0; }
    done
    return 1
}

# A PAM service of this server folder's own (vsftpd asks PAM for the password): the test user
# by its password, nothing else.
vsftpd_pam_service() {
    local hash
    hash=$(printf '%s' "$1" | sha256sum)
    echo "pemo-test-vsftpd-${hash:0:16}"
}

# Ends the server of <dir> with its connections and removes "env"; with "all", also what start
# made outside the folder (the PAM service, the public folder with the account's files).
vsftpd_stop_dir() {
    local dir=$1 what=${2:-}
    ftp_stop_daemon "$dir/vsftpd.pid"
    rm -f "$dir/env"
    if [[ $what == all ]]; then
        rm -f "/etc/pam.d/$(vsftpd_pam_service "$dir")"
        rm -rf "$(ftp_public_dir vsftpd "$dir")"
    fi
}
