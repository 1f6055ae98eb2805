#!/usr/bin/env bash
# The accessibility check in a D-Bus session of its own.
#   run-atspi.sh EDITOR VELLOX_CLI
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
for tool in Xvfb dbus-run-session dbus-send xdotool /usr/libexec/at-spi-bus-launcher; do
  command -v "$tool" >/dev/null || { echo "missing $tool (bash tools/setup.sh test installs it)" >&2; exit 1; }
done
/usr/bin/python3 -c 'import pyatspi' 2>/dev/null || { echo "missing python3-pyatspi" >&2; exit 1; }
exec timeout 300 dbus-run-session -- /usr/bin/python3 "$here/atspi_check.py" "$@"
