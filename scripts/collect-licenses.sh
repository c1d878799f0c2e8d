#!/bin/sh
# Writes the licence texts that the licences window shows, one file per component this build
# links or runs, from the Debian packages it is built against: the package's copyright file
# (without the header of the packaging format, which says nothing to a reader) followed by the
# full text of the licence it names; and the program's own licence. Run again after a
# dependency changes.
set -eu
out="$(dirname "$0")/../Sources/PemoApp/Settings/Licenses"
mkdir -p "$out"
doc=/usr/share/doc
common=/usr/share/common-licenses

# <id> <package> [<common licence>...]
collect() {
    id=$1
    package=$2
    shift 2
    {
        # A machine-readable copyright file starts with the packaging's own fields (Format:,
        # Upstream-Name:, Source:, excluded files and comments on them); the copyright
        # statements start with the first Files: paragraph. A free-form one may start with the
        # packager's note on the package, up to its "Copyright and license:" line.
        awk 'NR == 1 && /^Format:/ { header = 1 }
             header && /^Files:/ { header = 0 }
             NR == 1 && /^This is the Debian prepackaged version/ { note = 1 }
             note { if (/^Copyright and license:/) { note = 0; skip = 1 }; next }
             skip && /^$/ { next }
             { skip = 0 }
             !header' "$doc/$package/copyright"
        for licence in "$@"; do
            printf '\n\n======== %s ========\n\n' "$licence"
            cat "$common/$licence"
        done
    } >"$out/Lizenz-$id.txt"
}

collect qt libqt6core6 LGPL-3 GPL-3
collect libssh libssh-4 LGPL-2.1
collect openssh openssh-client
collect openssl libssl3 Apache-2.0
collect curl libcurl4
collect expat libexpat1
collect sqlite libsqlite3-0
collect sqlitecpp libsqlitecpp-dev
collect nlohmann-json nlohmann-json3-dev
collect libsecret libsecret-1-0 LGPL-2.1
collect glib libglib2.0-0 LGPL-2.1
collect qcoro libqcoro6core0
collect zip zip
collect libarchive libarchive13
cp "$(dirname "$0")/../LICENSE" "$out/Lizenz-ftp-pemo.txt"
