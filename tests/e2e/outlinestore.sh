#!/usr/bin/env bash
# End-to-end tests of the outline of a crawl on disk: written from the store,
# the same bytes as from memory, in each style.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/outlinestore_e2e.py" "${1:?path of the arbormap binary}"
