#!/usr/bin/env bash
# Builds the fuzz targets (clang + libFuzzer + ASan + UBSan) into build-fuzz/,
# installing the Debian packages they need when missing. Prints the build dir.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${FUZZ_BUILD:-$repo/build-fuzz}"
cxx="${FUZZ_CXX:-}"
if [[ -z "$cxx" ]]; then
  for candidate in clang++-16 clang++-17 clang++-18 clang++; do
    if command -v "$candidate" >/dev/null 2>&1; then cxx="$candidate"; break; fi
  done
fi
if [[ -z "$cxx" ]] || ! ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 \
    || [[ ! -d /usr/lib/llvm-16/include/c++/v1 && "$cxx" == clang++-16 ]]; then
  if command -v apt-get >/dev/null 2>&1 && [[ "$(id -u)" == 0 ]]; then
    echo "fuzz: installing clang-16, libFuzzer and libc++" >&2
    DEBIAN_FRONTEND=noninteractive apt-get update -q >/dev/null
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends \
      clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev >/dev/null
    cxx=clang++-16
  else
    echo "fuzz: need clang with libFuzzer and libc++ (Debian: clang-16 libclang-rt-16-dev libc++-16-dev libc++abi-16-dev)" >&2
    exit 1
  fi
fi
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi
cmake -S "$repo/fuzz" -B "$build" "${generator[@]}" -DCMAKE_CXX_COMPILER="$cxx" >/dev/null
cmake --build "$build" -j "${JOBS:-1}" >&2
echo "$build"
