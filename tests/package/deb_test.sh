#!/usr/bin/env bash
# Builds the Debian package, installs it with apt-get as a user would (as
# an upgrade from the earlier layout), checks what it laid out and that the
# installed program answers, then removes it and checks that the user's
# own files stay. Needs root. A
# package left by an earlier run is purged first; this run's is purged on
# every exit, its processes and folder with it (see tests/support/stage.sh).
#   tests/package/deb_test.sh BUILD_DIR
set -euo pipefail
build=$(realpath "${1:?usage: $0 BUILD_DIR}")
fail() { echo "deb_test: $*" >&2; exit 1; }
if [ "$(id -u)" != 0 ]; then
  command -v sudo >/dev/null || fail "needs root, to install the package"
  exec sudo -n -- "$0" "$@"
fi
. "$(dirname "$0")/../support/stage.sh"
stage_begin package || fail "cannot make the stage's cgroup"
cleanup() {
  set +e
  trap '' TERM INT HUP  # an undo half done is worse than a slow one
  stage_end
  stage_apt_purge
}
trap cleanup EXIT
stage_purge_package || fail "cannot remove the package an earlier run left"
work=$stage_work

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log") || { cat "$work/cpack.log"; fail "cpack failed"; }
deb=$(ls "$work"/out/mirravel-desktop_*.deb)

depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
names=$(tr ',|' '\n\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
for needed in zenity libnotify-bin xdg-utils xclip wl-clipboard libsystemd0 libgtk-3-0 libwebkit2gtk-4.1-0; do
  grep -qx "$needed" <<<"$names" || fail "Depends lacks $needed"
done
if grep -q -- '-dev$' <<<"$names"; then fail "Depends names a -dev package"; fi
# One package serves Debian 12 and 13: every package it depends on must be
# there under the same name in both (a t64 library of Debian 13 provides
# its old name). A library whose package name carries its version (RE2's,
# cpp-httplib's) has another name in each release and must not appear; a
# new one goes on this list only once it is checked in Debian 13.
in_both="libc6 libgcc-s1 libstdc++6 libssl3 libsystemd0 libglib2.0-0 libgtk-3-0 libgdk-pixbuf-2.0-0
  libcairo2 libpango-1.0-0 libpangocairo-1.0-0 libharfbuzz0b libatk1.0-0 libwebkit2gtk-4.1-0
  libjavascriptcoregtk-4.1-0 libsoup-3.0-0 libgtk-layer-shell0 libxcb1
  libxcb-xinput0 libx11-6 libatk-bridge2.0-0 libwayland-client0 zenity libnotify-bin xdg-utils xclip wl-clipboard bubblewrap xdg-dbus-proxy"
in_both=$(tr -s ' \n' '\n\n' <<<"$in_both")
for name in $names; do
  grep -qxF -- "$name" <<<"$in_both" || fail "Depends names $name, not known under that name in both Debian 12 and 13"
done

# A package of the earlier layout (entries named mirravel-desktop.desktop,
# the start-at-login one a conffile) installed first, so that this one
# comes as an upgrade and must leave neither entry behind.
old=$work/old
for dir in DEBIAN usr/share/applications usr/share/icons/hicolor/scalable/apps etc/xdg/autostart; do
  mkdir -p "$old/$dir"
done
printf 'Package: mirravel-desktop\nVersion: 0.1.0\nArchitecture: %s\nMaintainer: Test <test@mirravel.invalid>\nDescription: the earlier layout\n' \
  "$(dpkg --print-architecture)" >"$old/DEBIAN/control"
printf '/etc/xdg/autostart/mirravel-desktop.desktop\n' >"$old/DEBIAN/conffiles"
printf '[Desktop Entry]\nType=Application\nName=Mirravel Desktop\nExec=mirravel-desktop --login\n' \
  >"$old/etc/xdg/autostart/mirravel-desktop.desktop"
printf '[Desktop Entry]\nType=Application\nName=Mirravel Desktop\nExec=mirravel-desktop %%u\nMimeType=x-scheme-handler/mirravel;\n' \
  >"$old/usr/share/applications/mirravel-desktop.desktop"
printf '<svg xmlns="http://www.w3.org/2000/svg"/>\n' >"$old/usr/share/icons/hicolor/scalable/apps/mirravel-desktop.svg"
dpkg-deb --root-owner-group -b "$old" "$work/old.deb" >/dev/null || fail "cannot build the earlier layout's package"
dpkg -i "$work/old.deb" >"$work/apt.log" 2>&1 || { cat "$work/apt.log"; fail "cannot install the earlier layout's package"; }

DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=600 "$deb" >"$work/apt.log" ||
  { cat "$work/apt.log"; fail "apt-get install failed"; }
for f in /usr/share/applications/mirravel-desktop.desktop /etc/xdg/autostart/mirravel-desktop.desktop \
  /usr/share/icons/hicolor/scalable/apps/mirravel-desktop.svg; do
  [ ! -e "$f" ] || fail "the upgrade left $f"
done
[ "$(dpkg-query -W -f='${Conffiles}' mirravel-desktop | grep -c 'mirravel-desktop\.desktop')" = 0 ] ||
  fail "dpkg still lists the old start-at-login entry as a conffile"

id=com.mirravel.Desktop
lib=/usr/lib/mirravel-desktop
entry=/usr/share/applications/$id.desktop
autostart=/etc/xdg/autostart/$id.desktop
for f in /usr/bin/mirravel-desktop $lib/mirravel-instance.so $lib/mirravel-native.so $lib/webext/mirravel-pageguard.so \
  $lib/libre2.so.9 "$entry" /usr/share/icons/hicolor/scalable/apps/$id.svg "$autostart"; do
  [ -f "$f" ] || fail "missing $f"
done
grep -qx 'Exec=mirravel-desktop %u' "$entry" || fail "$entry: Exec"
grep -qx 'MimeType=x-scheme-handler/mirravel;' "$entry" || fail "$entry: MimeType"
grep -q '^NoDisplay=true' "$entry" && fail "$entry is hidden from the application menu"
# Docks match the windows' class and find the icon by the entry's name.
grep -qx "StartupWMClass=$id" "$entry" || fail "$entry: StartupWMClass"
grep -qx "Icon=$id" "$entry" || fail "$entry: Icon"
grep -qx 'Exec=mirravel-desktop --login' "$autostart" || fail "autostart Exec"
grep -qx 'TryExec=mirravel-desktop' "$autostart" || fail "autostart TryExec"
grep -qx "$autostart" <<<"$(dpkg-query -W -f='${Conffiles}' mirravel-desktop | awk '{print $1}')" ||
  fail "$autostart is not a conffile"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" "$autostart"
fi
# Every library the program and its modules need is found, RE2 in the
# package's own copy.
for f in /usr/bin/mirravel-desktop $lib/*.so $lib/webext/*.so; do
  if ldd "$f" | grep -q 'not found'; then ldd "$f" >&2; fail "$f: a library is missing"; fi
done
ldd $lib/mirravel-instance.so | grep -q "libre2.so.9 => $lib/libre2.so.9" ||
  { ldd $lib/mirravel-instance.so >&2; fail "the instance module does not use the package's RE2"; }
# None looks for libraries in the folder it is started from: an empty or
# relative RUNPATH or RPATH entry is the working folder.
command -v readelf >/dev/null || fail "readelf is missing (binutils)"
for f in /usr/bin/mirravel-desktop $lib/*.so* $lib/webext/*.so; do
  while IFS= read -r value; do
    case "$value" in
      "" | :* | *: | *::*) fail "$f: an empty library path entry in [$value]" ;;
    esac
    IFS=: read -ra parts <<<"$value"
    for part in "${parts[@]}"; do
      case "$part" in
        /* | '$ORIGIN' | '$ORIGIN/'* | '${ORIGIN}' | '${ORIGIN}/'*) ;;
        *) fail "$f: the library path entry $part is relative" ;;
      esac
    done
  done < <(readelf -d "$f" | grep -E '\((RUNPATH|RPATH)\)' | sed 's/.*\[\(.*\)\]$/\1/')
done
[ "$(readelf -d $lib/mirravel-instance.so | grep -E '\(RUNPATH\)' | sed 's/.*\[\(.*\)\]$/\1/')" = '$ORIGIN' ] ||
  fail "the instance module's RUNPATH is not \$ORIGIN"

# The installed program, as a user without a hub would run it.
home=$work/home
mkdir -p "$home"
line=$(env -i HOME="$home" PATH=/usr/bin:/bin mirravel-desktop --status)
[ "$line" = "The hub is stopped (Restart the hub to start it)" ] || fail "--status printed: $line"
# A login run with start at login off ends at once, loading nothing.
marker="$home/.local/share/mirravel/menubar-login-off"
printf 'off\n' >"$marker"
timeout 10 env -i HOME="$home" PATH=/usr/bin:/bin mirravel-desktop --login || fail "--login with the marker did not end"

# The running instance finds its modules where the package put them.
rm "$marker"
env -i HOME="$home" PATH=/usr/bin:/bin mirravel-desktop --background >/dev/null 2>&1 &
companion=$!
log="$home/.local/state/mirravel/menubar.log"
for _ in $(seq 100); do grep -q "menu bar app started" "$log" 2>/dev/null && break; sleep 0.1; done
kill "$companion" 2>/dev/null || true
wait "$companion" 2>/dev/null || true
grep -q "menu bar app started" "$log" || { cat "$log" >&2; fail "the installed companion did not start"; }
printf 'off\n' >"$marker"

apt-get remove -y -q -o DPkg::Lock::Timeout=600 mirravel-desktop >"$work/apt.log" ||
  { cat "$work/apt.log"; fail "apt-get remove failed"; }
[ ! -e /usr/bin/mirravel-desktop ] || fail "/usr/bin/mirravel-desktop left behind"
[ -f "$marker" ] && [ -f "$log" ] || fail "removing the package removed the user's files"
echo "deb_test: ok"
