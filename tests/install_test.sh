#!/usr/bin/env bash
# Installs the build into a fresh prefix, builds the tiny example host
# against the installed package twice (with pkg-config and with CMake's
# find_package), runs both against the installed module on a private Xvfb,
# runs the installed korrin without arguments, and builds the Debian
# package.
#   tests/install_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
build=$1
source=$2
work=$(mktemp -d)
xvfb_pid=
# What a run of korrin leaves in the build's game directory, as a replay's
# frame times, is not installed.
leftover=$build/base/paths/install-test-leftover.times
cleanup() {
  [[ -n $xvfb_pid ]] && kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work" "$leftover"
}
trap cleanup EXIT
fail() { echo "install test: $*" >&2; exit 1; }

prefix=$work/prefix
mkdir -p "$(dirname "$leftover")"
echo "0.0333" > "$leftover"
cmake --install "$build" --prefix "$prefix" >/dev/null
left=$(find "$prefix/share/korrin/base" \( -name config.cfg -o -name console.log -o -name gl.log \
       -o -name screenshots -o -name '*.trail' -o -name '*.times' \) -print)
[[ -z $left ]] || fail "the installation holds what runs left behind: $left"
for f in lib/korrin/vendril.so bin/korrin bin/vendril-kit include/vendril/vendril.h \
         lib/pkgconfig/vendril.pc lib/cmake/vendril/vendrilConfig.cmake share/korrin/base/pics/colormap.pcx; do
  [[ -e $prefix/$f ]] || fail "the installation lacks $f"
done

export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
module=$(pkg-config --variable=module vendril)
data=$(pkg-config --variable=datadir vendril)
[[ -e $module ]] || fail "pkg-config names a module that is not there: $module"
cc -std=c11 -Wall -Wextra -Werror $(pkg-config --cflags vendril) "$source/examples/tiny_host/tiny_host.c" \
   -o "$work/tiny_host_pc" $(pkg-config --libs vendril)

cmake -S "$source/examples/tiny_host" -B "$work/cmake_build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/cmake_build" >/dev/null
mapfile -t installed < "$work/cmake_build/installed_paths.txt"
[[ $(realpath "${installed[0]}") == $(realpath "$module") ]] || fail "find_package names another module: ${installed[0]}"

# A display of our own.
Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp > "$work/display" 2>/dev/null &
xvfb_pid=$!
for _ in $(seq 100); do [[ -s $work/display ]] && break; sleep 0.1; done
[[ -s $work/display ]] || fail "Xvfb did not start"
export DISPLAY=:$(head -1 "$work/display")
export MESA_SHADER_CACHE_DISABLE=true

for host in "$work/tiny_host_pc" "$work/cmake_build/tiny_host"; do
  output=$("$host" "$module" "$data" 2>&1) || fail "$host failed: $output"
  grep -q "tiny_host: frame drawn" <<< "$output" || fail "$host drew no frame: $output"
done

# The installed host finds its module and content by itself; its game
# directory goes to the user's data directory.
output=$(HOME=$work/home XDG_DATA_HOME= "$prefix/bin/korrin" +set gl_driver libGL.so.1 +quit 2>&1) ||
  fail "the installed korrin failed: $output"
grep -q "korrin: module $prefix/bin/../lib/korrin/vendril.so" <<< "$output" || fail "korrin found no module: $output"
grep -q "operations missing: (none)" <<< "$output" || fail "korrin's module is incomplete: $output"
[[ -d $work/home/.local/share/korrin/base ]] || fail "korrin wrote no game directory in the user's home"
# The Debian package of the same installation declares what it needs.
(cd "$work" && cpack --config "$build/CPackConfig.cmake" -G DEB -B "$work/deb" >/dev/null) || fail "cpack failed"
deb=$(ls "$work"/deb/vendril_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
for needed in libjpeg62-turbo libx11-6 libxxf86vm1 libxxf86dga1 libgl1; do
  grep -qw "$needed" <<< "$depends" || fail "the package does not depend on $needed: $depends"
done
contents=$(dpkg-deb -c "$deb")
grep -q "usr/lib/korrin/vendril.so" <<< "$contents" || fail "the package lacks the module"
echo "install test: passed"
