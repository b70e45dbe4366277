#!/bin/sh
# Installs the GNU Radio block's component of the build tree (staged under
# DESTDIR for another prefix, so that nothing leaves the temporary
# directory), builds a C++ project against it with find_package(gnuradio-ddc),
# and imports the installed Python package.
# Usage: check.sh BUILD_DIR CONSUMER_DIR CXX_COMPILER
set -eu
build="$1" here="$2" cxx="$3"
work="$(mktemp -d "${TMPDIR:-/tmp}/ddc-gr-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
DESTDIR="$work/root" cmake --install "$build" --prefix /opt/gr-ddc --component gnuradio >/dev/null
prefix="$work/root/opt/gr-ddc"
config="$(find "$prefix" -name gnuradio-ddcConfig.cmake)"
[ -n "$config" ] || { echo "no gnuradio-ddcConfig.cmake under the prefix" >&2; exit 1; }
echo "package: $config"
cmake -S "$here" -B "$work/consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$cxx" \
      -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/consumer" >/dev/null
# The library it was linked with is the staged one.
libdir="$(dirname "$(find "$prefix" -name 'libgnuradio-ddc.so*' | head -n 1)")"
case "$libdir" in "$prefix"/*) ;; *) echo "the library is not under the prefix" >&2; exit 1 ;; esac
LD_LIBRARY_PATH="$libdir" "$work/consumer/consumer"
# The installed Python package finds the installed library from its own place.
pydir="$(find "$prefix" -path "*/gnuradio/ddc/__init__.py" | head -n 1)"
pydir="${pydir%/gnuradio/ddc/__init__.py}"
PYTHONPATH="$pydir" /usr/bin/python3 -c '
import sys
from gnuradio import ddc
assert ddc.__file__.startswith(sys.argv[1]), ddc.__file__
ch = ddc.channelizer(2e6, 100e6, ["a:100k:16", "fm:-300k:@48k:wfm"], 1)
assert ch.names() == ["a", "fm.L", "fm.R"], ch.names()
print("python: gnuradio.ddc from", sys.argv[1])' "$pydir"
