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

# The package's copyright file without the packaging format's header and without what
# concerns only the packaging: the stanzas of its debian/ files, which name the packagers, and
# the notes on how the file is made.
record() {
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
         /^Files:[ \t]*debian\// { packaging = 1; next }
         packaging { if (/^$/) packaging = 0; next }
         /^#+ *(Auto-generated rules|Use debian\/|BEGIN AUTO GENERATED|END AUTO GENERATED)/ { next }
         !header' "$doc/$1/copyright"
}

# <id> <package> [<common licence>...]: the record, then the full text of each licence it
# names. With intro set, the intro and the licence texts come first and the record, a list of
# parts, follows them.
collect() {
    id=$1
    package=$2
    shift 2
    {
        if [ -n "${intro:-}" ]; then
            printf '%s\n' "$intro"
            for licence in "$@"; do
                printf '\n======== %s ========\n\n' "$licence"
                cat "$common/$licence"
            done
            printf '\n\n======== %s ========\n\n' "$parts"
            record "$package"
        else
            record "$package"
            for licence in "$@"; do
                printf '\n\n======== %s ========\n\n' "$licence"
                cat "$common/$licence"
            done
        fi
    } >"$out/Lizenz-$id.txt"
}

# Qt's record lists hundreds of files: its licence is shown first.
intro='Qt 6

Copyright (C) 2016-2022 The Qt Company Ltd. and other contributors.

Qt is used under the GNU Lesser General Public License, version 3,
whose text follows. Parts of Qt come from other projects under
licences of their own; after the licence texts, every part is listed
with its copyright holders and its licence.
' parts='Parts of Qt and their licences' collect qt libqt6core6 LGPL-3 GPL-3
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
