#!/usr/bin/env bash
# Sets up, builds and runs every test: the full build, the non-GUI core under ASan+UBSan,
# and the fuzz targets (clang, libFuzzer) for a bounded number of inputs each.
set -uo pipefail
cd "$(dirname "$0")"
./setup.sh || exit 1
JOBS=${JOBS:-$(nproc)}
status=0
summary=()

build() { # dir, cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; return 1; }
  cmake --build "$dir" -j "$JOBS" 2>&1 | grep -E 'warning|error|Error' ; return "${PIPESTATUS[0]}"
}
run_ctest() { # dir, label
  local dir=$1 label=$2 out
  out=$(cd "$dir" && ctest --output-on-failure -j "$JOBS" 2>&1); local rc=$?
  echo "$out" | grep -v -E "^ *([0-9]+/[0-9]+ Test|Start )" | tail -n 40
  summary+=("$label: $(echo "$out" | grep -E 'tests passed|tests failed' | tail -n1)")
  return $rc
}

mkdir -p build build-asan build-fuzz
echo "== build (full)"
build build -DCMAKE_BUILD_TYPE=RelWithDebInfo || status=1
echo "== build (core under ASan+UBSan)"
build build-asan -DCMAKE_BUILD_TYPE=Debug -DTRAVONEL_GUI=OFF -DTRAVONEL_SANITIZE=ON -DTRAVONEL_BENCH=OFF || status=1
echo "== build (fuzz targets, clang)"
build build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DTRAVONEL_GUI=OFF -DTRAVONEL_FUZZ=ON -DTRAVONEL_BENCH=OFF || status=1

echo "== fuzz targets"
UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest build-fuzz fuzz || status=1
echo "== core under ASan+UBSan"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest build-asan asan || status=1
echo "== all tests"
for s in "${summary[@]}"; do echo "   $s"; done
run_ctest build full || status=1
exit $status
