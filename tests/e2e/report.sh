#!/usr/bin/env bash
# End-to-end tests of the crawl report: fixture folders and a local web server.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/report_e2e.py" "${1:?path of the arbormap binary}"
