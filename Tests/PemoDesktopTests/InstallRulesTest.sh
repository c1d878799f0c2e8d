#!/usr/bin/env bash
# The install rules as a packager runs them: into a fresh prefix exactly the program without
# debug information, its .desktop file, icon and AppStream metadata, each valid for the
# desktop's tools. Usage: InstallRulesTest.sh <build folder> <scratch folder>
set -euo pipefail
build=$1
scratch=$2
rm -rf "$scratch"
mkdir -p "$scratch"
fail() { echo "FAIL: $*" >&2; exit 1; }

prefix="$scratch/usr"
cmake --install "$build" --prefix "$prefix" >/dev/null

expected=$(printf '%s\n' \
    bin/ftp-pemo \
    share/applications/ftp-pemo.desktop \
    share/icons/hicolor/scalable/apps/ftp-pemo.svg \
    share/metainfo/org.ftp_pemo.ftp_pemo.metainfo.xml)
installed=$(cd "$prefix" && find . \( -type f -o -type l \) -printf '%P\n' | LC_ALL=C sort)
[[ $installed == "$expected" ]] || fail "installed files differ:
$installed
expected:
$expected"

program="$prefix/bin/ftp-pemo"
[[ -x $program ]] || fail "the program is not executable"
if readelf -S "$program" | grep -q '\.debug_info'; then fail "the program keeps its debug information"; fi

entry="$prefix/share/applications/ftp-pemo.desktop"
desktop-file-validate "$entry" || fail "desktop-file-validate refused $entry"
grep -qxF "Exec=\"$program\" %u" "$entry" || fail "Exec= does not name the installed program: $(grep '^Exec=' "$entry")"
grep -qxF "MimeType=x-scheme-handler/ftp-pemo;" "$entry" || fail "the .desktop file does not handle ftp-pemo:// links"
icon=$(sed -n 's/^Icon=//p' "$entry")
[[ -f "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ]] || fail "Icon=$icon is not installed"

metainfo="$prefix/share/metainfo/org.ftp_pemo.ftp_pemo.metainfo.xml"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli refused $metainfo"
grep -qF '<launchable type="desktop-id">ftp-pemo.desktop</launchable>' "$metainfo" \
    || fail "the metadata does not launch the installed .desktop file"
grep -qF '<project_license>GPL-3.0-or-later</project_license>' "$metainfo" || fail "the metadata names no licence"

rm -rf "$scratch"
echo "PASS"
