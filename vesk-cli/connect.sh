#!/bin/sh
# Connects an outside agent to the chat panel of the running Vesk: runs the command-line tool installed
# beside this script. Options pass through: --agent claude|codex|hermes, or --exec 'CMD $t'.
here=$(dirname -- "$0")
exec "$here/vesk" agent connect "$@"
