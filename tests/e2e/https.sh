#!/usr/bin/env bash
# End-to-end tests of https crawls against local TLS servers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec timeout 600 python3 "$here/https_e2e.py" "${1:?path of the arbormap binary}"
