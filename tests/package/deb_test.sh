#!/usr/bin/env bash
# Builds the Debian package, installs it with apt-get as a user would,
# checks what it laid out and that the installed program answers, then
# removes it and checks that the user's own files stay. Needs root. A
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
names=$(tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/[ (].*//')
for needed in zenity libnotify-bin xdg-utils xclip wl-clipboard libsystemd0 libgtk-3-0 libwebkit2gtk-4.1-0; do
  grep -qx "$needed" <<<"$names" || fail "Depends lacks $needed"
done
if grep -q -- '-dev$' <<<"$names"; then fail "Depends names a -dev package"; fi

DEBIAN_FRONTEND=noninteractive apt-get install -y -q -o DPkg::Lock::Timeout=600 "$deb" >"$work/apt.log" ||
  { cat "$work/apt.log"; fail "apt-get install failed"; }

for f in /usr/bin/mirravel-desktop /usr/lib/mirravel-desktop/mirravel-instance.so \
  /usr/lib/mirravel-desktop/mirravel-native.so /usr/lib/mirravel-desktop/webext/mirravel-pageguard.so \
  /usr/share/applications/mirravel-desktop.desktop \
  /usr/share/icons/hicolor/scalable/apps/mirravel-desktop.svg /etc/xdg/autostart/mirravel-desktop.desktop; do
  [ -f "$f" ] || fail "missing $f"
done
entry=/usr/share/applications/mirravel-desktop.desktop
grep -qx 'Exec=mirravel-desktop %u' "$entry" || fail "$entry: Exec"
grep -qx 'MimeType=x-scheme-handler/mirravel;' "$entry" || fail "$entry: MimeType"
grep -q '^NoDisplay=true' "$entry" && fail "$entry is hidden from the application menu"
grep -qx 'Exec=mirravel-desktop --login' /etc/xdg/autostart/mirravel-desktop.desktop || fail "autostart Exec"
grep -qx 'TryExec=mirravel-desktop' /etc/xdg/autostart/mirravel-desktop.desktop || fail "autostart TryExec"
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$entry" /etc/xdg/autostart/mirravel-desktop.desktop
fi

# The installed program, as a user without a hub would run it.
home=$work/home
mkdir -p "$home"
line=$(env -i HOME="$home" PATH=/usr/bin:/bin mirravel-desktop --status)
[ "$line" = "The hub is stopped (Restart the hub to start it)" ] || fail "--status printed: $line"
# A login run with start at login off ends at once, loading nothing.
marker="$home/Library/Application Support/Mirravel/menubar-login-off"
printf 'off\n' >"$marker"
timeout 10 env -i HOME="$home" PATH=/usr/bin:/bin mirravel-desktop --login || fail "--login with the marker did not end"

# The running instance finds its modules where the package put them.
rm "$marker"
env -i HOME="$home" PATH=/usr/bin:/bin mirravel-desktop --background >/dev/null 2>&1 &
companion=$!
log="$home/Library/Logs/Mirravel/menubar.log"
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
