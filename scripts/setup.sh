#!/usr/bin/env bash
# Installs what building and testing varnline needs and a fresh machine may
# lack: GoogleTest (Debian libgtest-dev) and a Python 3.12 virtual
# environment at .venv with scikit-build-core, pytest, cmake and ninja.
# Safe to run again: it only installs what is missing. With --python-only
# it skips GoogleTest (installing the module does not need it).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
want_gtest=1
if [[ "${1:-}" == "--python-only" ]]; then want_gtest=0; fi

if [[ $want_gtest == 1 && ! -f /usr/include/gtest/gtest.h ]]; then
  if command -v apt-get >/dev/null 2>&1; then
    sudo_cmd=()
    if [[ "$(id -u)" != 0 ]]; then sudo_cmd=(sudo -n); fi
    echo "setup: installing libgtest-dev" >&2
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends libgtest-dev >/dev/null
  else
    echo "setup: GoogleTest headers not found and apt-get is unavailable; install GoogleTest" >&2
    exit 1
  fi
fi

venv="${VARNLINE_VENV:-$repo/.venv}"
if [[ ! -x "$venv/bin/python" ]] || ! "$venv/bin/python" -c 'import sys; assert sys.version_info[:2] == (3, 12)' 2>/dev/null; then
  python="$("$repo/scripts/find-python.sh")"
  echo "setup: creating $venv with $python" >&2
  rm -rf "$venv"
  "$python" -m venv "$venv"
fi
if ! "$venv/bin/python" -c 'import scikit_build_core, pytest, cmake, ninja' 2>/dev/null; then
  echo "setup: installing build and test tools into $venv" >&2
  "$venv/bin/python" -m pip install -q --disable-pip-version-check scikit-build-core pytest cmake ninja
fi
