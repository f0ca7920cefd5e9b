#!/usr/bin/env bash
# End-to-end tests of crawls kept on disk: --store and --resume, killed and
# stopped crawls that go on, stores of other crawls, a full disk.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/store_e2e.py" "${1:?path of the arbormap binary}"
