#!/usr/bin/env bash
# End-to-end tests of several documents at once and kept-alive connections.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/connections_e2e.py" "${1:?path of the arbormap binary}"
