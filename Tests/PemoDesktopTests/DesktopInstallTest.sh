#!/usr/bin/env bash
# `make install` into a throwaway home: the program, a valid .desktop file whose Exec names
# it, and the ftp-pemo:// handler registered; `make uninstall` removes them again.
# Usage: DesktopInstallTest.sh <source> <build>.
set -euo pipefail
source=$1
build=$2
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/.local/share" XDG_CONFIG_HOME="$home/.config" XDG_DATA_DIRS=/usr/share
unset PREFIX

"$source/scripts/install-desktop" "$build" >/dev/null
desktop="$XDG_DATA_HOME/applications/ftp-pemo.desktop"
[[ -x "$HOME/.local/bin/ftp-pemo" ]] || { echo "program not installed"; exit 1; }
desktop-file-validate "$desktop"
grep -qxF "Exec=\"$HOME/.local/bin/ftp-pemo\" %u" "$desktop" || { echo "wrong Exec line:"; grep Exec "$desktop"; exit 1; }
grep -qxF "MimeType=x-scheme-handler/ftp-pemo;" "$desktop" || { echo "no URL scheme"; exit 1; }
handler=$(xdg-mime query default x-scheme-handler/ftp-pemo)
[[ $handler == ftp-pemo.desktop ]] || { echo "handler is '$handler'"; exit 1; }

# A prefix with a blank stays one argument.
PREFIX="$home/with space" "$source/scripts/install-desktop" "$build" >/dev/null
grep -qxF "Exec=\"$home/with space/bin/ftp-pemo\" %u" "$home/with space/share/applications/ftp-pemo.desktop" \
    || { echo "Exec line of a prefix with a blank:"; grep Exec "$home/with space/share/applications/ftp-pemo.desktop"; exit 1; }

# A prefix that a .desktop file cannot carry plainly is refused, and nothing is written.
if PREFIX="$home/odd\$dir" "$source/scripts/install-desktop" "$build" 2>/dev/null; then
    echo "a prefix with \$ was accepted"; exit 1
fi
[[ ! -e "$home/odd\$dir" ]]

# make uninstall takes away what make install put there, and nothing else.
touch "$HOME/.local/bin/other-program"
(unset PREFIX; "$source/scripts/uninstall-desktop" "$build" >/dev/null)
left=$(cd "$HOME/.local" && find . -type f -printf '%P\n' | grep -v '^share/applications/mimeinfo.cache$' | LC_ALL=C sort)
[[ $left == bin/other-program ]] || { echo "left after uninstall:"; echo "$left"; exit 1; }
echo "installed, registered and removed"
