#!/usr/bin/env bash
# End-to-end tests of the outputs that are not plain files, control file values
# and the sitemap's odd URLs and dates.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/outputs_e2e.py" "${1:?path of the arbormap binary}"
