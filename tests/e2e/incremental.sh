#!/usr/bin/env bash
# End-to-end tests of incremental crawls: conditional requests with a store,
# and the kept results of --check-external (--cache-age).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/incremental_e2e.py" "${1:?path of the arbormap binary}"
