#!/usr/bin/env bash
# Checks of the installed package, made from a build tree that is built
# already: cmake --install into a prefix below WORK, then consumers that see
# that prefix and nothing of the source tree.
#   package_check.sh STEP WORK BUILD_DIR CXX "CONSUMER FLAGS"
# STEP: install | layout | headers | cmake-host | pkgconfig-host | clean.
# Each step but clean prints "<step> passed" on success.
set -euo pipefail
step=$1 work=$2 build=$3 cxx=$4 flags=$5
here=$(cd "$(dirname "$0")" && pwd)
prefix=$work/prefix
programs=$prefix/share/pyxframework/toy

fail() {
  echo "FAIL: $*"
  exit 1
}

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi

# configure_consumer SOURCE BINARY [cmake args...]: a consumer project that
# finds the package under the prefix only.
configure_consumer() {
  local source=$1 binary=$2
  shift 2
  rm -rf "$binary"
  cmake -S "$source" -B "$binary" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF -DCMAKE_EXPORT_COMPILE_COMMANDS=ON "${launcher[@]}" "$@" \
    >"$binary.configure.log" 2>&1 || { cat "$binary.configure.log"; fail "configure of $source"; }
}

build_consumer() {
  local binary=$1
  nice cmake --build "$binary" -j 4 >"$binary.build.log" 2>&1 || { tail -n 80 "$binary.build.log"; fail "build of $binary"; }
}

# run_hello HOST: the host runs the installed hello.elf and the sample core prints.
run_hello() {
  local host=$1 out status
  set +e
  out=$("$host" -a "$programs/hello.elf" 2>&1)
  status=$?
  set -e
  [ "$status" -eq 0 ] || fail "$host exit status $status: $out"
  grep -qx "Hello from the toy core" <<<"$out" || fail "$host printed: $out"
  # the host uses the installed library, under its SONAME
  local lib
  lib=$(ldd "$host" | sed -n 's/^[[:space:]]*libpyxframework\.so\.'"$major"' => \(.*\) (0x[0-9a-f]*)$/\1/p')
  [ "$(readlink -f "$lib")" = "$(readlink -f "$prefix/lib/libpyxframework.so")" ] ||
    fail "$host does not use the installed library: $(ldd "$host")"
}

major=$(sed -n 's/^Version: \([0-9]*\)\..*/\1/p' "$prefix/lib/pkgconfig/pyxframework.pc" 2>/dev/null || true)

case "$step" in
install)
  rm -rf "$work"
  mkdir -p "$work"
  cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail install; }
  ;;
layout)
  [ -n "$major" ] || fail "no version in pyxframework.pc"
  # the SONAME carries the major version; the link name leads to the same file
  soname=$(readelf -d "$prefix/lib/libpyxframework.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  [ "$soname" = "libpyxframework.so.$major" ] || fail "SONAME '$soname', want libpyxframework.so.$major"
  [ -L "$prefix/lib/libpyxframework.so" ] || fail "libpyxframework.so is not a link"
  [ -e "$prefix/lib/$soname" ] || fail "no $soname"
  [ "$(readlink -f "$prefix/lib/libpyxframework.so")" = "$(readlink -f "$prefix/lib/$soname")" ] ||
    fail "link name and SONAME lead to different files"
  for f in include/pyxframework/Framework/Runtime/pyx_simconfig.h \
    include/pyxframework/examples/systemc/SystemCSimControl.h include/pyxframework/examples/toy/ToyTop.h \
    lib/libpyxframework_systemc_host.a lib/libpyxframework_toy.a lib/cmake/pyxframework/pyxframeworkConfig.cmake \
    lib/pkgconfig/pyxframework-systemc-host.pc lib/pkgconfig/pyxframework-toy.pc share/pyxframework/toy/hello.elf; do
    [ -f "$prefix/$f" ] || fail "$f is not installed"
  done
  # the CMake package and the pkg-config file ask for the same standard
  grep -q 'INTERFACE_COMPILE_FEATURES "cxx_std_20"' "$prefix/lib/cmake/pyxframework/pyxframeworkTargets.cmake" ||
    fail "the CMake target does not require C++20"
  cflags=$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags pyxframework)
  grep -qw -- "-std=c++20" <<<"$cflags" || fail "pkg-config Cflags: $cflags"
  ;;
headers)
  configure_consumer "$here/headers_alone" "$work/headers" -DPYX_INCLUDE_DIR="$prefix/include/pyxframework"
  count=$(sed -n 's/.*installed headers: \([0-9]*\).*/\1/p' "$work/headers.configure.log")
  [ "${count:-0}" -gt 250 ] || fail "only ${count:-0} installed headers found"
  build_consumer "$work/headers"
  # the standard came from the targets, not from the consumer
  grep -q -- '-std=gnu++20' "$work/headers/compile_commands.json" || fail "no -std=gnu++20 in the compile commands"
  echo "$count headers compiled alone"
  ;;
cmake-host)
  configure_consumer "$here/minimal_host" "$work/cmake-host" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags"
  build_consumer "$work/cmake-host"
  run_hello "$work/cmake-host/my_host"
  ;;
pkgconfig-host)
  mkdir -p "$work/pkgconfig-host"
  export PKG_CONFIG_PATH="$prefix/lib/pkgconfig"
  # pkg-config escapes blanks and other bytes of a path with backslashes:
  # the shell's own reading of the words undoes that
  eval "pc=($(pkg-config --cflags --libs pyxframework-toy))"
  eval "libdir=$(pkg-config --variable=libdir pyxframework)"
  read -r -a extra <<<"$flags"
  "$cxx" "${extra[@]}" "$here/minimal_host/host.cpp" -o "$work/pkgconfig-host/my_host" "${pc[@]}" \
    -Wl,-rpath,"$libdir" >"$work/pkgconfig-host.build.log" 2>&1 ||
    { cat "$work/pkgconfig-host.build.log"; fail "pkg-config build"; }
  run_hello "$work/pkgconfig-host/my_host"
  ;;
clean)
  rm -rf "$work"
  ;;
*) fail "unknown step $step" ;;
esac
echo "$step passed"
