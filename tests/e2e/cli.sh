#!/usr/bin/env bash
# End-to-end tests of the arbormap command: real folders, a real web server.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/cli_e2e.py" "${1:?path of the arbormap binary}"
