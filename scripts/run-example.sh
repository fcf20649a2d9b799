#!/usr/bin/env bash
# Installs varnline into the project's virtual environment (if needed) and
# prints the decompiled source of the example file, or of the files given.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
venv="${VARNLINE_VENV:-$repo/.venv}"

if ! (cd / && "$venv/bin/python" -c 'import varnline' 2>/dev/null); then
  bash "$repo/scripts/setup.sh" --python-only
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation "$repo"
fi
if [[ $# -eq 0 ]]; then set -- "$repo/examples/health.gs2bc"; fi
cd /
exec "$venv/bin/python" -c '
import sys, varnline
for path in sys.argv[1:]:
    sys.stdout.write(varnline.decompile_file(path))
' "$@"
