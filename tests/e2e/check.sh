#!/usr/bin/env bash
# End-to-end tests of the check command over a local server and a folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/check_e2e.py" "${1:?path of the arbormap binary}"
