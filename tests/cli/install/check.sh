#!/bin/sh
# Installs the build tree into a temporary place and builds two C consumers
# against it: one with pkg-config, one with find_package(ddc). Both must use
# its files, wherever it is. The tree is installed for /opt/ddc and staged
# under DESTDIR, so it is used from somewhere else than it was installed for
# (and nothing, not even a part with an absolute destination, leaves the
# temporary directory).
# Usage: check.sh BUILD_DIR SOURCE_DIR C_COMPILER
set -eu
build="$1" here="$2/tests/cli/install" cc="$3"
work="$(mktemp -d "${TMPDIR:-/tmp}/ddc-install.XXXXXX")"
trap 'rm -rf "$work"' EXIT
DESTDIR="$work/root" cmake --install "$build" --prefix /opt/ddc >/dev/null
prefix="$work/root/opt/ddc"

pc="$(find "$prefix" -name ddc.pc)"
[ -n "$pc" ] || { echo "no ddc.pc installed under the prefix" >&2; exit 1; }
export PKG_CONFIG_PATH="$(dirname "$pc")"
flags="$(pkg-config --cflags --libs ddc)"
echo "pkg-config: $flags"
case "$flags" in
  *"$prefix"*|*"$(dirname "$pc")"*) ;;
  *) echo "pkg-config does not point into the prefix" >&2; exit 1 ;;
esac
case "$flags" in *"/usr/local"*) echo "pkg-config names /usr/local" >&2; exit 1 ;; esac
includedir="$(pkg-config --variable=includedir ddc)"
[ -f "$includedir/ddc.h" ] || { echo "includedir $includedir has no ddc.h" >&2; exit 1; }
libdir="$(pkg-config --variable=libdir ddc)"
# shellcheck disable=SC2086
"$cc" -std=c99 -Wall -Werror -o "$work/by-pkg-config" "$here/consumer.c" $flags -Wl,-rpath,"$libdir"
"$work/by-pkg-config"

cmake -S "$here" -B "$work/cmake-consumer" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" >/dev/null
cmake --build "$work/cmake-consumer" >/dev/null
"$work/cmake-consumer/consumer"
