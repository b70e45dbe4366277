#!/usr/bin/env bash
# Installs, with apt-get, whatever of the dependencies is missing.
# Usage: scripts/install-deps.sh [build|all] [extra Debian package...]
#   build: what the library and the ddc command need to build (make demo, make install)
#   all:   that and what the tests, sanitizers, fuzzers and benchmarks need (the default)
set -euo pipefail

build_pkgs="cmake g++ make pkg-config libcli11-dev nlohmann-json3-dev libarchive-dev libsndfile1-dev libpng-dev"
test_pkgs="pkg-config libfftw3-dev libgtest-dev libgmock-dev libbenchmark-dev valgrind clang libclang-rt-14-dev \
python3-dev python3-numpy python3-pytest pybind11-dev \
slurmctld slurmd slurm-client munge chromium \
gnuradio gnuradio-dev"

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
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout=300 $need
