#!/usr/bin/env bash
# Installs the library from a build tree into a temporary prefix, builds the
# sample platform against that copy (CMake package) and a small host with
# pkg-config, and runs both. Prints "install check passed" on success.
#   install_check.sh BUILD_DIR SOURCE_DIR "COMPILER FLAGS"
set -euo pipefail
build=$1 src=$2 flags=$3
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

cmake --install "$build" --prefix "$tmp/prefix" >/dev/null
test -f "$tmp/prefix/include/pyxframework/Framework/Runtime/pyx_simconfig.h"
test -f "$tmp/prefix/lib/cmake/pyxframework/pyxframeworkConfig.cmake"

# the sample sees only the installed headers: its own sources are copied
mkdir -p "$tmp/src/examples"
cp -r "$src/examples/toy" "$tmp/src/examples/"
cp "$src/tests/Framework/examples/installed_sample/CMakeLists.txt" "$tmp/src/"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S "$tmp/src" -B "$tmp/build" -G Ninja -DCMAKE_PREFIX_PATH="$tmp/prefix" "${launcher[@]}" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >"$tmp/configure.log" 2>&1 ||
  { cat "$tmp/configure.log"; exit 1; }
nice cmake --build "$tmp/build" -j 4 >"$tmp/build.log" 2>&1 || { tail -n 60 "$tmp/build.log"; exit 1; }
python3 "$src/examples/toy/toyasm.py" "$src/examples/toy/programs/hello.s" "$tmp/hello.elf"
out=$("$tmp/build/toy_platform" "$tmp/hello.elf" 2>&1)
grep -q "Hello from the toy core" <<<"$out" || { echo "sample: $out"; exit 1; }
# grep reads all of ldd's output: an early exit would fail the pipe under pipefail
ldd "$tmp/build/toy_platform" | grep -F "$tmp/prefix/lib/libpyxframework.so" >/dev/null ||
  { echo "sample does not use the installed library"; ldd "$tmp/build/toy_platform"; exit 1; }

# pkg-config: a host that only initialises
cat >"$tmp/host.cpp" <<'CPP'
#include "Framework/Runtime/pyx_simconfig.h"
int main() { pyx::pyx_initialize("pc", nullptr); }
CPP
export PKG_CONFIG_PATH="$tmp/prefix/lib/pkgconfig"
# shellcheck disable=SC2046
c++ $flags "$tmp/host.cpp" -o "$tmp/host" $(pkg-config --cflags --libs pyxframework) \
  -Wl,-rpath,"$(pkg-config --variable=libdir pyxframework)"
set +e
host_out=$("$tmp/host" 2>&1)
status=$?
set -e
[ "$status" -eq 1 ] || { echo "host status $status: $host_out"; exit 1; }
grep -q "simulation control pointer must not be NULLinitialize(pc)" <<<"$host_out" ||
  { echo "host: $host_out"; exit 1; }
# a host of the API headers alone: the exit-code list, and the version
# marker that every unit including the API references
cat >"$tmp/api_host.cpp" <<'CPP'
#include "Framework/Runtime/pyx_simconfig.h"
#include <cstdio>
int main(int argc, char**)
{
    if (argc > 1)
        for (const pyx::pyx_exitcode_info& x : pyx::pyx_get_exitcode_list())
            std::printf("%u %s %s %s\n", x.exitCode, x.component.c_str(), x.kind.c_str(), x.reason.c_str());
    return 0;
}
CPP
# shellcheck disable=SC2046
c++ -std=c++20 $flags "$tmp/api_host.cpp" -o "$tmp/api_host" $(pkg-config --cflags --libs pyxframework) \
  -Wl,-rpath,"$(pkg-config --variable=libdir pyxframework)" ||
  { echo "API host did not build"; exit 1; }
undefined=$(nm -D --undefined-only "$tmp/api_host")
for sym in _ZN3pyx21pyx_get_exitcode_listEv _ZN3pyx24pyx_api_version_11_24_13C1Ev; do
  grep -q "$sym" <<<"$undefined" || { echo "API host does not reference $sym"; exit 1; }
done
"$tmp/api_host" || { echo "API host failed"; exit 1; }
echo "install check passed"
