#!/usr/bin/env bash
# End-to-end tests against ordinary servers and folders.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/realservers_e2e.py" "${1:?path of the arbormap binary}"
