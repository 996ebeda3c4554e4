#!/usr/bin/env bash
# Registers the companion as the handler of mirravel: links for this user:
# installs the desktop entry with Exec pointing at the given binary and makes
# it the default for x-scheme-handler/mirravel.
#   packaging/install-desktop-entry.sh /path/to/mirravel-desktop
set -euo pipefail
binary=$(realpath "${1:?usage: $0 /path/to/mirravel-desktop}")
apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
mkdir -p "$apps"
# The desktop runs Exec with the link as its argument (%u); a path with
# blanks is quoted as the desktop entry format asks.
id=com.mirravel.Desktop
sed "s|^Exec=.*|Exec=\"${binary//\"/\\\\\"}\" %u|" "$(dirname "$0")/$id.desktop" >"$apps/$id.desktop"
# The icon the entry, the windows and the notifications name.
icons="${XDG_DATA_HOME:-$HOME/.local/share}/icons/hicolor/scalable/apps"
mkdir -p "$icons"
cp "$(dirname "$0")/icons/$id.svg" "$icons/$id.svg"
command -v gtk-update-icon-cache >/dev/null && gtk-update-icon-cache -q -t "${icons%/scalable/apps}" || true
# The entry's name before the application's reverse-DNS id.
rm -f "$apps/mirravel-desktop.desktop"
command -v update-desktop-database >/dev/null && update-desktop-database "$apps" || true
xdg-mime default "$id.desktop" x-scheme-handler/mirravel
echo "mirravel: links now open with $binary"
