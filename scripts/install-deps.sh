#!/usr/bin/env bash
# Installs, with apt-get, whatever of the dependencies is missing.
# Usage: scripts/install-deps.sh [build|all] [extra Debian package...]
#   build: what the library, the ddc command and the Python module need to
#          build (make build, make demo, make install)
#   all:   that and every tool the test suite calls (make test; the default)
set -euo pipefail

build_pkgs="cmake g++ make pkg-config libcli11-dev nlohmann-json3-dev libarchive-dev libsndfile1-dev libpng-dev \
python3-dev python3-numpy pybind11-dev"
# The suites' tools: Ninja and ccache (the test trees' builds), GoogleTest,
# the sanitizers' and fuzzers' clang, FFTW, valgrind, pytest and scipy, GNU Radio (the peer and the block), chromium
# (the pictures), jq (scripts/faults.sh), clang-format (make format-check),
# Slurm and munge (make test-slurm), GTK's introspection data for
# gnuradio-companion (gnuradio/docs/screenshot.sh). MinGW-w64 and Wine come with
# scripts/test-windows.sh.
test_pkgs="ninja-build ccache libfftw3-dev libgtest-dev libgmock-dev libbenchmark-dev valgrind clang libclang-rt-14-dev \
clang-format-14 python3-pytest python3-scipy gnuradio-dev gir1.2-gtk-3.0 chromium jq \
slurmctld slurmd slurm-client munge"

mode=all
case "${1:-}" in
  build|all) mode="$1"; shift ;;
esac
pkgs="$build_pkgs $*"
[ "$mode" = all ] && pkgs="$pkgs $test_pkgs"

need=""
for p in $pkgs; do
  dpkg -s "$p" >/dev/null 2>&1 || need="$need $p"
done
[ -z "$need" ] && exit 0

echo "install-deps: installing$need" >&2
sudo=""
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 || {
    echo "install-deps: not root and no sudo: run as root: apt-get install$need" >&2
    exit 1
  }
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 $need
