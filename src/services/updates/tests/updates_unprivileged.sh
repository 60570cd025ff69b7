#!/bin/sh
# Runs the update-install permission test as an unprivileged user, since root ignores file modes. Started as root it
# drops to nobody (65534) with a scratch folder that user can write; started as anyone else it runs them as
# that user.
set -eu
bin="$1"
filter='UpdateInstall.AnUnwritableParentIsAnInstallError'
if [ "$(id -u)" -ne 0 ]; then
  exec "$bin" --gtest_filter="$filter"
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/vesk-updates-unprivileged.XXXXXX")
trap 'rm -rf "$work"' EXIT
chmod 1777 "$work"
TMPDIR="$work" HOME="$work" setpriv --reuid=65534 --regid=65534 --clear-groups "$bin" --gtest_filter="$filter"
