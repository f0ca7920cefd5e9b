#!/usr/bin/env bash
# End-to-end tests of the link checks and crawl controls over local servers.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/linkcheck_e2e.py" "${1:?path of the arbormap binary}"
