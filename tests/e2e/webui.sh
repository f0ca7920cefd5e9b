#!/usr/bin/env bash
# Browser tests of "arbormap ui": Debian's chromium driven by playwright-core.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
binary=${1:?path of the arbormap binary}
browser_tests="$here/../browser"

command -v node >/dev/null 2>&1 || { echo "webui.sh: node is not installed" >&2; exit 1; }
if [ ! -f "$browser_tests/node_modules/playwright-core/package.json" ]; then
    command -v npm >/dev/null 2>&1 || { echo "webui.sh: npm is not installed" >&2; exit 1; }
    (cd "$browser_tests" && npm ci --no-audit --no-fund)
fi
chromium=$(command -v chromium || command -v chromium-browser || true)
if [ -z "$chromium" ]; then
    echo "webui.sh: chromium is not on PATH" >&2
    exit 1
fi
CHROMIUM="$chromium" exec node "$browser_tests/webui.test.js" "$binary"
