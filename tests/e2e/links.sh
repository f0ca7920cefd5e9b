#!/usr/bin/env bash
# Links resolved as browsers resolve them; file: sites that keep to their folder.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/links_e2e.py" "${1:?path of the arbormap binary}"
