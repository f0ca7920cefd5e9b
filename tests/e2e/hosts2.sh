#!/usr/bin/env bash
# A busy host: in-flight limits, retries after Retry-After and back-off, rate-limited links.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/hosts2_e2e.py" "${1:?path of the arbormap binary}"
