#!/usr/bin/env bash
# Profiles the whole pipeline with perf: builds the extension with symbols
# (RelWithDebInfo, build-prof/), decompiles the shared corpus and a synthetic
# file of 200,000 statements under `perf record`, and prints the top of the
# flat profile (self time per function, children excluded).
#   bash scripts/bench_profile.sh [corpus|large|both]   (default both)
# `callgrind` instead counts instructions (valgrind): the command-line tool in
# strict mode over the corpus, 200,000 statements, 100,000 ifs and 10,000
# functions. The counts do not depend on the machine's load, so they are the
# figures to compare two versions with; CLI=path/to/varnline counts another
# build of the command (for instance one of an older commit).
#   bash scripts/bench_profile.sh callgrind
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
what="${1:-both}"
python="${PYTHON:-}"
if [[ -z "$python" ]]; then
  if [[ -x "$repo/.venv/bin/python" ]]; then python="$repo/.venv/bin/python"; else python=python3.12; fi
fi
tool=perf
[[ "$what" == callgrind ]] && tool=valgrind
command -v "$tool" >/dev/null || { echo "bench_profile: $tool not found (Debian: linux-perf, valgrind)" >&2; exit 1; }
cmake -S "$repo" -B "$repo/build-prof" -G Ninja -DZV_PYTHON=ON -DZV_CLI=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPython_EXECUTABLE="$python" >/dev/null
cmake --build "$repo/build-prof" --target varnline varnline_cli -j "${JOBS:-2}" >&2

if [[ "$what" == callgrind ]]; then
  work="$repo/build-prof/callgrind"
  mkdir -p "$work"
  PYTHONPATH="$repo/bench" "$python" -c "
import bench_pipeline as bench
for name, data in [('statements-200k', bench.straight_line(200_000)), ('ifs-100k', bench.sequential_ifs(100_000)),
                   ('functions-10k', bench.many_functions(10_000))]:
    open('$work/' + name + '.gs2bc', 'wb').write(data)"
  cli="${CLI:-$repo/build-prof/cli/varnline}"
  count() {  # name, arguments of `varnline decompile`
    local name="$1"; shift
    valgrind --tool=callgrind --callgrind-out-file="$work/$name.out" "$cli" decompile --strict "$@" \
      >/dev/null 2>"$work/$name.log" || true
    printf '%-16s %s instructions\n' "$name" "$(sed -nE 's/.*refs: +([0-9,]+).*/\1/p' "$work/$name.log")"
  }
  count corpus -j1 -q -o "$work/out" "$repo/../shared/corpus"
  for name in statements-200k ifs-100k functions-10k; do count "$name" "$work/$name.gs2bc"; done
  echo "== corpus: top functions by instructions, inclusive (callgrind_annotate --inclusive=yes $work/corpus.out)"
  callgrind_annotate --inclusive=yes "$work/corpus.out" 2>/dev/null | grep -E '^ *[0-9,]+ \(.*zorvan::' | head -25 | cut -c1-160
  exit 0
fi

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
