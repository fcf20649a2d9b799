#!/usr/bin/env bash
# Runs every test: the C++ unit tests (plain, then under AddressSanitizer and
# UndefinedBehaviorSanitizer) through CTest, then installs the package into
# the project's virtual environment and runs pytest from outside the source
# tree, so the installed `varnline` module is the one tested, and ends with a
# one-minute fuzz smoke.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

bash scripts/setup.sh
venv="${VARNLINE_VENV:-$repo/.venv}"
export PATH="$venv/bin:$PATH"
jobs="${JOBS:-2}"

run_ctest() {  # build-dir, extra cmake args...
  local dir="$1"
  shift
  cmake -S . -B "$dir" -G Ninja -DZV_TESTS=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs"
}

echo "== C++ unit tests" >&2
run_ctest build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo
echo "== C++ unit tests, ASan + UBSan" >&2
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" \
  run_ctest build-asan -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON

echo "== installing varnline into $venv" >&2
"$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation "$repo"

echo "== Python tests" >&2
outside="$(mktemp -d)"
trap 'rm -rf "$outside"' EXIT
cd "$outside"
status=0
"$venv/bin/python" -m pytest -p no:cacheprovider -q "$repo/tests" || status=$?
if [[ $status -eq 5 ]]; then
  echo "error: pytest collected no tests" >&2
fi
[[ $status -eq 0 ]] || exit $status

# A short coverage-guided fuzz of the whole pipeline under ASan + UBSan
# (libFuzzer; installs clang when missing). VARNLINE_FUZZ_SECONDS=0 skips it.
fuzz_seconds="${VARNLINE_FUZZ_SECONDS:-60}"
if [[ "$fuzz_seconds" != 0 ]]; then
  echo "== fuzz smoke, ${fuzz_seconds}s" >&2
  JOBS="$jobs" bash "$repo/fuzz/run.sh" "$fuzz_seconds" fuzz_decompile
fi
