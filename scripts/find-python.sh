#!/usr/bin/env bash
# Prints the path of a working Python 3.12 interpreter, or fails.
# A pyenv shim may exist on PATH and still not work, so each candidate is run.
set -euo pipefail

works() {
  "$1" -c 'import sys; sys.exit(0 if sys.version_info[:2] == (3, 12) else 1)' >/dev/null 2>&1
}

candidates=()
if [[ -n "${PYTHON:-}" ]]; then candidates+=("$PYTHON"); fi
if command -v python3.12 >/dev/null 2>&1; then candidates+=("$(command -v python3.12)"); fi
for root in "${PYENV_ROOT:-$HOME/.pyenv}" /root/.pyenv; do
  if [[ -d "$root/versions" ]]; then
    while IFS= read -r dir; do
      candidates+=("$dir/bin/python3.12")
    done < <(ls -d "$root"/versions/3.12.* 2>/dev/null | sort -V -r)
  fi
done
candidates+=(/usr/local/bin/python3.12 /usr/bin/python3.12)

for python in "${candidates[@]}"; do
  if [[ -x "$python" ]] && works "$python"; then
    # Resolve shims to the real interpreter so venvs point at it.
    "$python" -c 'import sys; print(sys.executable)'
    exit 0
  fi
done
echo "error: no working Python 3.12 found (set PYTHON=/path/to/python3.12)" >&2
exit 1
