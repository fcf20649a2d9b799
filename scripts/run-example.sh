#!/usr/bin/env bash
# Installs varnline into the project's virtual environment (if needed) and
# prints the decompiled source of the example file, or of the files given
# (paths relative to the current folder are fine). The last line, on
# stderr, says how to use the `varnline` command and module afterwards.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
venv="${VARNLINE_VENV:-$repo/.venv}"

if ! (cd / && "$venv/bin/python" -c 'import varnline' 2>/dev/null); then
  bash "$repo/scripts/setup.sh" --python-only
  "$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation "$repo"
fi
if [[ $# -eq 0 ]]; then set -- "$repo/examples/health.gs2bc"; fi
# Python runs from / (so that nothing in the current folder shadows the
# installed module): make relative paths absolute first.
files=()
for path in "$@"; do
  if [[ "$path" == /* ]]; then files+=("$path"); else files+=("$PWD/$path"); fi
done
status=0
(cd / && "$venv/bin/python" -c '
import sys, varnline
status = 0
for path in sys.argv[1:]:
    try:
        sys.stdout.write(varnline.decompile_file(path))
    except (OSError, ValueError, RuntimeError) as error:
        print(f"{path}: {error}", file=sys.stderr)
        status = 1
sys.exit(status)
' "${files[@]}") || status=$?
echo "varnline is installed in $venv: run 'source $venv/bin/activate' to put the varnline command and module on PATH, or call $venv/bin/varnline directly (e.g. $venv/bin/varnline decompile --help)" >&2
exit "$status"
