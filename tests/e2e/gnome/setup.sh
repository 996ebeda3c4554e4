#!/usr/bin/env bash
# Runs inside the GNOME container before it boots (see
# ../debian13/stage.sh), as root: installs the companion's package with
# apt-get as a user would (from the root's own packages: no network), makes
# the test user with a lingering user manager, and settles the desktop's
# settings the tests rely on.
#   setup.sh USER
set -euo pipefail
user=${1:?usage: $0 USER}
apt-get install -y -q -o Dpkg::Use-Pty=0 /opt/mv-e2e/mirravel-desktop_*.deb

useradd --create-home --shell /bin/bash "$user"
mkdir -p /var/lib/systemd/linger
touch "/var/lib/systemd/linger/$user"

# Units stop quickly, so the power-off at the end does not wait on them.
for scope in system user; do
  mkdir -p "/etc/systemd/$scope.conf.d"
  printf '[Manager]\nDefaultTimeoutStopSec=5s\n' >"/etc/systemd/$scope.conf.d/mv-e2e.conf"
done

# The desktop's settings, as defaults for every user: the AppIndicator
# extension and the tests' own one on; no welcome tour; no screen lock or
# blanking in the middle of a scenario.
mkdir -p /etc/dconf/profile /etc/dconf/db/local.d
printf 'user-db:user\nsystem-db:local\n' >/etc/dconf/profile/user
cat >/etc/dconf/db/local.d/00-mv-e2e <<'DCONF'
[org/gnome/shell]
enabled-extensions=['ubuntu-appindicators@ubuntu.com', 'mv-test-unsafe@mirravel.test']
disable-user-extensions=false
welcome-dialog-last-shown-version='999'

[org/gnome/desktop/session]
idle-delay=uint32 0

[org/gnome/desktop/screensaver]
lock-enabled=false

[org/gnome/desktop/notifications]
show-banners=true
DCONF
dconf update

# The tests' extension: opens the Shell's Eval and Screenshot to the tests.
ext=/usr/share/gnome-shell/extensions/mv-test-unsafe@mirravel.test
mkdir -p "$ext"
cp /opt/mv-e2e/gnome/extension/metadata.json /opt/mv-e2e/gnome/extension/extension.js "$ext/"
