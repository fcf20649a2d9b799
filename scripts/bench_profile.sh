#!/usr/bin/env bash
# Profiles the whole pipeline with perf: builds the extension with symbols
# (RelWithDebInfo, build-prof/), decompiles the shared corpus and a synthetic
# file of 200,000 statements under `perf record`, and prints the top of the
# flat profile (self time per function, children excluded).
#   bash scripts/bench_profile.sh [corpus|large|both]   (default both)
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
what="${1:-both}"
python="${PYTHON:-}"
if [[ -z "$python" ]]; then
  if [[ -x "$repo/.venv/bin/python" ]]; then python="$repo/.venv/bin/python"; else python=python3.12; fi
fi
command -v perf >/dev/null || { echo "bench_profile: perf not found (Debian: linux-perf)" >&2; exit 1; }
cmake -S "$repo" -B "$repo/build-prof" -G Ninja -DZV_PYTHON=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPython_EXECUTABLE="$python" >/dev/null
cmake --build "$repo/build-prof" --target varnline -j "${JOBS:-2}" >&2

run() {  # name, python code using `bench` (bench_pipeline) and `varnline`
  local name="$1" code="$2"
  local data="$repo/build-prof/perf-$name.data"
  PYTHONPATH="$repo/build-prof/python_module:$repo/bench" perf record -q -F 999 -o "$data" -- \
    "$python" -c "import bench_pipeline as bench, varnline; assert 'build-prof' in varnline.__file__
$code" >&2
  echo "== $name: top functions by self time"
  perf report -i "$data" --no-children --percent-limit 1.5 --stdio --sort dso,symbol 2>/dev/null \
    | grep -E '^ +[0-9]' | sed -E 's/ {2,}-? *-? *$//; s/^(.{160}).*/\1.../' | head -25
}
if [[ "$what" == corpus || "$what" == both ]]; then
  run corpus "
import pathlib
blobs = [p.read_bytes() for p in sorted(pathlib.Path('$repo/../shared/corpus').glob('*.gs2bc'))]
for _ in range(20):
    for blob in blobs:
        try: varnline.decompile_bytes(blob)
        except RuntimeError: pass"
fi
if [[ "$what" == large || "$what" == both ]]; then
  run large "
data = bench.straight_line(200_000)
for _ in range(3): varnline.decompile_bytes(data)"
fi
