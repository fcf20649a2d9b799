#!/usr/bin/env bash
# Runs every test, deterministically: the C++ unit tests (plain, then under
# AddressSanitizer and UndefinedBehaviorSanitizer) through CTest, each with a
# replay of the fuzz regression inputs and seeds through the fuzz targets'
# own checks (once per input); then installs the package into the project's
# virtual environment and runs pytest from outside the source tree, so the
# installed `varnline` module is the one tested.
#
# Ends with one line: "N passed, N failed, N skipped" over all of it (after a
# line per part). Timed fuzzing is a developer command: bash fuzz/run.sh.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$repo"

bash scripts/setup.sh
venv="${VARNLINE_VENV:-$repo/.venv}"
export PATH="$venv/bin:$PATH"
jobs="${JOBS:-2}"
logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

passed=0 failed=0 skipped=0
parts=()
# Adds a part's counts to the totals: name, passed, failed, skipped.
count() {
  passed=$((passed + $2)) failed=$((failed + $3)) skipped=$((skipped + $4))
  parts+=("$1: $2 passed, $3 failed, $4 skipped")
}
summary() {
  local part
  echo
  for part in "${parts[@]}"; do echo "  $part"; done
  echo "$passed passed, $failed failed, $skipped skipped"
}

run_ctest() {  # name, build-dir, extra cmake args...
  local name="$1" dir="$2"
  shift 2
  if ! cmake -S . -B "$dir" -G Ninja -DZV_TESTS=ON "$@" >/dev/null || ! cmake --build "$dir" -j "$jobs"; then
    count "$name (build failed)" 0 1 0
    return 1
  fi
  local status=0
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" | tee "$logs/$name.log" || status=$?
  # "100% tests passed out of 158" or "97% tests passed, 5 tests failed out
  # of 158"; skipped tests are listed as "Not Run" / "Skipped".
  local summary total fails skips
  summary=$(grep -E '[0-9]+% tests passed' "$logs/$name.log" | tail -1 || true)
  total=$(echo "$summary" | sed -n 's/.*out of \([0-9]*\).*/\1/p')
  fails=$(echo "$summary" | sed -n 's/.*passed, \([0-9]*\) tests\{0,1\} failed.*/\1/p')
  skips=$(grep -c '\*\*\*Skipped\|Not Run' "$logs/$name.log" || true)
  if [[ -z "$total" ]]; then total=0 fails=1; fi
  fails=${fails:-0}
  count "$name" $((total - fails - skips)) "$fails" "$skips"
  return $status
}

status=0
echo "== C++ unit tests" >&2
run_ctest "C++ tests" build-test -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1
echo "== C++ unit tests, ASan + UBSan" >&2
ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}" UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}" \
  run_ctest "C++ tests, ASan + UBSan" build-asan -DCMAKE_BUILD_TYPE=Debug -DZV_SANITIZE=ON || status=1

echo "== installing varnline into $venv" >&2
"$venv/bin/python" -m pip install -q --disable-pip-version-check --no-build-isolation "$repo"

echo "== Python tests" >&2
outside="$(mktemp -d)"
trap 'rm -rf "$logs" "$outside"' EXIT
py_status=0
(cd "$outside" && "$venv/bin/python" -m pytest -p no:cacheprovider -q -rfE "$repo/tests") | tee "$logs/pytest.log" \
  || py_status=${PIPESTATUS[0]}
# pytest's last line: "3 failed, 960 passed, 2 skipped in 30.1s" (any order).
last=$(grep -E '^(=+ )?[0-9]+ (passed|failed|skipped|error)' "$logs/pytest.log" | tail -1 || true)
field() { echo "$last" | grep -oE "[0-9]+ $1" | grep -oE '^[0-9]+' || echo 0; }
py_failed=$(( $(field failed) + $(field error) ))
if [[ $py_status -ne 0 && $py_failed -eq 0 ]]; then
  echo "error: pytest exited with status $py_status (5: no tests collected)" >&2
  py_failed=1
fi
count "Python tests" "$(field passed)" "$py_failed" "$(field skipped)"
[[ $py_status -eq 0 ]] || status=1

summary
exit $status
