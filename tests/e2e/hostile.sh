#!/usr/bin/env bash
# Hostile and unlucky servers: no hang, bounded memory, the reason reported.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/hostile_e2e.py" "${1:?path of the arbormap binary}"
