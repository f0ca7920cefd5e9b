#!/usr/bin/env bash
# End-to-end tests of a site named by an IPv6 literal.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec python3 "$here/ipv6_e2e.py" "${1:?path of the arbormap binary}"
