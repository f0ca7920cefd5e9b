#!/usr/bin/env bash
# Hosts as real servers behave: compressed answers, redirects without a place to go.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/hosts_e2e.py" "${1:?path of the arbormap binary}"
