#!/usr/bin/env bash
# One-line fuzzing: bash fuzz/run.sh [seconds] [target]
#   seconds  total fuzzing time (default 60)
#   target   fuzz_decompile (whole pipeline, default once it builds),
#            fuzz_module (loader and program model only) or
#            fuzz_compile (the compiler; seeded with the corpus sources)
# Builds the targets (fuzz/build.sh), writes the seeds, then runs one libFuzzer
# worker under ASan + UBSan with a 10 s per-input timeout and a 2 GiB memory
# cap. The growing corpus stays in fuzz/corpus_run-<target>/ between runs;
# crashes, hangs and leaks land in fuzz/out/ (both are git-ignored). Exits
# non-zero when libFuzzer reports a finding. FUZZ_KEEP_GOING=1 restarts the
# worker after each finding until the time is used up. FUZZ_MAX_LEN caps the
# input size (default 16384 bytes: all but the two largest corpus files whole).
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
seconds="${1:-60}"
build="$(bash "$repo/fuzz/build.sh")"
target="${2:-}"
if [[ -z "$target" ]]; then
  if [[ -x "$build/fuzz_decompile" ]]; then target=fuzz_decompile; else target=fuzz_module; fi
fi
python=python3
if [[ -x "$repo/.venv/bin/python" ]]; then python="$repo/.venv/bin/python"; fi

out="$repo/fuzz/out"
seeds="$out/seeds-$target"
rm -rf "$seeds"
dict="$repo/fuzz/gs2.dict"
if [[ "$target" == fuzz_compile ]]; then
  mkdir -p "$seeds"
  for src in "$repo"/../shared/corpus/shape_*.gs2 "$repo"/../shared/corpus/pair_*.gs2; do
    if [[ -e "$src" ]]; then cp "$src" "$seeds/"; fi
  done
  dict="$repo/fuzz/gs2_source.dict"
elif [[ "$target" == fuzz_module ]]; then
  "$python" "$repo/fuzz/make_seeds.py" --raw "$seeds" >/dev/null
else
  "$python" "$repo/fuzz/make_seeds.py" "$seeds" >/dev/null
fi
corpus="$repo/fuzz/corpus_run-$target"
mkdir -p "$corpus" "$out"

echo "fuzz: $target for ${seconds}s; corpus $corpus, findings in $out" >&2
status=0
deadline=$((SECONDS + seconds))
while :; do
  left=$((deadline - SECONDS))
  (( left > 0 )) || break
  run_status=0
  ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}" \
  UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}" \
    "$build/$target" -max_total_time="$left" -timeout=10 -max_len="${FUZZ_MAX_LEN:-16384}" -rss_limit_mb=2048 -malloc_limit_mb=2048 \
      -dict="$dict" -artifact_prefix="$out/" -print_final_stats=1 \
      "$corpus" "$seeds" || run_status=$?
  (( run_status == 0 )) || status=$run_status
  [[ "${FUZZ_KEEP_GOING:-0}" == 1 && $run_status != 0 ]] || break
done
rm -rf "$seeds"
exit $status
