#!/usr/bin/env bash
# Builds and runs the companion. When no hub is installed for this user, it
# runs against the development hub, with its state in .dev/state.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh build >/dev/null

bin=$PWD/build/bin
log="${HOME}/Library/Logs/Mirravel/menubar.log"
unit="${HOME}/.config/systemd/user/com.mirravel.hub.service"

if [ -z "${MIRRAVEL_STATE:-}" ] && [ -f "$unit" ]; then
  echo "Running against the installed hub. Log: $log"
  exec "$bin/mirravel-desktop" "$@"
fi

# The development hub stands in for the hub, and a small stand-in for
# "systemctl --user" starts and restarts it, so no user service manager is needed.
export MIRRAVEL_STATE=${MIRRAVEL_STATE:-$PWD/.dev/state}
export MIRRAVEL_DEVHUB=$bin/mirravel-devhub
export PATH=$PWD/tools/devbin:$bin:$PATH
mkdir -p "$MIRRAVEL_STATE"
systemctl --user start com.mirravel.hub.service
echo "Development hub: state in $MIRRAVEL_STATE, console at $(cat "$MIRRAVEL_STATE/devhub.url" 2>/dev/null)"
echo "Scenarios: $bin/mirravel-devhub ctl --state $MIRRAVEL_STATE <command>   (e.g. unlink, connect NAME)"
echo "Companion log: $log"
exec "$bin/mirravel-desktop" "$@"
