#!/usr/bin/env bash
# Build and test driver.
#   ./run.sh test    install what is missing, build with sanitizers, run every test and
#                    the README's commands
#   ./run.sh build   optimised build of the library and the sample platform (build/release)
#   ./run.sh bench   optimised build of the benchmarks, then runs them (build/bench)
#   ./run.sh demo    install what is missing, build the sample platform and run hello (build/release)
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)
jobs=${PYX_JOBS:-$(nproc)}
fuzz_seconds=${PYX_FUZZ_SECONDS:-20}

start_seconds=$SECONDS
# One line per stage of the test run, so that a long build or test step is
# not mistaken for a hang: the stage, its number and the time so far.
stage() { # number, text
  local s=$((SECONDS - start_seconds))
  echo "==> run.sh test [$1/9] $2 ($((s / 60)) min $((s % 60)) s so far, $jobs jobs)"
}

configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
}

run_tests() {
  # The layer check first: it needs no build and fails in a second.
  stage 1 "layer check"
  command -v python3 >/dev/null || "$top/scripts/install-deps"
  "$top/scripts/check-layers"
  stage 2 "installing what is missing (scripts/install-deps)"
  "$top/scripts/install-deps"

  # Line tables only (-g1): sanitizer reports keep file:line, and the many
  # executables that link every library object stay small on disk.
  # 1. address + undefined-behaviour sanitizers: every suite.
  stage 3 "address-sanitizer build of every suite (build/asan)"
  configure build/asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPYX_SANITIZE=address,undefined \
    -DPYX_WERROR=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1"
  cmake --build build/asan -j "$jobs"
  stage 4 "address-sanitizer tests (ctest in build/asan)"
  (cd build/asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
     UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
     ctest --output-on-failure -j "$jobs" --timeout 300 --output-junit junit.xml)
  "$top/scripts/check-skips" build/asan/junit.xml

  # The README's commands, as a new user runs them (they build build/release,
  # here with warnings as errors: the optimised build keeps no warnings either).
  stage 5 "the README's commands (scripts/readme-commands, build/release)"
  PYX_RELEASE_WERROR=ON "$top/scripts/readme-commands"

  # 2. thread sanitizer: the suites that exercise threads.
  stage 6 "thread-sanitizer build of the threaded suites (build/tsan)"
  configure build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPYX_SANITIZE=thread \
    -DPYX_WERROR=ON -DPYX_BUILD_BENCH=OFF -DPYX_BUILD_FUZZ=OFF -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1"
  cmake --build build/tsan -j "$jobs" --target tsan_suites
  local labels
  labels=$(cat build/tsan/tsan_suites.txt)
  stage 7 "thread-sanitizer tests (ctest in build/tsan)"
  if [ -n "$labels" ]; then
    (cd build/tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
       ctest --output-on-failure -j "$jobs" --timeout 300 -L "$labels" --output-junit junit.xml)
    "$top/scripts/check-skips" build/tsan/junit.xml
  fi

  # 3. fuzz targets under libFuzzer, each for a short, bounded time.
  if command -v clang++ >/dev/null && [ -n "$(ls fuzz/fuzz_*.cpp 2>/dev/null)" ]; then
    stage 8 "libFuzzer build of the fuzz targets (build/fuzz)"
    configure build/fuzz -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPYX_SANITIZE=address,undefined -DPYX_LIBFUZZER=ON \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1" \
      -DPYX_BUILD_TESTS=OFF -DPYX_BUILD_BENCH=OFF \
      -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link"
    cmake --build build/fuzz -j "$jobs" --target fuzz_targets
    # each target runs single-threaded: several at once, half the cores
    local parallel=$(( jobs > 1 ? jobs / 2 : 1 ))
    local t pass=0 fail=0
    run_fuzz_target() {
      local t=$1
      mkdir -p "build/fuzz/corpus/$t" "build/asan/fuzz/seeds/$t"
      # seeds: the inputs the replay tests of the ASan build fed the target
      if "build/fuzz/fuzz/$t" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 \
           "build/fuzz/corpus/$t" "build/asan/fuzz/seeds/$t" >"build/fuzz/$t.log" 2>&1; then
        echo ok >"build/fuzz/$t.result"
      else
        echo failed >"build/fuzz/$t.result"
      fi
    }
    stage 9 "each fuzz target for $fuzz_seconds s"
    rm -f build/fuzz/*.result
    while read -r t; do
      [ -n "$t" ] || continue
      while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
      run_fuzz_target "$t" &
    done < build/fuzz/fuzz_targets.txt
    wait
    while read -r t; do
      [ -n "$t" ] || continue
      if [ "$(cat "build/fuzz/$t.result" 2>/dev/null)" = ok ]; then
        pass=$((pass + 1))
      else
        fail=$((fail + 1)); echo "fuzz target $t failed:"; tail -n 40 "build/fuzz/$t.log"
      fi
    done < build/fuzz/fuzz_targets.txt
    echo "fuzz: $pass passed, $fail failed"
    [ "$fail" -eq 0 ]
  fi
}

# build and demo share build/release (so that either can follow the other
# without reconfiguring it); bench has its own tree.
configure_release() {
  "$top/scripts/install-deps"
  configure build/release -DCMAKE_BUILD_TYPE=Release -DPYX_WERROR="${PYX_RELEASE_WERROR:-OFF}" \
    -DPYX_BUILD_TESTS=OFF -DPYX_BUILD_BENCH=OFF -DPYX_BUILD_FUZZ=OFF -DPYX_BUILD_EXAMPLES=ON
}

case "${1:-test}" in
  test) run_tests ;;
  build)
    configure_release
    cmake --build build/release -j "$jobs" ;;
  bench)
    "$top/scripts/install-deps"
    configure build/bench -DCMAKE_BUILD_TYPE=Release \
      -DPYX_BUILD_TESTS=OFF -DPYX_BUILD_BENCH=ON -DPYX_BUILD_FUZZ=OFF -DPYX_BUILD_EXAMPLES=ON
    cmake --build build/bench -j "$jobs"
    for b in build/bench/bench/bench_*; do [ -x "$b" ] && "$b"; done ;;
  demo)
    configure_release
    cmake --build build/release -j "$jobs" --target toy_platform
    build/release/examples/toy_platform -a build/release/examples/toy/hello.elf --stat ;;
  *) echo "usage: $0 [test|build|bench|demo]" >&2; exit 2 ;;
esac
