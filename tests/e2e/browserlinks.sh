#!/usr/bin/env bash
# End-to-end: links found and resolved as a browser does, judged by the server's
# log and by headless chromium.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
browser_tests="$here/../browser"
if [ ! -f "$browser_tests/node_modules/playwright-core/package.json" ] && command -v npm >/dev/null 2>&1; then
    (cd "$browser_tests" && npm ci --no-audit --no-fund)
fi
exec python3 "$here/browserlinks_e2e.py" "${1:?path of the arbormap binary}"
